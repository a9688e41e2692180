// The media engine: one playbin per graph, driven from the graph's own thread.
//
// GStreamer runs its streaming threads on its own; this file never lets them call back into
// the program. Everything they report arrives as bus messages, which are handed on to the
// graph's thread (a queue of its own and an eventfd the Qt event loop watches) and taken
// there. Whatever waits on a streaming thread (a flushing seek, a change of state, the
// teardown) is done by a thread of the pipeline's own, never by the graph's thread.

#include "platform/com/comobject.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/filename.h"
#include "platform/dshow/gsthandles.h"
#include "platform/dshow/preload.h"
#include "platform/dshow/stallwatch.h"
#include "platform/dshow/unusablesinks.h"
#include "platform/dshow/videowindow.h"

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
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Ranks the unusable video sinks out (unusablesinks.h says why), in this process's registry only.
void DemoteUnusableVideoSinks()
{
    GstRegistry* registry = gst_registry_get();
    for (const char* name : UnusableVideoSinks) {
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

// --- Threads that may wait -----------------------------------------------------------------

// The pipeline workers still running, and the teardowns among them. At exit the process waits
// for the workers a moment, so that pipelines let go just before are taken down; one whose
// reader is stuck is left behind.
struct WorkerCount {
    std::mutex mutex;
    std::condition_variable changed;
    int live = 0;
    std::list<Clock::time_point> teardowns; // when each one in progress began
};

constexpr auto ExitWaitForWorkers = std::chrono::milliseconds(500);

// X's extension bookkeeping (libXext) is not safe while one thread closes a display and another
// opens one, which is what a video sink being taken down does beside one being made. A new
// pipeline waits for the teardowns in progress first; one that has taken longer than this is
// stuck upstream of its sinks (a stuck reader holds the bin before it takes them to NULL) and
// is not waited for.
constexpr auto TeardownGate = std::chrono::seconds(1);

struct WaitAtExit {
    std::shared_ptr<WorkerCount> count;
    explicit WaitAtExit(std::shared_ptr<WorkerCount> live) : count(std::move(live)) {}
    WaitAtExit(const WaitAtExit&) = delete;
    WaitAtExit& operator=(const WaitAtExit&) = delete;
    ~WaitAtExit()
    {
        std::unique_lock lock(count->mutex);
        count->changed.wait_for(lock, ExitWaitForWorkers, [this] { return count->live == 0; });
    }
};

std::shared_ptr<WorkerCount> LiveWorkers()
{
    static const auto count = std::make_shared<WorkerCount>();
    static const WaitAtExit wait{count}; // destroyed first: the count outlives the wait
    return count;
}

// Waits, at most TeardownGate, until no teardown that began less than TeardownGate ago is in
// progress.
void WaitForRecentTeardowns()
{
    const std::shared_ptr<WorkerCount> count = LiveWorkers();
    const auto deadline = Clock::now() + TeardownGate;
    std::unique_lock lock(count->mutex);
    count->changed.wait_until(lock, deadline, [&] {
        const auto stuckBefore = Clock::now() - TeardownGate;
        return std::all_of(count->teardowns.begin(), count->teardowns.end(),
            [&](Clock::time_point began) { return began < stuckBefore; });
    });
}

// NULL, and the messages still queued dropped: they hold their sources, the pipeline too.
void ShutDown(GstElement* pipeline)
{
    gst_element_set_state(pipeline, GST_STATE_NULL);
    const BusPtr bus(gst_element_get_bus(pipeline));
    gst_bus_set_flushing(bus.get(), TRUE);
}

// One thread for one pipeline: it carries out, in the order asked, the calls that wait on the
// pipeline's streaming threads, and takes the pipeline down (NULL, then the last reference)
// once the graph lets go of it. It may wait as long as it must: a pipeline whose reader is
// stuck holds back only its own thread, never the graph's.
class PipelineWorker {
public:
    using Job = std::function<void(GstElement*)>;

    // Null when no thread can be started.
    static std::unique_ptr<PipelineWorker> Start(GstElement* pipeline)
    {
        auto shared = std::make_shared<Shared>();
        const std::shared_ptr<WorkerCount> count = LiveWorkers();
        {
            const std::lock_guard lock(count->mutex);
            ++count->live;
        }
        try {
            std::thread(Work, shared, ElementPtr(GST_ELEMENT_CAST(gst_object_ref(pipeline))), count).detach();
        } catch (const std::system_error&) {
            const std::lock_guard lock(count->mutex);
            --count->live;
            return nullptr;
        }
        return std::unique_ptr<PipelineWorker>(new PipelineWorker(std::move(shared), count));
    }

    PipelineWorker(const PipelineWorker&) = delete;
    PipelineWorker& operator=(const PipelineWorker&) = delete;

    // The teardown is left to the thread; this returns at once. It counts as begun from here,
    // not from when the thread gets to it: a pipeline made next waits for it even while that
    // thread has yet to run.
    ~PipelineWorker()
    {
        {
            const std::lock_guard lock(count_->mutex);
            shared_->teardown = count_->teardowns.insert(count_->teardowns.end(), Clock::now());
        }
        const std::lock_guard lock(shared_->mutex);
        shared_->retired = true;
        shared_->wake.notify_one();
    }

    void Post(Job job)
    {
        ++shared_->pending;
        const std::lock_guard lock(shared_->mutex);
        shared_->jobs.push_back(std::move(job));
        shared_->wake.notify_one();
    }

    // Whether something asked is still being carried out.
    bool Busy() const { return shared_->pending.load() > 0; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
        bool retired = false;
        std::atomic<int> pending{0};
        std::list<Clock::time_point>::iterator teardown; // in the count's list, once retired
    };

    PipelineWorker(std::shared_ptr<Shared> shared, std::shared_ptr<WorkerCount> count)
        : shared_(std::move(shared)), count_(std::move(count))
    {
    }

    static void Work(std::shared_ptr<Shared> shared, ElementPtr pipeline, std::shared_ptr<WorkerCount> count)
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return !shared->jobs.empty() || shared->retired; });
                if (shared->jobs.empty())
                    break;
                job = std::move(shared->jobs.front());
                shared->jobs.pop_front();
            }
            job(pipeline.get());
            --shared->pending;
        }
        ShutDown(pipeline.get());
        pipeline.reset();
        const std::lock_guard lock(count->mutex);
        count->teardowns.erase(shared->teardown); // set before retired, seen under the same lock
        --count->live;
        count->changed.notify_all();
    }

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<WorkerCount> count_;
};

// Takes a pipeline down off the caller's thread; in place only when no thread can be had.
void TearDown(ElementPtr pipeline)
{
    if (!pipeline)
        return;
    if (PipelineWorker::Start(pipeline.get()))
        return; // the worker, let go at once, takes it down
    ShutDown(pipeline.get());
}

// --- Bus messages to the graph's thread ----------------------------------------------------

// An owned descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A pipeline's messages, queued by the bus's sync handler on whatever thread posts them and
// taken on the graph's thread. The bus's own poll fd is not used: it is acknowledged by each
// pop, and an acknowledgement that fails (a read of its socket interrupted or refused) leaves
// it readable for good with nothing queued, which a level-triggered notifier turns into a
// spinning core. Here each wake-up is one eventfd read that clears it, whatever came before.
class Inbox {
public:
    // Null when no descriptor is left.
    static std::shared_ptr<Inbox> Create()
    {
        const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0)
            return nullptr;
        return std::shared_ptr<Inbox>(new Inbox(fd));
    }

    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    int Fd() const { return wake_.get(); }

    // From now on the bus hands every message to this inbox; what it queued before stays there.
    static void Attach(GstBus* bus, const std::shared_ptr<Inbox>& inbox)
    {
        gst_bus_set_sync_handler(bus, &Inbox::Deliver, new std::shared_ptr<Inbox>(inbox),
            [](gpointer data) { delete static_cast<std::shared_ptr<Inbox>*>(data); });
    }

    // Clears the wake-up before the queue is emptied, so that nothing pushed meanwhile is missed.
    void Acknowledge()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(wake_.get(), &count, sizeof count);
    }

    MessagePtr Pop()
    {
        const std::lock_guard lock(mutex_);
        if (messages_.empty())
            return nullptr;
        MessagePtr message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }

private:
    explicit Inbox(int fd) : wake_(fd) {}

    static GstBusSyncReply Deliver(GstBus*, GstMessage* message, gpointer data)
    {
        Inbox& inbox = **static_cast<std::shared_ptr<Inbox>*>(data);
        bool wasEmpty = false;
        {
            const std::lock_guard lock(inbox.mutex_);
            wasEmpty = inbox.messages_.empty();
            inbox.messages_.emplace_back(message); // dropped by the bus: its reference is the inbox's
        }
        if (wasEmpty) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t put = write(inbox.wake_.get(), &one, sizeof one);
        }
        return GST_BUS_DROP;
    }

    std::mutex mutex_;
    std::deque<MessagePtr> messages_;
    Descriptor wake_;
};

// --- Descriptors ---------------------------------------------------------------------------

// A playbin with its sinks takes a few dozen descriptors (the file, sockets to the display and
// the sound server, the wake-ups of its bus and its elements' threads). With fewer left, GLib
// aborts the process where it cannot make a wake-up, or elements fail one by one and the open
// waits out its bound: the open is refused up front instead.
constexpr rlim_t DescriptorsForAnOpen = 32;

bool EnoughDescriptors()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    std::error_code error;
    rlim_t open = 0;
    for (std::filesystem::directory_iterator fd("/proc/self/fd", error), end; !error && fd != end; fd.increment(error))
        ++open;
    if (error)
        return false; // not even a descriptor to look with
    return open + DescriptorsForAnOpen <= limit.rlim_cur;
}

// What the pipeline's worker tells the graph about a seek, through the bus.
constexpr char SeekProgress[] = "saisei-seek";

void PostSeekProgress(GstElement* pipeline, guint number, bool returned, bool done)
{
    GstStructure* fields = gst_structure_new(SeekProgress, "number", G_TYPE_UINT, number, "returned", G_TYPE_BOOLEAN,
        returned, "done", G_TYPE_BOOLEAN, done, nullptr);
    gst_element_post_message(pipeline, gst_message_new_application(GST_OBJECT_CAST(pipeline), fields));
}

// A playbin for the file, as RenderFile and a start after a fault both make it, with the
// engine's own video sink (null: playbin's choice).
ElementPtr MakePlaybin(const std::string& uri, ElementPtr& videoSink)
{
    GstElement* made = gst_element_factory_make("playbin", nullptr);
    if (!made)
        return nullptr;
    ElementPtr pipeline(GST_ELEMENT_CAST(gst_object_ref_sink(made)));
    g_object_set(pipeline.get(), "uri", uri.c_str(), nullptr);
    videoSink.reset(MakeVideoSink());
    if (videoSink)
        g_object_set(pipeline.get(), "video-sink", videoSink.get(), nullptr);
    return pipeline;
}

// A video sink that never joined its pipeline (the file had no video) is the graph's alone to
// take down; one in a pipeline goes down with it, on the pipeline's worker.
void DropVideoSink(ElementPtr& videoSink)
{
    if (!videoSink)
        return;
    if (GstObject* parent = gst_object_get_parent(GST_OBJECT_CAST(videoSink.get())))
        gst_object_unref(parent);
    else
        gst_element_set_state(videoSink.get(), GST_STATE_NULL);
    videoSink.reset();
}

class FilterGraph final : public ComObject<FilterGraph, IGraphBuilder, IMediaControl, IMediaPosition, IBasicVideo>,
                          private VideoWindowClient {
public:
    FilterGraph() { EnsureGstreamer(); }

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

    friend std::default_delete<FilterGraph>; // the last Release
    ~FilterGraph() override;

    // The pipeline in use, with its bus, its inbox and its worker. Adopt makes a prerolled (or
    // about to preroll) pipeline the graph's own, taking it only when it succeeds;
    // DropPipeline hands it to its worker to be taken down.
    bool Adopt(ElementPtr& pipeline, BusPtr& bus);
    void DropPipeline();
    void Restart(double target);
    void GiveUpOnRestart();
    void RestartIfStalled();
    void ShowVideo();

    HRESULT ChangeState(State state);
    void ApplyState();
    HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height);
    std::optional<double> Duration();
    void IssueSeek(double target);
    void IssueWaitingSeek();
    void FinishSeek();
    void GiveUpOnStaleSeek();
    void GiveUpOnSeek();

    void DrainBus();
    void OnBusMessage(GstMessage* message);
    void OnError(GstMessage* message);
    void OnAsyncDone();
    void OnSeekProgress(const GstStructure& progress);

    // The user closed the video window: the graph pauses where it is.
    void OnVideoWindowClosed() override { ChangeState(State::Paused); }

    std::string uri_;      // of the file rendered, for a fresh pipeline after a fault
    std::string title_;    // its name, for the video window
    ElementPtr pipeline_;  // set once a file has been rendered, and only then
    ElementPtr videoSink_; // the engine's own choice, set on the pipeline; null: playbin's
    BusPtr bus_;
    std::shared_ptr<Inbox> inbox_;
    std::unique_ptr<QSocketNotifier> busNotifier_;
    std::unique_ptr<PipelineWorker> worker_;
    std::unique_ptr<QTimer> seekWatchdog_; // so that a waiting seek goes even if no one calls
    std::unique_ptr<QTimer> restartLimit_;

    // Stopped and Paused are one pipeline state (PAUSED, prerolled); only this tells them apart.
    State state_ = State::Stopped;
    GstState asked_ = GST_STATE_PAUSED; // the pipeline state last handed to the worker
    bool failed_ = false;               // an error stopped playback; Run or a seek starts a fresh pipeline
    bool restarting_ = false;           // that fresh pipeline is prerolling; the seek waits for it

    // A flushing seek is in flight from the call until its worker has returned from it and the
    // pipeline has posted ASYNC_DONE; at most one more waits behind it, the latest one asked
    // for. An ASYNC_DONE counts only once the worker has begun the seek (it says nothing of
    // what it completes); the watchdog runs only once the worker has returned, so that a seek
    // held up by a stuck reader stays in flight for as long as the reader is stuck.
    bool seekInFlight_ = false;
    bool seekBegun_ = false;
    bool seekReturned_ = false;
    bool seekSettled_ = false;
    guint seekNumber_ = 0;
    double seekTarget_ = 0;
    Clock::time_point seekReturnedAt_;
    std::optional<double> waitingSeek_;

    double lastPosition_ = 0;         // for when the pipeline cannot answer a position query
    StallWatch stallWatch_;           // readings of the position while running
    bool atEnd_ = false;              // the end of the stream has come: the position stands still there
    std::optional<double> stalledAt_; // where playback last stood still by itself
    std::optional<double> duration_;
    bool durationStale_ = true;
    bool durationEstimated_ = false; // duration_ is the engine's own guess: the pipeline is asked on
    gint64 durationBytes_ = 0;       // the file's size when duration_ was learnt
};

FilterGraph::~FilterGraph()
{
    ReleaseVideoWindow(*this);
    seekWatchdog_.reset();
    restartLimit_.reset();
    DropPipeline();
}

bool FilterGraph::Adopt(ElementPtr& pipeline, BusPtr& bus)
{
    std::shared_ptr<Inbox> inbox = Inbox::Create();
    if (!inbox)
        return false;
    std::unique_ptr<PipelineWorker> worker = PipelineWorker::Start(pipeline.get());
    if (!worker)
        return false;
    Inbox::Attach(bus.get(), inbox);

    DropPipeline();
    pipeline_ = std::move(pipeline);
    bus_ = std::move(bus);
    inbox_ = std::move(inbox);
    worker_ = std::move(worker);
    busNotifier_ = std::make_unique<QSocketNotifier>(inbox_->Fd(), QSocketNotifier::Read);
    QObject::connect(busNotifier_.get(), &QSocketNotifier::activated, busNotifier_.get(), [this] { DrainBus(); });
    return true;
}

void FilterGraph::DropPipeline()
{
    busNotifier_.reset();
    // Messages in the inbox hold their sources, the pipeline among them, and the bus holds the
    // inbox: let go of it here, or the pipeline outlives its teardown.
    if (bus_)
        gst_bus_set_sync_handler(bus_.get(), nullptr, nullptr, nullptr);
    worker_.reset(); // takes the pipeline down on its own thread
    inbox_.reset();
    bus_.reset();
    pipeline_.reset();
    DropVideoSink(videoSink_);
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
    if (!EnoughDescriptors())
        return VFW_E_CANNOT_RENDER;
    WaitForRecentTeardowns();

    ElementPtr videoSink;
    ElementPtr pipeline = MakePlaybin(uri, videoSink);
    if (!pipeline)
        return VFW_E_CANNOT_RENDER;
    BusPtr bus(gst_element_get_bus(pipeline.get()));

    bool partial = false;
    if (const HRESULT hr = Preroll(pipeline.get(), bus.get(), partial); FAILED(hr)) {
        TearDown(std::move(pipeline));
        DropVideoSink(videoSink);
        return hr;
    }
    if (!Adopt(pipeline, bus)) {
        TearDown(std::move(pipeline));
        DropVideoSink(videoSink);
        return VFW_E_CANNOT_RENDER;
    }
    videoSink_ = std::move(videoSink);

    uri_ = std::move(uri);
    title_ = std::filesystem::path(path).filename().string();
    state_ = State::Stopped;
    asked_ = GST_STATE_PAUSED;
    // Known now for most files; kept for after a failure, when nothing is asked.
    if (!Duration()) {
        duration_ = EstimateDuration(pipeline_.get());
        durationEstimated_ = duration_.has_value();
    }

    seekWatchdog_ = std::make_unique<QTimer>();
    seekWatchdog_->setSingleShot(true);
    seekWatchdog_->setInterval(SeekCompletionLimit);
    QObject::connect(seekWatchdog_.get(), &QTimer::timeout, seekWatchdog_.get(), [this] { GiveUpOnSeek(); });

    restartLimit_ = std::make_unique<QTimer>();
    restartLimit_->setSingleShot(true);
    restartLimit_->setInterval(RenderTimeoutMs);
    QObject::connect(restartLimit_.get(), &QTimer::timeout, restartLimit_.get(), [this] { GiveUpOnRestart(); });

    ShowVideo();
    // Whatever the preroll left on the bus comes through the inbox's first wake-up.
    DrainBus();
    return partial ? VFW_S_PARTIAL_RENDER : S_OK;
}

// After a pipeline has prerolled: its picture in the engine's window, or no window for a file
// with no video.
void FilterGraph::ShowVideo()
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    const bool video = SUCCEEDED(GetVideoSize(&width, nullptr)) && SUCCEEDED(GetVideoSize(nullptr, &height));
    ShowVideoWindow(*this, video ? videoSink_.get() : nullptr, title_, width, height);
}

HRESULT FilterGraph::Run()
{
    const HRESULT hr = ChangeState(State::Running);
    if (SUCCEEDED(hr))
        RestoreVideoWindow(*this);
    return hr;
}

// After a fault the old pipeline cannot be trusted to come back (its sink lost the sound
// server, its reader failed): a fresh one for the same file prerolls on its worker while the
// graph answers from what it knew, then seeks to `target` and takes the state asked for.
// If the fault is still there, it fails as quietly as the first time, and a later Run tries
// again.
void FilterGraph::Restart(double target)
{
    seekWatchdog_->stop();
    restartLimit_->stop();
    restarting_ = false;
    seekInFlight_ = false;
    waitingSeek_.reset();
    lastPosition_ = target;
    stallWatch_.Restart();

    ElementPtr videoSink;
    ElementPtr pipeline = EnoughDescriptors() ? MakePlaybin(uri_, videoSink) : nullptr;
    if (!pipeline) {
        DropVideoSink(videoSink);
        return; // still failed; the next Run tries again
    }
    BusPtr bus(gst_element_get_bus(pipeline.get()));
    if (!Adopt(pipeline, bus)) {
        TearDown(std::move(pipeline));
        DropVideoSink(videoSink);
        return;
    }
    videoSink_ = std::move(videoSink);

    failed_ = false;
    restarting_ = true;
    // Until the fresh pipeline is there, the target is the position, as while a seek is made.
    seekInFlight_ = true;
    seekBegun_ = seekReturned_ = seekSettled_ = false;
    seekTarget_ = target;
    waitingSeek_ = target;
    asked_ = GST_STATE_PAUSED;
    worker_->Post([](GstElement* element) {
        WaitForRecentTeardowns(); // the old pipeline's, begun just now
        gst_element_set_state(element, GST_STATE_PAUSED);
    });
    restartLimit_->start();
}

void FilterGraph::GiveUpOnRestart()
{
    if (!restarting_)
        return;
    g_debug("media engine: a fresh pipeline did not preroll in time");
    restarting_ = false;
    seekInFlight_ = false;
    lastPosition_ = waitingSeek_.value_or(seekTarget_);
    waitingSeek_.reset();
    failed_ = true;
}

HRESULT FilterGraph::ChangeState(State state)
{
    if (!pipeline_)
        return VFW_E_WRONG_STATE;
    state_ = state;
    if (failed_) {
        if (state == State::Running)
            Restart(lastPosition_);
        return S_OK;
    }
    if (!restarting_) // else taken once the fresh pipeline has prerolled and seeked
        ApplyState();
    stallWatch_.Restart();
    return S_OK;
}

// Stopped keeps the pipeline prerolled where it is, so that Stop never moves the position and
// a later Run starts at once.
void FilterGraph::ApplyState()
{
    const GstState target = state_ == State::Running ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    if (target == asked_)
        return;
    asked_ = target;
    worker_->Post([target](GstElement* pipeline) {
        if (gst_element_set_state(pipeline, target) == GST_STATE_CHANGE_FAILURE)
            g_debug("media engine: the change of state failed"); // the reason comes as an error
    });
}

HRESULT FilterGraph::StopWhenReady()
{
    if (pipeline_ && failed_)
        return E_FAIL;
    if (const HRESULT hr = ChangeState(State::Stopped); FAILED(hr))
        return hr;
    GiveUpOnStaleSeek();
    if (seekInFlight_ || worker_->Busy())
        return S_FALSE;
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(pipeline_.get(), &current, &pending, 0) == GST_STATE_CHANGE_ASYNC)
        return S_FALSE;
    return S_OK;
}

// Asked while nothing waits on the pipeline: a seek in flight holds the locks that a query of
// the demuxer may need.
std::optional<double> FilterGraph::Duration()
{
    if (failed_ || seekInFlight_)
        return duration_;
    // A file still being written plays past the length it had. Some demuxers say so, others
    // (a transport stream's, which has only ever estimated it from the size) keep the length
    // they found at first: that grows with the file's size.
    const bool passed = duration_ && lastPosition_ >= *duration_;
    if (durationStale_ || !duration_ || durationEstimated_ || passed) {
        gint64 length = 0;
        if (gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &length) && length >= 0 &&
            (!passed || Seconds(length) > *duration_)) {
            duration_ = Seconds(length);
            durationStale_ = false;
            durationEstimated_ = false;
            durationBytes_ = 0;
            gst_element_query_duration(pipeline_.get(), GST_FORMAT_BYTES, &durationBytes_);
        } else if (passed && durationBytes_ > 0) {
            gint64 bytes = 0;
            if (gst_element_query_duration(pipeline_.get(), GST_FORMAT_BYTES, &bytes) && bytes > durationBytes_) {
                duration_ = *duration_ * static_cast<double>(bytes) / static_cast<double>(durationBytes_);
                durationBytes_ = bytes;
            }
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

// Called with each position read from the pipeline; the program's timer reads it ten times a
// second while playing.
//
// What stands still is the clock of the audio sink's stream (seen with PulseAudio after
// flushing seeks in quick succession), which neither a change of state nor a flushing seek
// starts again; only a new stream does. So the graph starts a fresh pipeline from where it
// stood, as after a fault, and reports it as a seek in flight meanwhile. Only a sink's clock
// can stand still: with the system's clock, playback that does not move is a machine too
// busy to keep up, or a reader that waits, and a fresh pipeline would only start that wait
// again. Once for each place: a pipeline that stands still there again waits for the user's
// next Run or seek.
void FilterGraph::RestartIfStalled()
{
    if (state_ != State::Running || atEnd_ || restarting_ || worker_->Busy() ||
        !stallWatch_.Stalled(lastPosition_, Clock::now()))
        return;
    if (stalledAt_ == lastPosition_)
        return;
    GstClock* systemClock = gst_system_clock_obtain();
    GstClock* clock = gst_pipeline_get_clock(GST_PIPELINE(pipeline_.get()));
    const bool sinksClock = clock && clock != systemClock;
    if (clock)
        gst_object_unref(clock);
    gst_object_unref(systemClock);
    if (!sinksClock)
        return;
    stalledAt_ = lastPosition_;
    g_debug("media engine: playback stands still at %.3f s; starting it again", lastPosition_);
    Restart(lastPosition_);
}

HRESULT FilterGraph::put_CurrentPosition(REFTIME llTime)
{
    if (!pipeline_)
        return VFW_E_WRONG_STATE;
    DrainBus(); // an error still queued is taken before the seek is made

    double target = std::isnan(llTime) ? 0.0 : std::max(llTime, 0.0);
    target = std::min(target, Duration().value_or(LongestSeekSeconds));

    if (failed_) {
        Restart(target);
        return S_OK;
    }
    GiveUpOnStaleSeek();
    if (seekInFlight_) {
        waitingSeek_ = target;
        return S_OK;
    }
    IssueSeek(target);
    return S_OK;
}

void FilterGraph::IssueSeek(double target)
{
    atEnd_ = false;
    stallWatch_.Restart();
    seekInFlight_ = true;
    seekBegun_ = seekReturned_ = seekSettled_ = false;
    seekTarget_ = target;
    const guint number = ++seekNumber_;
    worker_->Post([number, target](GstElement* pipeline) {
        PostSeekProgress(pipeline, number, false, false);
        const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        const bool done = gst_element_seek_simple(pipeline, GST_FORMAT_TIME, flags, Nanoseconds(target));
        PostSeekProgress(pipeline, number, true, done);
    });
}

void FilterGraph::IssueWaitingSeek()
{
    if (const std::optional<double> next = std::exchange(waitingSeek_, std::nullopt))
        IssueSeek(*next);
}

void FilterGraph::FinishSeek()
{
    stallWatch_.Restart();
    seekInFlight_ = false;
    seekWatchdog_->stop();
    lastPosition_ = seekTarget_;
    IssueWaitingSeek();
}

// The watchdog's timer may be late while the thread is busy; a caller asking about the
// position is not kept waiting on it.
void FilterGraph::GiveUpOnStaleSeek()
{
    if (seekInFlight_ && seekReturned_ && Clock::now() - seekReturnedAt_ >= SeekCompletionLimit)
        GiveUpOnSeek();
}

void FilterGraph::GiveUpOnSeek()
{
    if (!seekInFlight_ || !seekReturned_)
        return;
    g_debug("media engine: seek to %.3f s never completed", seekTarget_);
    FinishSeek();
}

void FilterGraph::DrainBus()
{
    // Held here: a message may replace the pipeline, and its inbox with it.
    const std::shared_ptr<Inbox> inbox = inbox_;
    if (!inbox)
        return;
    inbox->Acknowledge();
    // What was queued on the bus before the inbox took over, then what the inbox has.
    while (bus_ && inbox == inbox_) {
        const MessagePtr message(gst_bus_pop(bus_.get()));
        if (!message)
            break;
        OnBusMessage(message.get());
    }
    while (inbox == inbox_) {
        const MessagePtr message = inbox->Pop();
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
    case GST_MESSAGE_APPLICATION:
        if (const GstStructure* fields = gst_message_get_structure(message);
            fields && gst_structure_has_name(fields, SeekProgress))
            OnSeekProgress(*fields);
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
    if (!seekInFlight_)
        Duration();
    gint64 position = 0;
    if (seekInFlight_)
        lastPosition_ = waitingSeek_.value_or(seekTarget_);
    else if (gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &position) && position >= 0)
        lastPosition_ = Seconds(position);
    failed_ = true;
    restarting_ = false;
    restartLimit_->stop();
    seekInFlight_ = false;
    waitingSeek_.reset();
    seekWatchdog_->stop();
    // What is still queued (audio, mostly) would otherwise play on after the failure.
    asked_ = GST_STATE_PAUSED;
    worker_->Post([](GstElement* element) { gst_element_set_state(element, GST_STATE_PAUSED); });
}

void FilterGraph::OnAsyncDone()
{
    if (restarting_) {
        // The fresh pipeline has prerolled: to where the graph was, then as it was asked.
        restarting_ = false;
        restartLimit_->stop();
        seekInFlight_ = false;
        ShowVideo();
        IssueWaitingSeek();
        ApplyState();
        return;
    }
    if (!seekInFlight_ || !seekBegun_)
        return;
    seekSettled_ = true;
    if (seekReturned_)
        FinishSeek();
}

void FilterGraph::OnSeekProgress(const GstStructure& progress)
{
    guint number = 0;
    gboolean returned = FALSE;
    gboolean done = FALSE;
    gst_structure_get_uint(&progress, "number", &number);
    gst_structure_get_boolean(&progress, "returned", &returned);
    gst_structure_get_boolean(&progress, "done", &done);
    if (!seekInFlight_ || number != seekNumber_)
        return;
    if (!returned) {
        seekBegun_ = true;
        return;
    }
    seekReturned_ = true;
    if (!done) {
        g_debug("media engine: seek to %.3f s refused", seekTarget_);
        seekInFlight_ = false;
        IssueWaitingSeek();
        return;
    }
    if (seekSettled_) {
        FinishSeek();
        return;
    }
    seekReturnedAt_ = Clock::now();
    seekWatchdog_->start();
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

// The engine loads ahead of the first open what every playbin is built of. GStreamer loads
// each plugin once, under its own lock, so an open that comes before the thread is done loads
// what it still needs itself. The thread stops after the plugin it is loading and is joined
// when the application ends, before the process's exit runs the libraries' destructors: the
// libraries it loads register theirs as they load, after the thread's own, so that exit would
// run them under a loader still at work (libsrt, which FFmpeg's libraries bring, then loses
// what it gave the loader's thread). Without an application, exit joins it.
constexpr auto LoadAheadDelay = std::chrono::milliseconds(250);

void StartLoadingAhead()
{
    static std::jthread loader = [] {
        if (QCoreApplication::instance())
            qAddPostRoutine([] {
                loader.request_stop();
                loader.join();
            });
        return std::jthread([](std::stop_token stop) {
            EnsureGstreamer();
            LoadPlumbing(stop);
        });
    }();
}

} // namespace

void saisei::dshow::WaitForPipelinesTakenDown()
{
    const std::shared_ptr<WorkerCount> count = LiveWorkers();
    std::unique_lock lock(count->mutex);
    count->changed.wait_for(lock, ExitWaitForWorkers, [&] { return count->live == 0; });
}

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
    static ClassFactoryOf<FilterGraph> factory; // lives as long as the process
    return factory.QueryInterface(riid, ppv);
}
