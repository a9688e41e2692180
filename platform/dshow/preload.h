// Loading ahead of the first open. In a fresh process the first playbin pays for loading the
// plugins every playbin is built of, more than a later open takes in all (the benchmark's
// first-open rows show how much); the engine loads them on a thread of its own once the window
// is up, while the user picks a file. Internal to the engine.
#pragma once

#include <stop_token>

namespace saisei::dshow {

// Loads the plugins of what every playbin is built of, whatever the file: the playbin
// itself, the source, the typefinders, decodebin's queues, the automatic sinks and the
// converters in front of them; and FFmpeg's decoders, which most files need. GStreamer must
// be initialized. Safe alongside pipelines being built: GStreamer loads each plugin once,
// under its own lock. Stops between two plugins once `stop` is requested.
void LoadPlumbing(std::stop_token stop = {});

} // namespace saisei::dshow
