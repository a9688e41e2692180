#!/usr/bin/python3
"""What the platform's Filter Graph Manager under Wine renders, through render_probe.exe on
generated media: the result of RenderFile, the frame size and the length. Under Wine it decodes
through the host's GStreamer. The test display has no sound device, so a file that is only
sound cannot be rendered at all, while a film's sound is left out with a partial success."""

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

# recipe: (results RenderFile may give, width, height, length in whole seconds)
CASES = {
    "film.mp4": ({VFW_S_AUDIO_NOT_RENDERED, S_OK}, 640, 480, 5),
    "h264.mkv": ({VFW_S_AUDIO_NOT_RENDERED, S_OK}, 320, 240, 2),
    "vp8.webm": ({VFW_S_AUDIO_NOT_RENDERED, S_OK}, 320, 240, 2),
    "theora.ogg": ({S_OK}, 320, 240, 2),
    "tone.wav": ({VFW_E_CANNOT_RENDER, S_OK}, 0, 0, None),
    "tone.mp3": ({VFW_E_CANNOT_RENDER, S_OK}, 0, 0, None),
}


class Formats(unittest.TestCase):
    def test_what_the_framework_renders(self):
        figures = []
        for recipe, (results, width, height, length) in CASES.items():
            with self.subTest(recipe):
                # Into a file, not a pipe: the services Wine starts on the way would hold a pipe open.
                with tempfile.TemporaryFile() as out:
                    subprocess.run([wine.WINE, PROBE, wine.z_path(media.path(recipe))], env=wine.environment(),
                                   stdout=out, stderr=subprocess.DEVNULL, timeout=60, check=True)
                    out.seek(0)
                    answer = json.loads(out.read().decode().strip().splitlines()[-1])
                figures.append(f"{recipe}: 0x{answer['render'] & 0xFFFFFFFF:08x} in {answer['seconds'] * 1000:.0f} ms")
                self.assertIn(answer["render"], results)
                if answer["render"] >= 0 and length is not None:
                    self.assertEqual((answer["width"], answer["height"]), (width, height))
                    self.assertEqual(int(answer["length"]), length)
        print("\nRenderFile: " + "; ".join(figures), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
