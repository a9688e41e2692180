#include "platform/dshow/preload.h"

#include <gst/gst.h>

#include <initializer_list>

namespace saisei::dshow {

void LoadPlumbing(std::stop_token stop)
{
    auto load = [](GstPluginFeature* feature) {
        if (GstPluginFeature* loaded = gst_plugin_feature_load(feature))
            gst_object_unref(loaded);
    };
    static const char* const Plumbing[] = {
        "playbin",
        "uridecodebin",
        "decodebin",
        "typefind",
        "filesrc",
        "queue",
        "multiqueue",
        "autovideosink",
        "autoaudiosink",
        "videoconvert",
        "videoscale",
        "audioconvert",
        "audioresample",
        "volume",
    };
    GstRegistry* registry = gst_registry_get();
    for (const char* name : Plumbing) {
        if (stop.stop_requested())
            return;
        if (GstPluginFeature* feature = gst_registry_find_feature(registry, name, GST_TYPE_ELEMENT_FACTORY)) {
            load(feature);
            gst_object_unref(feature);
        }
    }
    // The typefinders for the common formats, all in one plugin; and FFmpeg's decoders, which
    // most films and much music go through (H.264, AAC, MPEG-2, MP3). Loading FFmpeg's
    // libraries is most of a first open, and tens of MiB resident, which a file that needs none
    // of it (VP9 with Opus, say) then pays too.
    for (const char* name : {"typefindfunctions", "libav"}) {
        if (stop.stop_requested())
            return;
        if (GstPlugin* plugin = gst_registry_find_plugin(registry, name)) {
            if (GstPlugin* loaded = gst_plugin_load(plugin))
                gst_object_unref(loaded);
            gst_object_unref(plugin);
        }
    }
}

} // namespace saisei::dshow
