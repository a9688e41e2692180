// Measures taken inside one process with Qt and GStreamer: opens, seeks and ticks for the
// pairs the main run alternates, and the work of the child processes it starts (the first open
// in a fresh process, memory over many opens, which sinks were chosen).
#pragma once

#include "bench/harness.h"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

class TForm1;

namespace bench {

class StampedEngine;

// An open through the real window, ms: "開く" is clicked, the file dialog is answered, and the
// clock runs from CoCreateInstance (the dialog has returned) to the position moving: its parts
// CoCreateInstance, RenderFile, the handler up to Run and Run to moving. With every decoder loaded
// ahead (a first-open child), also that work, ms, and its resident memory, MiB. The graph stays
// with the form.
struct PlayerOpen {
    double total = 0, create = 0, render = 0, handler = 0, advance = 0, warmup = 0, warmupRss = 0;
    auto Tie() { return std::tie(total, create, render, handler, advance, warmup, warmupRss); }
};
std::optional<PlayerOpen> OpenWithForm(TForm1& form, StampedEngine& engine, const std::string& path);
// Lets the form's graph go (untimed).
void CloseForm(TForm1& form, StampedEngine& engine);

// The same on a bare playbin, from making it to the position moving, ms: gst_init (with
// `initialise`, as in a fresh process), the playbin made and PAUSED, PLAYING to moving.
struct BareOpen {
    double total = 0, init = 0, preroll = 0, advance = 0;
    auto Tie() { return std::tie(total, init, preroll, advance); }
};
std::optional<BareOpen> OpenBare(const std::string& path, bool initialise);

// Seeks from `start` to `target` while playing, and while paused with Run at once; from the
// seek call to playing past the target, ms.
struct SeekFigures {
    double playing = 0, paused = 0;
};
std::optional<SeekFigures> SeekWithLayer(const std::string& path, double start, double target);
std::optional<SeekFigures> SeekBare(const std::string& path, double start, double target);

// CPU of Timer1Timer, µs, with the form's graph playing, and of its parts one at a time: the
// position and length through the layer, the time text (and the label's own setText within
// it), the seek bar. The bare side does the same work on a bare playbin and plain Qt widgets.
struct TickSamples {
    std::vector<double> tick, tickWall, position, duration, text, labelText, seekBar;
    auto Tie() { return std::tie(tick, tickWall, position, duration, text, labelText, seekBar); }
};
std::optional<TickSamples> TicksWithForm(TForm1& form, StampedEngine& engine, const std::string& path, int count);
std::optional<TickSamples> TicksBare(const std::string& path, int count);

// What a process holds after a number of opens and closes of the engine, KiB.
struct MemoryReading {
    double opens = 0;
    double rss = 0;      // VmRSS
    double trimmed = 0;  // VmRSS after malloc_trim(0)
    double heap = 0;     // malloc's bytes in use
    double failures = 0; // opens that failed so far
    auto Tie() { return std::tie(opens, rss, trimmed, heap, failures); }
};

// Children (run as `saisei_bench --child <what> ...`); each reports its figures with Report: the
// first open, a PlayerOpen ("player", "player-decoders") or BareOpen ("bare", "bare-ahead");
// memory, a MemoryReading after each count of opens. The sinks child prints a line a side.
int FirstOpenChild(const std::string& side, const std::string& path);
int MemoryChild(const std::string& side, const std::string& path, const std::vector<int>& counts);
int SinksChild(const std::string& path);

} // namespace bench
