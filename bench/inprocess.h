// Measures taken inside one process with Qt and GStreamer: opens, seeks and ticks for the
// pairs the main run alternates, and the work of the child processes it starts (the first open
// in a fresh process, memory over many opens, which sinks were chosen).
#pragma once

#include "bench/harness.h"

#include <optional>
#include <string>
#include <vector>

class TForm1;

namespace bench {

class StampedEngine;

// An open through the real window: "開く" is clicked, the file dialog is answered, and the
// clock runs from CoCreateInstance (the dialog has returned) to the position moving.
// Keys: total, create, render, handler, advance (ms). The graph stays with the form.
std::optional<Fields> OpenWithForm(TForm1& form, StampedEngine& engine, const std::string& path);
// Lets the form's graph go (untimed).
void CloseForm(TForm1& form, StampedEngine& engine);

// The same on a bare playbin, from making it to the position moving; with `initialise`,
// gst_init is on the clock too, as in a fresh process. Keys: total, init, preroll, advance.
std::optional<Fields> OpenBare(const std::string& path, bool initialise);

// Seeks from `start` to `target` while playing, and while paused with Run at once; from the
// seek call to playing past the target. Keys: playing, paused (ms).
std::optional<Fields> SeekWithLayer(const std::string& path, double start, double target);
std::optional<Fields> SeekBare(const std::string& path, double start, double target);

// CPU of Timer1Timer, µs, with the form's graph playing, and of its parts one at a time: the
// position and length through the layer, the time text (and the label's own setText within
// it), the seek bar. The bare side does the same work on a bare playbin and plain Qt widgets.
struct TickSamples {
    std::vector<double> tick, tickWall, position, duration, text, labelText, seekBar;
};
std::optional<TickSamples> TicksWithForm(TForm1& form, StampedEngine& engine, const std::string& path, int count);
std::optional<TickSamples> TicksBare(const std::string& path, int count);

// Children (run as `saisei_bench --child <what> ...`); each prints "key value" lines.
int FirstOpenChild(const std::string& side, const std::string& path);
int MemoryChild(const std::string& side, const std::string& path, const std::vector<int>& counts);
int SinksChild(const std::string& path);

} // namespace bench
