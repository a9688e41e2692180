"""The real player on the test run's X display, seen through X and the accessibility bus."""

import os
import subprocess
import tempfile
import time

import pyatspi
from Xlib import X, display, protocol

DEADLINE = 30.0


def wait_for(what, probe, timeout=DEADLINE):
    """Polls probe until it gives something true, and returns that."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=DEADLINE)


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # an object that went away while we looked
        return False


class Player:
    """Starts the program with its accessibility on and a settings folder of its own; closes
    it through its window's close box and gives its exit code."""

    def __init__(self, program, **env):
        self.dir = tempfile.TemporaryDirectory()
        self.x = display.Display()
        self.root = self.x.screen().root
        pyatspi.Registry.getDesktop(0)  # the accessibility bus is up before the player starts
        self.process = subprocess.Popen([program], env=dict(
            os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
            XDG_CONFIG_HOME=os.path.join(self.dir.name, "config"), **env))
        self.form = wait_for("the main window", lambda: self.window("Form1"))

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.x.close()
        self.dir.cleanup()

    # X: the top-level windows of a class, by default the program's own.
    def windows(self, cls="saisei"):
        found = []
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                if (w.get_wm_class() or ("", ""))[1] != cls:
                    continue
                name = w.get_full_property(self.x.intern_atom("_NET_WM_NAME"), 0)
                found.append((w, name.value.decode() if name else (w.get_wm_name() or "")))
            except Exception:  # a window that went away while we looked
                continue
        return found

    def window(self, name):
        return next((w for w, n in self.windows() if n == name), None)

    def close(self):
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        self.form.send_event(protocol.event.ClientMessage(
            window=self.form, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        self.x.flush()
        return self.process.wait(timeout=DEADLINE)

    # The accessibility bus: the main window's object and what it shows.
    def accessible_form(self):
        app = next((a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "saisei"), None)
        if app is None:
            return None
        return next((w for w in app if w is not None and showing(w)
                     and w.getRoleName() not in ("dialog", "alert")), None)

    def controls(self):
        """The main window's objects that are on the screen, once its texts are there."""
        form = self.accessible_form()
        if form is None:
            return None
        found = [n for n in descendants(form) if showing(n)]
        return found if any(n.getRoleName() == "label" and n.name for n in found) else None
