#include "tests/support/media.h"

#include <gst/gst.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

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
    static const Recipe webm{
        "webm-vp8-vorbis-320x240-3s.webm",
        "videotestsrc num-buffers=75 ! video/x-raw,format=I420,width=320,height=240,framerate=25/1"
        " ! vp8enc deadline=1 keyframe-max-dist=25 ! queue ! webmmux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=150 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! vorbisenc ! queue ! mux.",
        {3.0, 320, 240, true}};
    static const Recipe mp4{
        "mp4-h264-aac-176x144-3s.mp4",
        "videotestsrc num-buffers=75 ! video/x-raw,format=I420,width=176,height=144,framerate=25/1"
        " ! x264enc speed-preset=ultrafast key-int-max=25 bframes=0 ! h264parse ! queue"
        " ! mp4mux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=150 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! avenc_aac ! aacparse ! queue ! mux.",
        {3.0, 176, 144, true}};
    static const Recipe ogg{
        "ogg-theora-vorbis-240x180-3s.ogg",
        "videotestsrc num-buffers=75 ! video/x-raw,format=I420,width=240,height=180,framerate=25/1"
        " ! theoraenc ! queue ! oggmux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=150 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! vorbisenc ! queue ! mux.",
        {3.0, 240, 180, true}};
    static const Recipe videoOnly{
        "mp4-h264-200x150-2s.mp4",
        "videotestsrc num-buffers=50 pattern=ball ! video/x-raw,format=I420,width=200,height=150,framerate=25/1"
        " ! x264enc speed-preset=ultrafast key-int-max=25 bframes=0 ! h264parse ! mp4mux ! filesink name=sink",
        {2.0, 200, 150, false}};
    static const Recipe shortWebm{
        "webm-vp8-vorbis-160x120-0.5s.webm",
        "videotestsrc num-buffers=12 ! video/x-raw,format=I420,width=160,height=120,framerate=24/1"
        " ! vp8enc deadline=1 ! queue ! webmmux name=mux ! filesink name=sink"
        " audiotestsrc num-buffers=25 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! vorbisenc ! queue ! mux.",
        {0.5, 160, 120, true}};
    static const Recipe mp3{
        "mp3-64k-mono-xing-2s.mp3",
        "audiotestsrc num-buffers=100 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=1"
        " ! audioconvert ! lamemp3enc target=bitrate bitrate=64 cbr=true ! xingmux ! filesink name=sink",
        {2.0, 0, 0, true}};
    static const Recipe mp3Bare{
        "mp3-64k-mono-bare-2s.mp3",
        "audiotestsrc num-buffers=100 samplesperbuffer=882 wave=square ! audio/x-raw,rate=44100,channels=1"
        " ! audioconvert ! lamemp3enc target=bitrate bitrate=64 cbr=true ! filesink name=sink",
        {2.0, 0, 0, true}};
    static const Recipe wav{
        "wav-s16-22050-mono-2s.wav",
        "audiotestsrc num-buffers=100 samplesperbuffer=441 ! audio/x-raw,format=S16LE,rate=22050,channels=1"
        " ! wavenc ! filesink name=sink",
        {2.0, 0, 0, true}};

    switch (kind) {
    case Kind::WebmVp8Vorbis:
        return &webm;
    case Kind::Mp4H264Aac:
        return &mp4;
    case Kind::OggTheoraVorbis:
        return &ogg;
    case Kind::VideoOnlyMp4:
        return &videoOnly;
    case Kind::ShortWebm:
        return &shortWebm;
    case Kind::Mp3:
        return &mp3;
    case Kind::Mp3Bare:
        return &mp3Bare;
    case Kind::Wav:
        return &wav;
    default:
        return nullptr;
    }
}

// A temporary name beside the final one: a file appears under its real name only once it is
// complete, whichever process made it.
fs::path TemporaryBeside(const fs::path& path)
{
    return path.string() + ".part-" + std::to_string(getpid());
}

void Encode(const Recipe& recipe, const fs::path& target)
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });

    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(recipe.pipeline, &error);
    if (error) {
        const std::string message = error->message;
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        throw std::runtime_error("cannot build the pipeline for " + target.string() + ": " + message);
    }
    const fs::path part = TemporaryBeside(target);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_object_set(sink, "location", part.c_str(), nullptr);
    gst_object_unref(sink);

    std::string failure;
    GstBus* bus = gst_element_get_bus(pipeline);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        failure = "cannot start";
    if (failure.empty()) {
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                                         static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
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
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);

    if (!failure.empty()) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw std::runtime_error("cannot encode " + target.string() + ": " + failure);
    }
    fs::rename(part, target);
}

// Noise from a fixed generator: the same bytes every time, recognised as nothing.
void WriteNoise(const fs::path& target)
{
    std::vector<char> bytes(64 * 1024);
    std::uint32_t state = 0x9E3779B9u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    const fs::path part = TemporaryBeside(target);
    std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::rename(part, target);
}

std::mutex makeMutex; // one maker per process; other processes are kept apart by the renames

} // namespace

std::string TestMedia::Folder()
{
    const char* folder = std::getenv("SAISEI_TEST_MEDIA_DIR");
#ifdef SAISEI_TEST_MEDIA_DIR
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
    const std::lock_guard lock(makeMutex);
    const fs::path folder = Folder();

    if (const Recipe* recipe = RecipeOf(kind)) {
        const fs::path path = folder / recipe->fileName;
        if (!fs::exists(path))
            Encode(*recipe, path);
        return path.string();
    }

    switch (kind) {
    case Kind::NotMedia: {
        const fs::path path = folder / "noise.bin";
        if (!fs::exists(path))
            WriteNoise(path);
        return path.string();
    }
    case Kind::Empty: {
        const fs::path path = folder / "empty.webm";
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
        if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
        if (!fs::is_fifo(path))
            throw std::runtime_error(path.string() + " is there but is not a named pipe");
        return path.string();
    }
    case Kind::Missing: {
        const fs::path path = folder / "missing.webm";
        fs::remove_all(path);
        return path.string();
    }
    default:
        throw std::logic_error("unknown kind of test media");
    }
}

std::string TestMedia::CopyAs(Kind kind, std::string_view fileName)
{
    const std::string source = Path(kind);
    const std::lock_guard lock(makeMutex);
    const fs::path folder = fs::path(Folder()) / "names";
    fs::create_directories(folder);
    const fs::path target = folder / std::string(fileName);
    if (target.parent_path() != folder)
        throw std::logic_error("CopyAs takes a file name, not a path");
    if (!fs::exists(target)) {
        const fs::path part = TemporaryBeside(target);
        fs::copy_file(source, part, fs::copy_options::overwrite_existing);
        fs::rename(part, target);
    }
    return target.string();
}

TestMedia::Facts TestMedia::FactsOf(Kind kind)
{
    const Recipe* recipe = RecipeOf(kind);
    return recipe ? recipe->facts : Facts{};
}
