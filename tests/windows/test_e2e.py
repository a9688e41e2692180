#!/usr/bin/python3
"""saisei.exe under Wine, driven as a person at a Windows machine would drive it: the mouse on
its buttons and seek bar, keys, the common file dialog with a Z:\\ path typed in. Its state is
read from outside, as a Windows UI test reads it: window texts, styles, rectangles and the
track bar's own values."""

import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import media  # noqa: E402
import wine  # noqa: E402
from wine import wait_for  # noqa: E402

EXE = os.environ.get("SAISEI_EXE", "")
DRIVER = os.environ.get("SAISEI_DRIVER", "")
TIME = re.compile(r"^(\d+):(\d\d):(\d\d)/(\d+):(\d\d):(\d\d)$")


def seconds(time_text):
    """The play position and length shown in Label_Time, in seconds."""
    m = TIME.match(time_text)
    if not m:
        return None
    h, mi, s, lh, lm, ls = map(int, m.groups())
    return h * 3600 + mi * 60 + s, lh * 3600 + lm * 60 + ls


def client(window, control):
    """A control's rectangle in its window's client coordinates, as [x, y, width, height]."""
    ox, oy = window["client"][:2]
    left, top, right, bottom = control["rect"]
    return [left - ox, top - oy, right - left, bottom - top]


class WineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = wine.Driver(DRIVER)

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.player = None

    def tearDown(self):
        if self.player:
            self.player.end()
        self.dir.cleanup()

    def start(self):
        self.player = wine.Player(self.driver, EXE)
        return self.player

    def copy(self, recipe, name):
        target = os.path.join(self.dir.name, name)
        shutil.copyfile(media.path(recipe), target)
        return target

    def close_and_exit(self, dropped_a_running_graph=False):
        """Closing the window ends the process, with no box of any kind on the way.

        Wine 8's media framework has a race when a running graph goes with its last reference
        (as it does when another file is opened while one plays): a streaming thread gives a
        sample back to an allocator already taken down ("BaseMemAllocator_ReleaseBuffer Failed
        to release semaphore"), and in about half the runs the process then ends with SIGSEGV
        while it exits. On Windows the graph stops itself first. Where the test dropped a
        running graph, that ending is allowed."""
        player = self.player
        self.assertEqual([w["text"] for w in player.own_windows() if w["class"] == "#32770"], [])
        code = player.close()
        if dropped_a_running_graph and code == -11:
            print("\nthe process ended with SIGSEGV after a running graph was dropped (Wine)", file=sys.stderr)
        else:
            self.assertEqual(code, 0)
        wait_for("the video window to go", lambda: player.video_window() is None, timeout=10)

    def playing_at(self, low, high):
        """Waits until Label_Time shows a position in [low, high] and then a later one."""
        first = wait_for(f"the time text in [{low}, {high}]",
                         lambda: (lambda t: t if t and low <= t[0] <= high else None)(
                             seconds(self.player.time_text())))
        wait_for("the time text counting on", lambda: (seconds(self.player.time_text()) or (0,))[0] > first[0])
        return first


class Window(WineTest):
    def test_design_layout_tab_order_and_resize(self):
        player = self.start()
        form = player.window()
        self.assertEqual(form["text"], "Form1")
        left, top, right, bottom = form["client"]
        self.assertEqual((right - left, bottom - top), (328, 80))
        self.assertEqual(form["dpi"], 96)
        for flag in (wine.WS_CAPTION, wine.WS_SYSMENU, wine.WS_THICKFRAME, wine.WS_MINIMIZEBOX,
                     wine.WS_MAXIMIZEBOX):
            self.assertTrue(form["style"] & flag, hex(flag))
        self.assertFalse(form["style"] & (wine.WS_HSCROLL | wine.WS_VSCROLL))
        self.assertFalse(form["iconic"] or form["zoomed"])

        controls = player.controls()
        buttons = [c for c in controls if c["class"] == "Button"]
        labels = [c for c in controls if c["class"] == "Static"]
        bars = [c for c in controls if c["class"] == "msctls_trackbar32"]
        self.assertEqual(len(controls), 7, [c["class"] for c in controls])
        self.assertEqual([b["text"] for b in buttons], list(wine.Player.BUTTONS))
        self.assertEqual([b["text"] for b in labels], ["ビデオサイズ", "現在位置/長さ"])
        for button, x in zip(buttons, (8, 88, 168, 248)):
            self.assertEqual(client(form, button), [x, 48, 75, 25], button["text"])

        bar = bars[0]
        self.assertEqual(client(form, bar), [0, 0, 328, 28])
        self.assertEqual({k: bar[k] for k in ("min", "max", "pos", "line", "page", "thumb_length", "sel")},
                         {"min": 0, "max": 10, "pos": 0, "line": 30, "page": 2, "thumb_length": 20,
                          "sel": [0, 0, 0, 0]})
        self.assertEqual(bar["ticks"], 2)  # one every 30: only the ends on a range of 10
        self.assertTrue(bar["style"] & wine.TBS_AUTOTICKS)
        self.assertFalse(bar["style"] & (wine.TBS_VERT | wine.TBS_TOP | wine.TBS_NOTICKS | wine.TBS_ENABLESELRANGE))

        # The labels fit their texts, centred on the row at y 32..44; Label_Time ends at x 321.
        video_size, time_label = (client(form, c) for c in labels)
        self.assertEqual(video_size[0], 8)
        self.assertEqual(time_label[0] + time_label[2], 321)
        for label in (video_size, time_label):
            self.assertAlmostEqual(label[1] + label[3] / 2, 38, delta=2)

        # Tab walks the buttons left to right, then the seek bar, then comes round again.
        order = [b["hwnd"] for b in buttons] + [bar["hwnd"]]
        player.front()
        focus = wait_for("the keyboard focus on a control", lambda: player.window()["focus"] in order and
                         player.window()["focus"])
        at = order.index(focus)
        for step in range(1, 7):
            player.driver.key(wine.VK_TAB)
            expected = order[(at + step) % len(order)]
            wait_for(f"Tab step {step}", lambda: player.window()["focus"] == expected, timeout=5)

        # Widening the window stretches the seek bar and takes Label_Time along; the rest stays.
        outer_width = form["rect"][2] - form["rect"][0]
        outer_height = form["rect"][3] - form["rect"][1]
        self.driver.ask(f"resize {player.hwnd} {outer_width + 200} {outer_height + 40}")
        wider = wait_for("the wider window", lambda: (lambda w: w if w["client"][2] - w["client"][0] == 528 else None)(
            player.window()))
        after = {c["hwnd"]: client(wider, c) for c in player.controls()}
        self.assertEqual(after[bar["hwnd"]], [0, 0, 528, 28])
        moved = after[labels[1]["hwnd"]]
        self.assertEqual(moved[0] + moved[2], 521)
        self.assertEqual(after[labels[0]["hwnd"]][:2], [8, video_size[1]])
        for button in buttons:
            self.assertEqual(after[button["hwnd"]], client(form, button))

        self.close_and_exit()

    def test_start_up_show_state(self):
        """Started maximized (3), the window is maximized; started minimized without activation
        (7), it is minimized and not active; any other state, even plain minimized (2), shows it
        normally."""
        for show, zoomed, iconic in ((3, True, False), (7, False, True), (2, False, False), (0, False, False)):
            with self.subTest(show=show):
                self.player = wine.Player(self.driver, EXE, show=show)
                form = wait_for("the window shown", lambda: (lambda w: w if w["visible"] else None)(
                    self.player.window()), timeout=10)
                time.sleep(0.3)
                form = self.player.window()
                self.assertEqual((form["zoomed"], form["iconic"]), (zoomed, iconic))
                if iconic:
                    self.assertNotEqual(form["foreground"], self.player.hwnd)
                self.close_and_exit()


class Playback(WineTest):
    def test_open_play_pause_stop_cancel_and_a_file_that_cannot_play(self):
        film = self.copy("film.mp4", "a film.mp4")
        notes = os.path.join(self.dir.name, "notes.txt")
        with open(notes, "w") as f:
            f.write("not a film\n")
        player = self.start()
        before = player.state()

        # Cancelling the first dialog changes nothing; the dialog is modal over the form.
        player.press("開く")
        dialog = player.dialog()
        self.assertEqual(dialog["owner"], player.hwnd)
        self.assertFalse(player.window()["enabled"])
        self.driver.key(wine.VK_ESCAPE)
        player.no_dialog()
        self.assertTrue(player.window()["enabled"])
        self.assertEqual(player.state(), before)

        player.choose(film)
        player.no_dialog()
        wait_for("the caption", lambda: player.window()["text"] == "a film.mp4")
        wait_for("the video window", player.video_window)
        self.assertEqual(player.state()["labels"][0], "640×480")
        self.assertEqual(player.bar()["max"], 5)
        self.playing_at(0, 4)
        self.assertEqual(seconds(player.time_text())[1], 5)
        wait_for("the seek bar following", lambda: player.bar()["pos"] >= 2, timeout=10)

        # Paused, the text and the seek bar stand still; playing again, they move on.
        player.press("一時停止")
        time.sleep(0.3)
        paused = player.state()
        time.sleep(0.8)
        self.assertEqual(player.state(), paused)
        player.press("再生")
        wait_for("the time text moving again", lambda: player.time_text() != paused["labels"][1], timeout=10)

        # Stop rewinds the seek bar; the time text keeps its last value, as the timer is off.
        player.press("停止")
        wait_for("the seek bar at 0", lambda: player.bar()["pos"] == 0, timeout=10)
        stopped = player.state()
        time.sleep(0.5)
        self.assertEqual(player.state(), stopped)
        self.assertRegex(stopped["labels"][1], TIME)

        # The dialog comes back with the last name in it; cancelling it leaves all as it was.
        player.press("開く")
        dialog = player.dialog()
        field = wine.dialog_name_field(self.driver, dialog)
        self.assertIn("a film.mp4", field["text"])
        cancel = next(c for c in self.driver.children(dialog["hwnd"]) if c["class"] == "Button" and c["id"] == 2)
        self.driver.click_on(cancel)
        player.no_dialog()
        self.assertEqual(player.state(), stopped)
        self.assertIsNotNone(player.video_window())

        # A file the framework cannot render leaves the window as it was. The old graph was
        # released before the new one was made, so its video window goes; the buttons then
        # only switch the timer, and nothing moves.
        player.choose(notes)
        player.no_dialog()
        wait_for("the old video window to go", lambda: player.video_window() is None, timeout=10)
        self.assertEqual(player.state(), stopped)
        for button in ("再生", "一時停止", "停止", "再生"):
            player.press(button)
        time.sleep(0.5)
        self.assertEqual(player.state(), stopped)

        self.close_and_exit()

    def test_closing_while_playing(self):
        film = self.copy("film.mp4", "a film.mp4")
        player = self.start()
        player.choose(film)
        wait_for("the video window", player.video_window)
        self.playing_at(0, 4)
        self.close_and_exit(dropped_a_running_graph=True)


class SlowOpen(WineTest):
    def test_the_window_answers_while_a_file_opens_and_a_close_is_honoured_at_once(self):
        """Over 2 GiB of WAV, Wine's framework reads for a minute and more before RenderFile
        answers. Meanwhile the window answers (the driver asks with a bound of 2 s, and a window
        that does not answer gives an empty caption), a click on 開く opens no second dialog, and
        the close box takes the window away at once. The process ends when the framework lets
        go; the test does not wait for that."""
        wav = media.sparse_wav(os.path.join(self.dir.name, "huge.wav"), 2**31 + 2**26)
        player = self.start()
        player.choose(wav)
        player.no_dialog()
        for _ in range(5):
            self.assertEqual(player.window()["text"], "Form1")
            time.sleep(0.2)
        player.press("開く")
        time.sleep(1)
        self.assertEqual([w["text"] for w in player.own_windows() if w["class"] == "#32770"], [])
        self.driver.close_window(player.hwnd)
        wait_for("the window to go", lambda: not player.window()["visible"], timeout=5)
        self.assertTrue(player.running(), "the framework let go sooner than this test expects")


class StopThenClose(WineTest):
    def test_stop_then_close_exits_cleanly_with_a_sound_device(self):
        """停止 rewinds and lets the graph cue and stop; the seek bar then goes to 0 without a
        seek of its own. A seek while the graph cues leaves, in Wine 8's framework with a sound
        device, a streaming thread stuck, and the process faults as it exits (a bare program
        with the same calls does too)."""
        film = self.copy("film.mp4", "a film.mp4")
        with wine.sound_server() as sound:
            self.player = wine.Player(self.driver, EXE, **sound)
            player = self.player
            player.choose(film)
            wait_for("the video window", player.video_window)
            self.playing_at(0, 4)
            player.press("停止")
            wait_for("the seek bar at 0", lambda: player.bar()["pos"] == 0, timeout=10)
            time.sleep(0.5)
            self.close_and_exit()


class Seeking(WineTest):
    def thumb_x(self, bar, second):
        """Where the thumb's centre sits for a second, from the control's own channel and thumb."""
        left, _, right, _ = bar["channel"]
        half = (bar["thumb"][2] - bar["thumb"][0]) // 2
        return left + half + round((right - left - 2 * half) * (second - bar["min"]) / (bar["max"] - bar["min"]))

    def focus_bar(self, player):
        player.front()
        bar = player.bar()["hwnd"]
        for _ in range(6):
            if player.window()["focus"] == bar:
                return
            self.driver.key(wine.VK_TAB)
            time.sleep(0.1)
        self.assertEqual(player.window()["focus"], bar)

    def test_keys_drag_click_and_a_shorter_file_after(self):
        long_film = self.copy("long.mp4", "長い映画 (70 秒).mp4")
        film = self.copy("film.mp4", "短い.mp4")
        player = self.start()
        player.choose(long_film)
        wait_for("the caption", lambda: player.window()["text"] == "長い映画 (70 秒).mp4")
        self.assertEqual(player.state()["labels"][0], "320×240")
        self.playing_at(0, 10)
        bar = player.bar()
        self.assertEqual((bar["max"], bar["ticks"]), (70, 4))  # ticks at 0, 30, 60 and 70

        # Keys on the paused seek bar: each step seeks at once; the text waits for Play.
        player.press("一時停止")
        self.focus_bar(player)
        for key, expected in ((wine.VK_HOME, 0), (wine.VK_RIGHT, 30), (wine.VK_NEXT, 32), (wine.VK_PRIOR, 30),
                              (wine.VK_END, 70), (wine.VK_LEFT, 40)):
            self.driver.key(key)
            wait_for(f"the seek bar at {expected}", lambda: player.bar()["pos"] == expected, timeout=5)
        player.press("再生")
        self.playing_at(40, 44)

        # Dragging: the thumb stays under the mouse while the time text counts on; on release
        # the film goes on from the thumb's second.
        self.focus_bar(player)
        self.driver.key(wine.VK_HOME)
        self.playing_at(0, 3)
        bar = player.bar()
        y = (bar["thumb"][1] + bar["thumb"][3]) // 2
        self.driver.move(self.thumb_x(bar, bar["pos"]), y)
        self.driver.down()
        for second in range(5, 51, 5):
            self.driver.move(self.thumb_x(bar, second), y)
            time.sleep(0.05)
        held = wait_for("the thumb at 50", lambda: (lambda p: p if abs(p - 50) <= 1 else None)(player.bar()["pos"]),
                        timeout=5)
        counting = seconds(player.time_text())[0]
        wait_for("the time text counting during the drag",
                 lambda: seconds(player.time_text())[0] > counting, timeout=5)
        self.assertLess(seconds(player.time_text())[0], 20)
        self.assertEqual(player.bar()["pos"], held)
        self.driver.up()
        self.playing_at(held, held + 4)

        # A click in the channel, right of the thumb, moves one page (2 s) and seeks on release.
        player.press("一時停止")
        bar = player.bar()
        start = bar["pos"]
        self.driver.click(bar["thumb"][2] + 30, y)
        wait_for("the seek bar a page on", lambda: player.bar()["pos"] == start + 2, timeout=5)
        player.press("再生")
        self.playing_at(start + 2, start + 5)

        # A file shorter than the seek bar's position starts at its beginning all the same.
        player.choose(film)
        wait_for("the caption", lambda: player.window()["text"] == "短い.mp4")
        self.assertEqual(player.bar()["max"], 5)
        self.playing_at(0, 2)

        player.press("停止")
        wait_for("the seek bar at 0", lambda: player.bar()["pos"] == 0, timeout=10)
        self.close_and_exit(dropped_a_running_graph=True)


if __name__ == "__main__":
    unittest.main()
