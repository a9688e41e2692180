/*
 * Places anchored and top-aligned widgets as their form resizes, and turns Qt clicks, timeouts and
 * closes into the class library's events. The placement settings are stored as dynamic properties
 * on each widget, so one routine can place a child without knowing its class. A form's resize runs
 * that routine over its direct children with the new size. Event handlers run through
 * Application's dispatcher, so Application must be set before an event fires.
 */
#include "vcl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QResizeEvent>

namespace {

// Where a control stood relative to its form's right and bottom edges when it was anchored.
constexpr char kAnchors[] = "saisei.anchors";
constexpr char kAlign[] = "saisei.align";
constexpr char kRightGap[] = "saisei.rightGap";
constexpr char kBottomGap[] = "saisei.bottomGap";

} // namespace

void TControlPlacement::SetAnchors(QWidget* control, int anchors)
{
    control->setProperty(kAnchors, anchors);
    if (const QWidget* parent = control->parentWidget()) {
        // The gaps are measured against the parent's present size, so the control needs its
        // geometry first. At x 10 and 80 wide in a parent of 200, the right gap is 110.
        control->setProperty(kRightGap, parent->width() - (control->x() + control->width()));
        control->setProperty(kBottomGap, parent->height() - (control->y() + control->height()));
    }
}

void TControlPlacement::SetAlign(QWidget* control, int align)
{
    control->setProperty(kAlign, align);
    if (const QWidget* parent = control->parentWidget())
        Place(control, parent->size());
}

void TControlPlacement::Place(QWidget* control, QSize parentSize)
{
    // A property never set reads as 0, which is alNone. Top alignment wins over any anchors.
    if (control->property(kAlign).toInt() == alTop) {
        control->setGeometry(0, 0, parentSize.width(), control->height());
        return;
    }
    const QVariant anchorsValue = control->property(kAnchors);
    if (!anchorsValue.isValid())
        return;
    const int anchors = anchorsValue.toInt();
    QRect r = control->geometry();
    const int rightGap = control->property(kRightGap).toInt();
    const int bottomGap = control->property(kBottomGap).toInt();
    // The gaps are only read here, so repeated resizes add up no drift. QRect's right edge is left
    // + width - 1, hence the - 1. With a gap of 110 and a parent now 300 wide, right is 190: a
    // control at x 10, 80 wide, grows to 180 if akLeft is set too, and otherwise moves to x 110.
    if (anchors & akRight) {
        const int right = parentSize.width() - rightGap;
        if (anchors & akLeft)
            r.setRight(right - 1);
        else
            r.moveRight(right - 1);
    }
    if (anchors & akBottom) {
        const int bottom = parentSize.height() - bottomGap;
        if (anchors & akTop)
            r.setBottom(bottom - 1);
        else
            r.moveBottom(bottom - 1);
    }
    control->setGeometry(r);
}

TForm::TForm(QWidget* parent) : QWidget(parent)
{
}

TForm::~TForm() = default;

void TForm::DoDestroy()
{
    if (destroyed_)
        return;
    // Set before the handler runs, so a nested call cannot fire OnDestroy twice.
    destroyed_ = true;
    Application->Dispatch([this] { emit OnDestroy(this); });
}

void TForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Direct children only, since gaps are relative to a control's own parent.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        TControlPlacement::Place(child, event->size());
}

void TForm::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Quitting on the last closed window is turned off in the application, so this call ends the
    // loop.
    if (Application && Application->MainForm() == this)
        QCoreApplication::quit();
}

TButton::TButton(QWidget* parent) : QPushButton(parent)
{
    // Mouse clicks and the click() made in keyPressEvent both arrive here.
    connect(this, &QPushButton::clicked, this, [this] { Application->Dispatch([this] { emit OnClick(this); }); });
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    // Qt clicks on Enter only the buttons of a dialog; the platform's buttons, and the
    // desktop's other toolkits, click on it wherever they are. A held key clicks once.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which must not count as a modifier.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && plain) {
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TButton::setAnchors(int anchors)
{
    anchors_ = anchors;
    TControlPlacement::SetAnchors(this, anchors);
}

TLabel::TLabel(QWidget* parent) : QLabel(parent)
{
}

void TLabel::setCaption(const String& caption)
{
    // The time label is set ten times a second and changes once: the same text costs nothing.
    if (caption == text())
        return;
    setText(caption);
    FitToText();
}

void TLabel::setAnchors(int anchors)
{
    anchors_ = anchors;
    TControlPlacement::SetAnchors(this, anchors);
}

void TLabel::setAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    FitToText();
}

void TLabel::FitToText()
{
    if (!autoSize_)
        return;
    // The label takes the text's width and the font's line height; its top stays.
    const QSize fit(fontMetrics().horizontalAdvance(text()), fontMetrics().height());
    QRect r = geometry();
    r.setHeight(fit.height());
    // The right edge stays: at x 100 and 50 wide, right() is 149, so a text 30 wide puts the left
    // at 120.
    if (alignment() & Qt::AlignRight)
        r.setLeft(r.right() + 1 - fit.width());
    else
        r.setWidth(fit.width());
    setGeometry(r);
    // Anchored edges are measured again from the new size.
    if (parentWidget())
        TControlPlacement::SetAnchors(this, anchors_);
}

TComponent::TComponent(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_DontShowOnScreen);
    // An explicit hide keeps the component hidden when its parent is shown.
    hide();
}

TTimer::TTimer(QWidget* parent) : TComponent(parent)
{
    timer_.setInterval(1000);
    QObject::connect(
        &timer_, &QTimer::timeout, this, [this] { Application->Dispatch([this] { emit OnTimer(this); }); });
    // enabled_ starts true, so a new timer is already running.
    Update();
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    Update();
}

void TTimer::setInterval(int milliseconds)
{
    if (timer_.interval() == milliseconds)
        return;
    timer_.setInterval(milliseconds);
    // A stopped timer only keeps the new interval for its next start.
    if (timer_.isActive())
        timer_.start();
}

void TTimer::Update()
{
    if (enabled_ && timer_.interval() > 0)
        timer_.start();
    else
        timer_.stop();
}
