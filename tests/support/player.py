"""The real player on the test run's display, seen and driven from outside as a person would:
through X (its windows, their names, the close box, xdotool's pointer and keys) and through the
accessibility bus (what its controls say, their actions). Shared by the end-to-end and
accessibility tests and tools/screenshot."""

import os
import subprocess
import tempfile
import time

import pyatspi
from gi.repository import GLib
from Xlib import X, display, protocol

DEADLINE = 30.0

# The file dialog's window title, in the two languages the toolkit gives it.
DIALOG_TITLES = ("Open", "開く")


def wait_for(what, probe, timeout=DEADLINE, tolerant=False):
    """Polls probe until it gives something true, and returns that. With tolerant, a probe
    that raises (an object that went away while it looked) counts as a false answer."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = probe()
        except Exception:
            if not tolerant:
                raise
            value = None
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=DEADLINE)


def make_clip(path):
    """Five seconds of 320×240 VP8 test picture at 30 fps with a Vorbis tone, as WebM."""
    subprocess.run(["gst-launch-1.0", "-q",
                    "videotestsrc", "num-buffers=150", "!", "video/x-raw,width=320,height=240,framerate=30/1",
                    "!", "vp8enc", "deadline=1", "!", "webmmux", "name=m", "!", "filesink", f"location={path}",
                    "audiotestsrc", "num-buffers=215", "!", "audioconvert", "!", "vorbisenc", "!", "m."],
                   check=True)


# The accessibility bus.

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


def press(node):
    """Does a control's "Press" action, as a screen reader's user would."""
    action = node.queryAction()
    action.doAction(next(i for i in range(action.nActions) if action.getName(i) == "Press"))


def accessible_app(name="saisei"):
    return next((a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == name), None)


def editable_texts(app_name="saisei"):
    """The texts of a program's editable fields, or none while the accessibility bus gets no
    answer in time (a player busy under a sanitizer, the dialog's fields coming and going):
    the callers ask again."""
    try:
        app = accessible_app(app_name)
        found = []
        for n in descendants(app) if app else ():
            if n.getRole() == pyatspi.ROLE_TEXT:
                t = n.queryText()
                found.append(t.getText(0, t.characterCount))
        return found
    except GLib.GError:
        return []


class Desktop:
    """The X side: top-level windows, their names, classes and roles, and the close box."""

    def __init__(self, name=None):
        self.x = display.Display(name)
        self.root = self.x.screen().root
        self.wm_delete = self.x.intern_atom("WM_DELETE_WINDOW")
        self.wm_protocols = self.x.intern_atom("WM_PROTOCOLS")

    def windows(self):
        """The shown top-level windows: each with its name and its class (instance, class)."""
        found = []
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                name = w.get_full_property(self.x.intern_atom("_NET_WM_NAME"), 0)
                name = name.value.decode() if name else (w.get_wm_name() or "")
                found.append((w, name, w.get_wm_class() or ("", "")))
            except Exception:  # a window that went away while we looked
                continue
        return found

    def named(self, name):
        return next((w for w, n, _ in self.windows() if n == name and self.role(w) != "video"), None)

    def role(self, window):
        try:
            value = window.get_full_property(self.x.intern_atom("WM_WINDOW_ROLE"), 0)
        except Exception:  # a window that went away while we looked
            return ""
        return value.value.decode() if value else ""

    def video(self):
        """The player's video window while it is shown: its window, title and class."""
        return next(((w, n, c) for w, n, c in self.windows() if c[1] == "saisei" and self.role(w) == "video"), None)

    def dialog_shown(self):
        return any(n in DIALOG_TITLES for _, n, _ in self.windows())

    def has_icon(self, window):
        return window.get_full_property(self.x.intern_atom("_NET_WM_ICON"), 0) is not None

    def colours(self, window):
        """How many different colours a window's picture has (a sample of its pixels)."""
        g = window.get_geometry()
        raw = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
        return len({raw[i:i + 3] for i in range(0, len(raw) - 3, 4 * 97)})

    def close(self, window):
        event = protocol.event.ClientMessage(window=window, client_type=self.wm_protocols,
                                             data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.x.flush()


def open_through_dialog(desktop, form, path, texts=editable_texts):
    """Clicks "開く" and types the path into the file dialog's name field, then Return.

    texts() gives the texts of the player's editable fields on the accessibility bus."""
    xdotool("mousemove", "--window", form.id, 45, 60, "click", 1)  # 開く
    dialog = wait_for("the file dialog", lambda: next(
        (w for w, n, _ in desktop.windows() if n in DIALOG_TITLES), None))
    # Typed into the name field once the dialog has the keyboard; typed again if the keys
    # went elsewhere before it had it.
    def typed():
        xdotool("windowfocus", dialog.id)
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", 10, path)
        try:
            return wait_for("the typed name", lambda: path in texts(), timeout=3)
        except AssertionError:
            return False
    wait_for("the name typed into the dialog", typed)
    xdotool("key", "Return")
    wait_for("the dialog to close", lambda: not desktop.dialog_shown())


class Player:
    """Starts the program with its accessibility on and a settings folder of its own; closes
    it through its window's close box and gives its exit code."""

    def __init__(self, program, **env):
        self.dir = tempfile.TemporaryDirectory()
        self.desktop = Desktop()
        self.x = self.desktop.x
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
        return [(w, n) for w, n, c in self.desktop.windows() if c[1] == cls]

    def window(self, name):
        return next((w for w, n in self.windows() if n == name), None)

    def close(self):
        self.desktop.close(self.form)
        return self.process.wait(timeout=DEADLINE)

    # The accessibility bus: the main window's object and what it shows.
    def accessible_form(self):
        app = accessible_app()
        if app is None:
            return None
        return next((w for w in app if w is not None and showing(w)
                     and w.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT)), None)

    def controls(self):
        """The main window's objects that are on the screen, once its texts are there."""
        form = self.accessible_form()
        if form is None:
            return None
        found = [n for n in descendants(form) if showing(n)]
        return found if any(n.getRole() == pyatspi.ROLE_LABEL and n.name for n in found) else None

    def labels(self):
        """The texts of the program's labels."""
        app = accessible_app()
        if app is None:
            return []
        return [n.name for n in descendants(app) if n.getRole() == pyatspi.ROLE_LABEL]
