// The engine's video window: one top-level window for the whole run, made when the first file
// with video is rendered and kept until the application goes, at the size and place the user
// gave it. The video sink draws into it through GstVideoOverlay; the window never starts,
// stops or seeks anything itself. Internal to the engine; GUI thread only.
//
// - Closing it (its close box, WM_DELETE_WINDOW) only hides it, and tells the graph that
//   showed it, which pauses.
// - A double-click or F11 toggles full screen; Escape leaves it.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <string>

namespace saisei::dshow {

// The video sink for a new graph. On a desktop the Qt application draws on, the best-ranked
// sink that works there, with the engine's window already given to it when it draws through
// GstVideoOverlay (so it never makes a window of its own); elsewhere, or when a fake sink
// outranks the real ones, the best-ranked sink that starts. Null: let playbin choose.
// Returns a new reference.
GstElement* MakeVideoSink();

// The graph that shows video in the engine's window, and what it is told there.
class VideoWindowClient {
public:
    VideoWindowClient() = default;
    VideoWindowClient(const VideoWindowClient&) = delete;
    VideoWindowClient& operator=(const VideoWindowClient&) = delete;
    virtual void OnVideoWindowClosed() = 0;

protected:
    ~VideoWindowClient() = default;
};

// After a graph has prerolled: when its video sink draws in the engine's window, the window
// shows, titled `title` and sized to the picture the first time; otherwise (no video, a sink
// of its own) the window hides. The previous client, if any, is forgotten.
void ShowVideoWindow(VideoWindowClient& client, GstElement* sink, const std::string& title, int width, int height);

// Shows the window again after the user closed it, if `client` is the one it shows.
void RestoreVideoWindow(const VideoWindowClient& client);

// The graph is going: the window keeps its place, but hides unless another graph claims it
// before the event loop turns again (as when the next file is opened at once).
void ReleaseVideoWindow(const VideoWindowClient& client);

// Waits a moment (at most half a second) for the pipelines let go of to be taken down, so that
// no sink still draws in the window when it goes; one held by a stuck reader is not waited for.
void WaitForPipelinesTakenDown();

} // namespace saisei::dshow
