/*
 * Owns the forms and carries the thread's messages to them. Run shows the main form, passes
 * messages through Deliver until WM_QUIT arrives, then destroys the forms. Await moves one piece
 * of work to a second thread and pumps messages through the same Deliver meanwhile; the waiting_
 * flag it raises makes Dispatch drop handlers for that time. The object has to outlive its forms,
 * since they reach Dispatch through the global Application.
 */
#include "platform/vcl/vcl.h"

#include <commctrl.h>

#include <exception>
#include <memory>

TApplication* Application = nullptr;

TApplication::TApplication(int&, char**)
{
    Application = this;
}

TApplication::~TApplication()
{
    // Firing OnDestroy goes through the global Application, so the forms go before it is cleared.
    // After Run the list is already empty.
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
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            Deliver(message);
    }
    DestroyForms();
}

void TApplication::Deliver(MSG& message)
{
    // Tab and Shift+Tab move between the form's controls.
    if (mainForm_ && IsDialogMessageW(mainForm_->Handle(), &message))
        return;
    // IsDialogMessageW has already dispatched what it accepts; dispatching that here too would
    // handle a message twice.
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void TApplication::Terminate()
{
    terminated_ = true;
    PostQuitMessage(0);
}

namespace {

struct Work {
    const std::function<void()>* work;
    std::exception_ptr error;
};

DWORD WINAPI RunWork(LPVOID parameter)
{
    auto& job = *static_cast<Work*>(parameter);
    // S_FALSE counts as success and needs its CoUninitialize too; a failed call must not be paired
    // with one.
    const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    try {
        (*job.work)();
    } catch (...) {
        // An exception leaving a thread procedure would end the process, so it is carried over for
        // Await to rethrow.
        job.error = std::current_exception();
    }
    if (apartment)
        CoUninitialize();
    return 0;
}

} // namespace

void TApplication::Await(const std::function<void()>& work)
{
    Work job{&work, nullptr};
    const std::unique_ptr<void, decltype(&CloseHandle)> owned(
        CreateThread(nullptr, 0, &RunWork, &job, 0, nullptr), &CloseHandle);
    HANDLE thread = owned.get();
    if (!thread) {
        // Without a thread the work runs right here, in the caller's own apartment and with no
        // messages delivered.
        work();
        return;
    }
    // The wait of a modal loop: messages, sent ones and the apartment's own among them, are
    // delivered while the work runs, and Dispatch drops the handlers they would fire.
    waiting_ = true;
    bool quit = false;
    WPARAM exitCode = 0;
    for (;;) {
        // Index 0 is the thread's end, index 1 is waiting messages. MWMO_INPUTAVAILABLE also wakes
        // for messages already seen but not removed.
        const DWORD woke = MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke != WAIT_OBJECT_0 + 1) {
            // The wait itself failed: job lives in this stack frame, so the thread must still end
            // before the function returns.
            if (woke != WAIT_OBJECT_0)
                WaitForSingleObject(thread, INFINITE);
            break;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message != WM_QUIT) {
                Deliver(message);
                continue;
            }
            // The main form was closed: it goes now, and the loop ends once the work is done.
            quit = true;
            exitCode = message.wParam;
            if (mainForm_)
                ShowWindow(mainForm_->Handle(), SW_HIDE);
        }
    }
    waiting_ = false;
    // PeekMessageW took WM_QUIT off the queue, so it is posted again for the outer loop, and
    // before the rethrow, which would skip it.
    if (quit)
        PostQuitMessage(static_cast<int>(exitCode));
    if (job.error)
        std::rethrow_exception(job.error);
}

void TApplication::DestroyForms()
{
    while (!forms_.empty()) {
        forms_.back()->DoDestroy();
        // mainForm_ holds until OnDestroy has run, so an error box shown from it still has an
        // owner window.
        if (forms_.back().get() == mainForm_)
            mainForm_ = nullptr;
        forms_.pop_back();
    }
}

String TApplication::Title() const
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    std::wstring name = ExtractFileName(String(path)).str();
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos)
        name.resize(dot);
    return String(name);
}

void TApplication::Dispatch(const std::function<void()>& handler)
{
    if (waiting_)
        return;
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
