#!/usr/bin/python3
"""The player at a device pixel ratio of 2: the window is twice its designed 328×80, its texts
are drawn twice as large, and every control and its text fit where they belong."""

import os
import sys
import unittest

import pyatspi
from PIL import Image
from Xlib import X

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from player import Player, wait_for

PROGRAM = ""
SCALE = 2
WINDOW = (328 * SCALE, 80 * SCALE)
INK = 160     # text is darker than this; the window's face, the buttons' faces and frames are not
EM = 12       # the window's 9-point face is 12 pixels high at a ratio of 1
TEXTS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LABEL)
BUTTONS, LABELS = 4, 2  # what the window shows of each


def grab(window):
    g = window.get_geometry()
    raw = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
    return Image.frombytes("RGB", (g.width, g.height), raw.data, "raw", "BGRX")


def ink(image, rect):
    """Where the text is inside rect, relative to it: (left, top, right, bottom), or None."""
    return image.crop(rect).convert("L").point(lambda v: 255 if v < INK else 0).getbbox()


class HighDpi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        player = Player(PROGRAM, QT_SCALE_FACTOR=str(SCALE))
        cls.addClassCleanup(player.stop)
        cls.player = player
        controls = wait_for("the controls", player.controls)

        # Qt 6.4 gives extents in device-independent pixels, half the screen's here; one that
        # gives screen pixels makes the ratio 1. Either way they land on the screenshot.
        frame = player.accessible_form().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        cls.ratio = player.form.get_geometry().width / frame.width

        def rect(node):
            e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            left, top = round((e.x - frame.x) * cls.ratio), round((e.y - frame.y) * cls.ratio)
            return (left, top, left + round(e.width * cls.ratio), top + round(e.height * cls.ratio))

        cls.rects = {(n.getRole(), n.name): rect(n) for n in controls}
        texts = [r for (role, _), r in cls.rects.items() if role in TEXTS]

        def drawn():
            image = grab(player.form)
            return image if all(ink(image, r) for r in texts) else None

        cls.image = wait_for("every text drawn", drawn)
        if os.environ.get("SAISEI_ARTIFACTS"):
            cls.image.save(os.path.join(os.environ["SAISEI_ARTIFACTS"], "high-dpi.png"))

    def test_window_is_twice_its_size(self):
        self.assertEqual(self.image.size, WINDOW)
        self.assertIn(self.ratio, (1.0, SCALE))

    def test_controls_lie_inside_the_window(self):
        for (role, name), (left, top, right, bottom) in self.rects.items():
            with self.subTest(role=role, name=name):
                self.assertTrue(0 <= left < right <= WINDOW[0] and 0 <= top < bottom <= WINDOW[1],
                                (left, top, right, bottom))

    def check_texts(self, role, count):
        found = [(name, rect) for (r, name), rect in self.rects.items() if r == role]
        self.assertEqual(len(found), count, f"controls of role {role}: {[name for name, _ in found]}")
        for name, rect in found:
            with self.subTest(name=name):
                width, height = rect[2] - rect[0], rect[3] - rect[1]
                left, top, right, bottom = ink(self.image, rect)
                # Scaled: taller than the face at a ratio of 1. Whole: clear of every edge,
                # where a text cut short by its control would end.
                self.assertGreater(bottom - top, EM, "text height")
                self.assertTrue(0 < left and 0 < top and right < width and bottom < height,
                                f"text at {(left, top, right, bottom)} in {width}×{height}")

    def test_button_texts_fit(self):
        self.check_texts(pyatspi.ROLE_PUSH_BUTTON, BUTTONS)

    # The labels take the face's line height (13 pixels at 1x), so no tops are cut off.
    def test_label_texts_fit(self):
        self.check_texts(pyatspi.ROLE_LABEL, LABELS)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        PROGRAM = sys.argv.pop(1)
    unittest.main()
