#include "platform/dshow/videowindow.h"
#include "platform/dshow/gsthandles.h"
#include "platform/icon.h"

#include <gst/video/videooverlay.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace saisei::dshow {
namespace {

using namespace saisei::gst;

// Sinks that draw only on an X display, and the one that draws only on Wayland.
constexpr std::array XOnlySinks{"xvimagesink", "ximagesink"};
constexpr const char* WaylandSink = "waylandsink";

enum class Desktop { None, X, Wayland };

bool IsOneOf(const std::string& name, const auto& names)
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

Desktop CurrentDesktop()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return Desktop::None; // no widgets: no window of the engine's
    const QString platform = QGuiApplication::platformName();
    if (platform == u"xcb")
        return Desktop::X;
    if (platform == u"wayland")
        return Desktop::Wayland;
    return Desktop::None;
}

// Which sinks may draw for this desktop. On native Wayland the X sinks would put the picture
// in a window of their own through Xwayland, so only waylandsink is taken there.
bool SuitsDesktop(const std::string& name, Desktop desktop)
{
    switch (desktop) {
    case Desktop::X:
        return name != WaylandSink;
    case Desktop::Wayland:
        return !IsOneOf(name, XOnlySinks);
    case Desktop::None:
        break;
    }
    return true;
}

// Whether a sink can start here: xvimagesink, for one, fails at once on a display whose
// XVideo extension has no adaptors (as Xvfb's).
bool Starts(GstElement* sink)
{
    const bool ready = gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
    gst_element_set_state(sink, GST_STATE_NULL);
    return ready;
}

class VideoWindow final : public QWidget {
public:
    VideoWindow()
    {
        setObjectName(QStringLiteral("VideoWindow"));
        setWindowRole(QStringLiteral("video"));
        setWindowIcon(ProgramIcon());
        // The sink draws straight into the native window; Qt must neither paint nor clear it.
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Closing it is not closing the program.
        setAttribute(Qt::WA_QuitOnClose, false);
        setFocusPolicy(Qt::StrongFocus);
        resize(640, 360);
        // Resizing by hand sends many events; the picture is fitted again once it rests.
        refit_.setSingleShot(true);
        refit_.setInterval(100);
        connect(&refit_, &QTimer::timeout, this, [this] { Refit(); });
        hideSoon_.setSingleShot(true);
        connect(&hideSoon_, &QTimer::timeout, this, [this] {
            if (!client_)
                hide();
        });
    }

    guintptr Handle() { return static_cast<guintptr>(winId()); }

    void Show(VideoWindowClient& client, GstElement* sink, const std::string& title, int width, int height)
    {
        hideSoon_.stop();
        client_ = &client;
        sink_.reset(sink ? GST_ELEMENT_CAST(gst_object_ref(sink)) : nullptr);
        if (!sink_) {
            hide();
            return;
        }
        setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
        if (!sized_ && width > 0 && height > 0) {
            sized_ = true;
            FirstSize(width, height);
        }
        show();
        Refit();
    }

    void Restore(const VideoWindowClient& client)
    {
        if (&client == client_ && sink_ && isHidden())
            show();
    }

    void Release(const VideoWindowClient& client)
    {
        if (&client != client_)
            return;
        client_ = nullptr;
        sink_.reset();
        hideSoon_.start(0);
    }

protected:
    QPaintEngine* paintEngine() const override { return nullptr; }

    void paintEvent(QPaintEvent*) override
    {
        if (sink_)
            gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_.get()));
    }

    void resizeEvent(QResizeEvent*) override { refit_.start(); }

    void closeEvent(QCloseEvent* event) override
    {
        // Accepted, the close would take the native window down with it, under the sink that
        // draws there: the window only hides.
        event->ignore();
        hide();
        if (client_)
            client_->OnVideoWindowClosed();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_F11 && event->modifiers() == Qt::NoModifier)
            ToggleFullScreen();
        else if (event->key() == Qt::Key_Escape && isFullScreen())
            showNormal();
        else
            QWidget::keyPressEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent*) override { ToggleFullScreen(); }

private:
    void ToggleFullScreen()
    {
        if (isFullScreen())
            showNormal();
        else
            showFullScreen();
    }

    // The picture's own size the first time, kept within most of the screen.
    void FirstSize(int width, int height)
    {
        QSize size(width, height);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QSize room = screen->availableSize() * 3 / 4;
            if (size.width() > room.width() || size.height() > room.height())
                size.scale(room, Qt::KeepAspectRatio);
        }
        resize(size.expandedTo(QSize(64, 36)));
    }

    // Sinks that scale (xvimagesink, waylandsink) redraw at the new size when told; ximagesink
    // only draws at the size it was given caps for, which its caps query takes from the window,
    // so the converter in front of it is asked to negotiate again.
    void Refit()
    {
        if (!sink_)
            return;
        if (const PadPtr pad{gst_element_get_static_pad(sink_.get(), "sink")})
            gst_pad_push_event(pad.get(), gst_event_new_reconfigure());
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_.get()));
    }

    VideoWindowClient* client_ = nullptr;
    ElementPtr sink_; // the client's sink, while it draws here
    bool sized_ = false;
    QTimer refit_;
    QTimer hideSoon_;
};

// The one window, from the first file with video until the application goes. Qt calls its
// post routines at the start of the application's destructor, while windows can still be
// taken down properly.
QPointer<VideoWindow> theWindow;

VideoWindow* Window(bool make)
{
    if (!theWindow && make) {
        theWindow = new VideoWindow; // a top-level widget: the post routine below deletes it
        qAddPostRoutine([] {
            WaitForPipelinesTakenDown();
            delete theWindow.data();
        });
    }
    return theWindow.data();
}

// The factory that started last time, tried first.
std::string lastWorkingSink;

} // namespace

GstElement* MakeVideoSink()
{
    const Desktop desktop = CurrentDesktop();
    GList* factories = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, GST_RANK_MARGINAL);
    factories = g_list_sort(factories, gst_plugin_feature_rank_compare_func);
    std::vector<std::string> names;
    for (GList* f = factories; f; f = f->next) {
        const std::string name = GST_OBJECT_NAME(f->data);
        if (SuitsDesktop(name, desktop))
            names.push_back(name);
    }
    gst_plugin_feature_list_free(factories);
    if (const auto known = std::find(names.begin(), names.end(), lastWorkingSink); known != names.end())
        std::rotate(names.begin(), known, known + 1);

    for (const std::string& name : names) {
        GstElement* made = gst_element_factory_make(name.c_str(), nullptr);
        if (!made)
            continue;
        ElementPtr sink(GST_ELEMENT_CAST(gst_object_ref_sink(made)));
        if (name != lastWorkingSink && !Starts(sink.get()))
            continue;
        lastWorkingSink = name;
        // Embedding on Wayland needs the toolkit's wl_surface, which Qt 6.4 gives only through
        // its private headers: there waylandsink keeps a window of its own.
        if (desktop == Desktop::X && GST_IS_VIDEO_OVERLAY(sink.get())) {
            GstVideoOverlay* overlay = GST_VIDEO_OVERLAY(sink.get());
            // The window takes the user's input and reports exposures itself. Said first: with
            // events on, the X sinks select the pointer's buttons on the window they are given,
            // which only one client may do, and the toolkit already has.
            gst_video_overlay_handle_events(overlay, FALSE);
            gst_video_overlay_set_window_handle(overlay, Window(true)->Handle());
        }
        return sink.release();
    }
    return nullptr;
}

void ShowVideoWindow(VideoWindowClient& client, GstElement* sink, const std::string& title, int width, int height)
{
    const bool drawsHere = sink && CurrentDesktop() == Desktop::X && GST_IS_VIDEO_OVERLAY(sink);
    if (VideoWindow* window = Window(drawsHere))
        window->Show(client, drawsHere ? sink : nullptr, title, width, height);
}

void RestoreVideoWindow(const VideoWindowClient& client)
{
    if (VideoWindow* window = Window(false))
        window->Restore(client);
}

void ReleaseVideoWindow(const VideoWindowClient& client)
{
    if (VideoWindow* window = Window(false))
        window->Release(client);
}

} // namespace saisei::dshow
