// The benchmark of the Windows build, run under Wine by tools/bench-windows (what it measures:
// README.md, Benchmarks): the player's own path (its window and handlers, linked in) against a
// bare program making the same platform calls, the rounds alternating. Each round of opens and
// seeks runs in a fresh process of its own ("side"), so that every round has a first open.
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
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bench/figures.h"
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

// One step, measured again and again: to playing (past the target), and to the return of the
// calls that asked for it, ms.
struct Timed {
    std::vector<double> toPlaying, toReturn;
    void Add(Clock::time_point start, Clock::time_point returned, Clock::time_point playing)
    {
        toPlaying.push_back(Milliseconds(playing - start));
        toReturn.push_back(Milliseconds(returned - start));
    }
};

// One side's figures: of one process, written to a file as a line of numbers, and of all of a
// side's processes together.
struct SideFigures {
    Timed openFirst, openLater, seekPlaying, seekPaused;
    std::vector<double> tick; // µs of thread CPU
    auto Tie()
    {
        return std::tie(openFirst.toPlaying, openFirst.toReturn, openLater.toPlaying, openLater.toReturn,
            seekPlaying.toPlaying, seekPlaying.toReturn, seekPaused.toPlaying, seekPaused.toReturn, tick);
    }
};

constexpr int LaterOpens = 2;
constexpr double SeekTargets[] = {3, 1, 3, 1};

// What both sides do, each through its own calls: opens (the first in the process, then later
// ones), then seeks while playing, and while paused with the graph then run.
template <class Calls>
bool Measure(Calls& side, SideFigures& out)
{
    for (int open = 0; open <= LaterOpens; ++open) {
        const std::optional<Clock::time_point> start = side.Open();
        const auto returned = Clock::now();
        Clock::time_point playing;
        if (!start || !WaitPast(side.Position(), 0, playing))
            return false;
        (open == 0 ? out.openFirst : out.openLater).Add(*start, returned, playing);
        if (open < LaterOpens) {
            side.Stop();
            PumpFor(std::chrono::milliseconds(100));
        }
    }
    for (const bool paused : {false, true}) {
        for (const double target : SeekTargets) {
            if (paused) {
                side.Pause();
                PumpFor(std::chrono::milliseconds(150));
            }
            const auto start = Clock::now();
            side.Seek(target);
            if (paused)
                side.Run();
            const auto returned = Clock::now();
            Clock::time_point past;
            if (!WaitPast(side.Position(), target, past))
                return false;
            (paused ? out.seekPaused : out.seekPlaying).Add(start, returned, past);
            PumpFor(std::chrono::milliseconds(100));
        }
    }
    return true;
}

// The player: its window, with the handlers called as the buttons and the seek bar call them.
// An open's clock starts when the handler asks for the graph (its dialog has been answered).
struct PlayerCalls {
    explicit PlayerCalls(const std::wstring& file) : film(file) {}
    Recorder recorder; // registered before the window is made, revoked after it is gone
    TForm1 form;
    const std::wstring& film;

    std::optional<Clock::time_point> Open()
    {
        recorder.position = nullptr;
        dialogAnswer = film;
        dialogTries = 0;
        SetTimer(nullptr, 0, 10, LookForDialog);
        form.Button_OpenClick(&form);
        return recorder.position ? std::optional(recorder.asked) : std::nullopt;
    }
    IMediaPosition* Position() { return recorder.position.Get(); }
    void Stop() { form.Button_StopClick(&form); }
    void Pause() { form.Button_PauseClick(&form); }
    void Run() { form.Button_PlayClick(&form); }
    void Seek(double target) { form.TrackBar1->setPosition(static_cast<int>(target)); }
};

bool PlayerSide(const std::wstring& film, SideFigures& out)
{
    PlayerCalls calls(film);
    TForm1& form = calls.form;
    form.Show(SW_SHOWNOACTIVATE);
    PumpFor(std::chrono::milliseconds(200));
    if (!Measure(calls, out))
        return false;
    // Timer1Timer while playing; the thread's CPU clock is coarse under Wine, so it is read
    // over a batch of ticks.
    constexpr int Batch = 5000;
    for (int batch = 0; batch < 5; ++batch) {
        const double before = ThreadCpuMicroseconds();
        for (int i = 0; i < Batch; ++i)
            form.Timer1Timer(form.Timer1);
        out.tick.push_back((ThreadCpuMicroseconds() - before) / Batch);
        Pump();
    }
    form.Button_StopClick(&form);
    form.DoDestroy();
    return true;
}

// The bare program: the same platform calls and nothing else.
struct BareCalls {
    const std::wstring& film;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaPosition> position;

    std::optional<Clock::time_point> Open()
    {
        position = nullptr;
        control = nullptr;
        graph = nullptr;
        const auto start = Clock::now();
        if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()) !=
                S_OK ||
            FAILED(graph->RenderFile(film.c_str(), nullptr)) ||
            FAILED(graph->QueryInterface(IID_IMediaControl, control.PutVoid())) ||
            FAILED(graph->QueryInterface(IID_IMediaPosition, position.PutVoid())) || FAILED(control->Run()))
            return std::nullopt;
        return start;
    }
    IMediaPosition* Position() { return position.Get(); }
    void Stop() { control->Stop(); }
    void Pause() { control->Pause(); }
    void Run() { control->Run(); }
    void Seek(double target) { position->put_CurrentPosition(target); }
};

bool BareSide(const std::wstring& film, SideFigures& out)
{
    BareCalls calls{film, {}, {}, {}};
    const bool done = Measure(calls, out);
    if (calls.control)
        calls.control->Stop();
    return done;
}

int Side(const std::string& side, const std::wstring& film, const std::wstring& output)
{
    SideFigures figures;
    const bool done = side == "player" ? PlayerSide(film, figures) : BareSide(film, figures);
    std::ofstream{std::filesystem::path(output)} << bench::ToLine(figures) << '\n';
    return done ? 0 : 1;
}

// A started program; ended if it still runs, and its handles closed, when it goes out of scope.
// Every process the benchmark starts is one of these.
class Process {
public:
    explicit Process(std::wstring commandLine)
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(
                nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_))
            process_ = {};
    }
    ~Process()
    {
        if (!process_.hProcess)
            return;
        if (!Wait(0))
            TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return process_.hProcess != nullptr; }
    HANDLE Handle() const { return process_.hProcess; }
    DWORD Id() const { return process_.dwProcessId; }
    // Its exit code, once it has ended within `milliseconds`.
    std::optional<DWORD> Wait(DWORD milliseconds) const
    {
        DWORD code = 0;
        if (!Started() || WaitForSingleObject(process_.hProcess, milliseconds) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process_.hProcess, &code))
            return std::nullopt;
        return code;
    }

private:
    PROCESS_INFORMATION process_{};
};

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
    const auto start = Clock::now();
    const Process process(L"\"" + exe + L"\"");
    if (!process.Started())
        return false;
    Shown shown{process.Id(), nullptr};
    const auto end = start + Bound;
    while (!shown.window && Clock::now() < end) {
        EnumWindows(FindShown, reinterpret_cast<LPARAM>(&shown));
        if (!shown.window)
            Sleep(1);
    }
    const bool idle = shown.window && WaitForInputIdle(process.Handle(), 20000) == 0;
    milliseconds = Milliseconds(Clock::now() - start);
    if (shown.window)
        PostMessageW(shown.window, WM_CLOSE, 0, 0);
    process.Wait(20000);
    return idle;
}

int Run(int rounds, const std::string& filmName, const std::wstring& player, const std::wstring& bareWindow)
{
    const std::wstring film = Wide(filmName);
    wchar_t self[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, folder);
    const std::wstring output = std::wstring(folder) + L"saisei-bench-" + std::to_wstring(GetCurrentProcessId());

    SideFigures player_, bare;
    std::vector<double> startPlayer, startBare;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        // The order alternates, so that neither side always comes first.
        for (int turn = 0; turn < 2; ++turn) {
            const bool isPlayer = (round + turn) % 2 == 0;
            DeleteFileW(output.c_str());
            const Process side(L"\"" + std::wstring(self) + L"\" side " + (isPlayer ? L"player" : L"bare") + L" \"" +
                film + L"\" \"" + output + L"\"");
            failed += side.Wait(120000) != 0u;
            std::string line;
            std::getline(std::ifstream{std::filesystem::path(output)}, line);
            if (const auto figures = bench::FromLine<SideFigures>(line))
                bench::AppendAll(isPlayer ? player_ : bare, *figures);

            double ms = 0;
            const bool shown = StartUp(isPlayer ? player : bareWindow, ms);
            failed += !shown;
            if (shown)
                (isPlayer ? startPlayer : startBare).push_back(ms);
        }
    }
    DeleteFileW(output.c_str());

    const std::string name = filmName.substr(filmName.find_last_of("\\/") + 1);

    bench::Table table;
    table.Section("Windows build under Wine: opens and seeks, ms", "saisei.exe", "bare program");
    const auto row = [&](const char* measure, const char* returned, bench::Member<SideFigures, Timed> step) {
        table.Row(measure, name, bench::Summarize((player_.*step).toPlaying), bench::Summarize((bare.*step).toPlaying),
            1, bench::Table::RatioAtMost(1.05));
        table.Row(
            returned, name, bench::Summarize((player_.*step).toReturn), bench::Summarize((bare.*step).toReturn), 1);
    };
    const char* const toReturn = "  of which to the handler's or Run's return";
    row("open to playing, first in process", toReturn, &SideFigures::openFirst);
    row("open to playing, later", toReturn, &SideFigures::openLater);
    row("seek to playing past target, playing", "  of which to the calls' return", &SideFigures::seekPlaying);
    row("seek to playing past target, paused", "  of which to the calls' return", &SideFigures::seekPaused);
    table.Section("Windows build under Wine: the timer's tick, µs of thread CPU", "saisei.exe", "bare program");
    const auto tick = bench::Summarize(player_.tick);
    table.Row("Timer1Timer, while playing", name, tick, std::nullopt, 2,
        bench::Table::Described("< 50 µs", tick ? std::optional<bool>(tick->median < 50) : std::nullopt));
    table.Section("Windows build under Wine: start-up to the window shown and idle, ms", "saisei.exe", "bare window");
    table.Row("start-up", "–", bench::Summarize(startPlayer), bench::Summarize(startBare), 1,
        bench::Table::RatioAtMost(1.05));
    table.Note(
        std::to_string(rounds) + " round(s) each side, alternating; how each figure is taken: README.md, Benchmarks");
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
        return Run(std::atoi(argv[2]), argv[3], Wide(argv[4]), Wide(argv[5]));
    std::fputs(
        "usage: bench_win run ROUNDS FILM PLAYER BARE_WINDOW | bench_win side player|bare FILM OUTPUT\n", stderr);
    return 2;
}
