// The start-up baseline on Windows: the player's controls in a plain Win32 window, made with
// the same calls and sizes (bench/form_geometry.h, from main.ui) and then left idle in its
// message loop.
#include <windows.h>

#include <commctrl.h>

#include <utility>

#include "bench/form_geometry.h"

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_CLOSE is left to DefWindowProcW, which destroys the window. The WM_DESTROY that follows
    // posts WM_QUIT, and that ends the loop in wmain, so closing the window ends the process.
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The rectangle is in the parent's client coordinates. The control uses the font without owning
// it, so the caller must keep the font alive as long as the control.
HWND Child(HWND parent, const wchar_t* type, const wchar_t* text, DWORD style, bench::form::Rect r, HFONT font)
{
    HWND child = CreateWindowExW(0, type, text, WS_CHILD | WS_VISIBLE | style, r.x, r.y, r.width, r.height, parent,
        nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return child;
}

} // namespace

int wmain()
{
    // ICC_BAR_CLASSES registers the track bar's window class, so this has to come before the seek
    // bar is created.
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = WindowProc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour used as a class brush is passed as its index plus one, so that index 0
    // differs from a null brush.
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = L"BareWindow";
    RegisterClassExW(&type);

    using namespace bench::form;
    RECT frame{0, 0, Window.width, Window.height};
    // The size given is that of the client area. The call widens the rectangle outwards, leaving
    // left and top negative, hence the subtractions below: a client width of 300 with borders of 8
    // gives 308 - (-8) = 316.
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND window = CreateWindowExW(0, L"BareWindow", L"Form1", WS_OVERLAPPEDWINDOW, Window.x, Window.y,
        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, type.hInstance, nullptr);
    // A negative height asks for characters 12 units high, not a line cell of 12.
    HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"ＭＳ Ｐゴシック");

    HWND bar = Child(window, TRACKBAR_CLASSW, L"", TBS_AUTOTICKS | TBS_BOTTOM | TBS_FIXEDLENGTH, SeekBar, font);
    SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
    SendMessageW(bar, TBM_SETLINESIZE, 0, 30);
    SendMessageW(bar, TBM_SETPAGESIZE, 0, 2);
    SendMessageW(bar, TBM_SETTICFREQ, 30, 0);
    // The thumb's length can be set because the bar was made with TBS_FIXEDLENGTH.
    SendMessageW(bar, TBM_SETTHUMBLENGTH, 20, 0);
    Child(window, L"STATIC", L"0x0", SS_LEFT, VideoSizeLabel, font);
    Child(window, L"STATIC", L"0:00:00/0:00:00", SS_RIGHT, TimeLabel, font);
    const std::pair<const wchar_t*, Rect> buttons[] = {
        {L"開く", OpenButton}, {L"再生", PlayButton}, {L"一時停止", PauseButton}, {L"停止", StopButton}};
    for (const auto& [caption, place] : buttons)
        Child(window, L"BUTTON", caption, BS_PUSHBUTTON | WS_TABSTOP, place, font);

    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, so the test against 0 ends the loop on
    // both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // This moves the focus between the WS_TABSTOP buttons. A message it has handled must not
        // be dispatched again.
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    DeleteObject(font);
    return 0;
}
