#include "bench/bench.h"

#include <QCoreApplication>

#include <atomic>

#include <cmath>
#include <cstdlib>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace bench {

using namespace std::chrono_literals;

namespace {

constexpr auto PeerLimit = 20s;

std::optional<DecodeRate> Rate(int frames, Clock::duration took)
{
    const double seconds = Seconds(took);
    if (seconds <= 0)
        return std::nullopt;
    return DecodeRate{frames / seconds};
}

// The first-buffer watch: every fake sink of the kind wanted that is made after Arm gets a
// probe on its sink pad; the first buffer through any of them is stamped. Sinks of earlier
// opens (still being taken down) carry an older generation and are not counted.
std::atomic<int> generation{0};
std::atomic<bool> watchVideo{true};
std::atomic<Clock::rep> firstBuffer{0}; // 0 until stamped

GstPadProbeReturn OnFirstBuffer(GstPad*, GstPadProbeInfo*, gpointer made)
{
    const auto now = Clock::now().time_since_epoch().count();
    Clock::rep none = 0;
    if (GPOINTER_TO_INT(made) == generation.load())
        firstBuffer.compare_exchange_strong(none, now);
    return GST_PAD_PROBE_REMOVE;
}

void OnElementNew(GObject*, GstClockTime, GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory)
        return;
    const char* wanted = watchVideo.load() ? "fakevideosink" : "fakeaudiosink";
    if (g_strcmp0(GST_OBJECT_NAME(factory), wanted) != 0)
        return;
    if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            OnFirstBuffer, GINT_TO_POINTER(generation.load()), nullptr);
        gst_object_unref(pad);
    }
}

void Arm(bool video)
{
    static const bool registered = (WatchNewElements(OnElementNew), true);
    (void)registered;
    watchVideo = video;
    ++generation;
    firstBuffer = 0;
}

// Waits for the stamp, running Qt's events (the layer takes its bus messages there) and
// draining `bus` if there is one; the time from `started`, or nothing on an error or after the
// limit.
std::optional<Elapsed> WaitForFirstBuffer(Clock::time_point started, GstBus* bus)
{
    bool failed = false;
    const bool stamped = Poll(PeerLimit, [&] {
        while (GstMessage* message = bus ? gst_bus_pop(bus) : nullptr) {
            failed |= GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
            gst_message_unref(message);
        }
        return failed || firstBuffer.load() != 0;
    });
    if (!stamped || failed)
        return std::nullopt;
    return Elapsed{Milliseconds(Clock::time_point(Clock::duration(firstBuffer.load())) - started)};
}

} // namespace

std::optional<DecodeRate> EngineDecodeRate(const std::string& path, int frames)
{
    Element pipeline = MakePlaybin();
    GstElement* video = gst_element_factory_make("fakevideosink", nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    g_object_set(video, "sync", FALSE, nullptr);
    g_object_set(audio, "sync", FALSE, nullptr);
    // Video and nothing else (no audio, no subtitles), as FFmpeg is asked for with -an.
    g_object_set(pipeline.get(), "uri", Uri(path).c_str(), "video-sink", video, "audio-sink", audio, nullptr);
    gst_util_set_object_arg(G_OBJECT(pipeline.get()), "flags", "video+deinterlace+soft-colorbalance");
    Bus bus(gst_element_get_bus(pipeline.get()));
    const auto started = Clock::now();
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    std::optional<DecodeRate> rate;
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus.get(), 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
        rate = Rate(frames, Clock::now() - started);
    if (message)
        gst_message_unref(message);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return rate;
}

std::optional<DecodeRate> FfmpegDecodeRate(const std::string& path, int frames)
{
    const auto started = Clock::now();
    Program ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-an", "-sn", "-f", "null", "-"});
    if (ffmpeg.Wait() != 0)
        return std::nullopt;
    return Rate(frames, Clock::now() - started);
}

std::optional<Elapsed> LayerFirstBuffer(const std::string& path, bool video)
{
    Arm(video);
    std::optional<Elapsed> fields;
    {
        LayerGraph graph;
        const auto started = Clock::now();
        if (SUCCEEDED(graph.Create()) && SUCCEEDED(graph.Render(path)) && SUCCEEDED(graph.Run()))
            fields = WaitForFirstBuffer(started, nullptr);
    }
    Pump(50ms); // the graph's teardown, off the next open's clock
    return fields;
}

std::optional<Elapsed> GstPlayFirstBuffer(const std::string& path, bool video)
{
    const std::string uri = Uri(path);
    Arm(video);
    const auto started = Clock::now();
    Element playbin = MakePlaybin();
    Bus bus(gst_element_get_bus(playbin.get()));
    // gst-play's steps for a file: READY, the uri, PAUSED, then PLAYING without waiting for
    // the preroll (a failure comes as an error on the bus).
    gst_element_set_state(playbin.get(), GST_STATE_READY);
    g_object_set(playbin.get(), "uri", uri.c_str(), nullptr);
    gst_element_set_state(playbin.get(), GST_STATE_PAUSED);
    gst_element_set_state(playbin.get(), GST_STATE_PLAYING);
    const std::optional<Elapsed> fields = WaitForFirstBuffer(started, bus.get());
    gst_element_set_state(playbin.get(), GST_STATE_NULL);
    return fields;
}

EngineSeeks::EngineSeeks(const std::string& path)
{
    ready_ =
        SUCCEEDED(graph_.Create()) && SUCCEEDED(graph_.Render(path)) && SUCCEEDED(graph_.Pause()) && Cue(0).has_value();
}

std::optional<Clock::time_point> EngineSeeks::Cue(double at)
{
    if (FAILED(graph_.Seek(at)))
        return std::nullopt;
    return Poll(PeerLimit, [&]() -> std::optional<Clock::time_point> {
        return graph_.StopWhenReady() == S_OK ? std::optional(Clock::now()) : std::nullopt;
    });
}

std::optional<EngineSeek> EngineSeeks::ExactSeek(double from, double target)
{
    if (!ready_ || !Cue(from))
        return std::nullopt;
    Pump(100ms);
    const auto asked = Clock::now();
    const auto done = Cue(target);
    if (!done)
        return std::nullopt;
    const std::optional<double> position = graph_.Position();
    if (!position)
        return std::nullopt;
    return EngineSeek{Milliseconds(*done - asked), std::abs(*position - target)};
}

namespace {

std::vector<std::string> MpvCommand(const std::string& socket, const std::string& path)
{
    std::vector<std::string> command{
        "mpv", "--no-config", "--really-quiet", "--vo=null", "--ao=null", "--input-ipc-server=" + socket};
    if (path.empty())
        command.push_back("--idle=yes");
    else
        command.insert(command.end(), {"--pause", path});
    return command;
}

} // namespace

Mpv::Mpv(const std::string& path) : program_(MpvCommand(folder_.Path() + "/ipc", path))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/ipc", folder_.Path().c_str());
    for (const auto deadline = Clock::now() + PeerLimit; socket_ < 0 && Clock::now() < deadline;) {
        socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(std::exchange(socket_, -1));
            std::this_thread::sleep_for(5ms);
        }
    }
    // Opened and its first frame shown (paused on it).
    if (socket_ >= 0 && !path.empty() && !WaitFor("playback-restart", PeerLimit))
        close(std::exchange(socket_, -1));
}

Mpv::~Mpv()
{
    if (socket_ >= 0) {
        Send(R"({"command":["quit"]})");
        close(socket_);
    }
}

bool Mpv::Send(const std::string& line)
{
    const std::string text = line + "\n";
    return write(socket_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool Mpv::WaitFor(const std::string& event, std::chrono::milliseconds limit)
{
    return ReadUntil(socket_, pending_, "\"event\":\"" + event + "\"", Clock::now() + limit);
}

std::optional<Elapsed> Mpv::ExactSeek(double from, double target)
{
    if (socket_ < 0)
        return std::nullopt;
    auto seek = [&](double at) {
        char line[128];
        std::snprintf(line, sizeof line, R"({"command":["seek",%.3f,"absolute+exact"]})", at);
        // The seek's own event first, so that a restart left from before is not taken for it.
        return Send(line) && WaitFor("seek", PeerLimit) && WaitFor("playback-restart", PeerLimit);
    };
    if (!seek(from))
        return std::nullopt;
    std::this_thread::sleep_for(100ms);
    const auto asked = Clock::now();
    if (!seek(target))
        return std::nullopt;
    return Elapsed{Milliseconds(Clock::now() - asked)};
}

std::optional<Elapsed> Mpv::FirstSound(const std::string& path)
{
    if (socket_ < 0)
        return std::nullopt;
    // Its start-up (scripts, the IPC server) settled, as a user's mpv has when a file is dropped on it.
    std::this_thread::sleep_for(200ms);
    std::string quoted;
    for (const char c : path) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    const auto asked = Clock::now();
    if (!Send(R"({"command":["loadfile",")" + quoted + R"("]})") || !WaitFor("playback-restart", PeerLimit))
        return std::nullopt;
    return Elapsed{Milliseconds(Clock::now() - asked)};
}

} // namespace bench
