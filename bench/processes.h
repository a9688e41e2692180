// Processes: Program, the one way the benchmark starts another program (its own children, the
// encoders, the peers, the tools); and whole programs, started the way a user starts them and
// watched from the outside: the real player against gst-launch-1.0 playing a file, and against
// a bare Qt window starting up, both on the X display of the run.
#pragma once

#include <sys/types.h>

#include "bench/harness.h"
#include "bench/xwatch.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// This process's environment with `drop` taken out and `add` ("NAME=value") put in.
std::vector<std::string> Environment(const std::vector<std::string>& drop, const std::vector<std::string>& add);

// A started program, with /dev/null for its standard input; killed and reaped when it goes out
// of scope. Every process the benchmark starts is one of these.
class Program {
public:
    enum class Output { Discarded, Read };  // its standard output: /dev/null, or a pipe to read
    enum class Errors { Discarded, Shown }; // its standard error: /dev/null, or this process's
    static constexpr std::chrono::milliseconds Forever = std::chrono::milliseconds::max();

    // `environment` replaces the benchmark's own for the program.
    explicit Program(const std::vector<std::string>& command,
        const std::vector<std::string>& environment = Environment({}, {}), Output output = Output::Discarded,
        Errors errors = Errors::Discarded);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    // Waits for the program to end by itself; its exit code, or nothing when it was killed or
    // did not end within the limit (it is killed when it goes out of scope).
    std::optional<int> Wait(std::chrono::milliseconds limit = Forever);
    // All it writes to its standard output (Output::Read), once it has ended with exit code 0
    // within the limit.
    std::optional<std::string> ReadToEnd(std::chrono::milliseconds limit);
    // Ends the program at once (SIGKILL) and takes what the kernel counted for it: CPU from
    // wait4, the peak (VmHWM) from /proc just before.
    struct Final {
        double cpuSeconds = 0; // user + system, all its threads, since exec
        double peakRssMiB = 0;
    };
    std::optional<Final> KillAndReap();
    // Reads lines until one contains `text`; the moment it was read.
    std::optional<Clock::time_point> ReadLineUntil(const std::string& text, std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

// Reads from `fd` through `pending` until a line holds `text`, and takes out the lines up to it;
// false at the end of the input or at the deadline. With `unended`, the line need not have
// ended yet (gst-launch ends its status lines with "...").
bool ReadUntil(int fd, std::string& pending, const std::string& text, Clock::time_point deadline, bool unended = false);

// The video sinks the engine ranks out of its own registry (platform/dshow/unusablesinks.h), as
// a GST_PLUGIN_FEATURE_RANK value: given to the programs compared with the player, so that both
// sides end up with the same automatic sinks.
std::string EngineRankedOut();

struct PlayingFigures {
    double cpuPlaying = 0; // CPU seconds over the seconds played
    double cpuWhole = 0;   // CPU seconds from exec to the end of them
    double peakRssMiB = 0;
};

// The real player: started, "開く" clicked, the path typed into its file dialog; the count
// starts when the window's title turns to the file's name (RenderFile has returned, Run
// follows at once).
std::optional<PlayingFigures> PlayWithPlayer(
    XWatch& x, const std::string& player, const std::string& path, double seconds);
// gst-launch-1.0 playbin uri=...: the count starts at "Setting pipeline to PLAYING" (it has
// prerolled).
std::optional<PlayingFigures> PlayWithGstLaunch(const std::string& path, double seconds);

struct StartupFigures {
    double mappedMs = 0; // exec to the window mapped
    double idleMs = 0;   // exec to the event loop answering after the first paint
    double cpuMs = 0;    // CPU used by then
    double peakRssMiB = 0;
};
std::optional<StartupFigures> StartUp(XWatch& x, const std::string& program);

} // namespace bench
