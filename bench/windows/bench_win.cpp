// The benchmark of the Windows build, run under Wine by tools/bench-windows. The player's own
// path (its window and handlers, linked in) is measured against a bare program making the same
// platform calls, with the rounds alternating between the two in one run:
//   - open to playing: CoCreateInstance(CLSID_FilterGraph), RenderFile and Run, until the
//     position moves; the first open of a process and a later one;
//   - a seek to playing past the target, while playing and while paused;
//   - one Timer1Timer, in CPU time of the thread;
//   - start-up of saisei.exe to its window shown and idle, against a bare Win32 window with the
//     same controls, seen from this process.
// Each round of opens and seeks runs in a fresh process of its own ("side"), so that every round
// has a first open. Figures are printed, never judged.
//
//   bench_win run ROUNDS FILM PLAYER_EXE BARE_WINDOW_EXE
//   bench_win side player|bare FILM OUTPUT
#include <windows.h>

#include <commdlg.h>
#include <dlgs.h>
#include <dshow.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/table.h"
#include "main.h"
#include "platform/com/comobject.h"
#include "tests/support/class_registration.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Bound = std::chrono::seconds(20);

double Milliseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

std::wstring Wide(const std::string& text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string Utf8(const std::wstring& text)
{
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// CPU time of the calling thread, µs.
double ThreadCpuMicroseconds()
{
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    const auto value = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(value(kernel) + value(user)) / 10.0;
}

// Hands this thread's messages on, as a message loop would between polls.
void Pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void PumpFor(std::chrono::milliseconds span)
{
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        Pump();
        Sleep(1);
    }
}

// When the position is first past a time, polled every millisecond with the messages pumped;
// nothing after the bound.
bool WaitPast(IMediaPosition* position, double past, Clock::time_point& when)
{
    const auto end = Clock::now() + Bound;
    while (Clock::now() < end) {
        REFTIME now = 0;
        if (SUCCEEDED(position->get_CurrentPosition(&now)) && now > past) {
            when = Clock::now();
            return true;
        }
        Pump();
        Sleep(1);
    }
    return false;
}

// The system's class object for the Filter Graph Manager, registered over itself in this
// process: the graph the handler makes is the system's, and the benchmark learns when the
// handler asked for it and which one it got.
class Recorder final : public ProcessClassFactory {
public:
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    Clock::time_point asked;
    ComPtr<IMediaPosition> position;

protected:
    HRESULT CreateObject(REFIID riid, void** ppvObject) override
    {
        asked = Clock::now();
        const HRESULT made = system_->CreateInstance(nullptr, riid, ppvObject);
        if (SUCCEEDED(made))
            static_cast<IUnknown*>(*ppvObject)->QueryInterface(IID_IMediaPosition, position.PutVoid());
        return made;
    }

private:
    static ComPtr<IClassFactory> SystemClass()
    {
        ComPtr<IClassFactory> system;
        const HRESULT hr =
            CoGetClassObject(CLSID_FilterGraph, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, system.PutVoid());
        if (FAILED(hr))
            throw std::runtime_error("the system's Filter Graph Manager has no class object");
        return system;
    }

    ComPtr<IClassFactory> system_ = SystemClass();
    ClassRegistration registration_{CLSID_FilterGraph, this, "the recording class object"};
};

// The answer for the next file dialog of this thread, typed in from a timer while it runs.
std::wstring dialogAnswer;
int dialogTries = 0;

BOOL CALLBACK AnswerIfDialog(HWND window, LPARAM)
{
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (std::wstring(name) != L"#32770" || !IsWindowVisible(window))
        return TRUE;
    SendMessageW(window, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(dialogAnswer.c_str()));
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    dialogTries = -1;
    return FALSE;
}

void CALLBACK LookForDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    EnumThreadWindows(GetCurrentThreadId(), AnswerIfDialog, 0);
    if (dialogTries < 0 || ++dialogTries > 2000)
        KillTimer(nullptr, timer);
}

// One side of a round: the figures of one process, as "key value" lines.
using Fields = std::map<std::string, std::vector<double>>;

constexpr int LaterOpens = 2;
constexpr double SeekTargets[] = {3, 1, 3, 1};

// The player: its window, with the handlers called as the buttons and the seek bar call them.
bool PlayerSide(const std::wstring& film, Fields& out)
{
    Recorder recorder;
    TForm1 form;
    form.Show(SW_SHOWNOACTIVATE);
    PumpFor(std::chrono::milliseconds(200));

    for (int open = 0; open <= LaterOpens; ++open) {
        recorder.position = nullptr;
        dialogAnswer = film;
        dialogTries = 0;
        SetTimer(nullptr, 0, 10, LookForDialog);
        form.Button_OpenClick(&form);
        const auto returned = Clock::now();
        Clock::time_point playing;
        if (!recorder.position || !WaitPast(recorder.position.Get(), 0, playing))
            return false;
        const std::string key = open == 0 ? "open_first" : "open_later";
        out[key].push_back(Milliseconds(playing - recorder.asked));
        out[key + "_returned"].push_back(Milliseconds(returned - recorder.asked));
        if (open < LaterOpens) {
            form.Button_StopClick(&form);
            PumpFor(std::chrono::milliseconds(100));
        }
    }

    for (const bool paused : {false, true}) {
        for (const double target : SeekTargets) {
            if (paused) {
                form.Button_PauseClick(&form);
                PumpFor(std::chrono::milliseconds(150));
            }
            const auto start = Clock::now();
            form.TrackBar1->setPosition(static_cast<int>(target));
            if (paused)
                form.Button_PlayClick(&form);
            const auto returned = Clock::now();
            Clock::time_point past;
            if (!WaitPast(recorder.position.Get(), target, past))
                return false;
            const std::string key = paused ? "seek_paused" : "seek_playing";
            out[key].push_back(Milliseconds(past - start));
            out[key + "_returned"].push_back(Milliseconds(returned - start));
            PumpFor(std::chrono::milliseconds(100));
        }
    }

    // Timer1Timer while playing; the thread's CPU clock is coarse under Wine, so it is read
    // over a batch of ticks.
    constexpr int Batch = 5000;
    for (int batch = 0; batch < 5; ++batch) {
        const double before = ThreadCpuMicroseconds();
        for (int i = 0; i < Batch; ++i)
            form.Timer1Timer(form.Timer1);
        out["tick"].push_back((ThreadCpuMicroseconds() - before) / Batch);
        Pump();
    }
    form.Button_StopClick(&form);
    form.DoDestroy();
    return true;
}

// The bare program: the same platform calls and nothing else.
bool BareSide(const std::wstring& film, Fields& out)
{
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaPosition> position;
    for (int open = 0; open <= LaterOpens; ++open) {
        position = nullptr;
        control = nullptr;
        graph = nullptr;
        const auto start = Clock::now();
        if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()) !=
                S_OK ||
            FAILED(graph->RenderFile(film.c_str(), nullptr)) ||
            FAILED(graph->QueryInterface(IID_IMediaControl, control.PutVoid())) ||
            FAILED(graph->QueryInterface(IID_IMediaPosition, position.PutVoid())) || FAILED(control->Run()))
            return false;
        const auto returned = Clock::now();
        Clock::time_point playing;
        if (!WaitPast(position.Get(), 0, playing))
            return false;
        const std::string key = open == 0 ? "open_first" : "open_later";
        out[key].push_back(Milliseconds(playing - start));
        out[key + "_returned"].push_back(Milliseconds(returned - start));
        if (open < LaterOpens) {
            control->Stop();
            PumpFor(std::chrono::milliseconds(100));
        }
    }

    for (const bool paused : {false, true}) {
        for (const double target : SeekTargets) {
            if (paused) {
                control->Pause();
                PumpFor(std::chrono::milliseconds(150));
            }
            const auto start = Clock::now();
            position->put_CurrentPosition(target);
            if (paused)
                control->Run();
            const auto returned = Clock::now();
            Clock::time_point past;
            if (!WaitPast(position.Get(), target, past))
                return false;
            const std::string key = paused ? "seek_paused" : "seek_playing";
            out[key].push_back(Milliseconds(past - start));
            out[key + "_returned"].push_back(Milliseconds(returned - start));
            PumpFor(std::chrono::milliseconds(100));
        }
    }
    control->Stop();
    return true;
}

int Side(const std::string& side, const std::wstring& film, const std::wstring& output)
{
    Fields fields;
    const bool done = side == "player" ? PlayerSide(film, fields) : BareSide(film, fields);
    std::ofstream out{std::filesystem::path(output)};
    for (const auto& [key, values] : fields)
        for (const double value : values)
            out << key << ' ' << value << '\n';
    return done ? 0 : 1;
}

// Runs a process to its end, within the bound; false if it failed or did not end.
bool RunToEnd(const std::wstring& commandLine)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    const bool ended = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
    DWORD code = 1;
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    else
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended && code == 0;
}

struct Shown {
    DWORD pid = 0;
    HWND window = nullptr;
};

BOOL CALLBACK FindShown(HWND window, LPARAM parameter)
{
    auto* shown = reinterpret_cast<Shown*>(parameter);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != shown->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER))
        return TRUE;
    shown->window = window;
    return FALSE;
}

// From CreateProcess to the program's top-level window shown and its thread idle, ms; then the
// window is closed and the process awaited.
bool StartUp(const std::wstring& exe, double& milliseconds)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = L"\"" + exe + L"\"";
    const auto start = Clock::now();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    Shown shown{process.dwProcessId, nullptr};
    const auto end = start + Bound;
    while (!shown.window && Clock::now() < end) {
        EnumWindows(FindShown, reinterpret_cast<LPARAM>(&shown));
        if (!shown.window)
            Sleep(1);
    }
    const bool idle = shown.window && WaitForInputIdle(process.hProcess, 20000) == 0;
    milliseconds = Milliseconds(Clock::now() - start);
    if (shown.window)
        PostMessageW(shown.window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return idle;
}

Fields ReadFields(const std::wstring& path)
{
    Fields fields;
    std::ifstream in{std::filesystem::path(path)};
    std::string key;
    double value = 0;
    while (in >> key >> value)
        fields[key].push_back(value);
    return fields;
}

int Run(int rounds, const std::wstring& film, const std::wstring& player, const std::wstring& bareWindow)
{
    wchar_t self[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, folder);
    const std::wstring output = std::wstring(folder) + L"saisei-bench-" + std::to_wstring(GetCurrentProcessId());

    Fields player_, bare;
    std::vector<double> startPlayer, startBare;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        // The order alternates, so that neither side always comes first.
        for (int turn = 0; turn < 2; ++turn) {
            const bool isPlayer = (round + turn) % 2 == 0;
            DeleteFileW(output.c_str());
            const bool ok = RunToEnd(L"\"" + std::wstring(self) + L"\" side " + (isPlayer ? L"player" : L"bare") +
                L" \"" + film + L"\" \"" + output + L"\"");
            failed += !ok;
            for (const auto& [key, values] : ReadFields(output))
                for (const double value : values)
                    (isPlayer ? player_ : bare)[key].push_back(value);

            double ms = 0;
            const bool shown = StartUp(isPlayer ? player : bareWindow, ms);
            failed += !shown;
            if (shown)
                (isPlayer ? startPlayer : startBare).push_back(ms);
        }
    }
    DeleteFileW(output.c_str());

    const std::size_t slash = film.find_last_of(L"\\/");
    const std::string name = Utf8(slash == std::wstring::npos ? film : film.substr(slash + 1));

    bench::Table table;
    table.Section("Windows build under Wine: opens and seeks, ms", "saisei.exe", "bare program");
    const auto row = [&](const char* measure, const char* key, bench::Goal goal) {
        table.Row(measure, name, bench::Summarize(player_[key]), bench::Summarize(bare[key]), 1, goal);
    };
    row("open to playing, first in process", "open_first", bench::Table::RatioAtMost(1.05));
    row("  of which to the handler's or Run's return", "open_first_returned", {});
    row("open to playing, later", "open_later", bench::Table::RatioAtMost(1.05));
    row("  of which to the handler's or Run's return", "open_later_returned", {});
    row("seek to playing past target, playing", "seek_playing", bench::Table::RatioAtMost(1.05));
    row("  of which to the calls' return", "seek_playing_returned", {});
    row("seek to playing past target, paused", "seek_paused", bench::Table::RatioAtMost(1.05));
    row("  of which to the calls' return", "seek_paused_returned", {});
    table.Note("open: from CoCreateInstance to the position moving; seek: from the seek to the position past it");
    table.Note("paused: the seek is made while paused, then the graph is run");
    table.Section("Windows build under Wine: the timer's tick, µs of thread CPU", "saisei.exe", "bare program");
    table.Row("Timer1Timer, while playing", name, bench::Summarize(player_["tick"]), std::nullopt, 2,
        bench::Table::Described("< 50 µs",
            player_["tick"].empty() ? std::nullopt
                                    : std::optional<bool>(bench::Summarize(player_["tick"])->median < 50)));
    table.Section("Windows build under Wine: start-up to the window shown and idle, ms", "saisei.exe", "bare window");
    table.Row("start-up", "–", bench::Summarize(startPlayer), bench::Summarize(startBare), 1,
        bench::Table::RatioAtMost(1.05));
    table.Note(std::to_string(rounds) + " round(s) each side, alternating; every round's opens in a fresh process");
    if (failed)
        table.Note(std::to_string(failed) + " run(s) failed or did not finish; their figures are missing");
    table.Print();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "side" && argc == 5) {
        TApplication application(argc, argv);
        const HRESULT com = CoInitialize(nullptr);
        const int result = Side(argv[2], Wide(argv[3]), Wide(argv[4]));
        if (SUCCEEDED(com))
            CoUninitialize();
        return result;
    }
    if (mode == "run" && argc == 6)
        return Run(std::atoi(argv[2]), Wide(argv[3]), Wide(argv[4]), Wide(argv[5]));
    std::fputs(
        "usage: bench_win run ROUNDS FILM PLAYER BARE_WINDOW | bench_win side player|bare FILM OUTPUT\n", stderr);
    return 2;
}
