// A video sink for tests that must know which frame the engine shows: it outranks every other
// video sink in this process's registry, so that the engine's playbin picks it, and it keeps
// the stream time of each frame it is given, prerolled or rendered. It renders at the clock's
// pace, as a real sink does, and provides that clock, as an audio sink provides its device's:
// a clock of its own for each stream (from READY to PAUSED), which can be stopped.
#pragma once

#include <gst/gst.h>

#include <optional>

namespace frame_sink {

// Registers the sink (once per process; GStreamer is started if it is not yet).
void Register();

// Forgets the frames seen so far, before a flushing seek: frames count again once the sink's
// stream has been flushed.
void Reset();

// Makes the clock of the newest sink's stream stand still from now on, as the clock of an audio
// stream that has stopped does; the sink's next stream has a clock that runs.
void StopTheClock();

// A clock of the kind the sink provides, running, for a test of the clock itself; the caller
// owns the reference.
GstClock* NewClock();

// The stream time (s) of the last frame prerolled since the flush after Reset, and of the
// first frame rendered (shown while playing) since then.
std::optional<double> Prerolled();
std::optional<double> FirstRendered();

} // namespace frame_sink
