#!/usr/bin/python3
"""What the platform's Filter Graph Manager under Wine renders, through render_probe.exe on
generated media: the result of RenderFile, the frame size and the length. Under Wine it decodes
through the host's GStreamer, and plays sound to the test run's sound server (PULSE_SERVER).
On a machine with no sound device a file that is only sound cannot be rendered at all, while a
film's sound is left out with a partial success."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import media  # noqa: E402
import wine  # noqa: E402

PROBE = os.environ.get("SAISEI_PROBE", "")
S_OK, VFW_S_AUDIO_NOT_RENDERED, VFW_E_CANNOT_RENDER = 0, 0x00040242, 0x80040218 - (1 << 32)

# recipe: (result of RenderFile, width, height, length in whole seconds)
CASES = {
    "film.mp4": (S_OK, 640, 480, 5),
    "h264.mkv": (S_OK, 320, 240, 2),
    "vp8.webm": (S_OK, 320, 240, 2),
    "theora.ogg": (S_OK, 320, 240, 2),
    "tone.wav": (S_OK, 0, 0, 2),
    "tone.mp3": (S_OK, 0, 0, 2),
}
# With no sound device: the sound goes unrendered.
SILENT_CASES = {
    "film.mp4": (VFW_S_AUDIO_NOT_RENDERED, 640, 480, 5),
    "tone.wav": (VFW_E_CANNOT_RENDER, None, None, None),
}


def probe(recipe, **env):
    # Into a file, not a pipe: the services Wine starts on the way would hold a pipe open.
    with tempfile.TemporaryFile() as out:
        subprocess.run([wine.WINE, PROBE, wine.z_path(media.path(recipe))], env=wine.environment(**env),
                       stdout=out, stderr=subprocess.DEVNULL, timeout=60, check=True)
        out.seek(0)
        return json.loads(out.read().decode().strip().splitlines()[-1])


class Formats(unittest.TestCase):
    def check(self, cases, **env):
        figures = []
        for recipe, (result, width, height, length) in cases.items():
            with self.subTest(recipe):
                answer = probe(recipe, **env)
                figures.append(f"{recipe}: 0x{answer['render'] & 0xFFFFFFFF:08x} in {answer['seconds'] * 1000:.0f} ms")
                self.assertEqual(answer["render"], result)
                if result >= 0:
                    self.assertEqual((answer["width"], answer["height"]), (width, height))
                    self.assertEqual(int(answer["length"]), length)
        return figures

    def test_what_the_framework_renders(self):
        self.assertTrue(os.environ.get("PULSE_SERVER"), "the tests run with a sound server (tools/test-windows)")
        figures = self.check(CASES)
        print("\nRenderFile: " + "; ".join(figures), file=sys.stderr)

    def test_with_no_sound_device(self):
        with tempfile.TemporaryDirectory() as nowhere:
            figures = self.check(SILENT_CASES, PULSE_SERVER=f"unix:{nowhere}/none")
        print("\nRenderFile with no sound device: " + "; ".join(figures), file=sys.stderr)

if __name__ == "__main__":
    unittest.main()
