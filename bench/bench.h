// The Linux benchmark's parts (how each figure is taken: README.md, Benchmarks). The player's
// side goes through the layer, as the program drives it; the bare side drives GStreamer (or
// Qt, or another player) directly. Both are read the same way, by polling, so that neither
// side gets a quicker observer.
#pragma once

#include <sys/types.h>

#include "bench/figures.h"
#include "platform/dshow/dshow.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

class TForm1;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}
inline double Seconds(Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}
double ThreadCpuMicroseconds();

struct ProcessUse {        // what a running process has used so far, from /proc
    double cpuSeconds = 0; // user + system, all its threads, since exec
    double peakRssMiB = 0; // VmHWM: the most it was ever resident
};
std::optional<ProcessUse> ReadProcessUse(pid_t pid);
// This process's resident memory and the C heap in use, KiB.
double OwnRssKiB();
double OwnHeapKiB();

// A child reports its figures as a line of numbers on its standard output (bench/figures.h).
template <class Figures>
void Report(const Figures& figures)
{
    std::printf("%s\n", ToLine(figures).c_str());
    std::fflush(stdout);
}

template <class Figures>
std::vector<Figures> Reports(const std::string& output)
{
    std::vector<Figures> reports;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (const auto figures = FromLine<Figures>(line))
            reports.push_back(*figures);
    return reports;
}

struct MediaFile {
    std::string label;   // as the table shows it: "mp4 h264"
    std::string path;    // absolute
    double duration = 0; // seconds
    bool video = false;
};
// The four files of a run; the film of 10 s GOPs compared with FFmpeg and mpv; the long MP3
// whose first sound is compared with mpv's. Each throws std::runtime_error when it cannot be made.
std::vector<MediaFile> PrepareMedia(const std::string& folder, bool quick);
MediaFile PrepareFilm(const std::string& folder, bool quick);
MediaFile PrepareLongMp3(const std::string& folder, bool quick);

struct GstUnref {
    void operator()(gpointer object) const noexcept { gst_object_unref(object); }
};
using Element = std::unique_ptr<GstElement, GstUnref>;
using Bus = std::unique_ptr<GstBus, GstUnref>;
std::string Uri(const std::string& path);
Element MakePlaybin();

// Runs Qt's events and asks `check` every millisecond until it answers (a value that is true)
// or the limit passes (nothing then).
template <class Check>
auto Poll(std::chrono::milliseconds limit, Check&& check) -> decltype(check())
{
    for (const auto deadline = Clock::now() + limit;;) {
        QCoreApplication::processEvents();
        if (auto answer = check())
            return answer;
        if (Clock::now() > deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Polls every millisecond: Qt's events first (the layer takes its bus messages there), then
// one reading. The result is the moment of the last reading past `after` before one that
// shows the position moving on: playing there, confirmed. Nothing when the limit passes.
std::optional<Clock::time_point> WaitUntilMovingPast(
    double after, std::chrono::milliseconds limit, const std::function<std::optional<double>()>& read);
// Runs Qt's events for a while, or until the window is on the screen (false after 5 s).
void Pump(std::chrono::milliseconds span);
bool WaitUntilExposed(QWidget& window);

class LayerGraph { // a graph of the layer, driven through its COM interfaces
public:
    HRESULT Create();
    HRESULT Render(const std::string& path);
    HRESULT Run() { return control_->Run(); }
    HRESULT Pause() { return control_->Pause(); }
    HRESULT StopWhenReady() { return control_->StopWhenReady(); }
    HRESULT Seek(double seconds) { return position_->put_CurrentPosition(seconds); }
    std::optional<double> Position();

private:
    ComPtr<IGraphBuilder> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaPosition> position_;
};

// A bare playbin with the automatic sinks, as an application that uses GStreamer directly
// would drive it: uri, PAUSED, wait for ASYNC_DONE, PLAYING; flushing accurate seeks whose
// end is the pipeline's ASYNC_DONE.
class BarePlaybin {
public:
    BarePlaybin() = default;
    ~BarePlaybin();
    BarePlaybin(const BarePlaybin&) = delete;
    BarePlaybin& operator=(const BarePlaybin&) = delete;

    // Makes the playbin and waits until it has prerolled; false on an error or after 10 s.
    bool Open(const std::string& path);
    void Run() { gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING); }
    void Pause() { gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED); }
    void Seek(double seconds);
    // Takes what the bus holds, then the position; nothing while a seek is being carried out.
    std::optional<double> Position();
    std::optional<double> Duration();
    GstElement* Pipeline() const { return pipeline_.get(); }

private:
    void Drain();

    Element pipeline_;
    Bus bus_;
    bool seeking_ = false;
};

struct OpenStamps { // when each step of an open happened, as the recording class factory saw them
    Clock::time_point createEntered, createReturned, renderEntered, renderReturned, runEntered;
    bool rendered = false;
    bool ran = false;
};

// The engine's class factory with a recording proxy around each graph: it stamps the steps of
// an open and keeps the newest graph's position interface for the benchmark to read.
class StampedEngine {
public:
    StampedEngine();
    ~StampedEngine();
    StampedEngine(const StampedEngine&) = delete;
    StampedEngine& operator=(const StampedEngine&) = delete;

    OpenStamps& Stamps();
    // The newest graph's position and length, read through the layer; nothing once it is let go.
    std::optional<double> Position();
    std::optional<double> Duration();
    void LetGo();

private:
    struct Factory;
    std::unique_ptr<Factory> factory_; // registered for CLSID_FilterGraph while it lives
};

// Makes GStreamer's fake sinks the only audio and video sinks with a rank, in this process's
// registry and, as the returned GST_PLUGIN_FEATURE_RANK value, in the processes it starts.
// Raising the fake ones alone is not enough: playbin tries sinks on the decoder's caps first,
// and fakevideosink's template (video/x-raw(ANY)) never matches fixed caps, so ximagesink
// would win on an X display.
std::string PreferFakeSinks();
// Calls `hook` with every element made from now on, on the thread that makes it.
void WatchNewElements(void (*hook)(GObject*, GstClockTime, GstElement*));
// What the engine loads ahead of the first open, for the bare side to start from the same
// place; with decoders, also every demuxer, parser, decoder and sink of rank ≥ marginal. Returns
// how long it took, ms.
double LoadAhead(bool decoders);

// An open through the real window ("開く" clicked, the file dialog answered), ms from
// CoCreateInstance: its parts and, with every decoder loaded ahead (a first-open child), that
// work, ms, and its resident memory, MiB. The graph stays with the form.
struct PlayerOpen {
    double total = 0, create = 0, render = 0, handler = 0, advance = 0, warmup = 0, warmupRss = 0;
    auto Tie() { return std::tie(total, create, render, handler, advance, warmup, warmupRss); }
};
std::optional<PlayerOpen> OpenWithForm(TForm1& form, StampedEngine& engine, const std::string& path);
// Lets the form's graph go (untimed).
void CloseForm(TForm1& form, StampedEngine& engine);

// The same on a bare playbin, ms: gst_init (with `initialise`), the playbin made and PAUSED,
// PLAYING to moving.
struct BareOpen {
    double total = 0, init = 0, preroll = 0, advance = 0;
    auto Tie() { return std::tie(total, init, preroll, advance); }
};
std::optional<BareOpen> OpenBare(const std::string& path, bool initialise);

// From the seek call to playing past the target, ms: while playing, and while paused with Run at once.
struct SeekFigures {
    double playing = 0, paused = 0;
};
std::optional<SeekFigures> SeekWithLayer(const std::string& path, double start, double target);
std::optional<SeekFigures> SeekBare(const std::string& path, double start, double target);

// CPU of Timer1Timer and of its parts one at a time, µs; the bare side does the same work on a
// bare playbin and plain Qt widgets.
struct TickSamples {
    std::vector<double> tick, tickWall, position, duration, text, labelText, seekBar;
    auto Tie() { return std::tie(tick, tickWall, position, duration, text, labelText, seekBar); }
};
std::optional<TickSamples> TicksWithForm(TForm1& form, StampedEngine& engine, const std::string& path, int count);
std::optional<TickSamples> TicksBare(const std::string& path, int count);

// What a process holds after a number of opens and closes of the engine, KiB.
struct MemoryReading {
    double opens = 0;
    double rss = 0;      // VmRSS
    double trimmed = 0;  // VmRSS after malloc_trim(0)
    double heap = 0;     // malloc's bytes in use
    double failures = 0; // opens that failed so far
    auto Tie() { return std::tie(opens, rss, trimmed, heap, failures); }
};

// Children (`saisei_bench --child <what> ...`), reporting with Report: the first open, a
// PlayerOpen ("player", "player-decoders") or BareOpen ("bare", "bare-ahead"); memory, a
// MemoryReading after each count of opens. The sinks child prints a line a side.
int FirstOpenChild(const std::string& side, const std::string& path);
int MemoryChild(const std::string& side, const std::string& path, const std::vector<int>& counts);
int SinksChild(const std::string& path);

// The X server's view of the programs started (Xlib stays in xwatch.cpp).
using XWindowId = unsigned long;

class XWatch {
public:
    // Nothing when there is no X display. Watching starts at once: a window mapped after
    // this call is seen even when it is asked for later.
    static std::unique_ptr<XWatch> Open();
    ~XWatch();
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    struct Mapped {
        XWindowId window = 0;
        Clock::time_point at;
    };
    // The next top-level window of process `pid` to be mapped, other than `except`.
    std::optional<Mapped> WaitForMap(pid_t pid, std::chrono::milliseconds limit, XWindowId except = 0);
    // A _NET_WM_PING round trip: answered when the program's event loop has handled
    // everything the X server sent it before; the moment the answer arrived.
    std::optional<Clock::time_point> Ping(XWindowId window, std::chrono::milliseconds limit);
    // Waits until the window's title (_NET_WM_NAME) is `name`.
    std::optional<Clock::time_point> WaitForName(
        XWindowId window, const std::string& name, std::chrono::milliseconds limit);

private:
    struct State;
    explicit XWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A folder of its own under the temporary folder, removed with all in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// This process's environment with `drop` taken out and `add` ("NAME=value") put in.
std::vector<std::string> Environment(const std::vector<std::string>& drop, const std::vector<std::string>& add);

// A started program, with /dev/null for its standard input; killed and reaped when it goes out
// of scope. Every process the benchmark starts is one of these.
class Program {
public:
    enum class Output { Discarded, Read };  // its standard output: /dev/null, or a pipe to read
    enum class Errors { Discarded, Shown }; // its standard error: /dev/null, or this process's
    static constexpr std::chrono::milliseconds Forever = std::chrono::milliseconds::max();

    explicit Program(const std::vector<std::string>& command,
        const std::vector<std::string>& environment = Environment({}, {}), Output output = Output::Discarded,
        Errors errors = Errors::Discarded);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }
    // Its exit code, or nothing when it was killed or did not end within the limit.
    std::optional<int> Wait(std::chrono::milliseconds limit = Forever);
    // All it wrote to its standard output, once it has ended with exit code 0 within the limit.
    std::optional<std::string> ReadToEnd(std::chrono::milliseconds limit);
    // Ends the program at once (SIGKILL): CPU from wait4, the peak (VmHWM) from /proc just before.
    std::optional<ProcessUse> KillAndReap();
    // Reads lines until one contains `text`; the moment it was read.
    std::optional<Clock::time_point> ReadLineUntil(const std::string& text, std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

// Reads from `fd` through `pending` until a line holds `text`, and takes out the lines up to it;
// false at the end of the input or at the deadline. With `unended`, the line need not have
// ended yet (gst-launch ends its status lines with "...").
bool ReadUntil(int fd, std::string& pending, const std::string& text, Clock::time_point deadline, bool unended = false);

// The video sinks the engine ranks out of its own registry (platform/dshow/unusablesinks.h), as
// a GST_PLUGIN_FEATURE_RANK value, so that the programs compared with the player end up with
// the same automatic sinks.
std::string EngineRankedOut();

struct PlayingFigures {
    double cpuPlaying = 0; // CPU seconds over the seconds played
    double cpuWhole = 0;   // CPU seconds from exec to the end of them
    double peakRssMiB = 0;
};
std::optional<PlayingFigures> PlayWithPlayer(
    XWatch& x, const std::string& player, const std::string& path, double seconds);
std::optional<PlayingFigures> PlayWithGstLaunch(const std::string& path, double seconds);

struct StartupFigures {
    double mappedMs = 0; // exec to the window mapped
    double idleMs = 0;   // exec to the event loop answering after the first paint
    double cpuMs = 0;    // CPU used by then
    double peakRssMiB = 0;
};
std::optional<StartupFigures> StartUp(XWatch& x, const std::string& program);

// Frames per second of decoding the whole video stream as fast as possible, with no output.
struct DecodeRate {
    double fps = 0;
};
std::optional<DecodeRate> EngineDecodeRate(const std::string& path, int frames);
std::optional<DecodeRate> FfmpegDecodeRate(const std::string& path, int frames);

struct Elapsed { // how long something took
    double ms = 0;
};

// Exact seeks while paused, from the seek call to the target frame prerolled (StopWhenReady
// polled until S_OK): first an untimed seek to `from`, then a timed one to `target`. One graph
// serves a round's seeks.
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
// or the fake audio sink, stamped by a pad probe on the sink's streaming thread. The watch is
// a tracer hook that stays for the rest of the process, so these run after every other measure.
std::optional<Elapsed> LayerFirstBuffer(const std::string& path, bool video);
std::optional<Elapsed> GstPlayFirstBuffer(const std::string& path, bool video);

// mpv with no video or audio output, over its JSON IPC: started paused on `path`, kept between
// the seeks of one round; or, with no path, idle, for one FirstSound.
class Mpv {
public:
    explicit Mpv(const std::string& path);
    ~Mpv();
    Mpv(const Mpv&) = delete;
    Mpv& operator=(const Mpv&) = delete;

    // `seek <s> absolute+exact` to its playback-restart event.
    std::optional<Elapsed> ExactSeek(double from, double target);
    // From `loadfile <path>` to its playback-restart event: the first audio handed to the output.
    std::optional<Elapsed> FirstSound(const std::string& path);

private:
    bool Send(const std::string& line);
    // Reads events until one named `event` arrives; false after the limit.
    bool WaitFor(const std::string& event, std::chrono::milliseconds limit);

    ScratchFolder folder_; // outlives the program, which is killed and reaped if still there
    Program program_;
    int socket_ = -1;
    std::string pending_;
};

} // namespace bench
