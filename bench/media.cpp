#include "bench/bench.h"

#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

namespace {

enum class Format { Mp4H264, WebmVp9, Mpeg2Ps, Mp3 };

// One file: a test pattern that moves (every frame different, as in a real film) with a tone,
// or the tone alone. Sources are not synchronised to a clock, so making a file takes less than
// its length (MPEG-2 is the slow one: mpeg2enc makes about ten 576-line frames a second on two
// cores).
struct Recipe {
    std::string label;
    Format format;
    int seconds;
    int width = 0, height = 0, fps = 0;
    int gop = 0; // frames from one keyframe to the next; 0 for MPEG-2, which mpeg2enc chooses
    int kbps = 0;
};

// A gst-launch description whose output goes to "filesink location=@": words are separated by
// single spaces and hold none.
std::string Pipeline(const Recipe& r)
{
    const auto n = [](int value) { return std::to_string(value); };
    // 20 ms buffers of stereo sound.
    const auto tone = [&](int rate) {
        return "audiotestsrc num-buffers=" + n(r.seconds * 50) + " samplesperbuffer=" + n(rate / 50) +
            " ! audio/x-raw,rate=" + n(rate) + ",channels=2 ! audioconvert ! ";
    };
    const std::string video = "videotestsrc num-buffers=" + n(r.seconds * r.fps) +
        " pattern=smpte horizontal-speed=3 ! video/x-raw,format=I420,width=" + n(r.width) + ",height=" + n(r.height) +
        ",framerate=" + n(r.fps) + "/1 ! ";
    const std::string file = " ! filesink location=@ ";
    switch (r.format) {
    case Format::Mp4H264:
        // No keyframes at scene cuts: exactly one every `gop` frames.
        return video + "x264enc speed-preset=veryfast bitrate=" + n(r.kbps) + " key-int-max=" + n(r.gop) +
            " option-string=scenecut=0 ! h264parse ! queue ! mp4mux name=mux" + file + tone(48000) +
            "avenc_aac ! aacparse ! queue ! mux.";
    case Format::WebmVp9:
        return video + "vp9enc deadline=1 cpu-used=8 threads=2 row-mt=true keyframe-max-dist=" + n(r.gop) +
            " target-bitrate=" + n(r.kbps * 1000) + " ! queue ! webmmux name=mux" + file + tone(48000) +
            "opusenc ! queue ! mux.";
    case Format::Mpeg2Ps:
        return video + "mpeg2enc format=3 bitrate=" + n(r.kbps) + " ! mpegvideoparse ! queue ! mpegpsmux name=mux" +
            file + tone(48000) + "avenc_mp2 bitrate=192000 ! mpegaudioparse ! queue ! mux.";
    case Format::Mp3:
        break;
    }
    return tone(44100) + "lamemp3enc target=bitrate bitrate=" + n(r.kbps) + " cbr=true ! xingmux" + file;
}

// The name carries every parameter, so that a changed recipe makes a new file.
std::string FileName(const Recipe& r)
{
    const std::string length = std::to_string(r.seconds) + "s";
    if (r.format == Format::Mp3)
        return "mp3-" + std::to_string(r.kbps) + "k-stereo-xing-" + length + ".mp3";
    static const char* const kinds[] = {"h264-aac", "vp9-opus", "mpeg2-mp2"};
    static const char* const extensions[] = {".mp4", ".webm", ".mpg"};
    const auto kind = static_cast<std::size_t>(r.format);
    return std::string(kinds[kind]) + "-" + std::to_string(r.width) + "x" + std::to_string(r.height) + "-" +
        std::to_string(r.fps) + "fps" + (r.gop ? "-gop" + std::to_string(r.gop) : "") + "-" + std::to_string(r.kbps) +
        "k-" + length + extensions[kind];
}

// The films and the MP3 of every section: 720p (576-line MPEG-2) films of 60 s and an MP3 of
// 10 min, or, for a quick run, 360p (288-line) films of 10 s and an MP3 of 60 s. Keyframes every
// 5 s (125 frames) where the encoder lets us choose.
std::vector<Recipe> Recipes(bool quick)
{
    const int seconds = quick ? 10 : 60;
    const int width = quick ? 640 : 1280, height = quick ? 360 : 720;
    const int kbps = quick ? 1000 : 2500;
    return {
        {"mp4 h264", Format::Mp4H264, seconds, width, height, 25, 125, kbps},
        {"webm vp9", Format::WebmVp9, seconds, width, height, 25, 125, kbps},
        {"mpeg-2 ps", Format::Mpeg2Ps, seconds, quick ? 352 : 720, quick ? 288 : 576, 25, 0, quick ? 2000 : 5000},
        {"mp3", Format::Mp3, quick ? 60 : 600, 0, 0, 0, 0, 192},
    };
}

void Make(const Recipe& recipe, const fs::path& target)
{
    // Written beside its final name and renamed when complete, so that an interrupted run
    // leaves nothing that looks finished.
    const fs::path part = target.string() + ".part-" + std::to_string(getpid());
    std::vector<std::string> command{"gst-launch-1.0", "-q"};
    std::istringstream words(Pipeline(recipe));
    for (std::string word; words >> word;)
        command.push_back(word == "location=@" ? "location=" + part.string() : word);

    std::fprintf(stderr, "making %s (once; later runs reuse it)...\n", target.filename().c_str());
    Program encoder(command, Environment({}, {}), Program::Output::Discarded, Program::Errors::Shown);
    if (encoder.Wait() != 0 || !fs::exists(part) || fs::file_size(part) == 0) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw std::runtime_error("cannot make " + target.string() + " with gst-launch-1.0");
    }
    fs::rename(part, target);
}

MediaFile Prepare(const std::string& folder, const Recipe& recipe)
{
    fs::create_directories(folder);
    const fs::path path = fs::absolute(folder) / FileName(recipe);
    if (!fs::exists(path))
        Make(recipe, path);
    return {recipe.label, path.string(), static_cast<double>(recipe.seconds), recipe.format != Format::Mp3};
}

} // namespace

MediaFile PrepareFilm(const std::string& folder, bool quick)
{
    // A keyframe every 10 s (240 frames), where an exact seek decodes up to 239 frames before it
    // shows its target.
    return Prepare(folder,
        quick ? Recipe{"film h264 360p", Format::Mp4H264, 30, 640, 360, 24, 240, 1000}
              : Recipe{"film h264 1080p", Format::Mp4H264, 120, 1920, 1080, 24, 240, 4000});
}

MediaFile PrepareLongMp3(const std::string& folder, bool quick)
{
    return Prepare(folder, quick ? Recipes(true).back() : Recipe{"mp3 60 min", Format::Mp3, 3600, 0, 0, 0, 0, 192});
}

std::vector<MediaFile> PrepareMedia(const std::string& folder, bool quick)
{
    std::vector<MediaFile> files;
    for (const Recipe& recipe : Recipes(quick))
        files.push_back(Prepare(folder, recipe));
    return files;
}

} // namespace bench
