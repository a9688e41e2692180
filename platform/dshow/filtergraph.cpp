// The media engine: one playbin per graph, driven from the graph's own thread.
//
// GStreamer runs its streaming threads on its own; this file never lets them call back into
// the program. Everything they report arrives as bus messages, which are taken off the bus
// on the graph's thread, from the Qt event loop (a socket notifier on the bus's poll fd).

#include "platform/dshow/dshow.h"
#include "platform/dshow/filename.h"
#include "platform/dshow/gsthandles.h"
#include "platform/dshow/preload.h"
#include "platform/dshow/videowindow.h"
#include "platform/dshow/stallwatch.h"

#include <gst/pbutils/pbutils.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace saisei::gst;
using namespace saisei::dshow;
using Clock = std::chrono::steady_clock;

// A seek whose completion never arrives (an element that wedged) must not hold every later
// seek back; past this the engine stops waiting for it.
constexpr auto SeekCompletionLimit = std::chrono::seconds(5);

// Seeks are clamped to the duration; while it is unknown, to something that still fits
// GStreamer's nanosecond clock.
constexpr double LongestSeekSeconds = 1.0e7;

// Video sinks that must never be picked for the engine's window (playbin tries sinks by
// rank, as autovideosink does). kmssink takes 1.5-4.4 s to fail on the first open in each
// process when it has no DRM device to drive (as under Xvfb); dfbvideosink crashes the whole
// process when there is no display; gtkwaylandsink makes its window through the GLib main
// context and waits for it from the streaming thread, which deadlocks while the program's
// thread is blocked in RenderFile; glimagesink (Debian's GNOME brings it in) leaves about 30
// threads, an X connection and 13 MiB behind with every pipeline it ran in, and draws in a
// window of its own on Wayland. Ranks changed here live in this process's registry only.
void DemoteUnusableVideoSinks()
{
    GstRegistry* registry = gst_registry_get();
    for (const char* name : {"kmssink", "dfbvideosink", "gtkwaylandsink", "glimagesink"}) {
        if (GstPluginFeature* feature = gst_registry_lookup_feature(registry, name)) {
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
            gst_object_unref(feature);
        }
    }
}

void EnsureGstreamer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        DemoteUnusableVideoSinks();
    });
}

double Seconds(gint64 nanoseconds)
{
    return static_cast<double>(nanoseconds) / static_cast<double>(GST_SECOND);
}

gint64 Nanoseconds(double seconds)
{
    return static_cast<gint64>(std::llround(seconds * static_cast<double>(GST_SECOND)));
}

HRESULT FromGstError(const GError& error)
{
    if (error.domain == GST_STREAM_ERROR) {
        switch (error.code) {
        case GST_STREAM_ERROR_TYPE_NOT_FOUND:
            return VFW_E_UNKNOWN_FILE_TYPE;
        case GST_STREAM_ERROR_CODEC_NOT_FOUND:
        case GST_STREAM_ERROR_NOT_IMPLEMENTED:
        case GST_STREAM_ERROR_DECRYPT:
        case GST_STREAM_ERROR_DECRYPT_NOKEY:
            return VFW_E_UNSUPPORTED_STREAM;
        case GST_STREAM_ERROR_WRONG_TYPE:
        case GST_STREAM_ERROR_DEMUX:
        case GST_STREAM_ERROR_DECODE:
        case GST_STREAM_ERROR_FORMAT:
            return VFW_E_INVALID_FILE_FORMAT;
        default:
            return VFW_E_CANNOT_RENDER;
        }
    }
    if (error.domain == GST_RESOURCE_ERROR) {
        switch (error.code) {
        case GST_RESOURCE_ERROR_NOT_FOUND:
            return HRESULT_FILE_NOT_FOUND;
        case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
            return HRESULT_ACCESS_DENIED;
        default:
            return VFW_E_CANNOT_RENDER;
        }
    }
    if (error.domain == GST_CORE_ERROR && error.code == GST_CORE_ERROR_MISSING_PLUGIN)
        return VFW_E_UNSUPPORTED_STREAM;
    return VFW_E_CANNOT_RENDER;
}

// Logs an error message from the bus (quietly: debug level) and gives its code.
HRESULT TakeError(GstMessage* message)
{
    GError* error = nullptr;
    gchar* details = nullptr;
    gst_message_parse_error(message, &error, &details);
    const ErrorPtr ownedError(error);
    const CharPtr ownedDetails(details);
    g_debug(
        "media engine: %s: %s (%s)", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message, details ? details : "");
    return FromGstError(*error);
}

GstMessageType operator|(GstMessageType a, GstMessageType b)
{
    return static_cast<GstMessageType>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// Brings a new playbin to PAUSED and waits until it has prerolled or failed. Messages that
// do not matter before the first frame are dropped on the way.
HRESULT Preroll(GstElement* pipeline, GstBus* bus, bool& partial)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(RenderTimeoutMs);
    switch (gst_element_set_state(pipeline, GST_STATE_PAUSED)) {
    case GST_STATE_CHANGE_FAILURE: {
        const MessagePtr error(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
        return error ? TakeError(error.get()) : VFW_E_CANNOT_RENDER;
    }
    case GST_STATE_CHANGE_SUCCESS:
    case GST_STATE_CHANGE_NO_PREROLL: {
        // Nothing to wait for (a live source does not preroll); only an error already
        // reported can still refuse the file.
        const MessagePtr error(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
        return error ? TakeError(error.get()) : S_OK;
    }
    case GST_STATE_CHANGE_ASYNC:
        break;
    }

    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return VFW_E_TIMEOUT;
        const MessagePtr message(gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(left.count()),
            GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ELEMENT));
        if (!message)
            return VFW_E_TIMEOUT;
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ERROR:
            return TakeError(message.get());
        case GST_MESSAGE_ASYNC_DONE:
            if (GST_MESSAGE_SRC(message.get()) == GST_OBJECT_CAST(pipeline))
                return S_OK;
            break;
        case GST_MESSAGE_ELEMENT:
            // A stream with no decoder. Had every stream been like that, an error follows.
            if (gst_is_missing_plugin_message(message.get()))
                partial = true;
            break;
        default:
            break;
        }
    }
}

// A file that does not state its length (an MP3 with no header) has it only once the parser
// has seen a few seconds of it, while the program reads the length once, when it opens the
// file, to set the seek bar's range. Until the parser's figure arrives, the length of a file
// with one audio stream and nothing else is its size over the stream's bit rate; with video
// beside it, the audio's bit rate says nothing of the file's size.
std::optional<double> EstimateDuration(GstElement* pipeline)
{
    gint audio = 0;
    gint video = 0;
    gint current = -1;
    g_object_get(pipeline, "n-audio", &audio, "n-video", &video, "current-audio", &current, nullptr);
    if (audio != 1 || video != 0)
        return std::nullopt;
    gint64 bytes = 0;
    if (!gst_element_query_duration(pipeline, GST_FORMAT_BYTES, &bytes) || bytes <= 0)
        return std::nullopt;
    GstTagList* found = nullptr;
    g_signal_emit_by_name(pipeline, "get-audio-tags", std::max(current, 0), &found);
    const TagListPtr tags(found);
    guint bitrate = 0;
    if (tags && (!gst_tag_list_get_uint(tags.get(), GST_TAG_BITRATE, &bitrate) || bitrate == 0))
        gst_tag_list_get_uint(tags.get(), GST_TAG_NOMINAL_BITRATE, &bitrate);
    if (bitrate == 0)
        return std::nullopt;
    return static_cast<double>(bytes) * 8.0 / static_cast<double>(bitrate);
}

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaPosition,
                          public IBasicVideo,
                          private VideoWindowClient {
public:
    FilterGraph() { EnsureGstreamer(); }
    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IGraphBuilder)
            *ppvObject = static_cast<IGraphBuilder*>(this);
        else if (riid == IID_IMediaControl)
            *ppvObject = static_cast<IMediaControl*>(this);
        else if (riid == IID_IMediaPosition)
            *ppvObject = static_cast<IMediaPosition*>(this);
        else if (riid == IID_IBasicVideo)
            *ppvObject = static_cast<IBasicVideo*>(this);
        else {
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    ULONG AddRef() override { return ++references_; }

    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;

    HRESULT Run() override;
    HRESULT Pause() override { return ChangeState(State::Paused); }
    HRESULT Stop() override { return ChangeState(State::Stopped); }
    HRESULT StopWhenReady() override;

    HRESULT get_Duration(REFTIME* plength) override;
    HRESULT get_CurrentPosition(REFTIME* pllTime) override;
    HRESULT put_CurrentPosition(REFTIME llTime) override;

    HRESULT get_VideoWidth(std::int32_t* pVideoWidth) override { return GetVideoSize(pVideoWidth, nullptr); }
    HRESULT get_VideoHeight(std::int32_t* pVideoHeight) override { return GetVideoSize(nullptr, pVideoHeight); }

private:
    enum class State { Stopped, Paused, Running };

    ~FilterGraph();

    HRESULT ChangeState(State state);
    HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height);
    std::optional<double> Duration();
    HRESULT IssueSeek(double target);
    void IssueWaitingSeek();
    void GiveUpOnStaleSeek();
    void GiveUpOnSeek();
    void RestartIfStalled();

    void DrainBus();
    void OnBusMessage(GstMessage* message);
    void OnError(GstMessage* message);
    void OnAsyncDone();

    // The user closed the video window: the graph pauses where it is.
    void OnVideoWindowClosed() override { ChangeState(State::Paused); }

    std::atomic<ULONG> references_{1};

    ElementPtr pipeline_;  // set once a file has been rendered, and only then
    ElementPtr videoSink_; // the engine's own choice, set on the pipeline; null: playbin's
    BusPtr bus_;
    std::unique_ptr<QSocketNotifier> busNotifier_;
    std::unique_ptr<QTimer> seekWatchdog_; // so that a waiting seek goes even if no one calls

    // Stopped and Paused are one pipeline state (PAUSED, prerolled); only this tells them apart.
    State state_ = State::Stopped;
    bool failed_ = false; // an error stopped playback; the graph only answers questions now

    // A flushing seek is in flight from the call until the pipeline's ASYNC_DONE; at most
    // one more waits behind it, the latest one asked for.
    bool seekInFlight_ = false;
    double seekTarget_ = 0;
    Clock::time_point seekIssuedAt_;
    std::optional<double> waitingSeek_;

    double lastPosition_ = 0; // for when the pipeline cannot answer a position query
    StallWatch stallWatch_;   // readings of the position while running
    bool atEnd_ = false;      // the end of the stream has come: the position stands still there
    // Starting again after a stall: prerolling from READY, then seeking back, then playing.
    enum class Restart { None, Prerolling, Seeking };
    Restart restart_ = Restart::None;
    std::optional<double> duration_;
    bool durationStale_ = true;
    bool durationEstimated_ = false; // duration_ is the engine's own guess: the pipeline is asked on
};

FilterGraph::~FilterGraph()
{
    ReleaseVideoWindow(*this);
    seekWatchdog_.reset();
    if (busNotifier_) {
        busNotifier_->setEnabled(false);
        busNotifier_.reset();
    }
    if (pipeline_)
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    if (bus_)
        gst_bus_set_flushing(bus_.get(), TRUE);
    // Not in the pipeline when the file had no video.
    if (videoSink_)
        gst_element_set_state(videoSink_.get(), GST_STATE_NULL);
}

HRESULT FilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList)
{
    if (lpcwstrPlayList)
        return E_INVALIDARG;
    if (!lpcwstrFile)
        return E_POINTER;
    if (pipeline_)
        return VFW_E_WRONG_STATE;

    std::string path;
    if (const HRESULT hr = LocalFilename(lpcwstrFile, path); FAILED(hr))
        return hr;
    if (const HRESULT hr = CheckPlayableFile(path); FAILED(hr))
        return hr;
    std::string uri;
    if (const HRESULT hr = FileUri(path, uri); FAILED(hr))
        return hr;

    GstElement* made = gst_element_factory_make("playbin", nullptr);
    if (!made)
        return VFW_E_CANNOT_RENDER;
    ElementPtr pipeline(GST_ELEMENT_CAST(gst_object_ref_sink(made)));
    g_object_set(pipeline.get(), "uri", uri.c_str(), nullptr);
    ElementPtr videoSink(MakeVideoSink());
    if (videoSink)
        g_object_set(pipeline.get(), "video-sink", videoSink.get(), nullptr);
    BusPtr bus(gst_element_get_bus(pipeline.get()));

    bool partial = false;
    if (const HRESULT hr = Preroll(pipeline.get(), bus.get(), partial); FAILED(hr)) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        gst_bus_set_flushing(bus.get(), TRUE);
        if (videoSink)
            gst_element_set_state(videoSink.get(), GST_STATE_NULL);
        return hr;
    }

    pipeline_ = std::move(pipeline);
    bus_ = std::move(bus);
    videoSink_ = std::move(videoSink);
    state_ = State::Stopped;
    // Known now for most files; kept for after a failure, when nothing is asked.
    if (!Duration()) {
        duration_ = EstimateDuration(pipeline_.get());
        durationEstimated_ = duration_.has_value();
    }

    GPollFD poll{};
    gst_bus_get_pollfd(bus_.get(), &poll);
    busNotifier_ = std::make_unique<QSocketNotifier>(poll.fd, QSocketNotifier::Read);
    QObject::connect(busNotifier_.get(), &QSocketNotifier::activated, busNotifier_.get(), [this] { DrainBus(); });

    seekWatchdog_ = std::make_unique<QTimer>();
    seekWatchdog_->setSingleShot(true);
    seekWatchdog_->setInterval(SeekCompletionLimit);
    QObject::connect(seekWatchdog_.get(), &QTimer::timeout, seekWatchdog_.get(), [this] { GiveUpOnSeek(); });

    std::int32_t width = 0;
    std::int32_t height = 0;
    const bool video = SUCCEEDED(GetVideoSize(&width, nullptr)) && SUCCEEDED(GetVideoSize(nullptr, &height));
    ShowVideoWindow(
        *this, video ? videoSink_.get() : nullptr, std::filesystem::path(path).filename().string(), width, height);

    return partial ? VFW_S_PARTIAL_RENDER : S_OK;
}

HRESULT FilterGraph::Run()
{
    const HRESULT hr = ChangeState(State::Running);
    if (SUCCEEDED(hr))
        RestoreVideoWindow(*this);
    return hr;
}

HRESULT FilterGraph::ChangeState(State state)
{
    if (!pipeline_)
        return VFW_E_WRONG_STATE;
    if (failed_)
        return E_FAIL;
    // Stopped keeps the pipeline prerolled where it is, so that Stop never moves the
    // position and a later Run starts at once.
    const GstState target = state == State::Running ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    if (gst_element_set_state(pipeline_.get(), target) == GST_STATE_CHANGE_FAILURE)
        return E_FAIL; // the reason comes as an error on the bus
    state_ = state;
    stallWatch_.Restart();
    return S_OK;
}

HRESULT FilterGraph::StopWhenReady()
{
    if (const HRESULT hr = ChangeState(State::Stopped); FAILED(hr))
        return hr;
    GiveUpOnStaleSeek();
    if (seekInFlight_)
        return S_FALSE;
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(pipeline_.get(), &current, &pending, 0) == GST_STATE_CHANGE_ASYNC)
        return S_FALSE;
    return S_OK;
}

std::optional<double> FilterGraph::Duration()
{
    if ((durationStale_ || !duration_ || durationEstimated_) && !failed_) {
        gint64 length = 0;
        if (gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &length) && length >= 0) {
            duration_ = Seconds(length);
            durationStale_ = false;
            durationEstimated_ = false;
        }
    }
    return duration_;
}

HRESULT FilterGraph::get_Duration(REFTIME* plength)
{
    if (!plength)
        return E_POINTER;
    if (!pipeline_)
        return VFW_E_WRONG_STATE;
    const std::optional<double> length = Duration();
    if (!length)
        return E_FAIL;
    *plength = *length;
    return S_OK;
}

HRESULT FilterGraph::get_CurrentPosition(REFTIME* pllTime)
{
    if (!pllTime)
        return E_POINTER;
    if (!pipeline_)
        return VFW_E_WRONG_STATE;
    GiveUpOnStaleSeek();
    if (seekInFlight_) {
        // The pipeline still reports where it was (or nothing, mid-flush): the caller is
        // told where it asked to be.
        *pllTime = waitingSeek_.value_or(seekTarget_);
        return S_OK;
    }
    if (!failed_) {
        gint64 position = 0;
        if (gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &position) && position >= 0) {
            lastPosition_ = Seconds(position);
            RestartIfStalled();
        }
    }
    *pllTime = lastPosition_;
    return S_OK;
}

HRESULT FilterGraph::put_CurrentPosition(REFTIME llTime)
{
    if (!pipeline_)
        return VFW_E_WRONG_STATE;
    // A completion still queued on the bus belongs to an earlier seek or state change; taken
    // now, it cannot be mistaken for the end of the seek about to be issued. (ASYNC_DONE says
    // nothing of what it completes, so one posted in the instant between this and the seek
    // still can: the position is then queried a few milliseconds early.)
    DrainBus();
    if (failed_)
        return E_FAIL;

    double target = std::isnan(llTime) ? 0.0 : std::max(llTime, 0.0);
    target = std::min(target, Duration().value_or(LongestSeekSeconds));

    GiveUpOnStaleSeek();
    if (seekInFlight_) {
        waitingSeek_ = target;
        return S_OK;
    }
    return IssueSeek(target);
}

HRESULT FilterGraph::IssueSeek(double target)
{
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (!gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME, flags, Nanoseconds(target))) {
        g_debug("media engine: seek to %.3f s refused", target);
        return E_FAIL;
    }
    seekInFlight_ = true;
    seekTarget_ = target;
    atEnd_ = false;
    stallWatch_.Restart();
    seekIssuedAt_ = Clock::now();
    seekWatchdog_->start();
    return S_OK;
}

void FilterGraph::IssueWaitingSeek()
{
    if (const std::optional<double> next = std::exchange(waitingSeek_, std::nullopt))
        IssueSeek(*next);
}

// The watchdog's timer may be late while the thread is busy; a caller asking about the
// position is not kept waiting on it.
void FilterGraph::GiveUpOnStaleSeek()
{
    if (seekInFlight_ && Clock::now() - seekIssuedAt_ >= SeekCompletionLimit)
        GiveUpOnSeek();
}

void FilterGraph::GiveUpOnSeek()
{
    if (!seekInFlight_)
        return;
    g_debug("media engine: seek to %.3f s never completed", seekTarget_);
    seekInFlight_ = false;
    lastPosition_ = seekTarget_;
    if (std::exchange(restart_, Restart::None) != Restart::None && state_ == State::Running)
        gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    IssueWaitingSeek();
}

// Called with each position read from the pipeline; the program's timer reads it ten times a
// second while playing.
//
// What stands still is the audio sink's stream, which neither a state change nor a flushing
// seek starts again; only a new stream does. So the pipeline goes back to READY, which lets go
// of every sink's device, and prerolls again; the seek back to where it stood follows at the
// preroll's completion (OnAsyncDone), and playing once that seek is done: a flushing seek
// while the sinks start is what stops the stream in the first place. Until then the graph
// reports it all as a seek in flight, so that the position reads where it stood.
void FilterGraph::RestartIfStalled()
{
    if (state_ != State::Running || atEnd_ || !stallWatch_.Stalled(lastPosition_, Clock::now()))
        return;
    g_debug("media engine: playback stands still at %.3f s; starting it again", lastPosition_);
    stallWatch_.Restart();
    gst_element_set_state(pipeline_.get(), GST_STATE_READY);
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        return; // the reason comes as an error on the bus
    restart_ = Restart::Prerolling;
    seekInFlight_ = true;
    seekTarget_ = lastPosition_;
    seekIssuedAt_ = Clock::now();
    seekWatchdog_->start();
}

void FilterGraph::DrainBus()
{
    while (bus_) {
        const MessagePtr message(gst_bus_pop(bus_.get()));
        if (!message)
            break;
        OnBusMessage(message.get());
    }
}

void FilterGraph::OnBusMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        OnError(message);
        break;
    case GST_MESSAGE_ASYNC_DONE:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT_CAST(pipeline_.get()))
            OnAsyncDone();
        break;
    case GST_MESSAGE_DURATION_CHANGED:
        durationStale_ = true;
        break;
    case GST_MESSAGE_EOS:
        // The pipeline stays PLAYING on its last frame and reports the end as its position,
        // which is all the graph wants at the end: no rewind, no stop.
        atEnd_ = true;
        break;
    default:
        break;
    }
}

void FilterGraph::OnError(GstMessage* message)
{
    TakeError(message);
    if (failed_)
        return;
    Duration();
    gint64 position = 0;
    if (!seekInFlight_ && gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &position) && position >= 0)
        lastPosition_ = Seconds(position);
    else if (seekInFlight_)
        lastPosition_ = seekTarget_;
    failed_ = true;
    seekInFlight_ = false;
    restart_ = Restart::None;
    waitingSeek_.reset();
    seekWatchdog_->stop();
    // What is still queued (audio, mostly) would otherwise play on after the failure.
    gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
}

void FilterGraph::OnAsyncDone()
{
    if (!seekInFlight_)
        return;
    seekInFlight_ = false;
    seekWatchdog_->stop();
    lastPosition_ = seekTarget_;
    stallWatch_.Restart();
    if (restart_ == Restart::Prerolling) {
        restart_ = Restart::Seeking;
        const double target = waitingSeek_.value_or(seekTarget_);
        waitingSeek_.reset();
        if (SUCCEEDED(IssueSeek(target)))
            return;
        restart_ = Restart::None; // it plays on from the start, rather than not at all
        if (state_ == State::Running)
            gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
        return;
    }
    if (std::exchange(restart_, Restart::None) == Restart::Seeking && state_ == State::Running)
        gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    IssueWaitingSeek();
}

HRESULT FilterGraph::GetVideoSize(std::int32_t* width, std::int32_t* height)
{
    if (!width && !height)
        return E_POINTER;
    if (!pipeline_)
        return VFW_E_WRONG_STATE;
    gint current = -1;
    g_object_get(pipeline_.get(), "current-video", &current, nullptr);
    if (current < 0)
        return E_NOINTERFACE;
    GstPad* found = nullptr;
    g_signal_emit_by_name(pipeline_.get(), "get-video-pad", current, &found);
    const PadPtr pad(found);
    if (!pad)
        return E_NOINTERFACE;
    // The decoder's own output, before any scaling for the window: the native frame size.
    const CapsPtr caps(gst_pad_get_current_caps(pad.get()));
    if (!caps || gst_caps_get_size(caps.get()) == 0)
        return VFW_E_NOT_CONNECTED;
    const GstStructure* format = gst_caps_get_structure(caps.get(), 0);
    gint w = 0;
    gint h = 0;
    if (!gst_structure_get_int(format, "width", &w) || !gst_structure_get_int(format, "height", &h))
        return VFW_E_NOT_CONNECTED;
    if (width)
        *width = w;
    if (height)
        *height = h;
    return S_OK;
}

class FilterGraphFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppvObject = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the process; counting would change nothing.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        auto* graph = new (std::nothrow) FilterGraph;
        if (!graph)
            return E_OUTOFMEMORY;
        const HRESULT hr = graph->QueryInterface(riid, ppvObject);
        graph->Release();
        return hr;
    }

    HRESULT LockServer(BOOL) override { return S_OK; }
};

// The engine loads ahead of the first open what every playbin is built of. GStreamer loads
// each plugin once, under its own lock, so an open that comes before the thread is done loads
// what it still needs itself. The thread is joined when the process exits.
constexpr auto LoadAheadDelay = std::chrono::milliseconds(250);

void StartLoadingAhead()
{
    static const std::jthread loader([] {
        EnsureGstreamer();
        LoadPlumbing();
    });
}

} // namespace

void DllProcessAttach()
{
    // Not while the window comes up: loading then competes with it (for the dynamic linker,
    // for one) and holds its first paint back. On the application's thread the loading starts
    // once its event loop has run for a moment; elsewhere, at once.
    QCoreApplication* application = QCoreApplication::instance();
    if (application && application->thread() == QThread::currentThread())
        QTimer::singleShot(LoadAheadDelay, application, [] { StartLoadingAhead(); });
    else
        StartLoadingAhead();
}

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(rclsid == CLSID_FilterGraph))
        return REGDB_E_CLASSNOTREG;
    static FilterGraphFactory factory;
    return factory.QueryInterface(riid, ppv);
}
