#include "tests/engine/framesink.h"

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <mutex>

namespace frame_sink {
namespace {

// What the streaming threads tell the test's thread.
struct Seen {
    std::mutex lock;
    std::optional<double> prerolled;
    std::optional<double> firstRendered;
};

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
};
struct FrameSinkClass {
    GstBaseSinkClass parent;
};

GType FrameSinkType();

GstFlowReturn OnPreroll(GstBaseSink* sink, GstBuffer* buffer)
{
    const std::optional<double> at = StreamTime(sink, buffer);
    const std::lock_guard hold(Frames().lock);
    Frames().prerolled = at;
    return GST_FLOW_OK;
}

GstFlowReturn OnRender(GstBaseSink* sink, GstBuffer* buffer)
{
    const std::optional<double> at = StreamTime(sink, buffer);
    const std::lock_guard hold(Frames().lock);
    if (!Frames().firstRendered)
        Frames().firstRendered = at;
    return GST_FLOW_OK;
}

void ClassInit(gpointer klass, gpointer)
{
    auto* element = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate sinkTemplate =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    gst_element_class_set_static_metadata(
        element, "Frame recorder", "Sink/Video", "Keeps the stream time of the frames it gets", "saisei tests");
    auto* base = GST_BASE_SINK_CLASS(klass);
    base->preroll = OnPreroll;
    base->render = OnRender;
}

void InstanceInit(GTypeInstance* instance, gpointer)
{
    gst_base_sink_set_sync(GST_BASE_SINK(instance), TRUE);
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

void Reset()
{
    const std::lock_guard hold(Frames().lock);
    Frames().prerolled.reset();
    Frames().firstRendered.reset();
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
