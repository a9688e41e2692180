/*
 * Runs the program's forms on a Win32 message loop, from showing the main form to tearing all of
 * them down. The first form adopted becomes the main one; it owns the error box and gets first
 * look at messages for keyboard navigation. Both Run and the destructor destroy the forms, and the
 * second pass finds the list empty.
 */
#include "platform/vcl/vcl.h"

#include <commctrl.h>

#include <exception>

TApplication* Application = nullptr;

TApplication::TApplication(int&, char**)
{
    Application = this;
}

TApplication::~TApplication()
{
    DestroyForms();
    Application = nullptr;
}

void TApplication::Initialize()
{
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
}

void TApplication::Adopt(std::unique_ptr<TForm> form)
{
    if (!mainForm_)
        mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

void TApplication::Run()
{
    if (mainForm_) {
        // The show state the process was started with: only maximized and minimized without
        // activation are taken over, anything else shows the form normally.
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        GetStartupInfoW(&startup);
        int command = SW_SHOWNORMAL;
        if (startup.dwFlags & STARTF_USESHOWWINDOW) {
            if (startup.wShowWindow == SW_SHOWMAXIMIZED)
                command = SW_SHOWMAXIMIZED;
            else if (startup.wShowWindow == SW_SHOWMINNOACTIVE)
                command = SW_SHOWMINNOACTIVE;
        }
        mainForm_->Show(command);

        MSG message;
        // GetMessageW gives 0 for WM_QUIT, which Terminate posts, and -1 on error; both end the
        // loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            // Tab and Shift+Tab move between the form's controls.
            if (mainForm_ && IsDialogMessageW(mainForm_->Handle(), &message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    DestroyForms();
}

void TApplication::Terminate()
{
    PostQuitMessage(0);
}

void TApplication::DestroyForms()
{
    // Forms go in reverse order of creation, each still alive while its OnDestroy runs. mainForm_
    // is cleared before its form is freed, so an error box shown afterwards has no owner instead
    // of a dangling one.
    while (!forms_.empty()) {
        forms_.back()->DoDestroy();
        if (forms_.back().get() == mainForm_)
            mainForm_ = nullptr;
        forms_.pop_back();
    }
}

String TApplication::Title() const
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A failed call returns 0, which leaves the title empty.
    path.resize(length);
    std::wstring name = ExtractFileName(String(path)).str();
    // Only the last extension is cut: "a.b.exe" gives "a.b".
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos)
        name.resize(dot);
    return String(name);
}

void TApplication::Dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(String::fromUtf8(error.what()));
    } catch (...) {
        ShowException(String());
    }
}

void TApplication::ShowException(const String& message)
{
    const HWND owner = mainForm_ ? mainForm_->Handle() : nullptr;
    MessageBoxW(owner, ErrorBoxText(message).utf16(), Title().utf16(), MB_OK | MB_ICONERROR);
}
