// The class library of saisei's window: application, form and controls, over Qt Widgets.
//
// Rules:
// - Everything here lives on the main thread.
// - Events (OnClick, OnChange, OnTimer, OnDestroy) are signals carrying the sender. Those that
//   come from the event loop are fired through the application's dispatcher: an exception that
//   escapes a handler ends that one event, is shown in the application's error box, and the
//   loop goes on. An OnChange caused by the program's own setPosition/setMax is fired inside
//   that call, so what its handler throws reaches the caller.
// - The form description (.ui) places components on a TForm; the non-visual ones (TTimer,
//   TOpenDialog) are hidden widgets, so that the description holds them and their settings.
// - TTrackBar fires OnChange inside setPosition/setMax whenever the stored position changes,
//   and on every scroll notification of the control, including the one that ends a drag or
//   a press in the channel.
// - On Windows the same names stand over the system's window controls: platform/vcl/win32.
#pragma once

#if defined(_WIN32)
#include "platform/vcl/win32/vcl.h"
#else
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "platform/winuser/winuser.h"

using TObject = QObject;
using TWinControl = QWidget;
using String = QString;

class QApplication;
class TForm;

// The name of a file: what follows the last '/' of its path.
String ExtractFileName(const String& path);

// The text the error box shows for an exception's message: a "." is added when the message
// is not empty and its last character sorts after ".".
String ErrorBoxText(const String& message);

class TApplication {
public:
    // The program reads no command line: the toolkit is given only the program's name, so
    // none of its options (-reverse, -style, -qwindowtitle...) take effect. Its environment
    // settings (QT_QPA_PLATFORM, the scale factors) still do.
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize();

    // Creates a form owned by the application; the first one becomes the main form.
    template <class T>
    void CreateForm(T*& reference)
    {
        auto form = std::make_unique<T>();
        reference = form.get();
        Adopt(std::move(form));
    }

    // Shows the main form and runs the loop until it is closed; the forms are destroyed,
    // their OnDestroy fired first, before Run returns.
    void Run();

    String Title() const;
    TForm* MainForm() const { return mainForm_; }

    // Runs the handler of one event from the loop; what it throws is reported here.
    void Dispatch(const std::function<void()>& handler);
    void ShowException(const String& message);

private:
    void Adopt(std::unique_ptr<TForm> form);
    void DestroyForms();

    // What the toolkit sees of the command line; it keeps referring to both while it runs.
    int argc_ = 1;
    char* argv_[2] = {};
    std::unique_ptr<QApplication> app_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
};

extern TApplication* Application;

enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
enum TAlign { alNone = 0, alTop = 1 };

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    void setCaption(const String& caption) { setWindowTitle(caption); }
    String Caption() const { return windowTitle(); }

    // Fired once, before the form and its components are taken down.
    void DoDestroy();

signals:
    void OnDestroy(TObject* Sender);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool destroyed_ = false;
};

// Controls keep their distance to the edges they are anchored to when the form is resized;
// a control aligned to the top spans the form's width.
class TControlPlacement {
public:
    static void SetAnchors(QWidget* control, int anchors);
    static void SetAlign(QWidget* control, int align);
    static void Place(QWidget* control, QSize parentSize);
};

class TButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(int Anchors READ Anchors WRITE setAnchors)
public:
    explicit TButton(QWidget* parent = nullptr);
    int Anchors() const { return anchors_; }
    void setAnchors(int anchors);

signals:
    void OnClick(TObject* Sender);

protected:
    // Enter and Return click a focused button, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int anchors_ = akLeft | akTop;
};

class TLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(int Anchors READ Anchors WRITE setAnchors)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
public:
    explicit TLabel(QWidget* parent = nullptr);

    // With AutoSize the label takes its text's size, keeping its right edge in place when
    // the text is right-justified.
    void setCaption(const String& caption);
    String Caption() const { return text(); }

    int Anchors() const { return anchors_; }
    void setAnchors(int anchors);
    bool AutoSize() const { return autoSize_; }
    void setAutoSize(bool autoSize);

private:
    void FitToText();

    int anchors_ = akLeft | akTop;
    bool autoSize_ = true;
};

class TTrackBar : public QSlider {
    Q_OBJECT
public:
    using enum TAlign;

private:
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
    Q_PROPERTY(int LineSize READ LineSize WRITE setLineSize)
    Q_PROPERTY(int PageSize READ PageSize WRITE setPageSize)
    Q_PROPERTY(int Frequency READ Frequency WRITE setFrequency)
    Q_PROPERTY(int Align READ Align WRITE setAlign)
    Q_PROPERTY(int Anchors READ Anchors WRITE setAnchors)
public:
    explicit TTrackBar(QWidget* parent = nullptr);

    int Min() const { return minimum(); }
    void setMin(int value);
    int Max() const { return maximum(); }
    // A Max below Min is ignored; a Max below the position pulls the position down to it.
    void setMax(int value);
    int Position() const { return position_; }
    // Pulled into [Min, Max]; fires OnChange when the stored position changes.
    void setPosition(int value);
    int LineSize() const { return singleStep(); }
    void setLineSize(int value) { setSingleStep(value); }
    int PageSize() const { return pageStep(); }
    void setPageSize(int value) { setPageStep(value); }
    int Frequency() const { return tickInterval(); }
    void setFrequency(int value) { setTickInterval(value); }
    int Align() const { return align_; }
    void setAlign(int align);
    int Anchors() const { return anchors_; }
    void setAnchors(int anchors);

    HWND Handle() const { return WindowHandle(this); }

signals:
    void OnChange(TObject* Sender);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ScrollNotification();

    int position_ = 0;
    int align_ = alNone;
    int anchors_ = akLeft | akTop;
    int programmatic_ = 0; // > 0 while the program itself moves the control
    int wheel_ = 0;        // wheel movement not yet turned into steps
};

// A non-visual component: a hidden widget that only carries settings and events.
class TComponent : public QWidget {
    Q_OBJECT
public:
    explicit TComponent(QWidget* parent = nullptr);
};

class TTimer : public TComponent {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    Q_PROPERTY(int Interval READ Interval WRITE setInterval)
    Q_PROPERTY(int Tag READ Tag WRITE setTag)
public:
    explicit TTimer(QWidget* parent = nullptr);

    bool Enabled() const { return enabled_; }
    // Enabling a running timer leaves it running, without a restart.
    void setEnabled(bool enabled);
    int Interval() const { return timer_.interval(); }
    void setInterval(int milliseconds);
    int Tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

signals:
    void OnTimer(TObject* Sender);

private:
    void Update();

    QTimer timer_;
    bool enabled_ = true;
    int tag_ = 0;
};

class TOpenDialog : public TComponent {
    Q_OBJECT
public:
    explicit TOpenDialog(QWidget* parent = nullptr);

    // Shows the dialog modally over the form; true when the user chose a file. The chosen
    // name is kept in FileName and filled in the next time.
    bool Execute();
    String FileName() const { return fileName_; }
    void setFileName(const String& fileName) { fileName_ = fileName; }

private:
    String fileName_;
};
#endif
