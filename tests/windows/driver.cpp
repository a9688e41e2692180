// A Windows UI test driver: it looks at other programs' windows from outside and gives them
// mouse and keyboard input through SendInput, as a person at the machine would. It reads one
// command a line on standard input and answers each with one line of JSON on standard output,
// so that a test script can drive it under Wine.
//
//   top                      visible top-level windows
//   window HWND              one window: title, class, rectangles, styles, focus and capture
//   children HWND            its descendants, in EnumChildWindows order, with track bar values
//   font HWND                the face name and height of the font a control draws with
//   move X Y / down / up     the mouse, in screen pixels, and its left button
//   click X Y                move, press and release
//   key VK...                press and release each virtual key in turn (decimal codes)
//   chord VK...              press all in order, release them in reverse
//   type TEXT                the rest of the line, as typed Unicode characters
//   foreground HWND          bring a window to the foreground
//   resize HWND W H          give a window a new outer size, as dragging its border does
//   place HWND X Y           move a window, as dragging its caption does
//   launch SHOW PATH         start a program with that show state in its STARTUPINFO; its pid
//   exitcode PID MS          wait up to MS for a launched program to end; its exit code
//   send HWND MSG [W [L]]    a message with plain number arguments; the answer
//   close HWND               what the close box does: WM_SYSCOMMAND SC_CLOSE
//   alive HWND               whether the window still exists
//   quit
#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string Handle(HWND window)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

HWND ToHandle(const std::string& text)
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(text.c_str(), nullptr, 10)));
}

std::string Rect(const RECT& r)
{
    std::string out = "[";
    for (const LONG edge : {r.left, r.top, r.right, r.bottom}) {
        if (out.size() > 1)
            out += ',';
        out += std::to_string(edge);
    }
    out += ']';
    return out;
}

// One JSON object, field by field; values are given as JSON text.
class Object {
public:
    Object& Raw(std::string_view name, std::string_view json)
    {
        out_ += out_.size() > 1 ? "," : "";
        out_ += '"';
        out_ += name;
        out_ += "\":";
        out_ += json;
        return *this;
    }
    Object& Add(std::string_view name, long long number) { return Raw(name, std::to_string(number)); }
    Object& Add(std::string_view name, HWND window) { return Raw(name, Handle(window)); }
    Object& Add(std::string_view name, bool yes) { return Raw(name, yes ? "true" : "false"); }
    Object& Add(std::string_view name, const std::wstring& text) { return Raw(name, Quoted(Utf8(text))); }
    std::string Json() const { return out_ + '}'; }

private:
    std::string out_ = "{";
};

std::string List(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1)
            out += ',';
        out += item;
    }
    out += ']';
    return out;
}

// The window's text as any program sees it: WM_GETTEXT through the window's own procedure.
std::wstring Text(HWND window)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
        return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(
        window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 2000, &copied);
    text.resize(copied);
    return text;
}

std::wstring ClassName(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

long long Ask(HWND window, UINT message, WPARAM w = 0, LPARAM l = 0)
{
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, w, l, SMTO_ABORTIFHUNG, 2000, &result);
    return static_cast<LRESULT>(result);
}

// A rectangle that a control writes through a pointer: the pointer must be valid in the
// control's own process, so the rectangle is lent from there.
RECT AskRect(HWND window, UINT message)
{
    RECT r{};
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    const std::unique_ptr<void, decltype(&CloseHandle)> process(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid), &CloseHandle);
    if (!process)
        return r;
    const auto release = [&process](void* p) { VirtualFreeEx(process.get(), p, 0, MEM_RELEASE); };
    const std::unique_ptr<void, decltype(release)> remote(
        VirtualAllocEx(process.get(), nullptr, sizeof r, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), release);
    if (remote) {
        Ask(window, message, 0, reinterpret_cast<LPARAM>(remote.get()));
        ReadProcessMemory(process.get(), remote.get(), &r, sizeof r, nullptr);
    }
    return r;
}

RECT ScreenRect(HWND window, RECT r)
{
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

Object Describe(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    Object out;
    out.Add("hwnd", window)
        .Add("class", ClassName(window))
        .Add("text", Text(window))
        .Raw("rect", Rect(r))
        .Add("id", static_cast<long long>(GetDlgCtrlID(window)))
        .Add("pid", static_cast<long long>(pid))
        .Add("visible", IsWindowVisible(window) != FALSE)
        .Add("enabled", IsWindowEnabled(window) != FALSE)
        .Add("owner", GetWindow(window, GW_OWNER))
        .Add("parent", GetParent(window))
        .Add("style", static_cast<long long>(GetWindowLongW(window, GWL_STYLE)));
    if (ClassName(window) == TRACKBAR_CLASSW) {
        const RECT thumb = AskRect(window, TBM_GETTHUMBRECT);
        const RECT channel = AskRect(window, TBM_GETCHANNELRECT);
        out.Add("pos", Ask(window, TBM_GETPOS))
            .Add("min", Ask(window, TBM_GETRANGEMIN))
            .Add("max", Ask(window, TBM_GETRANGEMAX))
            .Add("line", Ask(window, TBM_GETLINESIZE))
            .Add("page", Ask(window, TBM_GETPAGESIZE))
            .Add("ticks", Ask(window, TBM_GETNUMTICS))
            .Add("thumb_length", Ask(window, TBM_GETTHUMBLENGTH))
            .Raw("sel",
                Rect({static_cast<LONG>(Ask(window, TBM_GETSELSTART)), static_cast<LONG>(Ask(window, TBM_GETSELEND)), 0,
                    0}))
            .Raw("thumb", Rect(ScreenRect(window, thumb)))
            .Raw("channel", Rect(ScreenRect(window, channel)));
    }
    return out;
}

std::vector<HWND> Collect(HWND parent)
{
    std::vector<HWND> found;
    const WNDENUMPROC add = [](HWND window, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
    };
    if (parent)
        EnumChildWindows(parent, add, reinterpret_cast<LPARAM>(&found));
    else
        EnumWindows(add, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string Top()
{
    std::vector<std::string> items;
    for (const HWND window : Collect(nullptr))
        if (IsWindowVisible(window))
            items.push_back(Describe(window).Json());
    return List(items);
}

std::string Children(HWND parent)
{
    std::vector<std::string> items;
    for (const HWND window : Collect(parent))
        items.push_back(Describe(window).Json());
    return List(items);
}

std::string Window(HWND window)
{
    if (!IsWindow(window))
        return "null";
    RECT client{};
    GetClientRect(window, &client);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(window, &placement);
    return Describe(window)
        .Raw("client", Rect(ScreenRect(window, client)))
        .Add("exstyle", static_cast<long long>(GetWindowLongW(window, GWL_EXSTYLE)))
        .Add("focus", gui.hwndFocus)
        .Add("active", gui.hwndActive)
        .Add("capture", gui.hwndCapture)
        .Add("foreground", GetForegroundWindow())
        .Add("show", static_cast<long long>(placement.showCmd))
        .Add("iconic", IsIconic(window) != FALSE)
        .Add("zoomed", IsZoomed(window) != FALSE)
        .Add("background", static_cast<long long>(GetClassLongPtrW(window, GCLP_HBRBACKGROUND)))
        .Add("dpi", static_cast<long long>(GetDpiForWindow(window)))
        .Json();
}

// The font a control was given (WM_GETFONT; null for the system font). A font handle belongs to
// its process, so its face and size can be read only when it is the driver's own.
std::string Font(HWND window)
{
    const auto font = reinterpret_cast<HFONT>(Ask(window, WM_GETFONT));
    if (!font)
        return "null";
    Object out;
    out.Raw("handle", std::to_string(reinterpret_cast<std::uintptr_t>(font)));
    LOGFONTW face{};
    if (GetObjectW(font, sizeof face, &face))
        out.Add("face", std::wstring(face.lfFaceName))
            .Add("height", static_cast<long long>(face.lfHeight))
            .Add("charset", static_cast<long long>(face.lfCharSet));
    return out.Json();
}

void Send(std::vector<INPUT> inputs)
{
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

INPUT Mouse(DWORD flags)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    return input;
}

void MoveTo(int x, int y)
{
    // Absolute coordinates run from 0 to 65535 over the primary screen.
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE);
    input.mi.dx = MulDiv(x, 65536, width) + 1;
    input.mi.dy = MulDiv(y, 65536, height) + 1;
    Send({input});
}

INPUT Key(WORD vk, bool up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    // The navigation keys are the extended ones beside the number pad.
    if ((vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT || vk == VK_DELETE)
        input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    return input;
}

std::vector<WORD> Keys(const std::string& args)
{
    std::vector<WORD> keys;
    const char* p = args.c_str();
    char* end = nullptr;
    for (long vk = std::strtol(p, &end, 10); end != p; vk = std::strtol(p, &end, 10)) {
        keys.push_back(static_cast<WORD>(vk));
        p = end;
    }
    return keys;
}

void Type(const std::wstring& text)
{
    for (const wchar_t c : text) {
        INPUT down{};
        down.type = INPUT_KEYBOARD;
        down.ki.wScan = c;
        down.ki.dwFlags = KEYEVENTF_UNICODE;
        INPUT up = down;
        up.ki.dwFlags |= KEYEVENTF_KEYUP;
        Send({down, up});
        Sleep(5);
    }
}

// The programs this driver started, kept open to read their exit codes.
std::vector<std::unique_ptr<void, decltype(&CloseHandle)>> launched;

std::string Run(const std::string& command, const std::string& args)
{
    if (command == "top")
        return Top();
    if (command == "window")
        return Window(ToHandle(args));
    if (command == "children")
        return Children(ToHandle(args));
    if (command == "font")
        return Font(ToHandle(args));
    if (command == "alive")
        return IsWindow(ToHandle(args)) ? "true" : "false";
    if (command == "move" || command == "click") {
        char* end = nullptr;
        const long x = std::strtol(args.c_str(), &end, 10);
        const long y = std::strtol(end, nullptr, 10);
        MoveTo(static_cast<int>(x), static_cast<int>(y));
        if (command == "click") {
            Sleep(20);
            Send({Mouse(MOUSEEVENTF_LEFTDOWN)});
            Sleep(20);
            Send({Mouse(MOUSEEVENTF_LEFTUP)});
        }
        return "true";
    }
    if (command == "down" || command == "up") {
        Send({Mouse(command == "down" ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP)});
        return "true";
    }
    if (command == "key") {
        for (const WORD vk : Keys(args)) {
            Send({Key(vk, false), Key(vk, true)});
            Sleep(10);
        }
        return "true";
    }
    if (command == "chord") {
        const auto keys = Keys(args);
        std::vector<INPUT> inputs;
        for (const WORD vk : keys)
            inputs.push_back(Key(vk, false));
        for (auto vk = keys.rbegin(); vk != keys.rend(); ++vk)
            inputs.push_back(Key(*vk, true));
        Send(inputs);
        return "true";
    }
    if (command == "type") {
        Type(Wide(args));
        return "true";
    }
    if (command == "foreground") {
        const HWND window = ToHandle(args);
        return SetForegroundWindow(window) ? "true" : "false";
    }
    if (command == "resize" || command == "place") {
        char* end = nullptr;
        const HWND window = ToHandle(args);
        const long a = std::strtol(args.c_str() + args.find(' '), &end, 10);
        const long b = std::strtol(end, nullptr, 10);
        const UINT keep = command == "resize" ? SWP_NOMOVE : SWP_NOSIZE;
        const int x = static_cast<int>(a);
        const int y = static_cast<int>(b);
        return SetWindowPos(window, nullptr, x, y, x, y, keep | SWP_NOZORDER | SWP_NOACTIVATE) ? "true" : "false";
    }
    if (command == "launch") {
        // launch SHOW PATH: the program started with that show state in its start-up information.
        char* end = nullptr;
        const long show = std::strtol(args.c_str(), &end, 10);
        std::wstring line = L"\"" + Wide(std::string(end + 1)) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(show);
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
            return "null";
        CloseHandle(started.hThread);
        launched.emplace_back(started.hProcess, &CloseHandle);
        return std::to_string(started.dwProcessId);
    }
    if (command == "exitcode") {
        // exitcode PID MILLISECONDS: a launched program's exit code once it has ended, or null.
        char* end = nullptr;
        const auto pid = static_cast<DWORD>(std::strtoul(args.c_str(), &end, 10));
        const auto wait = static_cast<DWORD>(std::strtoul(end, nullptr, 10));
        for (const auto& process : launched) {
            DWORD code = 0;
            if (GetProcessId(process.get()) == pid && WaitForSingleObject(process.get(), wait) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(process.get(), &code))
                return std::to_string(code);
        }
        return "null";
    }
    if (command == "send") {
        // send HWND MESSAGE [WPARAM [LPARAM]]: the window procedure's answer to a message
        // whose arguments are plain numbers.
        char* end = nullptr;
        const HWND window = ToHandle(args);
        const char* rest = args.c_str() + args.find(' ');
        const auto message = static_cast<UINT>(std::strtoul(rest, &end, 0));
        const auto w = static_cast<WPARAM>(std::strtoull(end, &end, 0));
        const auto l = static_cast<LPARAM>(std::strtoll(end, nullptr, 0));
        return std::to_string(Ask(window, message, w, l));
    }
    if (command == "close") {
        return PostMessageW(ToHandle(args), WM_SYSCOMMAND, SC_CLOSE, 0) ? "true" : "false";
    }
    return Object().Add("error", Wide("unknown command " + command)).Json();
}

} // namespace

int wmain()
{
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const auto space = text.find(' ');
        const std::string command = text.substr(0, space);
        const std::string args = space == std::string::npos ? std::string() : text.substr(space + 1);
        if (command == "quit")
            break;
        std::string answer = Run(command, args);
        answer += '\n';
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
