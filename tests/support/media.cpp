/*
 * Builds test media on demand and hands back paths, with each kind at a fixed place in one cache
 * folder. A request takes a process-wide mutex and looks for the file. If it is absent, kinds with
 * a recipe run a GStreamer pipeline, and the rest are written directly, set up as links or other
 * special entries, or made by damaging the bytes of a copy. Encoded, damaged and linked files get
 * a per-process temporary name first and are renamed when done, so being there means being
 * complete. Damaging looks up its source while the lock is held, so the mutex has to be recursive.
 */
#include "tests/support/media.h"

#include <gst/gst.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The facts are typed in by hand and not read back from the file, so a changed pipeline needs its
// facts changed with it.
struct Recipe {
    const char* fileName; // names carry the parameters, so that a changed recipe makes a new file
    const char* pipeline; // a gst-launch description ending in a filesink named "sink"
    TestMedia::Facts facts;
};

// Frame sizes differ from kind to kind so that a size read from the wrong stream shows.
// Sources are not synchronised to a clock, so encoding takes far less than the media's length.
const Recipe* RecipeOf(TestMedia::Kind kind)
{
    using Kind = TestMedia::Kind;
    // Counting buffers cuts both streams to one length: 75 frames at 25 a second are 3 s, and 150
    // buffers of 882 samples at 44100 Hz are 150 times 20 ms, also 3 s. The closing "mux." links
    // the audio branch to the muxer named in the video branch.
    static const Recipe webm{"webm-vp8-vorbis-320x240-3s.webm",
        "videotestsrc num-buffers=75 ! video/x-raw,format=I420,width=320,height=240,framerate=25/1"
        " ! vp8enc deadline=1 keyframe-max-dist=25 ! queue ! webmmux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=150 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! vorbisenc ! queue ! mux.",
        {3.0, 320, 240, true}};
    // At 25 frames a second, key-int-max=25 puts keyframes at most 1 s apart, and bframes=0 keeps
    // decoding order equal to display order.
    static const Recipe mp4{"mp4-h264-aac-176x144-3s.mp4",
        "videotestsrc num-buffers=75 ! video/x-raw,format=I420,width=176,height=144,framerate=25/1"
        " ! x264enc speed-preset=ultrafast key-int-max=25 bframes=0 ! h264parse ! queue"
        " ! mp4mux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=150 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! avenc_aac ! aacparse ! queue ! mux.",
        {3.0, 176, 144, true}};
    static const Recipe ogg{"ogg-theora-vorbis-240x180-3s.ogg",
        "videotestsrc num-buffers=75 ! video/x-raw,format=I420,width=240,height=180,framerate=25/1"
        " ! theoraenc ! queue ! oggmux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=150 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! vorbisenc ! queue ! mux.",
        {3.0, 240, 180, true}};
    // H.264 codes whole 16-pixel blocks: 200 needs 13 of them (208) and 150 needs 10 (160), so a
    // player that ignores the cropping reports the wrong size.
    static const Recipe videoOnly{"mp4-h264-200x150-2s.mp4",
        "videotestsrc num-buffers=50 pattern=ball ! video/x-raw,format=I420,width=200,height=150,framerate=25/1"
        " ! x264enc speed-preset=ultrafast key-int-max=25 bframes=0 ! h264parse ! mp4mux ! filesink name=sink",
        {2.0, 200, 150, false}};
    // Reordered frames and long GOPs: an exact seek decodes up to 99 frames it does not show.
    static const Recipe longGop{"mp4-h264-aac-256x144-bframes-gop100-6s.mp4",
        "videotestsrc num-buffers=150 pattern=ball ! video/x-raw,format=I420,width=256,height=144,framerate=25/1"
        " ! x264enc speed-preset=veryfast key-int-max=100 bframes=3 option-string=scenecut=0 ! h264parse ! queue"
        " ! mp4mux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=300 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! avenc_aac ! aacparse ! queue ! mux.",
        {6.0, 256, 144, true}};
    // Twelve frames at 24 a second are exactly 0.5 s, as are 25 audio buffers of 20 ms; at 25
    // frames a second it would take 12.5 frames.
    static const Recipe shortWebm{"webm-vp8-vorbis-160x120-0.5s.webm",
        "videotestsrc num-buffers=12 ! video/x-raw,format=I420,width=160,height=120,framerate=24/1"
        " ! vp8enc deadline=1 ! queue ! webmmux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=25 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! vorbisenc ! queue ! mux.",
        {0.5, 160, 120, true}};
    static const Recipe mp3{"mp3-64k-mono-xing-2s.mp3",
        "audiotestsrc num-buffers=100 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=1"
        " ! audioconvert ! lamemp3enc target=bitrate bitrate=64 cbr=true ! xingmux ! filesink name=sink",
        {2.0, 0, 0, true}};
    static const Recipe mp3Bare{"mp3-64k-mono-bare-2s.mp3",
        "audiotestsrc num-buffers=100 samplesperbuffer=882 wave=square ! audio/x-raw,rate=44100,channels=1"
        " ! audioconvert ! lamemp3enc target=bitrate bitrate=64 cbr=true ! filesink name=sink",
        {2.0, 0, 0, true}};
    static const Recipe png{"png-64x48.png",
        "videotestsrc num-buffers=1 ! video/x-raw,width=64,height=48 ! pngenc ! filesink name=sink",
        {0.0, 64, 48, false}};
    // Here 441 samples at 22050 Hz are 20 ms, so 100 buffers give 2 s, or 88,200 bytes of 16-bit
    // mono samples.
    static const Recipe wav{"wav-s16-22050-mono-2s.wav",
        "audiotestsrc num-buffers=100 samplesperbuffer=441 ! audio/x-raw,format=S16LE,rate=22050,channels=1"
        " ! wavenc ! filesink name=sink",
        {2.0, 0, 0, true}};

    static const Recipe mpegTs{"mpeg-ts-h264-mp2-160x120-3s.ts",
        "videotestsrc num-buffers=75 ! video/x-raw,format=I420,width=160,height=120,framerate=25/1"
        " ! x264enc speed-preset=ultrafast key-int-max=25 bframes=0 ! h264parse ! queue"
        " ! mpegtsmux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=150 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! avenc_mp2 ! mpegaudioparse ! queue ! mux.",
        {3.0, 160, 120, true}};

    // The audio source runs on its defaults: 2584 buffers of 1024 samples at 44100 Hz are just
    // over 60 s, and one buffer fewer would fall short of the 600 video frames.
    static const Recipe minute{"minute-vp8-vorbis-160x120-60s.webm",
        "videotestsrc num-buffers=600 ! video/x-raw,width=160,height=120,framerate=10/1"
        " ! vp8enc deadline=1 keyframe-max-dist=10 ! webmmux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=2584 ! audioconvert ! vorbisenc ! mux.",
        {60.0, 160, 120, true}};
    // Small frames at few frames a second with low-rate mono sound: a few seconds to encode,
    // and still a film with two streams that the engine decodes and renders in real time.
    static const Recipe soak{"soak-vp8-vorbis-160x120-25min.webm",
        "videotestsrc num-buffers=7500 pattern=smpte ! video/x-raw,width=160,height=120,framerate=5/1"
        " ! vp8enc deadline=1 keyframe-max-dist=50 ! queue ! webmmux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=15000 samplesperbuffer=1600 ! audio/x-raw,rate=16000,channels=1"
        " ! audioconvert ! vorbisenc ! queue ! mux.",
        {25.0 * 60, 160, 120, true}};

    switch (kind) {
    case Kind::WebmVp8Vorbis:
        return &webm;
    case Kind::MinuteWebm:
        return &minute;
    case Kind::SoakWebm:
        return &soak;
    case Kind::MpegTs:
        return &mpegTs;
    case Kind::Mp4H264Aac:
        return &mp4;
    case Kind::OggTheoraVorbis:
        return &ogg;
    case Kind::VideoOnlyMp4:
        return &videoOnly;
    case Kind::LongGopMp4:
        return &longGop;
    case Kind::ShortWebm:
        return &shortWebm;
    case Kind::Mp3:
        return &mp3;
    case Kind::Mp3Bare:
        return &mp3Bare;
    case Kind::Wav:
        return &wav;
    case Kind::Png:
        return &png;
    // Null tells Path to make the file some other way and FactsOf to return default facts.
    default:
        return nullptr;
    }
}

// A temporary name beside the final one: a file appears under its real name only once it is
// complete, whichever process made it.
fs::path TemporaryBeside(const fs::path& path)
{
    // Staying in the target's folder keeps the later rename within one file system, where it is
    // atomic. The process id separates processes but not threads, so callers must hold makeMutex.
    return path.string() + ".part-" + std::to_string(getpid());
}

// Runs the recipe to its end and moves the result to target; on failure it throws and target is
// not created.
void Encode(const Recipe& recipe, const fs::path& target)
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });

    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(recipe.pipeline, &error);
    if (error) {
        // gst_parse_launch can report an error and still return a partly built pipeline, so both
        // are released. The text is copied first because g_error_free frees it.
        const std::string message = error->message;
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        throw std::runtime_error("cannot build the pipeline for " + target.string() + ": " + message);
    }
    const fs::path part = TemporaryBeside(target);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // Set before the pipeline starts, because filesink opens its file on the way up and takes no
    // new location while it is open.
    g_object_set(sink, "location", part.c_str(), nullptr);
    gst_object_unref(sink);

    std::string failure;
    GstBus* bus = gst_element_get_bus(pipeline);
    // Only an immediate refusal shows here; a failure during encoding arrives later as an error
    // message on the bus.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        failure = "cannot start";
    if (failure.empty()) {
        // Other messages are discarded while waiting. End of stream is posted once the sink has
        // received everything, the muxer's closing data included; null means that neither message
        // came within 120 seconds.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (!message) {
            failure = "timed out";
        } else {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* cause = nullptr;
                gst_message_parse_error(message, &cause, nullptr);
                failure = cause->message;
                g_error_free(cause);
            }
            gst_message_unref(message);
        }
    }
    // Going to NULL makes the sink close its file, which has to happen before the rename below,
    // and GStreamer requires that state before an element's last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);

    if (!failure.empty()) {
        // The non-throwing form of remove keeps a part file that was never created, or cannot be
        // deleted, from hiding the real failure.
        std::error_code ignored;
        fs::remove(part, ignored);
        throw std::runtime_error("cannot encode " + target.string() + ": " + failure);
    }
    // If two processes encoded the same kind at once, the later rename replaces the earlier file
    // with one made from the same recipe.
    fs::rename(part, target);
}

// Noise from a fixed generator: the same bytes every time, recognised as nothing.
std::vector<char> Noise(std::size_t size, std::uint32_t seed)
{
    std::vector<char> bytes(size);
    // A 32-bit xorshift generator whose top byte is the output. The seed must not be zero, since a
    // zero state stays zero and gives only zero bytes. Seed 3 becomes 0x000C6063 after one round,
    // so its first byte is 0.
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::vector<char> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has the fail bit without the end-of-file bit and throws; an
    // empty file simply gives no bytes.
    if (!in.eof() && in.fail())
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void WriteAll(const fs::path& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, is still
    // seen by the check below.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Makes a file under its final name only once it is whole (see TemporaryBeside).
template <class Make>
fs::path Made(const fs::path& target, Make make)
{
    // The entry itself is examined without following links. If make throws, the rename is not
    // reached, target stays absent and a later call tries again.
    if (!fs::exists(fs::symlink_status(target))) {
        const fs::path part = TemporaryBeside(target);
        make(part);
        fs::rename(part, target);
    }
    return target;
}

void WriteNoise(const fs::path& target)
{
    Made(target, [](const fs::path& part) { WriteAll(part, Noise(64 * 1024, 0x9E3779B9u)); });
}

// Where the top-level box `type` of an MP4 starts, and its size.
std::pair<std::size_t, std::size_t> FindBox(const std::vector<char>& bytes, const char* type)
{
    std::size_t at = 0;
    // A box starts with a 4-byte big-endian size, which counts the header too, and a 4-byte type,
    // so at least 8 bytes must remain. Size bytes 00 00 00 20 mean the next box starts 32 bytes
    // further on.
    while (at + 8 <= bytes.size()) {
        auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
        std::uint64_t size = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        // A size of 1 means the real one is in the 8 bytes after the type.
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (std::size_t i = 0; i < 8; ++i)
                size = size << 8 | byte(at + 8 + i);
        }
        if (std::string_view(bytes.data() + at + 4, 4) == type)
            return {at, static_cast<std::size_t>(size)};
        // A size below 8 cannot cover its own header, and a size of 0 would keep the walk in the
        // same place for ever.
        if (size < 8)
            break;
        at += static_cast<std::size_t>(size);
    }
    throw std::runtime_error(std::string("no ") + type + " box");
}

// A damaged file made from a good one by `damage`, which changes the bytes in place.
template <class Damage>
std::string Damaged(TestMedia::Kind from, const fs::path& target, Damage damage)
{
    // The source is made first if need be, even when target already exists. Only the copy in
    // memory is changed, so the source stays good for other kinds.
    const fs::path source = TestMedia::Path(from);
    return Made(target, [&](const fs::path& part) {
        std::vector<char> bytes = ReadAll(source);
        damage(bytes);
        WriteAll(part, bytes);
    }).string();
}

void Overwrite(std::vector<char>& bytes, std::size_t at, std::size_t count, std::uint32_t seed)
{
    // The range from at to at + count must already lie inside bytes; the copy does not grow the
    // vector.
    const std::vector<char> noise = Noise(count, seed);
    std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// A canonical 44-byte WAV header (16-bit stereo, 44.1 kHz) whose data chunk claims nearly
// 4 GiB, then holes up to 3 GiB: a file GStreamer's parsers crawl through.
void WriteSparseWav(const fs::path& part)
{
    auto le32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto le16 = [](std::string& out, std::uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    // Sizes and numbers in RIFF are little-endian: le32 writes 16 as 10 00 00 00. The format
    // fields must agree with each other: 2 channels of 16 bits make 4 bytes a frame, and 44100
    // frames make 176,400 bytes a second.
    std::string header = "RIFF";
    le32(header, 0xFFFFFFFFu);
    header += "WAVEfmt ";
    le32(header, 16);
    le16(header, 1);
    le16(header, 2);
    le32(header, 44100);
    le32(header, 44100 * 4);
    le16(header, 4);
    le16(header, 16);
    header += "data";
    // The RIFF size leaves out its own first 8 bytes, so 36 of the 44 header bytes count towards
    // it and the rest is data. At 176,400 bytes a second the claim comes to about 6 hours 45
    // minutes of sound.
    le32(header, 0xFFFFFFFFu - 36);
    WriteAll(part, std::vector<char>(header.begin(), header.end()));
    // Extending by truncate leaves a hole that reads as zeros. The shift is done in off_t because
    // 3 GiB does not fit a 32-bit int.
    if (truncate(part.c_str(), off_t{3} << 30) != 0)
        throw std::system_error(errno, std::generic_category(), "truncate " + part.string());
}

void Link(const fs::path& target, const fs::path& to)
{
    // The link itself is examined, since following it would fail for a loop and find nothing for a
    // dangling one. An existing link is kept wherever it points.
    if (fs::is_symlink(fs::symlink_status(target)))
        return;
    const fs::path part = TemporaryBeside(target);
    // create_symlink fails on a name that exists, so a leftover from an interrupted run with the
    // same process id goes first.
    fs::remove(part);
    fs::create_symlink(to, part);
    fs::rename(part, target);
}

std::recursive_mutex
    makeMutex; // one maker per process (fixtures are made from fixtures); other processes are kept apart by the renames

} // namespace

std::string TestMedia::Folder()
{
    const char* folder = std::getenv("SAISEI_TEST_MEDIA_DIR");
#ifdef SAISEI_TEST_MEDIA_DIR
    // An empty variable counts as unset, so the compiled-in folder then applies.
    if (!folder || !*folder)
        folder = SAISEI_TEST_MEDIA_DIR;
#endif
    if (!folder || !*folder)
        throw std::runtime_error("no folder for test media: set SAISEI_TEST_MEDIA_DIR");
    const fs::path path = fs::absolute(folder);
    fs::create_directories(path);
    return path.string();
}

std::string TestMedia::Path(Kind kind)
{
    // Held through the whole making of a file, so a second thread asking for the same kind waits
    // and then finds it finished.
    const std::lock_guard lock(makeMutex);
    const fs::path folder = Folder();

    if (const Recipe* recipe = RecipeOf(kind)) {
        const fs::path path = folder / recipe->fileName;
        if (!fs::exists(path))
            Encode(*recipe, path);
        return path.string();
    }

    // These file names do not carry parameters: after a change to a seed, a cut or the text, the
    // old file is still served until it is deleted or the name is changed.
    switch (kind) {
    case Kind::NotMedia: {
        const fs::path path = folder / "noise.bin";
        if (!fs::exists(path))
            WriteNoise(path);
        return path.string();
    }
    case Kind::OneByte:
        return Damaged(Kind::WebmVp8Vorbis, folder / "one-byte.webm", [](std::vector<char>& b) { b.resize(1); });
    case Kind::NoiseMp4:
    case Kind::NoiseMkv: {
        const fs::path path = folder / (kind == Kind::NoiseMp4 ? "noise.mp4" : "noise.mkv");
        // Seeds of their own give these two files different bytes from each other and from
        // noise.bin.
        Made(path, [&](const fs::path& part) { WriteAll(part, Noise(64 * 1024, kind == Kind::NoiseMp4 ? 7u : 11u)); });
        return path.string();
    }
    case Kind::Text: {
        const fs::path path = folder / "notes.txt";
        Made(path, [](const fs::path& part) {
            std::string text;
            for (int i = 0; i < 200; ++i)
                text += "line " + std::to_string(i) + ": nothing to play here.\n";
            WriteAll(part, std::vector<char>(text.begin(), text.end()));
        });
        return path.string();
    }
    case Kind::Mp4CutInIndex:
        return Damaged(Kind::Mp4H264Aac, folder / "mp4-cut-in-moov.mp4", [](std::vector<char>& b) {
            const auto [at, size] = FindBox(b, "moov");
            // With the index last, the cut removes nothing but index: for a 4,000-byte box at
            // 90,000 the file ends at 92,000, while the box still claims its full size.
            if (at + size != b.size())
                throw std::runtime_error("the MP4's index is not at its end");
            b.resize(at + size / 2);
        });
    case Kind::GarbledWebm:
    case Kind::GarbledMp4: {
        const bool webm = kind == Kind::GarbledWebm;
        // The noise replaces bytes without moving any: in a 200,000-byte file, 100,000 to 116,383
        // change and the length stays. The source must be at least 32 KiB long for the range to
        // fit.
        return Damaged(webm ? Kind::WebmVp8Vorbis : Kind::Mp4H264Aac,
            folder / (webm ? "garbled-middle.webm" : "garbled-middle.mp4"),
            [](std::vector<char>& b) { Overwrite(b, b.size() / 2, 16 * 1024, 3u); });
    }
    case Kind::BadMatroskaHeader:
        // Bytes 0 to 3, the EBML magic, stay, so the file is still taken for Matroska; bytes 4 to
        // 63 become noise.
        return Damaged(Kind::WebmVp8Vorbis, folder / "bad-ebml-header.webm",
            [](std::vector<char>& b) { Overwrite(b, 4, 60, 5u); });
    case Kind::UndecodableAudio:
        // Its video plays; for the audio the demuxer names a codec no decoder knows.
        return Damaged(
            Kind::WebmVp8Vorbis, folder / "vp8-and-undecodable-audio-320x240-3s.mkv", [](std::vector<char>& b) {
                const std::string_view from = "A_VORBIS";
                const std::string_view to = "A_NOCODE"; // the same length, so no size field changes
                const auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
                if (at == b.end())
                    throw std::runtime_error("no Vorbis track in the WebM");
                std::copy(to.begin(), to.end(), at);
            });
    case Kind::SparseWav: {
        const fs::path path = folder / "sparse-3g.wav";
        Made(path, WriteSparseWav);
        return path.string();
    }
    case Kind::DanglingLink: {
        const fs::path path = folder / "dangling.webm";
        Link(path, "nothing-here.webm");
        return path.string();
    }
    case Kind::LinkLoop: {
        const fs::path path = folder / "loop.webm";
        // A relative link target is resolved from the link's own folder, so after the rename this
        // name leads back to itself.
        Link(path, "loop.webm");
        return path.string();
    }
    case Kind::LinkToDevice: {
        const fs::path path = folder / "zero.webm";
        Link(path, "/dev/zero");
        return path.string();
    }
    case Kind::Empty: {
        const fs::path path = folder / "empty.webm";
        // The temporary stream creates the file and closes it at once. No rename is needed, as an
        // empty file is complete as soon as it exists.
        if (!fs::exists(path))
            std::ofstream(path, std::ios::binary);
        return path.string();
    }
    case Kind::Directory: {
        const fs::path path = folder / "folder.webm";
        fs::create_directories(path);
        return path.string();
    }
    case Kind::Pipe: {
        const fs::path path = folder / "fifo.webm";
        // An existing entry is accepted, since an earlier run or another process may have made the
        // pipe; the check below makes sure that it is one.
        if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
        if (!fs::is_fifo(path))
            throw std::runtime_error(path.string() + " is there but is not a named pipe");
        return path.string();
    }
    case Kind::Missing: {
        const fs::path path = folder / "missing.webm";
        // Clears whatever an earlier test may have left under this name, a folder included;
        // finding nothing is not an error.
        fs::remove_all(path);
        return path.string();
    }
    default:
        throw std::logic_error("unknown kind of test media");
    }
}

namespace {

// Copies into a folder under a short temporary name, then renames: the final name may
// already be as long as a name can be.
fs::path CopyInto(const fs::path& source, const fs::path& folder, const std::string& fileName, bool again)
{
    const fs::path target = folder / fileName;
    if (fileName.empty() || fileName.find('/') != std::string::npos || target.parent_path() != folder)
        throw std::logic_error("a copy takes a file name, not a path");
    if (again || !fs::exists(target)) {
        // One temporary name serves all copies into a folder by this process, so the caller must
        // hold makeMutex.
        const fs::path part = folder / (".copy.part-" + std::to_string(getpid()));
        fs::copy_file(source, part, fs::copy_options::overwrite_existing);
        // Replaces an older copy in one step; a reader that still has the old one open keeps its
        // contents.
        fs::rename(part, target);
    }
    return target;
}

} // namespace

std::string TestMedia::CopyAs(Kind kind, std::string_view fileName)
{
    const std::string source = Path(kind);
    const std::lock_guard lock(makeMutex);
    const fs::path folder = fs::path(Folder()) / "names";
    fs::create_directories(folder);
    // The name alone decides whether a copy is made: one already there is returned whichever kind
    // it came from, so different kinds need different names.
    return CopyInto(source, folder, std::string(fileName), false).string();
}

std::string TestMedia::Truncated(Kind kind, int percent)
{
    const fs::path source = Path(kind);
    const std::lock_guard lock(makeMutex);
    const fs::path target = fs::path(Folder()) / ("cut-" + std::to_string(percent) + "-" + source.filename().string());
    // percent must be from 0 to 100. Multiplying first loses less to rounding: 50 percent of
    // 100,001 bytes is 50,000.
    return Damaged(kind, target,
        [percent](std::vector<char>& b) { b.resize(b.size() * static_cast<std::size_t>(percent) / 100); });
}

std::string TestMedia::FreshCopy(Kind kind, std::string_view fileName)
{
    const std::string source = Path(kind);
    const std::lock_guard lock(makeMutex);
    const fs::path folder = fs::path(Folder()) / ("scratch-" + std::to_string(getpid()));
    fs::create_directories(folder);
    return CopyInto(source, folder, std::string(fileName), true).string();
}

std::string TestMedia::NestedCopy(Kind kind, std::size_t length)
{
    const fs::path source = Path(kind);
    const std::lock_guard lock(makeMutex);
    const std::string fileName = source.filename().string();
    fs::path folder = fs::path(Folder()) / "nested";
    // Folders of 200-byte names until one more would pass the length; the last one is sized
    // to land on it.
    while (folder.string().size() + 1 + fileName.size() < length) {
        // Room is what is left after two separators and the file name. With a 9-byte folder, a
        // 10-byte name and length 300, it is 279, capped at 200, then 78, and the path ends at
        // exactly 300. The loop condition keeps it from going below zero; at zero a one-letter
        // folder is added and the path ends one byte over.
        const std::size_t room = length - folder.string().size() - 2 - fileName.size();
        folder /= std::string(std::min<std::size_t>(room == 0 ? 1 : room, 200), 'd');
    }
    fs::create_directories(folder);
    return CopyInto(source, folder, fileName, false).string();
}

TestMedia::Facts TestMedia::FactsOf(Kind kind)
{
    // Looks only at the recipe, so asking for facts does not encode anything.
    const Recipe* recipe = RecipeOf(kind);
    return recipe ? recipe->facts : Facts{};
}
