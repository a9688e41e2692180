#include "vcl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>

namespace {

// The track bar's thumb and channel over whatever style the desktop gives: the thumb is 20
// pixels long across the channel (its length, as the platform's track bar counts it) and 10
// wide along it, and the whole control outside the thumb is channel, so that a press anywhere
// on it, the tick band included, pages toward the press.
class TrackBarStyle final : public QProxyStyle {
public:
    static constexpr int ThumbLength = 20;
    static constexpr int ThumbWidth = 10;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (metric) {
        case PM_SliderThickness:
        case PM_SliderControlThickness:
            return ThumbLength;
        case PM_SliderLength:
            return ThumbWidth;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    // The style centres the thumb a little above the middle to leave room for the ticks, which
    // for a thumb this long puts its top row outside the control: it is kept inside.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
        const QWidget* widget) const override
    {
        QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
        if (control == CC_Slider && subControl == SC_SliderHandle) {
            const QRect& bounds = option->rect;
            if (rect.height() <= bounds.height())
                rect.moveTop(std::clamp(rect.top(), bounds.top(), bounds.bottom() + 1 - rect.height()));
            if (rect.width() <= bounds.width())
                rect.moveLeft(std::clamp(rect.left(), bounds.left(), bounds.right() + 1 - rect.width()));
        }
        return rect;
    }

    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& point,
        const QWidget* widget) const override
    {
        const SubControl hit = QProxyStyle::hitTestComplexControl(control, option, point, widget);
        if (control == CC_Slider && hit != SC_SliderHandle && option->rect.contains(point))
            return SC_SliderGroove;
        return hit;
    }
};

} // namespace

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    auto* style = new TrackBarStyle;
    style->setParent(this);
    setStyle(style);
    setRange(0, 10);
    setTickPosition(QSlider::TicksBelow);
    setTracking(true);
    // Every move of the user's (drag, channel press, keys, wheel) is a scroll notification.
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        if (programmatic_ == 0)
            ScrollNotification();
    });
}

void TTrackBar::setMin(int value)
{
    if (value > maximum())
        return;
    ++programmatic_;
    setMinimum(value);
    --programmatic_;
    if (position_ < value) {
        position_ = value;
        emit OnChange(this);
    }
}

void TTrackBar::setMax(int value)
{
    if (value < minimum())
        return;
    ++programmatic_;
    setMaximum(value);
    --programmatic_;
    if (position_ > value) {
        position_ = value;
        emit OnChange(this);
    }
}

void TTrackBar::setPosition(int value)
{
    value = std::clamp(value, minimum(), maximum());
    if (value == position_)
        return;
    position_ = value;
    ++programmatic_;
    setValue(value);
    --programmatic_;
    emit OnChange(this);
}

void TTrackBar::setAlign(int align)
{
    align_ = align;
    TControlPlacement::SetAlign(this, align);
}

void TTrackBar::setAnchors(int anchors)
{
    anchors_ = anchors;
    TControlPlacement::SetAnchors(this, anchors);
}

void TTrackBar::keyPressEvent(QKeyEvent* event)
{
    // The keys of a horizontal track bar: left/up and Page Up go towards Min, right/down and
    // Page Down towards Max, Home and End to the ends.
    SliderAction action = SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        action = SliderSingleStepSub;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        action = SliderSingleStepAdd;
        break;
    case Qt::Key_PageUp:
        action = SliderPageStepSub;
        break;
    case Qt::Key_PageDown:
        action = SliderPageStepAdd;
        break;
    case Qt::Key_Home:
        action = SliderToMinimum;
        break;
    case Qt::Key_End:
        action = SliderToMaximum;
        break;
    default:
        QSlider::keyPressEvent(event);
        return;
    }
    triggerAction(action);
    event->accept();
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    // The notification that ends a drag or a press in the channel, sent with the button up.
    if (event->button() == Qt::LeftButton)
        ScrollNotification();
}

void TTrackBar::ScrollNotification()
{
    position_ = value();
    Application->Dispatch([this] { emit OnChange(this); });
}

void TTrackBar::wheelEvent(QWheelEvent* event)
{
    // One line per notch, turning the wheel away from the user going towards Min, as the
    // up arrow does.
    constexpr int Notch = QWheelEvent::DefaultDeltasPerStep;
    wheel_ += event->angleDelta().y();
    while (wheel_ >= Notch) {
        wheel_ -= Notch;
        triggerAction(SliderSingleStepSub);
    }
    while (wheel_ <= -Notch) {
        wheel_ += Notch;
        triggerAction(SliderSingleStepAdd);
    }
    event->accept();
}

void TTrackBar::paintEvent(QPaintEvent* event)
{
    QSlider::paintEvent(event);
    // The platform's track bar always draws a tick at its maximum; Qt's slider only where a
    // step of the tick interval lands. The style draws it, with ticks only at the two ends.
    const int span = maximum() - minimum();
    if (tickPosition() == NoTicks || tickInterval() <= 0 || span <= 0 || span % tickInterval() == 0)
        return;
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderTickmarks;
    option.activeSubControls = QStyle::SC_None;
    option.tickInterval = span;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}
