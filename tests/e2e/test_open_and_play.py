#!/usr/bin/python3
"""The real player on a real X display, driven as a person would: click "開く", type the
path into the file dialog, watch the film come up, press "停止", close the window."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi
from gi.repository import GLib
from Xlib import X, Xatom, display, protocol

PLAYER = os.environ.get("SAISEI", "")
DEADLINE = 30.0


def wait_for(what, probe, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Desktop:
    """The X side: top-level windows, their names and classes, and the close box."""

    def __init__(self):
        self.x = display.Display()
        self.root = self.x.screen().root
        self.wm_delete = self.x.intern_atom("WM_DELETE_WINDOW")
        self.wm_protocols = self.x.intern_atom("WM_PROTOCOLS")

    def windows(self):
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


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def accessible_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    return next((a for a in desktop if a is not None and a.name == name), None)


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def open_through_dialog(desktop, form, path, texts):
    """Clicks "開く" and types the path into the file dialog's name field, then Return.

    texts() gives the texts of the player's editable fields on the accessibility bus."""
    xdotool("mousemove", "--window", form.id, 45, 60, "click", 1)  # 開く
    dialog = wait_for("the file dialog", lambda: next(
        (w for w, n, _ in desktop.windows() if n in ("Open", "開く")), None))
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
    wait_for("the dialog to close", lambda: all(n not in ("Open", "開く") for _, n, _ in desktop.windows()))


def editable_texts(app_name="saisei"):
    """The texts, or none while the accessibility bus gets no answer in time (a player busy
    under a sanitizer, the dialog's fields coming and going): the callers ask again."""
    try:
        app = accessible_app(app_name)
        found = []
        for n in descendants(app) if app else ():
            if n.getRoleName() == "text":
                t = n.queryText()
                found.append(t.getText(0, t.characterCount))
        return found
    except GLib.GError:
        return []


class OpenAndPlay(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.film = os.path.join(self.dir.name, "a film.webm")
        subprocess.run(["gst-launch-1.0", "-q",
                        "videotestsrc", "num-buffers=150", "!", "video/x-raw,width=320,height=240,framerate=30/1",
                        "!", "vp8enc", "deadline=1", "!", "webmmux", "name=m", "!", "filesink", f"location={self.film}",
                        "audiotestsrc", "num-buffers=215", "!", "audioconvert", "!", "vorbisenc", "!", "m."],
                       check=True)
        self.desktop = Desktop()
        pyatspi.Registry.getDesktop(0)  # the accessibility bus is up before the player starts
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   XDG_CONFIG_HOME=os.path.join(self.dir.name, "config"))
        self.player = subprocess.Popen([PLAYER], env=env)

    def tearDown(self):
        if self.player.poll() is None:
            self.player.kill()
            self.player.wait()
        self.dir.cleanup()

    def labels(self):
        app = accessible_app("saisei")
        if app is None:
            return []
        return [n.name for n in descendants(app) if n.getRoleName() == "label"]

    def texts(self):
        return editable_texts()

    def time_text(self):
        return next((l for l in self.labels() if "/" in l), "")

    def seek_bar(self):
        app = accessible_app("saisei")
        return next(n for n in descendants(app) if n.getRoleName() == "slider").queryValue().currentValue

    def test_open_play_stop_close(self):
        form = wait_for("the main window", lambda: self.desktop.named("Form1"))
        self.assertEqual(form.get_geometry().width, 328)
        wait_for("the design texts", lambda: {"ビデオサイズ", "現在位置/長さ"} <= set(self.labels()))

        open_through_dialog(self.desktop, form, self.film, self.texts)
        wait_for("the caption", lambda: self.desktop.named("a film.webm"))
        video, title, _ = wait_for("the video window", self.desktop.video)
        self.assertEqual(title, "a film.webm")
        self.assertTrue(self.desktop.has_icon(video))
        self.assertTrue(self.desktop.has_icon(form))
        wait_for("the frame size", lambda: "320×240" in (self.labels() or []))
        wait_for("the time display", lambda: any(l.endswith("/0:00:05") for l in self.labels()))
        # With no window manager it opened over the main window: out of the way.
        video.configure(x=400, y=0)
        self.desktop.x.sync()
        wait_for("the picture in the video window", lambda: self.desktop.colours(video) > 4)

        # Closed as a window manager closes it: hidden, and the film pauses where it was.
        wait_for("a second played", lambda: any(l.startswith("0:00:01/") for l in self.labels()))
        self.desktop.close(video)
        wait_for("the video window hidden", lambda: self.desktop.video() is None)
        time.sleep(0.3)
        paused = self.time_text()
        time.sleep(0.7)
        self.assertEqual(self.time_text(), paused)
        self.assertEqual(self.desktop.video(), None)

        xdotool("mousemove", "--window", form.id, 125, 60, "click", 1)  # 再生
        again, _, _ = wait_for("the video window again", self.desktop.video)
        self.assertEqual(again.id, video.id)
        wait_for("playing on", lambda: self.time_text() != paused)
        self.assertGreaterEqual(self.time_text(), paused)

        xdotool("mousemove", "--window", form.id, 285, 60, "click", 1)  # 停止
        wait_for("the seek bar at 0", lambda: self.seek_bar() == 0)

        # Only the main and video windows of the player's own: no error box came up.
        own = sorted((n, self.desktop.role(w)) for w, n, c in self.desktop.windows() if c[1] == "saisei")
        self.assertEqual(own, [("a film.webm", ""), ("a film.webm", "video")])

        self.desktop.close(form)
        self.assertEqual(self.player.wait(timeout=DEADLINE), 0)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        PLAYER = sys.argv.pop(1)
    unittest.main()
