/*
 * Starts child programs with posix_spawn, reads their output against a deadline, and times and
 * measures whole programs from the outside. A Program holds the child's pid until the child is
 * reaped; pid_ then goes back to -1, and the other methods take that as nothing left to wait for
 * or kill. Output passes from the pipe through ReadSome into pending_, where text not yet consumed
 * stays for the next read. The play measures each find the moment playing began and hand it to
 * Measure, which ends the program to get its CPU total; StartUp stops its program itself after the
 * second ping.
 */
#include "bench/bench.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/form_geometry.h"
#include "platform/dshow/unusablesinks.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace bench {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Appends what `fd` gives to `into`, waiting at most until `deadline`; false at the end of its
// input or at the deadline.
bool ReadSome(int fd, std::string& into, Clock::time_point deadline)
{
    // Cut down to whole milliseconds, so less than 1 ms left already counts as the deadline. A
    // negative fd (a Program without a pipe) reads as the end of input.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || fd < 0)
        return false;
    pollfd readable{fd, POLLIN, 0};
    // True can come with nothing appended, so callers loop and look at the text again. A writer
    // that has closed its end also wakes poll; the read below then gives 0 and ends the input.
    if (poll(&readable, 1, static_cast<int>(left)) <= 0)
        return Clock::now() < deadline; // interrupted: again
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

} // namespace

Program::Program(
    const std::vector<std::string>& command, const std::vector<std::string>& environment, Output output, Errors errors)
{
    // The list points into the strings of `words`, which must outlive the spawn; the null at its
    // end is what exec stops at.
    auto pointers = [](const std::vector<std::string>& words) {
        std::vector<char*> list;
        for (const std::string& word : words)
            list.push_back(const_cast<char*>(word.c_str()));
        list.push_back(nullptr);
        return list;
    };
    const std::vector<char*> argv = pointers(command), envp = pointers(environment);

    const bool piped = output == Output::Read;
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its
    // standard output does not inherit the flag. When no pipe can be made, pid_ stays -1 and
    // Started() is false.
    if (piped && pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (piped)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errors == Errors::Discarded)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    if (piped) {
        // While this process held a write end too, reading would never come to the end of the
        // input, even after the child had exited.
        close(pipeFds[1]);
        output_ = pipeFds[0];
    }
}

Program::~Program()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Wait also gives nothing for a child that a signal ended, but has then reaped it and set
        // pid_ to -1. Without the second test, kill(-1, SIGKILL) would go to every process this
        // user may signal.
        if (!Wait(3s) && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (output_ >= 0)
        close(output_);
}

std::optional<ProcessUse> Program::KillAndReap()
{
    if (pid_ <= 0)
        return std::nullopt;
    // Forgotten first, so that whichever way this returns, the destructor has nothing to signal or
    // reap again.
    const pid_t pid = std::exchange(pid_, -1);
    // The peak from /proc: wait4's ru_maxrss keeps what the process had before exec, which for
    // a child of this process is this process's own size.
    const auto last = ReadProcessUse(pid);
    kill(pid, SIGKILL);
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid || !last)
        return std::nullopt;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return ProcessUse{seconds(use.ru_utime) + seconds(use.ru_stime), last->peakRssMiB};
}

std::optional<int> Program::Wait(std::chrono::milliseconds limit)
{
    // Without a limit the wait blocks, so that the program's end is seen at once.
    const auto deadline = limit == Forever ? Clock::time_point::max() : Clock::now() + limit;
    int status = 0;
    pid_t ended = 0;
    // waitpid gives 0 only with WNOHANG while the child still runs. At the limit pid_ is kept, so
    // the caller can wait again or kill.
    while (pid_ > 0 && (ended = waitpid(pid_, &status, limit == Forever ? 0 : WNOHANG)) == 0) {
        if (Clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
    // Nothing for a program that never started, a failed waitpid (-1 is not the pid) or an end by
    // signal. The exchange forgets the pid in the last two cases.
    if (pid_ <= 0 || std::exchange(pid_, -1) != ended || !WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

std::optional<std::string> Program::ReadToEnd(std::chrono::milliseconds limit)
{
    // Reads before it waits: a child that writes more than the pipe holds blocks until someone
    // reads, and would not exit.
    const auto deadline = Clock::now() + limit;
    while (ReadSome(output_, pending_, deadline)) {}
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // An empty optional also differs from 0, so a timeout or a death by signal fails here just as
    // a nonzero exit code does.
    if (left.count() <= 0 || Wait(left) != 0)
        return std::nullopt;
    return std::exchange(pending_, {});
}

std::optional<Clock::time_point> Program::ReadLineUntil(const std::string& text, std::chrono::milliseconds limit)
{
    if (!ReadUntil(output_, pending_, text, Clock::now() + limit, true))
        return std::nullopt;
    return Clock::now();
}

bool ReadUntil(int fd, std::string& pending, const std::string& text, Clock::time_point deadline, bool unended)
{
    for (;;) {
        // Lines already in `pending` are searched before anything is read. With "a\nfoo\nbar" and
        // the text "foo", "a" and "foo" are taken out and "bar" stays for the next call. An
        // unfinished line stays too, so a text split between two reads is still found.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const bool found = pending.substr(0, end).find(text) != std::string::npos;
            pending.erase(0, end + 1);
            if (found)
                return true;
        }
        if (unended && pending.find(text) != std::string::npos) {
            pending.clear();
            return true;
        }
        if (!ReadSome(fd, pending, deadline))
            return false;
    }
}

std::vector<std::string> Environment(const std::vector<std::string>& drop, const std::vector<std::string>& add)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const std::string& d : drop)
            dropped |= name == d;
        // An inherited variable that `add` sets again is left out, so the program sees one value
        // for it. Whole names are compared: dropping "PATH" keeps "PATHS".
        for (const std::string& a : add)
            dropped |= name == a.substr(0, a.find('='));
        if (!dropped)
            result.push_back(text);
    }
    result.insert(result.end(), add.begin(), add.end());
    return result;
}

ScratchFolder::ScratchFolder()
{
    std::string pattern = (fs::temp_directory_path() / "saisei-bench-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's in place. On failure path_ stays empty, and
    // the destructor removes nothing.
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    if (!path_.empty())
        fs::remove_all(path_, ignored);
}

std::string EngineRankedOut()
{
    std::string ranks;
    // Two sinks a and b give "a:NONE,b:NONE".
    for (const char* sink : saisei::dshow::UnusableVideoSinks)
        ranks += (ranks.empty() ? "" : ",") + std::string(sink) + ":NONE";
    return ranks;
}

namespace {

// The sinks as the automatic ones choose them, without the fake ones the in-process measures
// ask for.
const std::vector<std::string> realSinks{"GST_PLUGIN_FEATURE_RANK"};

int Xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Program tool(command);
    // -1 stands for not started or killed; no exit code can be negative, so callers need only
    // compare with 0.
    return tool.Wait().value_or(-1);
}

// From the moment playing started: CPU then (from /proc, in clock ticks), and at the end,
// from the kernel's own count when the program is killed and reaped there (exact, all threads,
// with the most it was ever resident).
std::optional<PlayingFigures> Measure(Program& program, Clock::time_point playing, double seconds)
{
    const auto start = ReadProcessUse(program.Pid());
    // Counted from `playing`, not from now: called 20 ms after it for 10 s, this sleeps 9.98 s.
    std::this_thread::sleep_until(
        playing + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    const auto end = program.KillAndReap();
    if (!start || !end)
        return std::nullopt;
    return PlayingFigures{end->cpuSeconds - start->cpuSeconds, end->cpuSeconds, end->peakRssMiB};
}

} // namespace

std::optional<PlayingFigures> PlayWithPlayer(
    XWatch& x, const std::string& player, const std::string& path, double seconds)
{
    ScratchFolder settings; // every run of the player is its first: no remembered dialog folder
    // Declared after the folder and so destroyed before it: the player is gone when its settings
    // are removed.
    Program program({player}, Environment(realSinks, {"XDG_CONFIG_HOME=" + settings.Path()}));
    const auto form = x.WaitForMap(program.Pid(), 20s);
    if (!form || !x.Ping(form->window, 10s))
        return std::nullopt;
    const std::string window = std::to_string(form->window);
    // "開く", in its middle, as tests/e2e/test_open_and_play.py clicks it.
    const auto open = form::OpenButton;
    if (Xdotool({"mousemove", "--window", window, std::to_string(open.x + open.width / 2),
            std::to_string(open.y + open.height / 2), "click", "1"}) != 0)
        return std::nullopt;
    const auto dialog = x.WaitForMap(program.Pid(), 20s, form->window);
    if (!dialog || !x.Ping(dialog->window, 10s))
        return std::nullopt;
    const std::string dialogWindow = std::to_string(dialog->window);
    // The typed keys go to whichever window has the focus, so the dialog must have it first;
    // Return is pressed only once the path has been typed.
    if (Xdotool({"windowfocus", "--sync", dialogWindow}) != 0 || Xdotool({"type", "--delay", "5", path}) != 0 ||
        Xdotool({"key", "Return"}) != 0)
        return std::nullopt;
    const auto playing = x.WaitForName(form->window, fs::path(path).filename().string(), 20s);
    if (!playing)
        return std::nullopt;
    return Measure(program, *playing, seconds);
}

std::optional<PlayingFigures> PlayWithGstLaunch(const std::string& path, double seconds)
{
    Program program({"gst-launch-1.0", "playbin", "uri=" + Uri(path)},
        Environment(realSinks, {"GST_PLUGIN_FEATURE_RANK=" + EngineRankedOut()}), Program::Output::Read);
    const auto playing = program.ReadLineUntil("Setting pipeline to PLAYING", 20s);
    if (!playing)
        return std::nullopt;
    return Measure(program, *playing, seconds);
}

std::optional<StartupFigures> StartUp(XWatch& x, const std::string& executable)
{
    ScratchFolder settings;
    // Taken before the Program is made, so that the spawn itself is part of both times.
    const auto exec = Clock::now();
    Program program({executable}, Environment(realSinks, {"XDG_CONFIG_HOME=" + settings.Path()}));
    const auto mapped = x.WaitForMap(program.Pid(), 20s);
    if (!mapped)
        return std::nullopt;
    // The first answer can come before the paint the mapping caused (Qt answers pings as it
    // reads them, and paints after the batch); the second cannot.
    if (!x.Ping(mapped->window, 10s))
        return std::nullopt;
    const auto idle = x.Ping(mapped->window, 10s);
    // Killed as soon as the second ping returns, since the CPU figure runs from exec to this
    // point.
    const auto use = program.KillAndReap();
    if (!idle || !use)
        return std::nullopt;
    return StartupFigures{
        Milliseconds(mapped->at - exec), Milliseconds(*idle - exec), use->cpuSeconds * 1000, use->peakRssMiB};
}

} // namespace bench
