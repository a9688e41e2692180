// A video sink for tests that must know which frame the engine shows: it outranks every other
// video sink in this process's registry, so that the engine's playbin picks it, and it keeps
// the stream time of each frame it is given, prerolled or rendered. It renders at the clock's
// pace, as a real sink does.
#pragma once

#include <optional>

namespace frame_sink {

// Registers the sink (once per process; GStreamer is started if it is not yet).
void Register();

// Forgets the frames seen so far.
void Reset();

// The stream time (s) of the last frame prerolled since Reset, and of the first frame
// rendered (shown while playing) since Reset.
std::optional<double> Prerolled();
std::optional<double> FirstRendered();

} // namespace frame_sink
