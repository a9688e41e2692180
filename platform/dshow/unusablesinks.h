// The video sinks the engine never picks for its window. Without knowledge of the program, so
// that whatever runs GStreamer beside the engine can rank the same ones out.
#pragma once

#include <array>

namespace saisei::dshow {

// playbin tries video sinks by rank, as autovideosink does; these are ranked out of the
// engine's registry. kmssink takes seconds to fail on the first open in each process when it
// has no DRM device to drive (as under Xvfb); dfbvideosink crashes the whole process when there
// is no display; gtkwaylandsink makes its window through the GLib main context and waits for it
// from the streaming thread, which deadlocks while the program's thread is blocked in
// RenderFile; glimagesink (Debian's GNOME brings it in) leaves threads, an X connection and
// memory behind with every pipeline it ran in (README.md, Desktops), and draws in a window of
// its own on Wayland.
inline constexpr std::array<const char*, 4> UnusableVideoSinks{
    "kmssink", "dfbvideosink", "gtkwaylandsink", "glimagesink"};

} // namespace saisei::dshow
