/*
 * Answers mouse-state queries from Qt's own view of the input. An application-wide event filter,
 * installed at application start-up, records the widget under a left press, and GetCapture turns
 * that record into a handle. GetAsyncKeyState bypasses the filter and asks Qt directly.
 */
#include "winuser.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace {

// Follows Qt's implicit grab: the widget that takes a left press gets the moves and the
// release that follow, as a captured window does.
class CaptureTracker : public QObject {
public:
    using QObject::QObject;

    QWidget* Holder() const { return holder_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // An ignored press passes here again for the parent widget; !holder_ keeps the first
            // receiver. The widget check makes the cast below valid.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && watched->isWidgetType() && !holder_)
                holder_ = static_cast<QWidget*>(watched);
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                holder_ = nullptr;
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Becomes null if the widget is destroyed mid-press, so no dangling handle is returned.
    QPointer<QWidget> holder_;
};

// The application owns the tracker; once both are gone this reads null and so does GetCapture.
QPointer<CaptureTracker> tracker;

void StartTracking()
{
    tracker = new CaptureTracker(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(tracker);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartTracking)

std::int16_t GetAsyncKeyState(int vKey)
{
    if (vKey != VK_LBUTTON)
        return 0;
    const bool down = QGuiApplication::mouseButtons() & Qt::LeftButton;
    return down ? static_cast<std::int16_t>(0x8000) : std::int16_t{0};
}

HWND GetCapture()
{
    return tracker ? WindowHandle(tracker->Holder()) : nullptr;
}
