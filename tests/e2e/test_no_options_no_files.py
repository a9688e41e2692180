#!/usr/bin/python3
"""The real program and what lies outside its window: it reads no command line, so the
toolkit's own options change nothing, and it writes no files, not even the file dialog's
history, while the dialog still comes up with the last name within one run."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi
from Xlib import X

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from player import DEADLINE, Desktop, accessible_app, editable_texts, open_through_dialog, wait_for, xdotool

PLAYER = ""


def make_film(path, seconds=2):
    subprocess.run(["gst-launch-1.0", "-q",
                    "videotestsrc", f"num-buffers={seconds * 10}", "!",
                    "video/x-raw,width=160,height=120,framerate=10/1", "!", "vp8enc", "deadline=1", "!",
                    "webmmux", "!", "filesink", f"location={path}"], check=True)


def files_under(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, f), folder) for f in files]
        found += [os.path.relpath(os.path.join(root, d), folder) + "/" for d in dirs]
    return sorted(found)


class Run:
    """One run of the program with the given arguments and environment; its main window is
    the one of its own process that has a name."""

    def __init__(self, test, desktop, args=(), **env):
        self.desktop = desktop
        self.process = subprocess.Popen([PLAYER, *args], env=dict(os.environ, **env))
        test.addCleanup(self.stop)
        pid = desktop.x.intern_atom("_NET_WM_PID")

        def own(w):
            p = w.get_full_property(pid, X.AnyPropertyType)
            return p is not None and p.value[0] == self.process.pid
        self.form = wait_for("the main window", lambda: next(
            (w for w, n, c in desktop.windows() if c[1] == "saisei" and n and own(w)), None))

    def caption(self):
        return next((n for w, n, _ in self.desktop.windows() if w == self.form), None)

    def grab(self):
        """The window's pixels once they have stopped changing."""
        def still():
            g = self.form.get_geometry()
            first = self.form.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
            time.sleep(0.3)
            second = self.form.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
            return ((g.width, g.height), first) if first == second else None
        return wait_for("the window drawn", still)

    def close(self):
        """Closes the window with its close box and gives the exit code."""
        self.desktop.close(self.form)
        return self.process.wait(timeout=DEADLINE)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class NoCommandLine(unittest.TestCase):
    def test_the_toolkits_options_change_nothing(self):
        desktop = Desktop()
        xdotool("mousemove", 1200, 1000)  # no hover highlight on either run
        plain = Run(self, desktop)
        expected = plain.grab()
        self.assertEqual(plain.caption(), "Form1")
        self.assertEqual(plain.close(), 0)

        # A mirrored layout puts the seek bar's thumb at the right, another style draws every
        # control differently, and a window title option renames the window.
        given = Run(self, desktop, ["-reverse", "-qwindowtitle", "Other", "-style", "Windows", "-title", "Other"])
        self.assertEqual(given.caption(), "Form1")
        self.assertTrue(given.grab() == expected, "the window looks different when started with Qt's options")
        self.assertEqual(given.close(), 0)


class NoFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.films = [os.path.join(self.dir.name, "films", name) for name in ("one.webm", "two.webm")]
        os.mkdir(os.path.dirname(self.films[0]))
        make_film(self.films[0])
        shutil.copy(self.films[0], self.films[1])
        # A user of its own, with nothing in it yet: settings, caches and data all under it.
        self.home = os.path.join(self.dir.name, "home")
        os.mkdir(self.home)
        self.env = {"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                    "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
                    "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def test_two_opens_through_the_dialog_write_nothing(self):
        desktop = Desktop()
        pyatspi.Registry.getDesktop(0)  # the accessibility bus is up before the player starts
        run = Run(self, desktop, **self.env)
        wait_for("the window on the accessibility bus", lambda: accessible_app("saisei"))
        for film in self.films:
            open_through_dialog(desktop, run.form, film, editable_texts)
            wait_for("the caption", lambda: run.caption() == os.path.basename(film))
            # With no window manager the video window opens over ours: moved aside.
            video, _, _ = wait_for("the video window", desktop.video)
            xdotool("windowmove", video.id, 600, 0)

        # Within the run the dialog comes up with the last name filled in.
        xdotool("mousemove", "--window", run.form.id, 45, 60, "click", 1)  # 開く
        wait_for("the last name in the dialog", lambda: "two.webm" in editable_texts())
        xdotool("key", "Escape")
        wait_for("the dialog to close", lambda: not desktop.dialog_shown())
        self.assertEqual(run.close(), 0)

        # The engine keeps its plugin registry in the user's cache, and fontconfig its own cache
        # of a font folder that the system's cache does not cover (as on a machine where a font
        # package came after the last fc-cache); nothing else is there.
        def the_engines(f):
            return f == ".cache/" or f.startswith((".cache/gstreamer-1.0/", ".cache/fontconfig/"))
        self.assertEqual([f for f in files_under(self.home) if not the_engines(f)], [])

if __name__ == "__main__":
    if len(sys.argv) > 1:
        PLAYER = sys.argv.pop(1)
    unittest.main()
