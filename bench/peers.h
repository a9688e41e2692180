// The engine against other players doing the same work on the same film: FFmpeg decoding as
// fast as it can, and mpv's exact seeks, driven over its JSON IPC; the first frame after an
// open against playbin driven as gst-play-1.0 drives it, and the first sound of a long MP3
// against mpv. Each side runs the way its own users run it; both sides see the same file and
// the same targets.
#pragma once

#include "bench/engines.h"
#include "bench/harness.h"
#include "bench/processes.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace bench {

// Frames per second of decoding the whole video stream as fast as possible, with no output.
// The engine: its playbin as the layer makes it (the uri, nothing else), its sinks GStreamer's
// fake ones without clock sync, its audio turned off; from PLAYING to the end of the stream.
// FFmpeg: `ffmpeg -i <file> -an -f null -`, from exec to exit.
struct DecodeRate {
    double fps = 0;
};
std::optional<DecodeRate> EngineDecodeRate(const std::string& path, int frames);
std::optional<DecodeRate> FfmpegDecodeRate(const std::string& path, int frames);

// How long something took, ms.
struct Elapsed {
    double ms = 0;
};

// Exact seeks while paused, from the seek call to the target frame prerolled (the engine:
// put_CurrentPosition, then StopWhenReady polled until it says S_OK) or shown (mpv:
// `seek <s> absolute+exact`, then its playback-restart event). First an untimed seek to
// `from`, then a timed one to `target`. One graph (one mpv) serves a round's seeks.
struct EngineSeek {
    double ms = 0, error = 0; // error: the position afterwards against the target, s
};
class EngineSeeks {
public:
    explicit EngineSeeks(const std::string& path);
    std::optional<EngineSeek> ExactSeek(double from, double target);

private:
    // The seek asked for, and the moment the graph has it ready; nothing after the limit.
    std::optional<Clock::time_point> Cue(double at);

    LayerGraph graph_;
    bool ready_ = false;
};

// From the start of an open to the first buffer entering the fake video sink (with `video`)
// or the fake audio sink, stamped on the sink's streaming thread by a pad probe, so that how
// often the waiting side looks does not count. The player's path: CoCreateInstance,
// RenderFile, Run. The peer: a playbin driven as gst-play-1.0 drives a file (READY, uri,
// PAUSED, PLAYING at once), in this process, from making it. The watch is a tracer hook that
// stays for the rest of the process, so these run after every other measure.
std::optional<Elapsed> LayerFirstBuffer(const std::string& path, bool video);
std::optional<Elapsed> GstPlayFirstBuffer(const std::string& path, bool video);

// mpv with no video or audio output: started paused on `path`, kept between seeks of one
// round; or, with no path, idle, for one FirstSound.
class Mpv {
public:
    explicit Mpv(const std::string& path);
    ~Mpv();
    Mpv(const Mpv&) = delete;
    Mpv& operator=(const Mpv&) = delete;

    std::optional<Elapsed> ExactSeek(double from, double target);
    // From `loadfile <path>` to its playback-restart event: the first audio handed to the
    // output, playing.
    std::optional<Elapsed> FirstSound(const std::string& path);

private:
    bool Send(const std::string& line);
    // Reads events until one named `event` arrives; false after the limit.
    bool WaitFor(const std::string& event, std::chrono::milliseconds limit);

    std::unique_ptr<Program> program_;
    int socket_ = -1;
    std::string folder_;
    std::string pending_;
};

} // namespace bench
