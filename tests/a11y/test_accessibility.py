#!/usr/bin/python3
"""What a screen reader meets in the player: every control on the screen has a name and a role,
Tab walks the controls in order, and "開く" can be pressed through the accessibility bus."""

import os
import sys
import unittest

import pyatspi

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from player import Player, press, showing, wait_for, xdotool

PROGRAM = ""

# Everything the main window shows: role, name, description. Roles are compared as AT-SPI's
# numbers: their names differ between versions (a push button is "push button" on Debian 12,
# "button" on Debian 13).
CONTROLS = {
    (pyatspi.ROLE_PUSH_BUTTON, "開く", ""),
    (pyatspi.ROLE_PUSH_BUTTON, "再生", ""),
    (pyatspi.ROLE_PUSH_BUTTON, "一時停止", ""),
    (pyatspi.ROLE_PUSH_BUTTON, "停止", ""),
    (pyatspi.ROLE_SLIDER, "再生位置", "矢印キーで30秒、Page Up/Page Downで2秒、Home/Endで先頭/末尾へ移動"),
    (pyatspi.ROLE_LABEL, "ビデオサイズ", "ビデオのフレームサイズ"),
    (pyatspi.ROLE_LABEL, "現在位置/長さ", "現在位置/長さ"),
}

# Where focus goes from "開く" with each press of Tab: round the controls and back.
TAB_ORDER = ["再生", "一時停止", "停止", "再生位置", "開く"]


class Accessibility(unittest.TestCase):
    def setUp(self):
        self.player = Player(PROGRAM)
        self.addCleanup(self.player.stop)

    def control(self, name):
        return next(n for n in wait_for("the controls", self.player.controls) if n.name == name)

    def focused(self):
        return next((n.name for n in self.player.controls() or []
                     if n.getState().contains(pyatspi.STATE_FOCUSED)), None)

    def dialogs(self):
        app = self.player.accessible_form().parent
        return [n for n in app if n is not None and n.getRole() == pyatspi.ROLE_DIALOG and showing(n)]

    def test_names_and_roles(self):
        found = {(n.getRole(), n.name, n.description) for n in wait_for("the controls", self.player.controls)}
        self.assertEqual(found, CONTROLS)

    def test_tab_order(self):
        wait_for("the controls", self.player.controls)
        xdotool("windowfocus", "--sync", self.player.form.id)
        wait_for("focus on 開く", lambda: self.focused() == "開く")
        for name in TAB_ORDER:
            xdotool("key", "Tab")
            wait_for(f"focus on {name}", lambda: self.focused() == name)

    def test_open_through_its_action(self):
        press(self.control("開く"))

        wait_for("the file dialog", self.dialogs)
        dialog = wait_for("the dialog's window", lambda: next(
            (w for w, _ in self.player.windows() if w.id != self.player.form.id), None))
        xdotool("windowfocus", "--sync", dialog.id)
        xdotool("key", "Escape")
        wait_for("the dialog to go", lambda: not self.dialogs())

        # Cancelled: the window is as it was, and the program still answers.
        self.assertEqual([n for _, n in self.player.windows()], ["Form1"])
        self.assertEqual(self.player.close(), 0)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        PROGRAM = sys.argv.pop(1)
    unittest.main()
