#include "tests/engine/framesink.h"

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace frame_sink {
namespace {

// What the streaming threads tell the test's thread.
struct Seen {
    std::mutex lock;
    std::optional<double> prerolled;
    std::optional<double> firstRendered;
    bool flushed = true;       // false from Reset to the next flush: frames between are the old stream's
    GstClock* clock = nullptr; // the one the newest sink's stream provides
};

// A system clock that can be made to stand still, as the clock of an audio device's stream
// that has stopped can.
struct StillClock {
    GstSystemClock parent;
    GstClockTime stillAt; // GST_CLOCK_TIME_NONE while it runs; only ever used atomically
};
struct StillClockClass {
    GstSystemClockClass parent;
};

GstClockClass* systemClockClass = nullptr;

static_assert(alignof(GstClockTime) >= std::atomic_ref<GstClockTime>::required_alignment);

std::atomic_ref<GstClockTime> StillAt(GstClock* clock)
{
    return std::atomic_ref(reinterpret_cast<StillClock*>(clock)->stillAt);
}

// Takes no lock: a system clock reads its time while it holds the lock of an entry being waited
// on, and unschedules an entry (a sink's flush does) by taking the clock's object lock and then
// the entry's. Were the object lock taken here, a flush that came while a sink's wait was
// reading the time would hold the seek, and that sink's streaming thread, for good.
GstClockTime StillClockTime(GstClock* clock)
{
    const GstClockTime stillAt = StillAt(clock).load();
    return GST_CLOCK_TIME_IS_VALID(stillAt) ? stillAt : systemClockClass->get_internal_time(clock);
}

GType StillClockType()
{
    static const GType type = [] {
        const GTypeInfo info{sizeof(StillClockClass), nullptr, nullptr,
            [](gpointer klass, gpointer) {
                systemClockClass = GST_CLOCK_CLASS(g_type_class_peek_parent(klass));
                GST_CLOCK_CLASS(klass)->get_internal_time = StillClockTime;
            },
            nullptr, nullptr, sizeof(StillClock), 0,
            [](GTypeInstance* instance, gpointer) {
                reinterpret_cast<StillClock*>(instance)->stillAt = GST_CLOCK_TIME_NONE;
            },
            nullptr};
        return g_type_register_static(GST_TYPE_SYSTEM_CLOCK, "SaiseiStillClock", &info, GTypeFlags{});
    }();
    return type;
}

Seen& Frames()
{
    static Seen seen;
    return seen;
}

std::optional<double> StreamTime(GstBaseSink* sink, GstBuffer* buffer)
{
    if (!GST_BUFFER_PTS_IS_VALID(buffer))
        return std::nullopt;
    GST_OBJECT_LOCK(sink);
    const GstClockTime at = gst_segment_to_stream_time(&sink->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    GST_OBJECT_UNLOCK(sink);
    if (!GST_CLOCK_TIME_IS_VALID(at))
        return std::nullopt;
    return static_cast<double>(at) / static_cast<double>(GST_SECOND);
}

struct FrameSink {
    GstBaseSink parent;
    GstClock* clock; // made anew for each stream (READY to PAUSED), as a device's is
};
struct FrameSinkClass {
    GstBaseSinkClass parent;
};

GType FrameSinkType();

GstFlowReturn OnPreroll(GstBaseSink* sink, GstBuffer* buffer)
{
    const std::optional<double> at = StreamTime(sink, buffer);
    const std::lock_guard hold(Frames().lock);
    if (Frames().flushed)
        Frames().prerolled = at;
    return GST_FLOW_OK;
}

GstFlowReturn OnRender(GstBaseSink* sink, GstBuffer* buffer)
{
    const std::optional<double> at = StreamTime(sink, buffer);
    const std::lock_guard hold(Frames().lock);
    if (Frames().flushed && !Frames().firstRendered)
        Frames().firstRendered = at;
    return GST_FLOW_OK;
}

// A frame of the old stream may still be rendered between Reset and the seek's flush (it was
// waiting on the clock): what counts comes after the flush.
gboolean OnEvent(GstBaseSink* sink, GstEvent* event)
{
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        const std::lock_guard hold(Frames().lock);
        Frames().flushed = true;
    }
    return GST_BASE_SINK_CLASS(g_type_class_peek(GST_TYPE_BASE_SINK))->event(sink, event);
}

gboolean OnStart(GstBaseSink* sink)
{
    auto* self = reinterpret_cast<FrameSink*>(sink);
    GstClock* clock = NewClock();
    GST_OBJECT_LOCK(sink);
    GstClock* old = std::exchange(self->clock, clock);
    GST_OBJECT_UNLOCK(sink);
    if (old)
        gst_object_unref(old);
    {
        const std::lock_guard hold(Frames().lock);
        if (Frames().clock)
            gst_object_unref(Frames().clock);
        Frames().clock = GST_CLOCK(gst_object_ref(clock));
    }
    // As an audio sink does when it opens its device: the pipeline picks its clock again.
    gst_element_post_message(GST_ELEMENT(sink), gst_message_new_clock_provide(GST_OBJECT(sink), clock, TRUE));
    return TRUE;
}

gboolean OnStop(GstBaseSink* sink)
{
    auto* self = reinterpret_cast<FrameSink*>(sink);
    GST_OBJECT_LOCK(sink);
    GstClock* clock = self->clock ? GST_CLOCK(gst_object_ref(self->clock)) : nullptr;
    GST_OBJECT_UNLOCK(sink);
    if (clock) {
        gst_element_post_message(GST_ELEMENT(sink), gst_message_new_clock_lost(GST_OBJECT(sink), clock));
        gst_object_unref(clock);
    }
    return TRUE;
}

GstClock* OnProvideClock(GstElement* element)
{
    auto* self = reinterpret_cast<FrameSink*>(element);
    GST_OBJECT_LOCK(element);
    GstClock* clock = self->clock ? GST_CLOCK(gst_object_ref(self->clock)) : nullptr;
    GST_OBJECT_UNLOCK(element);
    return clock;
}

void OnFinalize(GObject* object)
{
    if (GstClock* clock = reinterpret_cast<FrameSink*>(object)->clock)
        gst_object_unref(clock);
    G_OBJECT_CLASS(g_type_class_peek(GST_TYPE_BASE_SINK))->finalize(object);
}

void ClassInit(gpointer klass, gpointer)
{
    G_OBJECT_CLASS(klass)->finalize = OnFinalize;
    auto* element = GST_ELEMENT_CLASS(klass);
    element->provide_clock = OnProvideClock;
    static GstStaticPadTemplate sinkTemplate =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    gst_element_class_set_static_metadata(
        element, "Frame recorder", "Sink/Video", "Keeps the stream time of the frames it gets", "saisei tests");
    auto* base = GST_BASE_SINK_CLASS(klass);
    base->preroll = OnPreroll;
    base->render = OnRender;
    base->start = OnStart;
    base->stop = OnStop;
    base->event = OnEvent;
}

void InstanceInit(GTypeInstance* instance, gpointer)
{
    gst_base_sink_set_sync(GST_BASE_SINK(instance), TRUE);
    reinterpret_cast<FrameSink*>(instance)->clock = nullptr;
    GST_OBJECT_FLAG_SET(instance, GST_ELEMENT_FLAG_PROVIDE_CLOCK);
}

GType FrameSinkType()
{
    static const GType type = [] {
        const GTypeInfo info{sizeof(FrameSinkClass), nullptr, nullptr, ClassInit, nullptr, nullptr, sizeof(FrameSink),
            0, InstanceInit, nullptr};
        return g_type_register_static(GST_TYPE_BASE_SINK, "SaiseiFrameSink", &info, GTypeFlags{});
    }();
    return type;
}

} // namespace

void Register()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        gst_element_register(nullptr, "saiseiframesink", GST_RANK_PRIMARY + 1000, FrameSinkType());
    });
}

GstClock* NewClock()
{
    return GST_CLOCK(gst_object_ref_sink(g_object_new(StillClockType(), "name", "still-clock", nullptr)));
}

void Reset()
{
    const std::lock_guard hold(Frames().lock);
    Frames().prerolled.reset();
    Frames().firstRendered.reset();
    Frames().flushed = false;
}

void StopTheClock()
{
    const std::lock_guard hold(Frames().lock);
    if (GstClock* clock = Frames().clock) {
        StillAt(clock).store(systemClockClass->get_internal_time(clock));
    }
}

std::optional<double> Prerolled()
{
    const std::lock_guard hold(Frames().lock);
    return Frames().prerolled;
}

std::optional<double> FirstRendered()
{
    const std::lock_guard hold(Frames().lock);
    return Frames().firstRendered;
}

} // namespace frame_sink
