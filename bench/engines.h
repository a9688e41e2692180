// The two sides of every pair: the player's layer (the engine behind CoCreateInstance, as the
// program drives it) and a bare playbin driven the plain GStreamer way. Both are read the same
// way, by polling the position, so that neither side gets a quicker observer.
#pragma once

#include "bench/harness.h"
#include "platform/dshow/dshow.h"

#include <gst/gst.h>

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace bench {

struct GstUnref {
    void operator()(gpointer object) const noexcept { gst_object_unref(object); }
};
using Element = std::unique_ptr<GstElement, GstUnref>;
using Bus = std::unique_ptr<GstBus, GstUnref>;

// Polls every millisecond: Qt's events first (the layer takes its bus messages there), then
// one reading. The result is the moment of the last reading past `after` before one that
// shows the position moving on: playing there, confirmed. Nothing when the limit passes.
std::optional<Clock::time_point> WaitUntilMovingPast(
    double after, const std::function<std::optional<double>()>& read, std::chrono::milliseconds limit);

// Runs Qt's events for a while (the bare side's bus is drained by its own readings).
void Pump(std::chrono::milliseconds span);

// Runs Qt's events until the window is on the screen; false after 5 s.
bool WaitUntilExposed(QWidget& window);

// A graph of the layer, created and driven through its COM interfaces.
class LayerGraph {
public:
    HRESULT Create();
    HRESULT Render(const std::string& path);
    HRESULT Run() { return control_->Run(); }
    HRESULT Pause() { return control_->Pause(); }
    HRESULT StopWhenReady() { return control_->StopWhenReady(); }
    HRESULT Seek(double seconds) { return position_->put_CurrentPosition(seconds); }
    std::optional<double> Position();

private:
    ComPtr<IGraphBuilder> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaPosition> position_;
};

// A bare playbin with the automatic sinks, as an application that uses GStreamer directly
// would drive it: uri, PAUSED, wait for ASYNC_DONE, PLAYING; flushing accurate seeks whose
// end is the pipeline's ASYNC_DONE.
class BarePlaybin {
public:
    BarePlaybin() = default;
    ~BarePlaybin();
    BarePlaybin(const BarePlaybin&) = delete;
    BarePlaybin& operator=(const BarePlaybin&) = delete;

    // Makes the playbin and waits until it has prerolled; false on an error or after 10 s.
    bool Open(const std::string& path);
    void Play();
    void Pause();
    bool Seek(double seconds);
    // Takes what the bus holds, then the position; nothing while a seek is being carried out.
    std::optional<double> Position();
    std::optional<double> Duration();
    GstElement* Pipeline() const { return pipeline_.get(); }

private:
    void Drain();

    Element pipeline_;
    Bus bus_;
    bool seeking_ = false;
};

// When each step of an open happened, as the recording class factory saw them.
struct OpenStamps {
    Clock::time_point createEntered, createReturned, renderEntered, renderReturned, runEntered;
    bool rendered = false;
    bool ran = false;
};

// The engine's class factory with a recording proxy around each graph: it stamps the steps of
// an open and keeps the newest graph's position interface for the benchmark to read.
class StampedEngine {
public:
    StampedEngine();
    ~StampedEngine();
    StampedEngine(const StampedEngine&) = delete;
    StampedEngine& operator=(const StampedEngine&) = delete;

    OpenStamps& Stamps();
    // The newest graph's position and length, read through the layer; nothing once it is let go.
    std::optional<double> Position();
    std::optional<double> Duration();
    void LetGo();

private:
    struct Factory;
    std::unique_ptr<Factory> factory_; // registered for CLSID_FilterGraph while it lives
};

// Makes GStreamer's fake sinks the only audio and video sinks with a rank, so that whatever
// picks a sink (playbin plugging one straight after a decoder, autovideosink, autoaudiosink)
// takes them: in this process's registry (gst_init is called), and as the returned
// GST_PLUGIN_FEATURE_RANK value for the processes it starts, which apply it at their own
// gst_init. Raising the fake ones alone is not enough: playbin tries sinks on the decoder's
// caps first, and fakevideosink's template (video/x-raw(ANY)) never matches fixed caps, so
// ximagesink would win on an X display.
std::string PreferFakeSinks();

// What the engine loads ahead of the first open (gst_init and the plugins every playbin is
// built of), for the bare side to start from the same place; with decoders, also every
// demuxer, parser, decoder and sink of rank ≥ marginal, as a figure for going further.
// Returns how long it took.
double LoadAhead(bool decoders);

} // namespace bench
