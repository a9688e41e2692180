"""Media for the Windows tests, made with GStreamer's encoders on first use and kept in
SAISEI_TEST_MEDIA_DIR. Wine's media framework decodes through the same GStreamer, so H.264
with AAC in MP4 is what these tests play; the bad inputs are made from a good file."""

import hashlib
import os
import random
import struct
import subprocess

MEDIA_DIR = os.environ.get("SAISEI_TEST_MEDIA_DIR") or os.path.join(os.path.dirname(__file__), "..", "..",
                                                                    "build-windows", "test-media")


def _video(width, height, rate, frames):
    return ["videotestsrc", f"num-buffers={frames}", "!", f"video/x-raw,width={width},height={height},framerate={rate}/1",
            "!", "x264enc", "speed-preset=ultrafast", f"key-int-max={rate}", "!", "h264parse", "!", "mp4mux", "name=m",
            "!"]


def _audio(seconds):
    # audiotestsrc gives 1024 samples a buffer at 44.1 kHz.
    return ["audiotestsrc", f"num-buffers={int(seconds * 44100 / 1024) + 1}", "!", "audioconvert", "!", "avenc_aac",
            "!", "aacparse", "!", "m."]


RECIPES = {
    # 5 s at 640×480: the caption, the size label and the time text.
    "film.mp4": _video(640, 480, 30, 150) + ["filesink", "location={out}"] + _audio(5),
    # 70 s, small and at a low frame rate: room for the seek bar's 30 s steps.
    "long.mp4": _video(320, 240, 10, 700) + ["filesink", "location={out}"] + _audio(70),
    # Other containers and codecs, 2 s each, for what the framework plays besides.
    "h264.mkv": _video(320, 240, 10, 20)[:-3] + ["matroskamux", "name=m", "!", "filesink", "location={out}"]
    + _audio(2),
    "vp8.webm": ["videotestsrc", "num-buffers=20", "!", "video/x-raw,width=320,height=240,framerate=10/1", "!",
                 "vp8enc", "deadline=1", "!", "webmmux", "name=m", "!", "filesink", "location={out}",
                 "audiotestsrc", "num-buffers=88", "!", "audioconvert", "!", "vorbisenc", "!", "m."],
    "theora.ogg": ["videotestsrc", "num-buffers=20", "!", "video/x-raw,width=320,height=240,framerate=10/1", "!",
                   "theoraenc", "!", "oggmux", "!", "filesink", "location={out}"],
    "tone.wav": ["audiotestsrc", "num-buffers=88", "!", "audioconvert", "!", "wavenc", "!", "filesink",
                 "location={out}"],
    "tone.mp3": ["audiotestsrc", "num-buffers=88", "!", "audioconvert", "!", "lamemp3enc", "!", "filesink",
                 "location={out}"],
}


def path(name):
    """The file of a recipe, made now if it is not there yet (or its recipe changed)."""
    recipe = RECIPES[name]
    tag = hashlib.sha1(repr(recipe).encode()).hexdigest()[:8]
    os.makedirs(MEDIA_DIR, exist_ok=True)
    out = os.path.join(MEDIA_DIR, f"{tag}-{name}")
    if not os.path.exists(out):
        partial = out + ".part"
        subprocess.run(["gst-launch-1.0", "-q", *[a.format(out=partial) for a in recipe]], check=True, timeout=240,
                       stdout=subprocess.DEVNULL)
        os.replace(partial, out)
    return out


def bad_inputs(folder):
    """Files and names the framework cannot render, made in folder: name → path."""
    with open(path("film.mp4"), "rb") as f:
        good = f.read()
    rng = random.Random(14)
    made = {}

    def write(name, data):
        made[name] = os.path.join(folder, name)
        with open(made[name], "wb") as f:
            f.write(data)

    write("cut short.mp4", good[: len(good) // 3])  # the index sits at the end: lost
    garbled = bytearray(good)
    for i in range(0, len(garbled), 97):
        garbled[i] = rng.randrange(256)
    write("garbled.mp4", bytes(garbled))
    write("noise.mp4", bytes(rng.randrange(256) for _ in range(200_000)))
    write("notes.txt", "これは動画ではありません\n".encode())
    write("empty.mp4", b"")
    made["a folder.mp4"] = os.path.join(folder, "a folder.mp4")
    os.mkdir(made["a folder.mp4"])
    made["a pipe.mp4"] = os.path.join(folder, "a pipe.mp4")
    os.mkfifo(made["a pipe.mp4"])
    made["zero device"] = "/dev/zero"
    made["missing.mp4"] = os.path.join(folder, "missing.mp4")
    return made


def sparse_wav(target, data_bytes):
    """A WAV of silence, 16-bit stereo at 44.1 kHz, with data_bytes of samples that take no room
    on the disk. Over 2 GiB, Wine's framework reads for a minute and more before it gives its
    answer."""
    rate, channels, bits = 44100, 2, 16
    block = channels * bits // 8
    with open(target, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", min(36 + data_bytes, 0xFFFFFFFF)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * block, block, bits))
        f.write(b"data" + struct.pack("<I", min(data_bytes, 0xFFFFFFFF)))
        f.truncate(44 + data_bytes)
    return target
