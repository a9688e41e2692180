/*
 * Wraps Win32 windows in objects and keeps their places, fonts and focus in step with the form.
 * Each window's user data points back to its object, which is how the form's window procedure
 * finds itself and hands notifications to the control that sent them. Places are stored in real
 * pixels together with the gaps to the form's right and bottom edges; a resize works from those
 * gaps, and a change of dots per inch scales places and gaps before the form itself is resized.
 * The form owns the one font its controls share, so the controls must be sent the new one whenever
 * it is remade.
 */
#include "platform/vcl/vcl.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr wchar_t formClass[] = L"TForm";

HINSTANCE Instance()
{
    return GetModuleHandleW(nullptr);
}

int ScaleBy(int value, int numerator, int denominator)
{
    return MulDiv(value, numerator, denominator);
}

bool FontInstalled(const std::wstring& name)
{
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    // LF_FACESIZE counts the terminating null, so a name of 32 characters no longer fits. An empty
    // name would match every face and has to be refused.
    if (name.empty() || name.size() >= LF_FACESIZE)
        return false;
    name.copy(wanted.lfFaceName, name.size());
    bool found = false;
    const HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(
        screen, &wanted,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM flag) -> int {
            *reinterpret_cast<bool*>(flag) = true;
            // One match is enough; returning 0 stops the enumeration.
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

// The faces of the Japanese character set, proportional ones first, each once, leaving out the
// faces for vertical text ("@" names).
std::vector<std::wstring> JapaneseFaces()
{
    struct Faces {
        std::vector<std::wstring> proportional;
        std::vector<std::wstring> fixed;
    } faces;
    LOGFONTW wanted{};
    wanted.lfCharSet = SHIFTJIS_CHARSET;
    const HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(
        screen, &wanted,
        [](const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
            auto& f = *reinterpret_cast<Faces*>(found);
            const std::wstring name = font->lfFaceName;
            if (name.empty() || name[0] == L'@')
                return 1;
            // The two low bits of lfPitchAndFamily hold the pitch; the rest is the font family.
            auto& list = (font->lfPitchAndFamily & 0x3) == VARIABLE_PITCH ? f.proportional : f.fixed;
            // The enumeration can report a face more than once, in different styles for example.
            if (std::find(list.begin(), list.end(), name) == list.end())
                list.push_back(name);
            return 1;
        },
        reinterpret_cast<LPARAM>(&faces), 0);
    ReleaseDC(nullptr, screen);
    faces.proportional.insert(faces.proportional.end(), faces.fixed.begin(), faces.fixed.end());
    return faces.proportional;
}

// What Japanese text on a control is made of: kana, kanji, and the Latin letters, digits and
// signs that go with them (the multiplication sign is one of the Japanese character set).
std::wstring JapaneseSample()
{
    std::wstring sample = L"あいうえおかがきゃっアイウエオカガキャッー、。日本語一二三上下中大小長時間分秒位置"
                          L"×÷";
    // From "!" to "~": the space and the control characters are left out.
    for (wchar_t c = 0x21; c < 0x7F; ++c)
        sample += c;
    return sample;
}

// Whether a face has a glyph of its own for every character of the sample, as its own glyph
// lookup says: a face may be of the Japanese character set and still lack the Latin letters
// and digits, which the system then draws as boxes.
bool HasGlyphs(const std::wstring& face)
{
    static const std::wstring sample = JapaneseSample();
    const HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
    if (!font)
        return false;
    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ previous = SelectObject(dc, font);
    std::vector<WORD> glyphs(sample.size());
    const DWORD looked = GetGlyphIndicesW(
        dc, sample.c_str(), static_cast<int>(sample.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    // A font still selected into a device context cannot be deleted, so the previous one goes back
    // first.
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(font);
    // A failed lookup returns GDI_ERROR, which differs from the sample's size, so it counts as
    // lacking glyphs. Missing characters are marked 0xFFFF.
    return looked == sample.size() && std::find(glyphs.begin(), glyphs.end(), WORD{0xFFFF}) == glyphs.end();
}

} // namespace

TComponent::~TComponent()
{
    DestroyComponents();
}

void TComponent::DestroyComponents()
{
    // Popping one by one fixes the order; the standard does not say in which order a vector
    // destroys its elements.
    while (!components_.empty())
        components_.pop_back();
}

TWinControl::TWinControl(TComponent* owner) : TComponent(owner)
{
}

TWinControl::~TWinControl()
{
    if (handle_) {
        // DestroyWindow sends messages while this object is half destroyed. With the pointer
        // cleared, FromHandle gives null and they go to the default handling.
        SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
        DestroyWindow(handle_);
    }
}

TWinControl* TWinControl::FromHandle(HWND handle)
{
    // A window that was never adopted has zero there and gives null, so callers check the result.
    return handle ? reinterpret_cast<TWinControl*>(GetWindowLongPtrW(handle, GWLP_USERDATA)) : nullptr;
}

TForm* TWinControl::ParentForm() const
{
    // Only a direct owner counts: a control owned by something other than a form gets null and is
    // neither scaled nor anchored.
    return dynamic_cast<TForm*>(Owner());
}

void TWinControl::CreateHandle(const wchar_t* className, DWORD style, DWORD exStyle)
{
    TForm* form = ParentForm();
    const HWND window = CreateWindowExW(exStyle, className, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
        form ? form->Handle() : nullptr, nullptr, Instance(), nullptr);
    AdoptHandle(window);
    // Before SetFont the form has no font to hand on; SetFont later sends it to the children that
    // exist by then.
    if (form && form->Font())
        SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(form->Font()), FALSE);
}

void TWinControl::AdoptHandle(HWND handle)
{
    handle_ = handle;
    if (handle_)
        SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void TWinControl::SetBounds(int left, int top, int width, int height)
{
    const TForm* form = ParentForm();
    const auto scale = [form](int value) { return form ? form->Scale(value) : value; };
    // The edges are scaled, not the width, so neighbours that touch still touch after rounding. At
    // 120 dots per inch, left 10 and width 11 become 13 and 26, a width of 13, though 11 alone
    // would scale to 14; a control starting at 21 also starts at 26.
    bounds_ = RECT{scale(left), scale(top), scale(left + width), scale(top + height)};
    ApplyBounds();
    RecordGaps();
}

void TWinControl::ApplyBounds()
{
    if (handle_)
        MoveWindow(
            handle_, bounds_.left, bounds_.top, bounds_.right - bounds_.left, bounds_.bottom - bounds_.top, TRUE);
}

void TWinControl::RecordGaps()
{
    const TForm* form = ParentForm();
    if (!form)
        return;
    RECT client{};
    GetClientRect(form->Handle(), &client);
    // In a client area 400 wide, a right edge at 390 gives a gap of 10. Place works from this gap,
    // so it has to be measured again whenever the bounds are set on purpose.
    rightGap_ = client.right - bounds_.right;
    bottomGap_ = client.bottom - bounds_.bottom;
}

void TWinControl::setAnchors(int anchors)
{
    anchors_ = anchors;
    // The distances to keep are those at this moment, so the control should already have its
    // place.
    RecordGaps();
}

void TWinControl::setAlign(int align)
{
    align_ = align;
    if (const TForm* form = ParentForm()) {
        RECT client{};
        GetClientRect(form->Handle(), &client);
        Place(client.right, client.bottom);
    }
}

void TWinControl::Place(int parentWidth, int parentHeight)
{
    if (align_ == alTop) {
        // Alignment to the top overrides the anchors: only the height is kept.
        bounds_ = RECT{0, 0, parentWidth, bounds_.bottom - bounds_.top};
        ApplyBounds();
        return;
    }
    const int width = bounds_.right - bounds_.left;
    const int height = bounds_.bottom - bounds_.top;
    // With the gap of 10 and the parent growing from 400 to 500, a control from 300 to 390 moves
    // to 400 to 490 when only akRight is set, and stretches to 300 to 490 with akLeft as well. The
    // bottom edge works the same way.
    if (anchors_ & akRight) {
        bounds_.right = parentWidth - rightGap_;
        if (!(anchors_ & akLeft))
            bounds_.left = bounds_.right - width;
    }
    if (anchors_ & akBottom) {
        bounds_.bottom = parentHeight - bottomGap_;
        if (!(anchors_ & akTop))
            bounds_.top = bounds_.bottom - height;
    }
    ApplyBounds();
}

void TWinControl::Rescale(int numerator, int denominator)
{
    // These are pixels at the old dots per inch, so they are scaled by the ratio alone: from 96 to
    // 144, 10 becomes 15. The gaps follow, or the next Place would use distances of the old scale.
    bounds_ = RECT{ScaleBy(bounds_.left, numerator, denominator), ScaleBy(bounds_.top, numerator, denominator),
        ScaleBy(bounds_.right, numerator, denominator), ScaleBy(bounds_.bottom, numerator, denominator)};
    rightGap_ = ScaleBy(rightGap_, numerator, denominator);
    bottomGap_ = ScaleBy(bottomGap_, numerator, denominator);
    if (const TForm* form = ParentForm(); form && handle_)
        SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(form->Font()), TRUE);
    ApplyBounds();
}

String TWinControl::Caption() const
{
    if (!handle_)
        return String();
    // The extra character is room for the terminating null; the second resize cuts the text to
    // what was really copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(handle_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(handle_, text.data(), static_cast<int>(text.size()))));
    return String(std::move(text));
}

void TWinControl::setCaption(const String& caption)
{
    if (handle_)
        SetWindowTextW(handle_, caption.utf16());
}

void TWinControl::Notify(UINT, WPARAM, LPARAM)
{
}

TForm::TForm(TWinControl* parent) : TWinControl(parent)
{
    // Runs once, with the first form; later forms reuse the registered class.
    static const ATOM registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &TForm::WindowProc;
        windowClass.hInstance = Instance();
        windowClass.hIcon = LoadIconW(Instance(), MAKEINTRESOURCEW(1));
        windowClass.hIconSm = windowClass.hIcon;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // A system colour used as a class brush is given as its index plus one.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = formClass;
        return RegisterClassExW(&windowClass);
    }();
    static_cast<void>(registered);
    // The system picks the place; the size is set from the description.
    CreateWindowExW(0, formClass, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, parent ? parent->Handle() : nullptr, nullptr, Instance(), this);
    // WindowProc adopted the handle while CreateWindowExW was still running, which is why its
    // result is not kept. The monitor is known only now that the window exists.
    if (Handle())
        dpi_ = static_cast<int>(GetDpiForWindow(Handle()));
}

TForm::~TForm()
{
    // The controls' windows go before the form's.
    DestroyComponents();
}

int TForm::Scale(int value) const
{
    // MulDiv rounds to the nearest pixel and keeps the sign, so negative font heights scale too:
    // at 144 dots per inch, -12 becomes -18.
    return ScaleBy(value, dpi_, USER_DEFAULT_SCREEN_DPI);
}

void TForm::SetClientSize(int width, int height)
{
    RECT frame{0, 0, Scale(width), Scale(height)};
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_EXSTYLE));
    // Turns the wanted client rectangle into the outer one, without a menu. Its left and top
    // usually turn negative, so the size is taken as a difference.
    AdjustWindowRectExForDpi(&frame, style, FALSE, exStyle, static_cast<UINT>(dpi_));
    SetWindowPos(Handle(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetFont(const String& face, int height)
{
    fontFace_ = face;
    fontHeight_ = height;
    MakeFont();
    // MakeFont has deleted the font the controls were using, so they must get the new one at once.
    for (HWND child = GetWindow(Handle(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
}

void TForm::MakeFont()
{
    // The form's own face, then the Japanese interface faces of the system's releases, newest
    // first, then any face with the Japanese characters: the first that is installed and has
    // all the characters Japanese text is made of. When none has them all, the first installed.
    std::vector<std::wstring> candidates{fontFace_.str(), L"Yu Gothic UI", L"Meiryo UI", L"MS UI Gothic"};
    std::vector<std::wstring> installed;
    for (const std::wstring& candidate : candidates)
        if (FontInstalled(candidate))
            installed.push_back(candidate);
    // Faces already tried above may come again here; that does no harm, as the search stops at the
    // first complete one.
    for (std::wstring& candidate : JapaneseFaces())
        installed.push_back(std::move(candidate));
    const auto complete = std::find_if(installed.begin(), installed.end(), HasGlyphs);
    String face;
    if (complete != installed.end())
        face = String(*complete);
    else if (!installed.empty())
        face = String(installed.front());
    HFONT font = nullptr;
    if (!face.isEmpty()) {
        font = CreateFontW(Scale(fontHeight_), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.utf16());
    }
    // No face was found or the font could not be made: the stock GUI font is used, with its height
    // replaced by the form's.
    if (!font) {
        LOGFONTW fallback{};
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof fallback, &fallback);
        fallback.lfHeight = Scale(fontHeight_);
        font = CreateFontIndirectW(&fallback);
    }
    font_.reset(font);
}

void TForm::SetTabOrder(std::initializer_list<TWinControl*> controls)
{
    // Each control in turn goes below the others, so for A, B, C the windows end up in that order.
    // Controls not listed stay above them and come earlier in the walk. The first one listed also
    // gets the initial focus.
    tabOrder_.assign(controls);
    // The dialog keys walk the controls in their windows' order.
    for (TWinControl* control : tabOrder_)
        SetWindowPos(control->Handle(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TForm::Show(int command)
{
    ShowWindow(Handle(), command);
    UpdateWindow(Handle());
}

void TForm::DoDestroy()
{
    if (destroyed_)
        return;
    // Set before the handler runs, so a second call from inside it fires nothing. Dispatch reports
    // what the handler throws, and the teardown goes on.
    destroyed_ = true;
    Application->Dispatch([this] {
        if (OnDestroy)
            OnDestroy(this);
    });
}

void TForm::LayOut()
{
    RECT client{};
    GetClientRect(Handle(), &client);
    for (HWND child = GetWindow(Handle(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (TWinControl* control = FromHandle(child))
            control->Place(client.right, client.bottom);
}

void TForm::ChangeDpi(int dpi, const RECT& suggested)
{
    // The order matters: MakeFont scales by the new dpi_, Rescale sends the font MakeFont made,
    // and the window is resized last, so that the WM_SIZE it causes lays out controls whose gaps
    // are already scaled.
    const int old = dpi_;
    dpi_ = dpi;
    MakeFont();
    for (HWND child = GetWindow(Handle(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (TWinControl* control = FromHandle(child))
            control->Rescale(dpi, old);
    SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
        suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::FocusControl()
{
    if (IsIconic(Handle()))
        return;
    // A control that took the focus itself keeps it: under Wine the activation can come
    // after the click that caused it, and taking the focus away then would cancel the click.
    if (const HWND focus = GetFocus(); focus && IsChild(Handle(), focus))
        return;
    // The remembered window may have been destroyed since, so it is checked before use.
    HWND target = lastFocus_ && IsWindow(lastFocus_) && IsChild(Handle(), lastFocus_) ? lastFocus_ : nullptr;
    if (!target && !tabOrder_.empty())
        target = tabOrder_.front()->Handle();
    if (target)
        SetFocus(target);
}

LRESULT CALLBACK TForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The form passes itself as the creation parameter, and WM_NCCREATE is the first chance to
    // store it. Messages that arrive earlier, such as WM_GETMINMAXINFO, find no form and get the
    // default handling.
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->AdoptHandle(window);
    }
    auto* form = dynamic_cast<TForm*>(FromHandle(window));
    return form ? form->HandleMessage(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
        // What the controls tell their parent goes back to the control.
        if (TWinControl* control = FromHandle(reinterpret_cast<HWND>(lParam))) {
            control->Notify(message, wParam, lParam);
            return 0;
        }
        // Menu commands and the window's own scroll bars carry no control handle and are left to
        // the system.
        break;
    case WM_CTLCOLORSTATIC: {
        const auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        // System colour brushes belong to the system and must not be deleted.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SIZE:
        LayOut();
        return 0;
    case WM_DPICHANGED:
        // Both halves of wParam carry the same dots per inch; lParam points to the rectangle the
        // system suggests for the new scale.
        ChangeDpi(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            // The focus is still on the control at this point, so it can be remembered for the
            // next activation.
            const HWND focus = GetFocus();
            if (focus && IsChild(Handle(), focus))
                lastFocus_ = focus;
        } else {
            FocusControl();
        }
        // The default handling would put the focus on the form itself, undoing FocusControl.
        return 0;
    // The form has no use for the keyboard itself and passes the focus on to a control.
    case WM_SETFOCUS:
        FocusControl();
        return 0;
    case WM_CLOSE:
        // The main form's close ends the run; the form itself is taken down by the
        // application, after the loop.
        if (Application && Application->MainForm() == this)
            Application->Terminate();
        else
            ShowWindow(Handle(), SW_HIDE);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(Handle(), message, wParam, lParam);
}

TButton::TButton(TComponent* owner) : TWinControl(owner)
{
    CreateHandle(L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON);
}

void TButton::Notify(UINT message, WPARAM wParam, LPARAM)
{
    // The high word of wParam holds the notification code; a button's other notifications are
    // ignored.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED)
        Application->Dispatch([this] {
            if (OnClick)
                OnClick(this);
        });
}

TLabel::TLabel(TComponent* owner) : TWinControl(owner)
{
    // SS_NOPREFIX shows "&" as it is instead of underlining the next letter.
    CreateHandle(L"STATIC", SS_NOPREFIX);
    UpdateStyle();
}

void TLabel::setCaption(const String& caption)
{
    // The time label is set ten times a second and changes once: the same text costs nothing.
    if (caption == Caption())
        return;
    TWinControl::setCaption(caption);
    // Fitting reads the text back from the window, so it comes after the text is set.
    FitToText();
}

void TLabel::setAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    // Switching it off leaves the label at its present size.
    FitToText();
}

void TLabel::setAlignment(int alignment)
{
    alignment_ = alignment;
    UpdateStyle();
}

void TLabel::setLayout(int layout)
{
    layout_ = layout;
    UpdateStyle();
}

void TLabel::Rescale(int numerator, int denominator)
{
    TWinControl::Rescale(numerator, denominator);
    // The base class has sent the new font by now. Text width does not grow exactly with the
    // ratio, so the scaled size is replaced by a measured one.
    FitToText();
}

void TLabel::UpdateStyle()
{
    // The alignment styles are values of one field, not separate flags, so the old one is cleared
    // before the new one is put in.
    LONG_PTR style = GetWindowLongPtrW(Handle(), GWL_STYLE) & ~LONG_PTR{SS_TYPEMASK | SS_CENTERIMAGE};
    style |= alignment_ == taRightJustify ? SS_RIGHT : alignment_ == taCenter ? SS_CENTER : SS_LEFT;
    // One line of text centred vertically.
    if (layout_ == tlCenter)
        style |= SS_CENTERIMAGE;
    SetWindowLongPtrW(Handle(), GWL_STYLE, style);
    InvalidateRect(Handle(), nullptr, TRUE);
}

void TLabel::FitToText()
{
    if (!autoSize_ || !Handle())
        return;
    // The text's width and the font's line height, as drawn; an empty label keeps the
    // width of a space.
    std::wstring text = Caption().str();
    if (text.empty())
        text = L" ";
    const HDC dc = GetDC(Handle());
    const auto font = reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0));
    // A fresh device context has the system font, so the label's own must be selected or the
    // measure is wrong. A null font means the label uses the system font too.
    const HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
    RECT fit{};
    // DT_CALCRECT only fills in the rectangle and draws nothing.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &fit, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    if (previous)
        SelectObject(dc, previous);
    ReleaseDC(Handle(), dc);

    RECT& r = Bounds();
    const int width = fit.right - fit.left;
    // For a label from 100 to 160 and a text 45 wide, right justification gives 115 to 160;
    // otherwise, centred text included, the left edge stays and it becomes 100 to 145.
    if (alignment_ == taRightJustify)
        r.left = r.right - width;
    else
        r.right = r.left + width;
    r.bottom = r.top + (fit.bottom - fit.top);
    ApplyBounds();
    // Anchored edges are measured again from the new size.
    RecordGaps();
}
