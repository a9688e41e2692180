#include "bench/peers.h"
#include "bench/engines.h"

#include <gst/gst.h>

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace bench {

using namespace std::chrono_literals;

namespace {

constexpr auto PeerLimit = 20s;

std::optional<double> Rate(int frames, Clock::duration took)
{
    const double seconds = Seconds(took);
    if (seconds <= 0)
        return std::nullopt;
    return frames / seconds;
}

} // namespace

std::optional<double> EngineDecodeRate(const std::string& path, int frames)
{
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    if (!uri)
        return std::nullopt;
    Element pipeline(GST_ELEMENT_CAST(gst_object_ref_sink(gst_element_factory_make("playbin", nullptr))));
    GstElement* video = gst_element_factory_make("fakevideosink", nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    g_object_set(video, "sync", FALSE, nullptr);
    g_object_set(audio, "sync", FALSE, nullptr);
    // Video and nothing else (no audio, no subtitles), as FFmpeg is asked for with -an.
    g_object_set(pipeline.get(), "uri", uri, "video-sink", video, "audio-sink", audio, nullptr);
    gst_util_set_object_arg(G_OBJECT(pipeline.get()), "flags", "video+deinterlace+soft-colorbalance");
    g_free(uri);
    Bus bus(gst_element_get_bus(pipeline.get()));
    const auto started = Clock::now();
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    std::optional<double> rate;
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus.get(), 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
        rate = Rate(frames, Clock::now() - started);
    if (message)
        gst_message_unref(message);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return rate;
}

std::optional<double> FfmpegDecodeRate(const std::string& path, int frames)
{
    const auto started = Clock::now();
    Program ffmpeg(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-an", "-sn", "-f", "null", "-"}, Environment({}, {}), false);
    if (!ffmpeg.Started())
        return std::nullopt;
    const std::optional<int> code = ffmpeg.Wait();
    if (!code || *code != 0)
        return std::nullopt;
    return Rate(frames, Clock::now() - started);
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
    const auto deadline = Clock::now() + PeerLimit;
    for (;;) {
        QCoreApplication::processEvents();
        if (graph_.StopWhenReady() == S_OK)
            return Clock::now();
        if (Clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
}

std::optional<Fields> EngineSeeks::ExactSeek(double from, double target)
{
    if (!ready_ || !Cue(from))
        return std::nullopt;
    Pump(100ms);
    const auto asked = Clock::now();
    const auto done = Cue(target);
    if (!done)
        return std::nullopt;
    Fields fields{{"ms", Milliseconds(*done - asked)}};
    if (const std::optional<double> position = graph_.Position())
        fields["error"] = std::abs(*position - target);
    return fields;
}

Mpv::Mpv(const std::string& path)
{
    std::string pattern = std::string(g_get_tmp_dir()) + "/saisei-bench-mpv-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return;
    folder_ = pattern;
    const std::string socketPath = folder_ + "/ipc";
    program_ = std::make_unique<Program>(std::vector<std::string>{"mpv", "--no-config", "--really-quiet", "--pause",
                                             "--vo=null", "--ao=null", "--input-ipc-server=" + socketPath, path},
        Environment({}, {}), false);
    if (!program_->Started())
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path)
        return;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    const auto deadline = Clock::now() + PeerLimit;
    while (Clock::now() < deadline) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            socket_ = fd;
            break;
        }
        close(fd);
        std::this_thread::sleep_for(5ms);
    }
    // Opened and its first frame shown (paused on it).
    if (socket_ >= 0 && !WaitFor("playback-restart", PeerLimit)) {
        close(socket_);
        socket_ = -1;
    }
}

Mpv::~Mpv()
{
    if (socket_ >= 0) {
        Send(R"({"command":["quit"]})");
        close(socket_);
    }
    program_.reset(); // killed and reaped if still there
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool Mpv::Send(const std::string& line)
{
    const std::string text = line + "\n";
    return write(socket_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool Mpv::WaitFor(const std::string& event, std::chrono::milliseconds limit)
{
    const std::string wanted = "\"event\":\"" + event + "\"";
    const auto deadline = Clock::now() + limit;
    for (;;) {
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.find(wanted) != std::string::npos)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{socket_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = read(socket_, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<Fields> Mpv::ExactSeek(double from, double target)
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
    return Fields{{"ms", Milliseconds(Clock::now() - asked)}};
}

} // namespace bench
