/*
 * Runs a timer on a message-only window and shows the system's open dialog. The timer's window
 * keeps a pointer to its object in the user data, and the window procedure reads it back on
 * WM_TIMER to fire the handler through the application's dispatcher. Changes of the enabled state
 * or the interval both end in Update, which sets the system timer anew from the stored fields.
 */
#include "platform/vcl/vcl.h"

#include <commdlg.h>

#include <algorithm>

namespace {

constexpr wchar_t timerClass[] = L"TTimer";

// Room for a long path and its terminating zero.
constexpr std::size_t FileNameRoom = 32768;

} // namespace

TTimer::TTimer(TComponent* owner) : TComponent(owner)
{
    static const ATOM registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &TTimer::WindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = timerClass;
        return RegisterClassExW(&windowClass);
    }();
    static_cast<void>(registered);
    window_ =
        CreateWindowExW(0, timerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window_)
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    Update();
}

TTimer::~TTimer()
{
    if (window_) {
        KillTimer(window_, 1);
        // Cleared before the window goes, so that WindowProc no longer finds the object that is
        // being destroyed.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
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
    if (interval_ == milliseconds)
        return;
    interval_ = milliseconds;
    Update();
}

void TTimer::Update()
{
    if (!window_)
        return;
    // Stopping first makes a new interval count from now. An interval of zero or less leaves the
    // timer stopped, though enabled_ stays true.
    KillTimer(window_, 1);
    if (enabled_ && interval_ > 0)
        SetTimer(window_, 1, static_cast<UINT>(interval_), nullptr);
}

LRESULT CALLBACK TTimer::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER) {
        if (auto* timer = reinterpret_cast<TTimer*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            Application->Dispatch([timer] {
                if (timer->OnTimer)
                    timer->OnTimer(timer);
            });
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner)
{
}

bool TOpenDialog::Execute()
{
    std::wstring buffer(FileNameRoom, L'\0');
    const std::wstring& last = fileName_.str();
    // At most 32767 characters are copied, so the last one stays zero and the name is terminated.
    last.copy(buffer.data(), std::min(last.size(), FileNameRoom - 1));

    // No filter and no title of its own: all files, under the system's own title.
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Application && Application->MainForm() ? Application->MainForm()->Handle() : nullptr;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.Flags = OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER;
    if (!GetOpenFileNameW(&dialog))
        return false;
    // The buffer still has its full 32768 characters; the text ends at the first zero.
    buffer.resize(buffer.find(L'\0'));
    fileName_ = String(std::move(buffer));
    return true;
}
