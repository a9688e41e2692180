#include "bench/media.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

namespace {

struct Recipe {
    const char* label;
    const char* fileName;
    // A gst-launch description whose output goes to "filesink location=@": words are
    // separated by single spaces and hold none.
    const char* pipeline;
    double duration;
    bool video;
};

// Sources are not synchronised to a clock, so making a file takes less than its length
// (MPEG-2 is the slow one: mpeg2enc makes about ten 576-line frames a second on two cores).
// A moving test pattern keeps every frame different, as in a real film. Keyframes every
// 5 s (125 frames) where the encoder lets us choose.
constexpr Recipe fullRecipes[] = {
    {"mp4 h264", "h264-aac-1280x720-25fps-gop125-60s.mp4",
        "videotestsrc num-buffers=1500 pattern=smpte horizontal-speed=3"
        " ! video/x-raw,format=I420,width=1280,height=720,framerate=25/1"
        " ! x264enc speed-preset=veryfast bitrate=2500 key-int-max=125 ! h264parse ! queue ! mp4mux name=mux"
        " ! filesink location=@"
        " audiotestsrc num-buffers=3000 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2"
        " ! audioconvert ! avenc_aac ! aacparse ! queue ! mux.",
        60, true},
    {"webm vp9", "vp9-opus-1280x720-25fps-gop125-60s.webm",
        "videotestsrc num-buffers=1500 pattern=smpte horizontal-speed=3"
        " ! video/x-raw,format=I420,width=1280,height=720,framerate=25/1"
        " ! vp9enc deadline=1 cpu-used=8 threads=2 row-mt=true keyframe-max-dist=125 target-bitrate=2500000"
        " ! queue ! webmmux name=mux ! filesink location=@"
        " audiotestsrc num-buffers=3000 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2"
        " ! audioconvert ! opusenc ! queue ! mux.",
        60, true},
    {"mpeg-2 ps", "mpeg2-mp2-720x576-25fps-60s.mpg",
        "videotestsrc num-buffers=1500 pattern=smpte horizontal-speed=3"
        " ! video/x-raw,format=I420,width=720,height=576,framerate=25/1"
        " ! mpeg2enc format=3 bitrate=5000 ! mpegvideoparse ! queue ! mpegpsmux name=mux ! filesink location=@"
        " audiotestsrc num-buffers=3000 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2"
        " ! audioconvert ! avenc_mp2 bitrate=192000 ! mpegaudioparse ! queue ! mux.",
        60, true},
    {"mp3", "mp3-192k-stereo-xing-600s.mp3",
        "audiotestsrc num-buffers=30000 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! lamemp3enc target=bitrate bitrate=192 cbr=true ! xingmux ! filesink location=@",
        600, false},
};

constexpr Recipe quickRecipes[] = {
    {"mp4 h264", "h264-aac-640x360-25fps-gop125-10s.mp4",
        "videotestsrc num-buffers=250 pattern=smpte horizontal-speed=3"
        " ! video/x-raw,format=I420,width=640,height=360,framerate=25/1"
        " ! x264enc speed-preset=veryfast bitrate=1000 key-int-max=125 ! h264parse ! queue ! mp4mux name=mux"
        " ! filesink location=@"
        " audiotestsrc num-buffers=500 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2"
        " ! audioconvert ! avenc_aac ! aacparse ! queue ! mux.",
        10, true},
    {"webm vp9", "vp9-opus-640x360-25fps-gop125-10s.webm",
        "videotestsrc num-buffers=250 pattern=smpte horizontal-speed=3"
        " ! video/x-raw,format=I420,width=640,height=360,framerate=25/1"
        " ! vp9enc deadline=1 cpu-used=8 threads=2 row-mt=true keyframe-max-dist=125 target-bitrate=1000000"
        " ! queue ! webmmux name=mux ! filesink location=@"
        " audiotestsrc num-buffers=500 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2"
        " ! audioconvert ! opusenc ! queue ! mux.",
        10, true},
    {"mpeg-2 ps", "mpeg2-mp2-352x288-25fps-10s.mpg",
        "videotestsrc num-buffers=250 pattern=smpte horizontal-speed=3"
        " ! video/x-raw,format=I420,width=352,height=288,framerate=25/1"
        " ! mpeg2enc format=3 bitrate=2000 ! mpegvideoparse ! queue ! mpegpsmux name=mux ! filesink location=@"
        " audiotestsrc num-buffers=500 samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2"
        " ! audioconvert ! avenc_mp2 bitrate=192000 ! mpegaudioparse ! queue ! mux.",
        10, true},
    {"mp3", "mp3-192k-stereo-xing-60s.mp3",
        "audiotestsrc num-buffers=3000 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
        " ! audioconvert ! lamemp3enc target=bitrate bitrate=192 cbr=true ! xingmux ! filesink location=@",
        60, false},
};

// For the rows against FFmpeg and mpv: a film of long GOPs, a keyframe every 10 s (240 frames,
// no scene cuts), where an exact seek decodes up to 239 frames before it shows its target.
constexpr Recipe fullFilm = {"film h264 1080p", "h264-aac-1920x1080-24fps-gop240-120s.mp4",
    "videotestsrc num-buffers=2880 pattern=smpte horizontal-speed=3"
    " ! video/x-raw,format=I420,width=1920,height=1080,framerate=24/1"
    " ! x264enc speed-preset=veryfast bitrate=4000 key-int-max=240 option-string=scenecut=0 ! h264parse ! queue"
    " ! mp4mux name=mux ! filesink location=@"
    " audiotestsrc num-buffers=5625 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2"
    " ! audioconvert ! avenc_aac ! aacparse ! queue ! mux.",
    120, true};

constexpr Recipe quickFilm = {"film h264 360p", "h264-aac-640x360-24fps-gop240-30s.mp4",
    "videotestsrc num-buffers=720 pattern=smpte horizontal-speed=3"
    " ! video/x-raw,format=I420,width=640,height=360,framerate=24/1"
    " ! x264enc speed-preset=veryfast bitrate=1000 key-int-max=240 option-string=scenecut=0 ! h264parse ! queue"
    " ! mp4mux name=mux ! filesink location=@"
    " audiotestsrc num-buffers=1407 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2"
    " ! audioconvert ! avenc_aac ! aacparse ! queue ! mux.",
    30, true};

constexpr Recipe longMp3 = {"mp3 60 min", "mp3-192k-stereo-xing-3600s.mp3",
    "audiotestsrc num-buffers=180000 samplesperbuffer=882 ! audio/x-raw,rate=44100,channels=2"
    " ! audioconvert ! lamemp3enc target=bitrate bitrate=192 cbr=true ! xingmux ! filesink location=@",
    3600, false};

void Make(const Recipe& recipe, const fs::path& target)
{
    // Written beside its final name and renamed when complete, so that an interrupted run
    // leaves nothing that looks finished.
    const fs::path part = target.string() + ".part-" + std::to_string(getpid());
    QStringList arguments{"-q"};
    const QString location = QStringLiteral("location=") + QString::fromStdString(part.string());
    for (const QString& word : QString::fromUtf8(recipe.pipeline).split(u' ', Qt::SkipEmptyParts))
        arguments << (word == u"location=@" ? location : word);

    std::fprintf(stderr, "making %s (once; later runs reuse it)...\n", target.filename().c_str());
    QProcess encoder;
    encoder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    encoder.start(QStringLiteral("gst-launch-1.0"), arguments);
    const bool finished = encoder.waitForFinished(-1);
    if (!finished || encoder.exitStatus() != QProcess::NormalExit || encoder.exitCode() != 0 || !fs::exists(part) ||
        fs::file_size(part) == 0) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw std::runtime_error("cannot make " + target.string() + " with gst-launch-1.0");
    }
    fs::rename(part, target);
}

MediaFile Prepare(const fs::path& base, const Recipe& recipe)
{
    const fs::path path = base / recipe.fileName;
    if (!fs::exists(path))
        Make(recipe, path);
    return {recipe.label, path.string(), recipe.duration, recipe.video};
}

} // namespace

MediaFile PrepareFilm(const std::string& folder, bool quick)
{
    fs::create_directories(folder);
    return Prepare(fs::absolute(folder), quick ? quickFilm : fullFilm);
}

MediaFile PrepareLongMp3(const std::string& folder, bool quick)
{
    fs::create_directories(folder);
    return Prepare(fs::absolute(folder), quick ? quickRecipes[3] : longMp3);
}

std::vector<MediaFile> PrepareMedia(const std::string& folder, bool quick)
{
    fs::create_directories(folder);
    const fs::path base = fs::absolute(folder);
    std::vector<MediaFile> files;
    for (const Recipe& recipe : quick ? std::span<const Recipe>(quickRecipes) : std::span<const Recipe>(fullRecipes))
        files.push_back(Prepare(base, recipe));
    return files;
}

} // namespace bench
