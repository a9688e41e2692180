#!/usr/bin/python3
"""The real player on a real X display, driven as a person would: click "開く", type the
path into the file dialog, watch the film come up, press "停止", close the window."""

import os
import sys
import tempfile
import time
import unittest

import pyatspi

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from player import Player, accessible_app, descendants, editable_texts, make_clip, open_through_dialog, wait_for, xdotool

PLAYER = os.environ.get("SAISEI", "")


class OpenAndPlay(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.film = os.path.join(self.dir.name, "a film.webm")
        make_clip(self.film)
        self.player = Player(PLAYER)
        self.addCleanup(self.player.stop)
        self.desktop = self.player.desktop

    def labels(self):
        return self.player.labels()

    def texts(self):
        return editable_texts()

    def time_text(self):
        return next((l for l in self.labels() if "/" in l), "")

    def seek_bar(self):
        app = accessible_app("saisei")
        return next(n for n in descendants(app) if n.getRole() == pyatspi.ROLE_SLIDER).queryValue().currentValue

    def test_open_play_stop_close(self):
        form = self.player.form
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

        self.assertEqual(self.player.close(), 0)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        PLAYER = sys.argv.pop(1)
    unittest.main()
