#include "platform/dshow/preload.h"

#include <gst/gst.h>

namespace saisei::dshow {

void LoadPlumbing()
{
    auto load = [](GstPluginFeature* feature) {
        if (GstPluginFeature* loaded = gst_plugin_feature_load(feature))
            gst_object_unref(loaded);
    };
    static const char* const plumbing[] = {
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
    for (const char* name : plumbing) {
        if (GstPluginFeature* feature = gst_registry_find_feature(registry, name, GST_TYPE_ELEMENT_FACTORY)) {
            load(feature);
            gst_object_unref(feature);
        }
    }
    GList* finders = gst_type_find_factory_get_list();
    for (GList* f = finders; f; f = f->next)
        load(GST_PLUGIN_FEATURE(f->data));
    gst_plugin_feature_list_free(finders);
}

} // namespace saisei::dshow
