// Faults under the real engine that a user meets on a bad day: a read that never comes back (a
// dead network share, a pulled drive), reads that fail for a while, the sound server going
// away and coming back, and a process that has run out of descriptors. The file system is a
// FUSE one of the test's own (tests/support/holdfs.cpp) that holds or fails reads on request.
// What must hold: no call made on the graph's thread waits for a stuck reader, the thread does
// not spin afterwards, and after a fault Run (or a seek) plays again once the fault has gone.
//
// Figures (how long each call took, the largest gap between ticks of the graph's thread, CPU
// of that thread) are printed; the bounds asserted are generous, there to tell "answers" from
// "frozen", not to measure speed.

#include "platform/dshow/dshow.h"
#include "tests/engine/graph.h"
#include "tests/engine/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/media.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using Kind = TestMedia::Kind;
using namespace engine_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// --- Processes ---------------------------------------------------------------------------

using child_process::Reap;
using child_process::SelfPath;
using child_process::Spawn;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

long long MonotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// CPU time of this process's main thread (the graph's thread in these tests).
std::chrono::milliseconds MainThreadCpu()
{
    const std::string stat = ReadText("/proc/self/task/" + std::to_string(getpid()) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    long long user = 0;
    long long system = 0;
    fields >> user >> system;
    return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

// --- The file system that holds reads ------------------------------------------------------

// Sets holdfs's mode through its control file, in one step.
void SetMode(const std::string& control, const char* mode)
{
    {
        std::ofstream out(control + ".new");
        out << mode << "\n";
    }
    std::rename((control + ".new").c_str(), control.c_str());
}

class HoldFs {
public:
    explicit HoldFs(Kind kind)
    {
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "no usable /dev/fuse";
            return;
        }
        char pattern[] = "saisei-holdfs-XXXXXX";
        const std::string templ = (fs::temp_directory_path() / pattern).string();
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) {
            why_ = "cannot make a mount point";
            return;
        }
        mount_ = name.data();
        const std::string source = TestMedia::Path(kind);
        log_ = mount_ + ".log";
        std::ofstream(Control()) << "pass\n";
        pid_ = Spawn({SAISEI_HOLDFS, source, mount_, Control()}, log_);
        media_ = mount_ + "/media" + fs::path(source).extension().string();
        const auto deadline = Clock::now() + 5s;
        struct stat st = {};
        while (Clock::now() < deadline && stat(media_.c_str(), &st) != 0)
            std::this_thread::sleep_for(20ms);
        if (stat(media_.c_str(), &st) != 0)
            why_ = "holdfs did not mount: " + ReadText(log_);
    }

    HoldFs(const HoldFs&) = delete;
    HoldFs& operator=(const HoldFs&) = delete;

    ~HoldFs()
    {
        if (pid_ > 0) {
            Set("pass");
            const pid_t unmount = Spawn({"fusermount3", "-u", "-z", mount_}, log_ + ".umount");
            if (unmount > 0)
                Reap(unmount, 5s);
            kill(pid_, SIGTERM);
            Reap(pid_, 5s);
        }
        if (!mount_.empty()) {
            rmdir(mount_.c_str());
            std::remove(log_.c_str());
            std::remove(Control().c_str());
            std::remove((Control() + ".state").c_str());
            std::remove((log_ + ".umount").c_str());
        }
    }

    // Why it is not there, or empty when it is.
    const std::string& Why() const { return why_; }
    const std::string& Media() const { return media_; }
    std::string Control() const { return mount_ + ".control"; }

    void Set(const char* mode) const { SetMode(Control(), mode); }

    // How many reads of the media wait right now.
    int Held() const
    {
        std::istringstream text(ReadText(Control() + ".state"));
        std::string mode;
        int held = -1;
        text >> mode >> held;
        return held;
    }

private:
    std::string why_;
    std::string mount_;
    std::string media_;
    std::string log_;
    pid_t pid_ = -1;
};

// Whether this process still has the file open.
bool HoldsOpen(const std::string& path)
{
    std::error_code error;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (fs::read_symlink(fd.path(), ignored) == path)
            return true;
    }
    return false;
}

// The largest gap between ticks of a 10 ms timer on the graph's thread while it lives.
class TickProbe {
public:
    TickProbe()
    {
        last_ = Clock::now();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            worst_ = std::max(worst_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
            last_ = now;
        });
        timer_.start(10);
    }
    std::chrono::milliseconds Worst() const { return worst_; }

private:
    QTimer timer_;
    Clock::time_point last_;
    std::chrono::milliseconds worst_{0};
};

std::chrono::milliseconds Timed(const std::function<void()>& call)
{
    const auto start = Clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Plays the file on holdfs until the reader is held: the graph's reader now waits for good.
void PlayUntilHeld(Graph& g, const HoldFs& holdfs)
{
    ASSERT_EQ(g.Render(holdfs.Media()), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(g.PlaysPast(0.3));
    holdfs.Set("hold");
    ASSERT_TRUE(PumpUntil([&] { return holdfs.Held() >= 1; })) << "no read came to be held";
}

// Waits until the position has rested for a moment and gives it.
double RestingPosition(Graph& g)
{
    double last = -1;
    auto since = Clock::now();
    EXPECT_TRUE(PumpUntil([&] {
        const double at = g.Position();
        if (at != last) {
            last = at;
            since = Clock::now();
        }
        return Clock::now() - since > 400ms;
    }));
    return last;
}

// A generous bound for a call that must not wait for a stuck reader.
constexpr auto Answers = 1s;

// --- A stuck reader ------------------------------------------------------------------------

TEST(StuckRead, NoCallOfTheGraphsThreadWaitsForIt)
{
    HoldFs holdfs(Kind::WebmVp8Vorbis);
    if (!holdfs.Why().empty())
        GTEST_SKIP() << holdfs.Why();
    std::optional<Graph> g(std::in_place);
    ASSERT_NO_FATAL_FAILURE(PlayUntilHeld(*g, holdfs));

    const TickProbe probe;
    struct Call {
        const char* name;
        std::function<void()> call;
    };
    const std::vector<Call> calls{
        {"Stop", [&] { EXPECT_EQ(g->control->Stop(), S_OK); }},
        {"seek", [&] { EXPECT_EQ(g->position->put_CurrentPosition(1.0), S_OK); }},
        {"position during the seek", [&] { EXPECT_EQ(g->Position(), 1.0); }},
        {"another seek", [&] { EXPECT_EQ(g->position->put_CurrentPosition(2.0), S_OK); }},
        {"Run", [&] { EXPECT_EQ(g->control->Run(), S_OK); }},
        {"Pause", [&] { EXPECT_EQ(g->control->Pause(), S_OK); }},
        {"StopWhenReady", [&] { EXPECT_EQ(g->control->StopWhenReady(), S_FALSE); }},
        {"length", [&] { EXPECT_NEAR(g->Duration(), 3.0, 0.1); }},
        {"position", [&] { EXPECT_EQ(g->Position(), 2.0); }},
        {"the last Release", [&] { g.reset(); }},
    };
    for (const Call& c : calls) {
        const auto took = Timed(c.call);
        std::printf("stuck reader: %-26s %5lld ms\n", c.name, static_cast<long long>(took.count()));
        EXPECT_LT(took, Answers) << c.name;
        PumpFor(50ms);
    }

    // Another file opens and plays beside the stuck pipeline.
    Graph next;
    const auto opened = Timed([&] { ASSERT_EQ(next.Render(TestMedia::Path(Kind::ShortWebm)), S_OK); });
    std::printf("stuck reader: %-26s %5lld ms\n", "open another file", static_cast<long long>(opened.count()));
    EXPECT_LT(opened, 5s);
    ASSERT_EQ(next.control->Run(), S_OK);
    EXPECT_TRUE(next.PlaysPast(0.2));
    std::printf("stuck reader: largest gap between ticks of the graph's thread: %lld ms\n",
        static_cast<long long>(probe.Worst().count()));

    // Once the reader is let go, the pipeline let go of is taken down after all.
    EXPECT_TRUE(HoldsOpen(holdfs.Media()));
    holdfs.Set("pass");
    EXPECT_TRUE(PumpUntil([&] { return !HoldsOpen(holdfs.Media()); })) << "the stuck pipeline was never taken down";
}

TEST(StuckRead, ASeekAskedMeanwhileIsMadeOnceTheReaderIsBack)
{
    HoldFs holdfs(Kind::WebmVp8Vorbis);
    if (!holdfs.Why().empty())
        GTEST_SKIP() << holdfs.Why();
    Graph g;
    ASSERT_NO_FATAL_FAILURE(PlayUntilHeld(g, holdfs));

    ASSERT_EQ(g.position->put_CurrentPosition(1.0), S_OK);
    ASSERT_EQ(g.position->put_CurrentPosition(2.0), S_OK); // waits behind the first
    // Longer than the engine gives a seek that has been made to complete: this one has not
    // been made yet, and stays asked for.
    PumpFor(6s);
    EXPECT_EQ(g.Position(), 2.0);

    holdfs.Set("pass");
    const double moved = g.FirstPositionAfter(2.0);
    EXPECT_GE(moved, 1.96);
    EXPECT_LT(moved, 2.6);
}

// The child: plays the file, has its reader held, stops and seeks, lets go of the graph and
// returns from main, printing when.
int ExitWhileStuck(const std::string& media, const std::string& control)
{
    {
        Graph g;
        if (g.Render(media) != S_OK || g.control->Run() != S_OK || !g.PlaysPast(0.3))
            return 3;
        SetMode(control, "hold");
        if (!PumpUntil([&] {
                const std::string state = ReadText(control + ".state");
                return state.starts_with("hold ") && !state.starts_with("hold 0");
            }))
            return 4;
        g.control->Stop();
        g.position->put_CurrentPosition(1.0);
        PumpFor(100ms);
    }
    CoUninitialize();
    std::printf("returning from main at %lld\n", MonotonicNanoseconds());
    std::fflush(stdout);
    return 0;
}

TEST(StuckRead, TheProcessEndsAtOnceAfterTheLastRelease)
{
    HoldFs holdfs(Kind::WebmVp8Vorbis);
    if (!holdfs.Why().empty())
        GTEST_SKIP() << holdfs.Why();
    const std::string childLog = (fs::temp_directory_path() / ("saisei-exit-" + std::to_string(getpid()))).string();
    // LeakSanitizer, in a sanitized build, stops every thread at exit to look for leaks: it
    // would wait for the stuck one for ever.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> environment{
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0"};
    const pid_t child = Spawn(
        {SelfPath(), "--exit-while-stuck=" + holdfs.Media(), "--control=" + holdfs.Control()}, childLog, environment);
    ASSERT_GT(child, 0);
    // A thread in a read of a file system that does not answer cannot be ended by anyone, the
    // kernel included: the process is over once its main thread has gone (a zombie that waits
    // for that one thread), and it is reaped once the read comes back.
    const auto ended = [&] {
        std::string stat = ReadText("/proc/" + std::to_string(child) + "/stat");
        return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
    };
    const auto deadline = Clock::now() + 40s;
    while (!ended() && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const long long endedAt = MonotonicNanoseconds();
    const bool over = ended();
    holdfs.Set("pass");
    const std::optional<int> status = Reap(child, 20s);
    const std::string text = ReadText(childLog);
    std::remove(childLog.c_str());
    ASSERT_TRUE(over) << "the process did not end\n" << text;
    ASSERT_TRUE(status) << "the process was not reaped once the read came back\n" << text;
    ASSERT_TRUE(WIFEXITED(*status)) << text;
    ASSERT_EQ(WEXITSTATUS(*status), 0) << text;
    const auto at = text.find("returning from main at ");
    ASSERT_NE(at, std::string::npos) << text;
    const long long returned = std::stoll(text.substr(at + 23));
    const auto exitMs = (endedAt - returned) / 1000000;
    std::printf("stuck reader: from main's return to the process's end: %lld ms\n", exitMs);
    EXPECT_LT(exitMs, 3000);
}

// --- Reads that fail for a while -------------------------------------------------------------

TEST(FailingReads, AfterwardsTheThreadIsIdleAndRunPlaysAgain)
{
    HoldFs holdfs(Kind::WebmVp8Vorbis);
    if (!holdfs.Why().empty())
        GTEST_SKIP() << holdfs.Why();
    Graph g;
    ASSERT_EQ(g.Render(holdfs.Media()), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(g.PlaysPast(0.3));

    holdfs.Set("eio");
    const double stoppedAt = RestingPosition(g);
    PumpFor(1s);
    holdfs.Set("pass");

    const auto before = MainThreadCpu();
    PumpFor(2s);
    const auto cpu = MainThreadCpu() - before;
    std::printf("failing reads: CPU of the graph's thread in the 2 s after they stopped failing: %lld ms\n",
        static_cast<long long>(cpu.count()));
    EXPECT_LT(cpu, 500ms) << "the graph's thread spins";
    EXPECT_EQ(g.Position(), stoppedAt);

    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(g.PlaysPast(stoppedAt + 0.2)) << "stayed at " << g.Position();
}

// --- The sound server goes away and comes back ---------------------------------------------

// A PulseAudio of the test's own, on a socket in a folder of its own, with a null sink.
class SoundServer {
public:
    SoundServer()
    {
        const std::string templ = (fs::temp_directory_path() / "saisei-pulse-XXXXXX").string();
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        if (mkdtemp(name.data()))
            folder_ = name.data();
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;
    ~SoundServer()
    {
        Kill();
        if (!folder_.empty())
            fs::remove_all(folder_);
    }

    std::string Address() const { return "unix:" + folder_ + "/native"; }

    bool Start()
    {
        if (folder_.empty())
            return false;
        pid_ = Spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
                         "--use-pid-file=no", "--system=no", "-L", "module-null-sink", "-L",
                         "module-native-protocol-unix auth-anonymous=1 socket=" + folder_ + "/native"},
            folder_ + "/log", {"XDG_RUNTIME_DIR=" + folder_, "HOME=" + folder_, "PULSE_STATE_PATH=" + folder_});
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline && !fs::exists(folder_ + "/native"))
            std::this_thread::sleep_for(20ms);
        return pid_ > 0 && fs::exists(folder_ + "/native");
    }

    void Kill()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Reap(pid_, 5s);
            pid_ = -1;
        }
        if (!folder_.empty())
            std::remove((folder_ + "/native").c_str());
    }

    std::string Log() const { return ReadText(folder_ + "/log"); }

private:
    std::string folder_;
    pid_t pid_ = -1;
};

// Plays through the test's own sound server, kills it (the graph stops where it was) and starts
// it again: Run plays on from where it stopped.
TEST(SoundServerGone, RunPlaysAgainOnceItIsBack)
{
    if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no pulseaudio";
    SoundServer server;
    if (!server.Start())
        GTEST_SKIP() << "pulseaudio did not start:\n" << server.Log();
    setenv("PULSE_SERVER", server.Address().c_str(), 1);

    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::Wav)), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(g.PlaysPast(0.3));

    server.Kill();
    const double stoppedAt = RestingPosition(g);
    EXPECT_LT(stoppedAt, 1.9) << "played on without its sink";

    // While it is away, Run fails quietly again, and nothing waits.
    const auto took = Timed([&] { EXPECT_EQ(g.control->Run(), S_OK); });
    EXPECT_LT(took, Answers);
    PumpFor(1s);

    ASSERT_TRUE(server.Start()) << server.Log();
    const double before = g.Position();
    bool plays = false;
    // The attempt made while it was away may still be failing: Run again until it plays.
    PumpUntil(
        [&] {
            g.control->Run();
            PumpFor(200ms);
            plays = g.Position() > before + 0.1;
            return plays;
        },
        15s);
    EXPECT_TRUE(plays) << "stayed at " << g.Position();
    unsetenv("PULSE_SERVER");
}

// --- Out of descriptors ----------------------------------------------------------------------

// The child: opens and plays a file with its descriptors limited to `limit`.
int OpenWithDescriptors(int limit, const std::string& media)
{
    rlimit fds{};
    getrlimit(RLIMIT_NOFILE, &fds);
    fds.rlim_cur = static_cast<rlim_t>(limit);
    if (setrlimit(RLIMIT_NOFILE, &fds) != 0)
        return 5;
    Graph g;
    const auto start = Clock::now();
    const HRESULT hr = g.Render(media);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    bool played = false;
    if (SUCCEEDED(hr)) {
        g.control->Run();
        played = g.PlaysPast(0.2);
    }
    std::printf("open-result: %08x %lld %s\n", static_cast<unsigned>(hr), static_cast<long long>(took.count()),
        played ? "played" : "-");
    std::fflush(stdout);
    return 0;
}

TEST(OutOfDescriptors, TheOpenFailsQuicklyAndTheProcessLives)
{
    const std::string media = TestMedia::Path(Kind::WebmVp8Vorbis);
    std::printf("%-6s %-10s %8s  %s\n", "limit", "result", "ms", "outcome");
    for (const int limit : {16, 18, 20, 22, 24, 26, 32, 64, 256}) {
        SCOPED_TRACE(limit);
        const std::string log =
            (fs::temp_directory_path() / ("saisei-fds-" + std::to_string(getpid()) + "-" + std::to_string(limit)))
                .string();
        const pid_t child = Spawn({SelfPath(), "--open-with-descriptors=" + std::to_string(limit), media}, log);
        ASSERT_GT(child, 0);
        const std::optional<int> status = Reap(child, 60s);
        const std::string text = ReadText(log);
        std::remove(log.c_str());
        std::string result = "-";
        std::string ms = "-";
        std::string played = "-";
        if (const auto at = text.find("open-result: "); at != std::string::npos) {
            std::istringstream line(text.substr(at + 13));
            line >> result >> ms >> played;
        }
        std::string outcome = played == "played" ? "played" : "refused";
        if (!status)
            outcome = "HUNG";
        else if (WIFSIGNALED(*status))
            outcome = std::string("DIED (") + strsignal(WTERMSIG(*status)) + ")";
        else if (WEXITSTATUS(*status) != 0)
            outcome = "exit " + std::to_string(WEXITSTATUS(*status));
        std::printf("%-6d %-10s %8s  %s\n", limit, result.c_str(), ms.c_str(), outcome.c_str());
        EXPECT_TRUE(outcome == "played" || outcome == "refused") << outcome << "\n" << text;
        if (outcome == "refused" && ms != "-") {
            EXPECT_LT(std::stoll(ms), 2000) << "the open waited out its bound before it failed";
        }
        if (limit >= 256) {
            EXPECT_EQ(outcome, "played");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string exitWhileStuck;
    std::string control;
    int descriptors = 0;
    std::string descriptorsMedia;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--exit-while-stuck=", 19) == 0)
            exitWhileStuck = argv[i] + 19;
        if (std::strncmp(argv[i], "--control=", 10) == 0)
            control = argv[i] + 10;
        if (std::strncmp(argv[i], "--open-with-descriptors=", 24) == 0 && i + 1 < argc) {
            descriptors = std::atoi(argv[i] + 24);
            descriptorsMedia = argv[i + 1];
        }
    }
    QCoreApplication app(argc, argv);
    HoldDisplayConnection();
    if (FAILED(CoInitialize(nullptr)))
        return 2;
    if (!exitWhileStuck.empty())
        return ExitWhileStuck(exitWhileStuck, control);
    if (descriptors > 0) {
        const int result = OpenWithDescriptors(descriptors, descriptorsMedia);
        CoUninitialize();
        return result;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
