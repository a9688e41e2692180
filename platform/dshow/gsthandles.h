// Owning handles for the GStreamer and GLib objects the media engine holds, so that every
// return path frees what it took.
#pragma once

#include <gst/gst.h>

#include <memory>

namespace saisei::gst {

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { gst_object_unref(object); }
};
struct MessageUnref {
    void operator()(GstMessage* message) const noexcept { gst_message_unref(message); }
};
struct CapsUnref {
    void operator()(GstCaps* caps) const noexcept { gst_caps_unref(caps); }
};
struct TagListUnref {
    void operator()(GstTagList* tags) const noexcept { gst_tag_list_unref(tags); }
};
struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ElementPtr = ObjectPtr<GstElement>;
using BusPtr = ObjectPtr<GstBus>;
using PadPtr = ObjectPtr<GstPad>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using TagListPtr = std::unique_ptr<GstTagList, TagListUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;

} // namespace saisei::gst
