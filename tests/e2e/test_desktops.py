#!/usr/bin/python3
"""The real player on the desktops people run, each in a Weston nested in the test's X display
(a nested Weston has a real seat; a headless one has none, and Qt's Wayland platform crashes
when the file dialog opens there): native Wayland, Xwayland, and a session that sets both.
The player is driven through the accessibility bus, which works on all three: "開く", the
file's path into the dialog, its accept button; then the time display must move."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import pyatspi
from Xlib import X

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from player import DEADLINE, Desktop, accessible_app, descendants, make_clip, press
from player import wait_for as shared_wait_for

PLAYER = os.environ.get("SAISEI", "")


def wait_for(what, probe):
    """The shared wait; a probe that raises (an object of the nested session that went away
    while it looked) is a no."""
    return shared_wait_for(what, probe, tolerant=True)


class Weston:
    """A Weston in a window of the current X display, with Xwayland for X clients."""

    def __init__(self, folder):
        self.socket = f"saisei-test-{os.getpid()}"
        self.log = os.path.join(folder, "weston.log")
        self.process = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--xwayland", f"--socket={self.socket}",
             "--width=1024", "--height=768", "--idle-time=0", f"--log={self.log}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runtime = os.environ["XDG_RUNTIME_DIR"]
        wait_for("Weston's socket", lambda: os.path.exists(os.path.join(runtime, self.socket)))
        self.x_display = wait_for("Xwayland's display", self.xwayland_display)

    def xwayland_display(self):
        with open(self.log, encoding="utf-8", errors="replace") as log:
            found = re.search(r"xserver listening on display (:\d+)", log.read())
        return found and found.group(1)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Desktops(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.film = os.path.join(cls.dir.name, "film.webm")
        make_clip(cls.film)
        cls.weston = Weston(cls.dir.name)
        pyatspi.Registry.getDesktop(0)  # the accessibility bus is up before the player starts

    @classmethod
    def tearDownClass(cls):
        cls.weston.stop()
        cls.dir.cleanup()

    def app(self):
        return accessible_app()

    def named(self, role, pattern, root=None):
        root = root or self.app()
        if root is None:
            return None
        return next((n for n in descendants(root) if n.getRole() == role and re.fullmatch(pattern, n.name)), None)

    def play(self, **env):
        """Starts the player with env over a session that has neither display, opens the
        film through its dialog and waits until it plays."""
        session = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        session.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       XDG_CONFIG_HOME=os.path.join(self.dir.name, "config"), **env)
        player = subprocess.Popen([PLAYER], env=session)
        self.addCleanup(lambda: (player.kill(), player.wait()))

        press(wait_for("the 開く button", lambda: self.named(pyatspi.ROLE_PUSH_BUTTON, "開く")))
        dialog = wait_for("the file dialog", lambda: next(
            (w for w in self.app() if w is not None and w.getRole() == pyatspi.ROLE_DIALOG), None))
        field = wait_for("the name field", lambda: next(
            (n for n in descendants(dialog) if n.getRole() == pyatspi.ROLE_TEXT
             and n.getState().contains(pyatspi.STATE_EDITABLE)), None))
        field.queryEditableText().setTextContents(self.film)
        press(wait_for("the dialog's accept button", lambda: self.named(pyatspi.ROLE_PUSH_BUTTON, r"&?(開く\(&?O\)|Open)", dialog)))

        wait_for("the frame size", lambda: self.named(pyatspi.ROLE_LABEL, "320×240"))
        wait_for("the film playing", lambda: self.named(pyatspi.ROLE_LABEL, r"0:00:0[1-5]/0:00:05"))
        self.assertIsNone(player.poll(), "the player is still running")
        return player

    def video_window(self, x_display):
        """The player's video window on an X display, while it is shown."""
        desktop = Desktop(x_display)
        role = desktop.x.intern_atom("WM_WINDOW_ROLE")

        def search(parent):
            for w in parent.query_tree().children:
                try:
                    if w.get_attributes().map_state != X.IsViewable:
                        continue
                    value = w.get_full_property(role, 0)
                    if value and value.value == b"video" and (w.get_wm_class() or ("", ""))[1] == "saisei":
                        return True
                    if search(w):  # under the window manager's frame
                        return True
                except Exception:  # a window that went away while we looked
                    continue
            return False
        try:
            return search(desktop.root)
        finally:
            desktop.x.close()

    def test_native_wayland(self):
        self.play(WAYLAND_DISPLAY=self.weston.socket, QT_QPA_PLATFORM="wayland")

    def test_wayland_without_x(self):
        # No DISPLAY and no platform asked for: the player takes Wayland by itself.
        self.play(WAYLAND_DISPLAY=self.weston.socket)

    def test_xwayland(self):
        self.play(DISPLAY=self.weston.x_display)
        wait_for("the video window", lambda: self.video_window(self.weston.x_display))

    def test_both_displays(self):
        # As GNOME on Wayland sets them: the player draws through Xwayland, where it can embed.
        self.play(DISPLAY=self.weston.x_display, WAYLAND_DISPLAY=self.weston.socket)
        wait_for("the video window", lambda: self.video_window(self.weston.x_display))


if __name__ == "__main__":
    if len(sys.argv) > 1:
        PLAYER = sys.argv.pop(1)
    unittest.main()
