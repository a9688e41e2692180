/*
 * Drives media through two routes, a graph behind COM interfaces and a playbin used directly, and
 * reads both in seconds so their timings can be compared. The Read helpers turn a failed query
 * into an empty optional, which WaitUntilMovingPast takes as not there yet. A LayerGraph needs
 * Create before its other calls, a BarePlaybin needs Open. StampedEngine's factory wraps graphs in
 * a proxy that writes step times into one shared OpenStamps, reset by the next creation. The sink
 * and loading functions act on the process-wide GStreamer registry, so they belong before the
 * playbins they should influence.
 */
#include "bench/bench.h"
#include "platform/dshow/preload.h"
#include "tests/support/forwarding_graph.h"

#include <QCoreApplication>
#include <QString>
#include <QWindow>

#include <thread>

namespace bench {

using namespace std::chrono_literals;

namespace {

// A reading through the layer's IMediaPosition; nothing without one or when it fails.
std::optional<double> Read(IMediaPosition* position, HRESULT (IMediaPosition::*get)(REFTIME*))
{
    REFTIME t = 0;
    // The getter comes in as a member pointer, so position and duration share this one check for a
    // null interface or a failed call.
    if (!position || FAILED((position->*get)(&t)))
        return std::nullopt;
    return t;
}

// A time query of the pipeline, s; nothing when it has no answer yet.
template <class Query>
std::optional<double> Read(GstElement* pipeline, Query query)
{
    gint64 t = 0;
    // A query can succeed and still carry -1, GStreamer's mark for an unknown time, hence the test
    // for negative values.
    if (!query(pipeline, GST_FORMAT_TIME, &t) || t < 0)
        return std::nullopt;
    // Nanoseconds to seconds: 1,500,000,000 gives 1.5.
    return static_cast<double>(t) / static_cast<double>(GST_SECOND);
}

} // namespace

std::optional<Clock::time_point> WaitUntilMovingPast(
    double after, std::chrono::milliseconds limit, const std::function<std::optional<double>()>& read)
{
    bool past = false; // the last reading was past `after`
    double seen = 0;   // and this is what it read
    Clock::time_point seenAt;
    return Poll(limit, [&]() -> std::optional<Clock::time_point> {
        // Taken before the reading, so the time a slow query needs is not counted into the result.
        const auto at = Clock::now();
        const std::optional<double> position = read();
        // An empty optional compares less than any number, so a missing reading neither confirms
        // movement here nor sets `past` below. With `after` at 5, readings of 5.00, 5.02 and 5.04
        // return the moment of the 5.02 one; a position stuck at 5.02 only moves `seenAt` forward.
        if (past && position > seen)
            return seenAt;
        past = position > after;
        seen = position.value_or(0);
        seenAt = at;
        return std::nullopt;
    });
}

void Pump(std::chrono::milliseconds span)
{
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
}

bool WaitUntilExposed(QWidget& window)
{
    // windowHandle() is null until the widget has a native window, so it is tested anew at each
    // poll.
    return Poll(5s, [&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
}

HRESULT LayerGraph::Create()
{
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder_.PutVoid());
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = builder_->QueryInterface(IID_IMediaControl, control_.PutVoid())))
        return hr;
    return builder_->QueryInterface(IID_IMediaPosition, position_.PutVoid());
}

HRESULT LayerGraph::Render(const std::string& path)
{
    // The temporary UTF-16 string lives until the end of the full expression, which covers the
    // whole RenderFile call.
    return builder_->RenderFile(QString::fromStdString(path).toStdU16String().c_str(), nullptr);
}

std::optional<double> LayerGraph::Position()
{
    return Read(position_.Get(), &IMediaPosition::get_CurrentPosition);
}

BarePlaybin::~BarePlaybin()
{
    // GStreamer requires an element to be in the NULL state before its last reference goes; the
    // members release theirs only after this body.
    if (pipeline_)
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

std::string Uri(const std::string& path)
{
    // Returns a string the caller must free, or null on failure, which becomes an empty string
    // because std::string cannot be built from null.
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    const std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

Element MakePlaybin()
{
    // A new element starts with a floating reference; sinking it gives Element a real one to
    // release.
    return Element(GST_ELEMENT_CAST(gst_object_ref_sink(gst_element_factory_make("playbin", nullptr))));
}

bool BarePlaybin::Open(const std::string& path)
{
    pipeline_ = MakePlaybin();
    g_object_set(pipeline_.get(), "uri", Uri(path).c_str(), nullptr);
    bus_.reset(gst_element_get_bus(pipeline_.get()));
    // Any result but ASYNC is final: there is no preroll to wait for, so the answer comes straight
    // from the return value.
    if (const auto change = gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED); change != GST_STATE_CHANGE_ASYNC)
        return change != GST_STATE_CHANGE_FAILURE;
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        // Worked out again on each pass, so an ASYNC_DONE from another source does not restart the
        // 10 s. The sign is checked before the cast, since a negative count would turn into a huge
        // unsigned timeout.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        GstMessage* message = gst_bus_timed_pop_filtered(bus_.get(), static_cast<GstClockTime>(left),
            static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE));
        if (!message)
            return false;
        const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
        // The source is compared before the unref, as the message holds the reference that keeps
        // it valid.
        const bool done = !error && GST_MESSAGE_SRC(message) == GST_OBJECT_CAST(pipeline_.get());
        gst_message_unref(message);
        if (error)
            return false;
        if (done)
            return true;
    }
}

void BarePlaybin::Seek(double seconds)
{
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    // A refused seek leaves `seeking_` false, so Position goes on answering instead of waiting for
    // an ASYNC_DONE that will not come.
    seeking_ = gst_element_seek_simple(
        pipeline_.get(), GST_FORMAT_TIME, flags, static_cast<gint64>(seconds * static_cast<double>(GST_SECOND)));
}

void BarePlaybin::Drain()
{
    // gst_bus_pop returns null at once on an empty bus, so this never blocks. Messages of other
    // kinds, errors included, are dropped.
    while (GstMessage* message = gst_bus_pop(bus_.get())) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE &&
            GST_MESSAGE_SRC(message) == GST_OBJECT_CAST(pipeline_.get()))
            seeking_ = false;
        gst_message_unref(message);
    }
}

std::optional<double> BarePlaybin::Position()
{
    // Has to come first: after a seek, this is what clears `seeking_`, and without it Position
    // would stay empty.
    Drain();
    return seeking_ ? std::nullopt : Read(pipeline_.get(), gst_element_query_position);
}

std::optional<double> BarePlaybin::Duration()
{
    return Read(pipeline_.get(), gst_element_query_duration);
}

// ---- The recording proxy around the engine's graphs ----

namespace {

// Holds a reference to the factory's stamps, not a copy, so a graph must not make these calls once
// the factory is gone.
class StampedGraph final : public ForwardingGraph<StampedGraph> {
public:
    StampedGraph(ComPtr<IUnknown> inner, OpenStamps& stamps) : ForwardingGraph(std::move(inner)), stamps_(stamps) {}

private:
    void BeforeRenderFile() override { stamps_.renderEntered = Clock::now(); }
    void AfterRenderFile(HRESULT hr) override
    {
        stamps_.renderReturned = Clock::now();
        stamps_.rendered = SUCCEEDED(hr);
    }
    void BeforeRun() override
    {
        // Keeps the first Run after a reset; a later one, such as resuming from a pause, does not
        // overwrite it.
        if (!stamps_.ran) {
            stamps_.runEntered = Clock::now();
            stamps_.ran = true;
        }
    }

    OpenStamps& stamps_;
};

} // namespace

struct StampedEngine::Factory final : ForwardingGraphs<StampedGraph> {
    HRESULT CreateObject(REFIID riid, void** ppv) override
    {
        // Assigned in place, so proxies that refer to `stamps` stay valid, and `ran` is cleared
        // for the next graph's first Run.
        stamps = OpenStamps{};
        stamps.createEntered = Clock::now();
        const HRESULT hr = ForwardingGraphs::CreateObject(riid, ppv);
        stamps.createReturned = Clock::now();
        return hr;
    }
    ComPtr<StampedGraph> Wrap(ComPtr<IUnknown> inner) override
    {
        ComPtr<StampedGraph> graph = StampedGraph::Make(std::move(inner), stamps);
        // Asked of the proxy, not of the inner graph. The reference kept here holds the graph
        // alive until a newer one replaces it or LetGo drops it.
        graph->QueryInterface(IID_IMediaPosition, newest.PutVoid());
        return graph;
    }

    OpenStamps stamps;
    ComPtr<IMediaPosition> newest;
};

StampedEngine::StampedEngine() : factory_(std::make_unique<Factory>())
{
}

// Defined here because unique_ptr needs the complete Factory to delete it. The graph is let go
// first, while the factory and the stamps its proxy refers to are still whole.
StampedEngine::~StampedEngine()
{
    factory_->newest = nullptr;
}

// The next graph created resets this same object, so copy the values out before then.
OpenStamps& StampedEngine::Stamps()
{
    return factory_->stamps;
}

std::optional<double> StampedEngine::Position()
{
    return Read(factory_->newest.Get(), &IMediaPosition::get_CurrentPosition);
}

std::optional<double> StampedEngine::Duration()
{
    return Read(factory_->newest.Get(), &IMediaPosition::get_Duration);
}

void StampedEngine::LetGo()
{
    factory_->newest = nullptr;
}

// ---- Sinks ----

std::string PreferFakeSinks()
{
    gst_init(nullptr, nullptr);
    std::string ranks;
    // GST_RANK_NONE as the minimum takes in sinks of every rank, so none is left with a rank of
    // its own.
    GList* sinks = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_AUDIOVIDEO_SINKS, GST_RANK_NONE);
    for (GList* s = sinks; s; s = s->next) {
        auto* feature = GST_PLUGIN_FEATURE(s->data);
        const std::string name = GST_OBJECT_NAME(feature);
        const bool fake = name == "fakevideosink" || name == "fakeaudiosink";
        gst_plugin_feature_set_rank(feature, fake ? GST_RANK_PRIMARY + 100 : GST_RANK_NONE);
        // Builds a comma-separated list of name:rank, for example
        // "ximagesink:NONE,fakevideosink:MAX".
        ranks += (ranks.empty() ? "" : ",") + name + (fake ? ":MAX" : ":NONE");
    }
    gst_plugin_feature_list_free(sinks);
    return ranks;
}

void WatchNewElements(void (*hook)(GObject*, GstClockTime, GstElement*))
{
    // Static, so the type is registered once however often this is called; GObject refuses a
    // second type of the same name. Each call still adds its own tracer and hook.
    static const GType type = g_type_register_static_simple(
        GST_TYPE_TRACER, "SaiseiBenchWatch", sizeof(GstTracerClass), nullptr, sizeof(GstTracer), nullptr, GTypeFlags{});
    // Kept for the life of the process: the registry of hooks holds it.
    gst_tracing_register_hook(static_cast<GstTracer*>(g_object_new(type, nullptr)), "element-new", G_CALLBACK(hook));
}

// ---- Loading the engine ahead of the first open ----

double LoadAhead(bool decoders)
{
    const auto start = Clock::now();
    gst_init(nullptr, nullptr);
    saisei::dshow::LoadPlumbing();
    if (decoders) {
        GList* factories = gst_element_factory_list_get_elements(
            GST_ELEMENT_FACTORY_TYPE_DECODABLE | GST_ELEMENT_FACTORY_TYPE_AUDIOVIDEO_SINKS, GST_RANK_MARGINAL);
        for (GList* f = factories; f; f = f->next) {
            // Loading returns a new reference, or null when the plugin fails to load, which is
            // skipped. Dropping the reference does not unload the plugin.
            if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(f->data)))
                gst_object_unref(loaded);
        }
        gst_plugin_feature_list_free(factories);
    }
    return Milliseconds(Clock::now() - start);
}

} // namespace bench
