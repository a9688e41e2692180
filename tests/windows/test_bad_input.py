#!/usr/bin/python3
"""Bad input to saisei.exe under Wine, through its own file dialog: damaged files, files that
are no media, a folder, a named pipe, a device and a missing name. None of them may crash or
hang the program or change what the window shows. Also a good file whose path is longer than
the old 260-character limit, which must play."""

import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import media  # noqa: E402
import wine  # noqa: E402
from test_e2e import WineTest, seconds  # noqa: E402
from wine import wait_for  # noqa: E402


# Wine 10's media framework can stay for good inside RenderFile on a damaged MP4 ("cut short.mp4",
# "garbled.mp4"): the calling thread waits in its GStreamer parser (winegstreamer's
# wg_parser_connect) for an answer that never comes, after GStreamer's own complaints about the
# parser's teardown of its failed attempts ("gst_element_set_state: assertion 'GST_IS_ELEMENT
# (element)' failed"). It comes and goes with the timing: render_probe.exe on the same file, in a
# process of its own, also stays there in some runs (the same stack) and answers
# VFW_E_CANNOT_RENDER in 0.1 s in others. Under Wine 8 this test has not met it, and the program's
# stack is not looked at there. The program's window thread cannot get out of the call, so where
# the window stops answering under Wine 10 and its thread is seen there, the test says so, starts
# the program again and goes on with the next file.
RENDER_FILE_CAN_HANG = wine.version()[0] == 10


class BadInput(WineTest):
    def ready(self, film):
        """The program started, the film played and stopped: how the window looks then."""
        player = self.start()
        player.choose(film)
        wait_for("the video window", player.video_window)
        wait_for("the time text", lambda: seconds(player.time_text()))
        # Stopped, not paused: the first bad file drops this graph, and under Wine a graph that
        # goes while its streams run can take the process down later (see close_and_exit).
        player.press("停止")
        wait_for("the seek bar at 0", lambda: player.bar()["pos"] == 0, timeout=10)
        time.sleep(0.3)
        return player.state()

    def stuck_in_render_file(self):
        """Whether the program's window thread is held inside RenderFile by Wine 10's parser."""
        if not RENDER_FILE_CAN_HANG:
            return False
        stack = wine.main_thread_backtrace(self.player.pid)
        return "wg_parser_connect" in stack and "RenderFile" in stack

    def open_and_settle(self, path):
        """Chooses a name and waits until the dialog is gone and the window answers again;
        returns whether the dialog stayed and how long it was from Return to the window
        answering again, or None where the window does not answer because RenderFile does not
        return (Wine 10, above). A dialog that stays (it went into a folder) is cancelled."""
        player = self.player
        dialog = player.choose(path)
        start = time.monotonic()
        end = start + 5
        while time.monotonic() < end and self.driver.alive(dialog["hwnd"]):
            time.sleep(0.05)
        stayed = self.driver.alive(dialog["hwnd"])
        while any(w["class"] == "#32770" for w in player.own_windows()):
            self.driver.key(wine.VK_ESCAPE)
            time.sleep(0.2)
            if time.monotonic() > end + 10:
                self.fail("the dialog does not go away")
        # The driver's questions time out while the program's thread is busy.
        try:
            wait_for("the window to answer", lambda: player.window()["text"] != "", timeout=30)
        except AssertionError:
            if self.stuck_in_render_file():
                return None
            raise
        return stayed, time.monotonic() - start

    def test_bad_files_leave_the_window_as_it_was(self):
        bad = media.bad_inputs(self.dir.name)
        film = self.copy("film.mp4", "a film.mp4")
        as_it_was = self.ready(film)

        figures = []
        for name, path in bad.items():
            with self.subTest(name):
                settled = self.open_and_settle(path)
                if settled is None:
                    figures.append(f"{name}: RenderFile did not return (Wine {'.'.join(map(str, wine.version()))}); "
                                   "the program started again")
                    self.player.end()
                    as_it_was = self.ready(film)
                    continue
                stayed, busy = settled
                player = self.player
                figures.append(f"{name}: {busy * 1000:.0f} ms{' (the dialog stayed open)' if stayed else ''}")
                self.assertEqual(stayed, name == "a folder.mp4")
                self.assertTrue(player.running(), "the program ended")
                self.assertEqual(player.state(), as_it_was)
                self.assertEqual([w["class"] for w in player.own_windows()], [player.window()["class"]])
        print("\nfrom Return to the window answering: " + "; ".join(figures), file=sys.stderr)

        # The program still works: a good file plays after all of them.
        player = self.player
        player.choose(film)
        wait_for("the video window", player.video_window)
        self.playing_at(0, 4)
        self.close_and_exit(dropped_a_running_graph=True)

    # Wine's own file dialog faults (a read through an invalid pointer inside comdlg32) when a
    # name of more than 260 characters is typed into it with a buffer larger than that; with a
    # buffer of 260 it only refuses the name. The program gives a larger buffer on purpose. Seen
    # with Wine 8.0 and Wine 10.0 alike ("Unhandled page fault on read access to
    # FFFFFFFFFFFFFFFF" in comdlg32).
    @wine.expected_failure_under(8, 10)
    def test_a_path_longer_than_260_characters_plays(self):
        deep = self.dir.name
        while len(deep) < 300:
            deep = os.path.join(deep, "とても長いフォルダーの名前" + "x" * 20)
        os.makedirs(deep)
        film = os.path.join(deep, "a film.mp4")
        shutil.copyfile(media.path("film.mp4"), film)
        self.assertGreater(len(wine.z_path(film)), 260)
        player = self.start()
        player.choose(film)
        wait_for("the caption", lambda: player.window()["text"] == "a film.mp4", timeout=15)
        self.assertEqual(player.state()["labels"][0], "640×480")
        self.playing_at(0, 4)
        self.close_and_exit(dropped_a_running_graph=True)


if __name__ == "__main__":
    unittest.main()
