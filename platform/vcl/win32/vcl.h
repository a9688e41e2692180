// The class library of saisei's window over the Windows controls: application, form and
// controls, with the same names and calls as the Qt one beside it.
//
// Rules:
// - Everything here lives on the main thread, which runs TApplication's message loop.
// - Events (OnClick, OnChange, OnTimer, OnDestroy) are handlers taking the sender. Those that
//   come from the message loop are fired through the application's dispatcher: an exception
//   that escapes a handler ends that one message, is shown in the application's error box,
//   and the loop goes on. An OnChange caused by the program's own setPosition/setMax is
//   fired inside that call, so what its handler throws reaches the caller.
// - Sizes and places given to a control are in pixels at 96 dots per inch; the form scales
//   them, and its font, to its monitor's dots per inch.
// - TTrackBar fires OnChange inside setPosition/setMax whenever the stored position changes
//   (the control's own TBM_SETPOS tells nobody), and on every WM_HSCROLL of the control,
//   including the one that ends a drag or a press in the channel.
// - Texts are UTF-16; the W functions are used throughout.
// - ModalCall is the one way work leaves the main thread: the call runs on a thread of its own
//   in the multithreaded apartment, while the main thread waits in a loop of its own that goes
//   on delivering messages but fires no handler.
#pragma once

#include "platform/winuser/winuser.h"

#include <objbase.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The Qt build's moc markers mean nothing here.
#define Q_OBJECT
#define slots
#define signals public

// A UTF-16 text.
class String {
public:
    String() = default;
    String(const wchar_t* text) : text_(text ? text : L"") {}
    explicit String(std::wstring text) : text_(std::move(text)) {}

    // printf-style formatting of a UTF-8 format; the result is converted to UTF-16.
    static String asprintf(const char* format, ...);
    static String fromUtf8(std::string_view text);

    const wchar_t* utf16() const { return text_.c_str(); }
    const std::wstring& str() const { return text_; }
    bool isEmpty() const { return text_.empty(); }

    friend String operator+(const String& a, const String& b) { return String(a.text_ + b.text_); }
    friend String operator+(const String& a, char16_t c) { return String(a.text_ + static_cast<wchar_t>(c)); }
    friend bool operator==(const String& a, const String& b) = default;

private:
    std::wstring text_;
};

// The name of a file: what follows the last '\', '/' or ':' of its path.
String ExtractFileName(const String& path);

// The text the error box shows for an exception's message: a "." is added when the message
// is not empty and its last character sorts after ".".
String ErrorBoxText(const String& message);

class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr) : owner_(owner) {}
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    const String& Name() const { return name_; }
    void setName(const String& name) { name_ = name; }
    int Tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    // Creates a component owned by this one, destroyed with it.
    template <class T>
    T* Add(const String& name)
    {
        auto component = std::make_unique<T>(this);
        T* created = component.get();
        created->setName(name);
        components_.push_back(std::move(component));
        return created;
    }

protected:
    // Destroys the owned components, the last created first.
    void DestroyComponents();

private:
    TComponent* owner_;
    String name_;
    int tag_ = 0;
    std::vector<std::unique_ptr<TComponent>> components_;
};

class TApplication;
class TForm;
class TWinControl;

class TApplication {
public:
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

    // Shows the main form in the process's start-up show state and runs the loop until it is
    // closed; the forms are destroyed, their OnDestroy fired first, before Run returns.
    void Run();
    // Ends the loop after the message being handled.
    void Terminate();
    // Whether Terminate was called (the main form was closed).
    bool Terminated() const { return terminated_; }

    // Calls call(object) from a thread of its own, in the multithreaded apartment, and waits:
    // the windows go on painting and answering, can be moved and closed, but no handler runs
    // until the call is done (what would fire one, a click, a key, a tick, a move of the seek
    // bar, is dropped), so nothing else calls the object meanwhile. The object must be one that
    // any thread may call as it is: registered for both apartment kinds and locking its own
    // state, as the Filter Graph Manager is. A close of the main form in that time hides it at
    // once; Terminated() is then true on return, and the loop ends after the message being
    // handled. Returns what call returned.
    template <class T, class Call>
    HRESULT ModalCall(T* object, Call call);

    // The executable's name without its extension.
    String Title() const;
    TForm* MainForm() const { return mainForm_; }

    // Runs the handler of one message; what it throws is reported here. Inside ModalCall's
    // wait the handler is dropped.
    void Dispatch(const std::function<void()>& handler);
    void ShowException(const String& message);

private:
    void Adopt(std::unique_ptr<TForm> form);
    void DestroyForms();
    void Deliver(MSG& message);
    // Runs work on a thread of its own, in the multithreaded apartment, delivering this
    // thread's messages until it is done; what work throws is thrown again here.
    void Await(const std::function<void()>& work);

    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    bool waiting_ = false;
};

extern TApplication* Application;

template <class T, class Call>
HRESULT TApplication::ModalCall(T* object, Call call)
{
    HRESULT result = E_UNEXPECTED;
    Await([&result, object, &call] { result = call(object); });
    return result;
}

enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
enum TAlign { alNone = 0, alTop = 1 };
enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
enum TTextLayout { tlTop = 0, tlCenter = 1, tlBottom = 2 };

// A control with a window of its own, placed in its parent's client area.
class TWinControl : public TComponent {
public:
    explicit TWinControl(TComponent* owner = nullptr);
    ~TWinControl() override;

    HWND Handle() const { return handle_; }

    // Place and size at 96 dots per inch.
    void SetBounds(int left, int top, int width, int height);
    int Anchors() const { return anchors_; }
    // Anchored edges keep their distance to the parent's edges when the parent is resized.
    void setAnchors(int anchors);
    int Align() const { return align_; }
    // A control aligned to the top spans the parent's width.
    void setAlign(int align);

    String Caption() const;
    virtual void setCaption(const String& caption);

    // A message the parent got about this control (WM_COMMAND, WM_HSCROLL).
    virtual void Notify(UINT message, WPARAM wParam, LPARAM lParam);
    // The parent's client area or its dots per inch changed; ratio of the new to the old
    // dots per inch as numerator/denominator.
    virtual void Rescale(int numerator, int denominator);
    void Place(int parentWidth, int parentHeight);

    // The control that made a window, from the handle.
    static TWinControl* FromHandle(HWND handle);

protected:
    // The control's window: a child of the owning form's window, of a system class.
    void CreateHandle(const wchar_t* className, DWORD style, DWORD exStyle = 0);
    void AdoptHandle(HWND handle);
    TForm* ParentForm() const;
    RECT& Bounds() { return bounds_; }
    void ApplyBounds();
    void RecordGaps();

private:
    HWND handle_ = nullptr;
    RECT bounds_{}; // pixels in the parent's client area
    int anchors_ = akLeft | akTop;
    int align_ = alNone;
    int rightGap_ = 0;
    int bottomGap_ = 0;
};

class TForm : public TWinControl {
public:
    explicit TForm(TWinControl* parent = nullptr);
    ~TForm() override;

    void setCaption(const String& caption) override { TWinControl::setCaption(caption); }

    // The client area's size at 96 dots per inch.
    void SetClientSize(int width, int height);
    // The form's font and that of its controls: the face where it is installed, otherwise the
    // system's Japanese interface font; height in pixels at 96 dots per inch, negative for the
    // height of the characters.
    void SetFont(const String& face, int height);
    HFONT Font() const { return font_.get(); }
    // Tab (and focus) order of the form's controls.
    void SetTabOrder(std::initializer_list<TWinControl*> controls);

    int Dpi() const { return dpi_; }
    int Scale(int value) const;

    // Shows the form with a ShowWindow command.
    void Show(int command);
    // Fired once, before the form and its components are taken down.
    void DoDestroy();

    TNotifyEvent OnDestroy;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void LayOut();
    void FocusControl();
    void ChangeDpi(int dpi, const RECT& suggested);
    void MakeFont();

    struct FontDeleter {
        void operator()(HFONT font) const { DeleteObject(font); }
    };
    std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter> font_;
    String fontFace_;
    int fontHeight_ = 0;
    int dpi_ = 96;
    bool destroyed_ = false;
    std::vector<TWinControl*> tabOrder_;
    HWND lastFocus_ = nullptr;
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);
    void Notify(UINT message, WPARAM wParam, LPARAM lParam) override;

    TNotifyEvent OnClick;
};

class TLabel : public TWinControl {
public:
    explicit TLabel(TComponent* owner);

    // With AutoSize the label takes its text's size, keeping its right edge in place when
    // the text is right-justified.
    void setCaption(const String& caption) override;
    bool AutoSize() const { return autoSize_; }
    void setAutoSize(bool autoSize);
    int Alignment() const { return alignment_; }
    void setAlignment(int alignment);
    int Layout() const { return layout_; }
    void setLayout(int layout);
    void Rescale(int numerator, int denominator) override;

private:
    void UpdateStyle();
    void FitToText();

    bool autoSize_ = true;
    int alignment_ = taLeftJustify;
    int layout_ = tlTop;
};

class TTrackBar : public TWinControl {
public:
    explicit TTrackBar(TComponent* owner);

    int Min() const { return min_; }
    void setMin(int value);
    int Max() const { return max_; }
    // A Max below Min is ignored; a Max below the position pulls the position down to it.
    void setMax(int value);
    int Position() const { return position_; }
    // Pulled into [Min, Max]; fires OnChange when the stored position changes.
    void setPosition(int value);
    int LineSize() const { return lineSize_; }
    void setLineSize(int value);
    int PageSize() const { return pageSize_; }
    void setPageSize(int value);
    int Frequency() const { return frequency_; }
    void setFrequency(int value);
    int ThumbLength() const { return thumbLength_; }
    void setThumbLength(int value);

    void Notify(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Rescale(int numerator, int denominator) override;

    TNotifyEvent OnChange;

private:
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) const;

    int min_ = 0;
    int max_ = 10;
    int position_ = 0;
    int lineSize_ = 1;
    int pageSize_ = 2;
    int frequency_ = 1;
    int thumbLength_ = 20;
};

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    // Enabling a running timer leaves it running, without a restart.
    void setEnabled(bool enabled);
    int Interval() const { return interval_; }
    void setInterval(int milliseconds);

    TNotifyEvent OnTimer;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Update();

    HWND window_ = nullptr; // message-only: its WM_TIMER go nowhere once it is gone
    bool enabled_ = true;
    int interval_ = 1000;
};

class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner);

    // Shows the system's open dialog modally over the application's main form; true when the
    // user chose a file. The chosen name is kept in FileName and filled in the next time.
    bool Execute();
    String FileName() const { return fileName_; }
    void setFileName(const String& fileName) { fileName_ = fileName; }

private:
    String fileName_;
};
