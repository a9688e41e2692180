// Bad input for the media engine: damaged files, names that are not regular files, and names
// that break naive conversions. Each input is tried in a process of its own (this program,
// started again with --probe=N), so that a crash or a hang is counted against that input
// instead of ending the run: the child opens the input, checks what RenderFile gave and that
// it came back within its bound, then opens a good file in the same process and plays it.

#include "platform/dshow/dshow.h"
#include "tests/engine/graph.h"
#include "tests/engine/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/media.h"
#include "tests/support/test_main.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using Kind = TestMedia::Kind;
using namespace engine_test;
namespace fs = std::filesystem;

namespace {

// What an input may do.
enum class Outcome {
    Refused, // RenderFile fails (with `code`, when one is given); the graph stays empty
    Either,  // fails cleanly, or renders and then behaves (a still image, a file damaged late)
    Plays,   // renders the very file meant (its length says which) and plays
};

struct Input {
    const char* name;
    std::function<std::u16string()> path; // makes the fixture; cheap once it exists
    Outcome outcome;
    HRESULT code = S_OK;       // Refused: the code, when it is certain
    double length = 0;         // Plays and Either: the length of the file meant
    bool unprivileged = false; // tried as a user who is not root (root reads everything)
};

std::u16string PathOf(Kind kind)
{
    return Utf16(TestMedia::Path(kind));
}
std::u16string Named(Kind kind, const char* name)
{
    return Utf16(TestMedia::CopyAs(kind, name));
}

// The unprivileged child's corner: a fresh folder under /tmp (not $TMPDIR, which may be a
// private one), open to everyone, so that nothing on the way to it (a checkout in a home of
// mode 0700, as root's is) decides the outcome. It holds a file that the unprivileged user
// may not read, one that it may, its home for GStreamer's registry and, in a sanitized build,
// a copy of LeakSanitizer's suppressions (LeakOptionsFor below). The parent makes it;
// each child is told where it is.
std::string corner;

constexpr uid_t Nobody = 65534;

struct Corner {
    Corner()
    {
        std::string name = "/tmp/saisei-bad-input-XXXXXX";
        if (!mkdtemp(name.data()))
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        path = name;
        fs::permissions(path,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
        fs::copy_file(TestMedia::Path(Kind::ShortWebm), path / "unreadable.webm");
        fs::permissions(path / "unreadable.webm", fs::perms::none);
        fs::copy_file(TestMedia::Path(Kind::Wav), path / "readable.wav");
        fs::permissions(path / "readable.wav",
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        fs::create_directory(path / "home");
        fs::permissions(path / "home", fs::perms::owner_all);
        if (geteuid() == 0 && chown((path / "home").c_str(), Nobody, Nobody) != 0)
            throw std::runtime_error(std::string("chown: ") + std::strerror(errno));
    }
    ~Corner()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    Corner(const Corner&) = delete;
    Corner& operator=(const Corner&) = delete;

    fs::path path;
};

// LeakSanitizer reads its suppressions when it looks for leaks, at exit, by when the
// unprivileged child is nobody: the file in a checkout under a home of mode 0700 is out of its
// reach, and LeakSanitizer gives up. That child is pointed at a copy in the corner: the
// options it inherits, with the suppressions file replaced. Nothing when none is named.
// Options are separated as LeakSanitizer separates them; a quoted value is kept whole.
std::optional<std::string> LeakOptionsFor(const fs::path& folder)
{
    const char* given = std::getenv("LSAN_OPTIONS");
    if (!given)
        return std::nullopt;
    const std::string options = given;
    const auto separator = [](char c) { return std::string_view(" ,:\n\t\r").find(c) != std::string_view::npos; };
    std::string result;
    bool replaced = false;
    for (std::size_t at = 0; at < options.size();) {
        if (separator(options[at])) {
            result += options[at++];
            continue;
        }
        const std::size_t begin = at;
        const std::size_t equals = options.find('=', at);
        std::size_t end = at;
        if (equals != std::string::npos && equals + 1 < options.size() &&
            (options[equals + 1] == '"' || options[equals + 1] == '\'')) {
            const std::size_t close = options.find(options[equals + 1], equals + 2);
            end = close == std::string::npos ? options.size() : close + 1;
        } else {
            while (end < options.size() && !separator(options[end]))
                ++end;
        }
        std::string option = options.substr(begin, end - begin);
        constexpr std::string_view Key = "suppressions=";
        if (option.compare(0, Key.size(), Key) == 0) {
            std::string file = option.substr(Key.size());
            if (file.size() >= 2 && (file.front() == '"' || file.front() == '\''))
                file = file.substr(1, file.size() - 2);
            const fs::path copy = folder / "lsan.supp";
            fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
            fs::permissions(
                copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
            option = std::string(Key) + copy.string();
            replaced = true;
        }
        result += option;
        at = end;
    }
    if (!replaced)
        return std::nullopt;
    return "LSAN_OPTIONS=" + result;
}

std::u16string Unreadable()
{
    return Utf16(corner + "/unreadable.webm");
}

// "link/../file", where link is a symbolic link into a folder below: the system resolves
// ".." after the link, so this names the WAV beside the link's target, not the WebM that a
// textual clean-up of the path would name.
std::u16string DotDotThroughLink()
{
    const fs::path base = fs::path(TestMedia::Folder()) / "dotdot";
    fs::create_directories(base / "real" / "inner");
    const fs::path wav = base / "real" / "clip.webm";
    const fs::path webm = base / "clip.webm";
    if (!fs::exists(wav))
        fs::copy_file(TestMedia::Path(Kind::Wav), wav);
    if (!fs::exists(webm))
        fs::copy_file(TestMedia::Path(Kind::ShortWebm), webm);
    if (!fs::is_symlink(fs::symlink_status(base / "link")))
        fs::create_symlink("real/inner", base / "link");
    return Utf16((base / "link" / ".." / "clip.webm").string());
}

// A name whose bytes are Shift-JIS ("動画"), which no UTF-16 can spell: the program only
// ever has what Qt makes of the bytes, as here.
std::u16string ShiftJisName()
{
    const std::string path = TestMedia::CopyAs(Kind::Wav, "\x93\xae\x89\xe6.webm");
    return QFile::decodeName(QByteArray::fromStdString(path)).toStdU16String();
}

std::u16string LoneSurrogate()
{
    std::u16string path = Utf16(TestMedia::Folder() + "/x");
    path += char16_t(0xD800);
    path += u".webm";
    return path;
}

const std::vector<Input>& Inputs()
{
    const auto refused = [](const char* name, std::function<std::u16string()> path, HRESULT code = S_OK) {
        return Input{name, std::move(path), Outcome::Refused, code};
    };
    const auto plays = [](const char* name, std::function<std::u16string()> path, double length) {
        return Input{name, std::move(path), Outcome::Plays, S_OK, length};
    };
    const auto either = [](const char* name, std::function<std::u16string()> path, double length = 0) {
        return Input{name, std::move(path), Outcome::Either, S_OK, length};
    };
    const auto cut = [](Kind kind, int percent) { return [=] { return Utf16(TestMedia::Truncated(kind, percent)); }; };
    static const std::vector<Input> inputs{
        // Damaged and disguised files.
        refused(
            "ZeroBytes", [] { return PathOf(Kind::Empty); }, VFW_E_UNKNOWN_FILE_TYPE),
        refused("OneByte", [] { return PathOf(Kind::OneByte); }),
        refused(
            "Noise", [] { return PathOf(Kind::NotMedia); }, VFW_E_UNKNOWN_FILE_TYPE),
        refused("NoiseNamedMp4", [] { return PathOf(Kind::NoiseMp4); }),
        refused("NoiseNamedMkv", [] { return PathOf(Kind::NoiseMkv); }),
        refused("Text", [] { return PathOf(Kind::Text); }),
        either("Png", [] { return PathOf(Kind::Png); }),
        refused("Mp4CutInItsIndex", [] { return PathOf(Kind::Mp4CutInIndex); }),
        refused("BadMatroskaHeader", [] { return PathOf(Kind::BadMatroskaHeader); }),
        either(
            "WebmGarbledInTheMiddle", [] { return PathOf(Kind::GarbledWebm); }, 3.0),
        either(
            "Mp4GarbledInTheMiddle", [] { return PathOf(Kind::GarbledMp4); }, 3.0),
        refused("WebmCutAt1Percent", cut(Kind::WebmVp8Vorbis, 1)),
        either("WebmCutAt10Percent", cut(Kind::WebmVp8Vorbis, 10)),
        either("WebmCutAt50Percent", cut(Kind::WebmVp8Vorbis, 50)),
        either("WebmCutAt90Percent", cut(Kind::WebmVp8Vorbis, 90)),
        // The MP4's index is at its end: any cut loses it.
        refused("Mp4CutAt1Percent", cut(Kind::Mp4H264Aac, 1)),
        refused("Mp4CutAt10Percent", cut(Kind::Mp4H264Aac, 10)),
        refused("Mp4CutInHalf", cut(Kind::Mp4H264Aac, 50)),
        refused("Mp4CutAt90Percent", cut(Kind::Mp4H264Aac, 90)),

        // Names that are not regular files, or not there.
        refused(
            "Directory", [] { return PathOf(Kind::Directory); }, VFW_E_NOT_FOUND),
        // Would block the pipeline forever if it got there.
        refused(
            "NamedPipeWithoutWriter", [] { return PathOf(Kind::Pipe); }, VFW_E_NOT_FOUND),
        refused(
            "DevNull", [] { return std::u16string(u"/dev/null"); }, VFW_E_NOT_FOUND),
        refused(
            "DevZero", [] { return std::u16string(u"/dev/zero"); }, VFW_E_NOT_FOUND),
        refused(
            "LinkToDevice", [] { return PathOf(Kind::LinkToDevice); }, VFW_E_NOT_FOUND),
        refused(
            "DanglingLink", [] { return PathOf(Kind::DanglingLink); }, HRESULT_FILE_NOT_FOUND),
        refused(
            "LinkLoop", [] { return PathOf(Kind::LinkLoop); }, HRESULT_FILE_NOT_FOUND),
        refused(
            "Missing", [] { return PathOf(Kind::Missing); }, HRESULT_FILE_NOT_FOUND),
        refused(
            "FileAsFolder", [] { return PathOf(Kind::ShortWebm) + u"/"; }, HRESULT_FILE_NOT_FOUND),
        refused(
            "EmptyPath", [] { return std::u16string(); }, HRESULT_FILE_NOT_FOUND),
        refused("LoneSurrogate", LoneSurrogate, E_INVALIDARG),
        Input{"Unreadable", Unreadable, Outcome::Refused, HRESULT_ACCESS_DENIED, 0, true},
        plays("DotDotAfterALink", DotDotThroughLink, 2.0),

        // Names that need escaping or break naive code; lengths tell the files apart.
        plays(
            "Spaces", [] { return Named(Kind::ShortWebm, "with spaces.webm"); }, 0.5),
        plays(
            "Hash", [] { return Named(Kind::ShortWebm, "hash#1.webm"); }, 0.5),
        plays(
            "Percent", [] { return Named(Kind::ShortWebm, "percent%.webm"); }, 0.5),
        plays(
            "PercentEscape", [] { return Named(Kind::ShortWebm, "percent%20.webm"); }, 0.5),
        plays(
            "Question", [] { return Named(Kind::ShortWebm, "question?.webm"); }, 0.5),
        plays(
            "Brackets", [] { return Named(Kind::ShortWebm, "[x](y).webm"); }, 0.5),
        plays(
            "QueryCharacters", [] { return Named(Kind::ShortWebm, "a+b&c;.webm"); }, 0.5),
        plays(
            "LeadingDash", [] { return Named(Kind::ShortWebm, "-v.webm"); }, 0.5),
        plays(
            "Newline", [] { return Named(Kind::ShortWebm, "new\nline.webm"); }, 0.5),
        plays(
            "Japanese", [] { return Named(Kind::ShortWebm, "動画 #1 %20?.webm"); }, 0.5),
        // "がぞう" composed and decomposed: two names, two files.
        plays(
            "JapaneseNfc", [] { return Named(Kind::Wav, "\u304c\u305e\u3046.webm"); }, 2.0),
        plays(
            "JapaneseNfd", [] { return Named(Kind::ShortWebm, "\u304b\u3099\u305d\u3099\u3046.webm"); }, 0.5),
        plays(
            "Name255Bytes", [] { return Named(Kind::ShortWebm, (std::string(250, 'n') + ".webm").c_str()); }, 0.5),
        plays(
            "Path4000Bytes", [] { return Utf16(TestMedia::NestedCopy(Kind::ShortWebm, 4000)); }, 0.5),
        either("ShiftJisBytes", ShiftJisName, 2.0),
    };
    return inputs;
}

// --- The child: one input --------------------------------------------------------------

constexpr int ChildSkipped = 77;

// Root reads every file: the child for an unreadable file becomes nobody first. GStreamer
// then keeps its plugin registry where nobody may write (the parent made the folder).
bool DropPrivileges(std::string& why)
{
    if (geteuid() != 0)
        return true;
    if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) {
        why = std::string("cannot become nobody: ") + std::strerror(errno);
        return false;
    }
    return true;
}

HRESULT lastResult = S_OK;

// Run under gtest in the child, so that its checks read like any other test's.
void CheckOneInput(const Input& input)
{
    // Every path is worked out before privileges go: the media folder may be out of
    // nobody's reach.
    const std::u16string path = input.path();
    std::string good = TestMedia::Path(Kind::ShortWebm);
    if (input.unprivileged) {
        good = corner + "/readable.wav"; // nobody cannot reach the X display: no video
        std::string why;
        if (!DropPrivileges(why))
            GTEST_SKIP() << why;
        ASSERT_EQ(access(good.c_str(), R_OK), 0) << good << ": " << std::strerror(errno);
    }

    {
        Graph g;
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = g.builder->RenderFile(path.c_str(), nullptr);
        const auto took = std::chrono::steady_clock::now() - start;
        lastResult = hr;
        std::printf("probe-result: %08x %lld\n", static_cast<unsigned>(hr),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        std::fflush(stdout);
        // The engine's own bound, plus room for taking a failed pipeline down.
        EXPECT_LE(took, std::chrono::milliseconds(RenderTimeoutMs) + 5s) << "RenderFile overran its bound";

        switch (input.outcome) {
        case Outcome::Refused:
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
            if (input.code != S_OK) {
                EXPECT_EQ(hr, input.code) << std::hex << hr;
            }
            break;
        case Outcome::Plays:
            EXPECT_EQ(hr, S_OK) << std::hex << hr;
            break;
        case Outcome::Either:
            break;
        }

        REFTIME t = -7;
        if (FAILED(hr)) {
            // Nothing was left half-made.
            EXPECT_EQ(g.control->Run(), VFW_E_WRONG_STATE);
            EXPECT_TRUE(FAILED(g.position->get_Duration(&t)));
            EXPECT_EQ(t, -7);
        } else {
            // A file that opened behaves: it runs (or has already failed quietly), and the
            // questions go on answering, within the file.
            const HRESULT run = g.control->Run();
            EXPECT_TRUE(run == S_OK || run == E_FAIL) << std::hex << run;
            const bool known = SUCCEEDED(g.position->get_Duration(&t));
            if (input.length > 0 && known) {
                EXPECT_NEAR(t, input.length, 0.15) << "another file than the one named";
            }
            if (input.outcome == Outcome::Plays) {
                EXPECT_TRUE(known);
                EXPECT_TRUE(g.PlaysPast(0.1));
            }
            PumpUntil(
                [&] {
                    REFTIME at = -1;
                    EXPECT_EQ(g.position->get_CurrentPosition(&at), S_OK);
                    EXPECT_GE(at, 0.0);
                    if (known) {
                        EXPECT_LE(at, t + 0.05);
                    }
                    return false;
                },
                400ms);
        }
    }

    // The same process goes on opening files.
    Graph next;
    ASSERT_EQ(next.Render(good), S_OK);
    ASSERT_EQ(next.control->Run(), S_OK);
    EXPECT_TRUE(next.PlaysPast(0.2));
}

int probeIndex = -1;

TEST(Probe, OneInput)
{
    ASSERT_GE(probeIndex, 0);
    ASSERT_LT(static_cast<std::size_t>(probeIndex), Inputs().size());
    CheckOneInput(Inputs()[static_cast<std::size_t>(probeIndex)]);
    if (IsSkipped())
        std::exit(ChildSkipped);
}

// --- The parent: every input, a few at a time ------------------------------------------

struct Child {
    std::size_t input = 0;
    pid_t pid = -1;
    std::string log;
    std::chrono::steady_clock::time_point started;
    bool killed = false;
    int status = 0;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t Spawn(std::size_t input, const std::string& log, const std::vector<std::string>& extraEnvironment)
{
    return child_process::Spawn({child_process::SelfPath(), "--probe=" + std::to_string(input), "--corner=" + corner,
                                    "--gtest_filter=Probe.OneInput"},
        log, extraEnvironment);
}

TEST(BadInput, EveryInputFailsQuietlyOrPlaysAndTheNextOpenPlays)
{
    const std::vector<Input>& inputs = Inputs();
    const Corner unprivileged;
    corner = unprivileged.path.string();
    // Fixtures are made here, once, so that children (one of them unprivileged) only read.
    for (const Input& input : inputs)
        input.path();
    const std::string logs = TestMedia::Folder() + "/probe-logs-" + std::to_string(getpid());
    fs::create_directories(logs);

    // The unprivileged child's plugin registry: root's own is out of its reach.
    const fs::path nobodyHome = unprivileged.path / "home";
    std::vector<std::string> nobodyEnvironment{"HOME=" + nobodyHome.string(),
        "GST_REGISTRY=" + (nobodyHome / "registry.bin").string(), "XDG_RUNTIME_DIR=" + nobodyHome.string()};
    if (const std::optional<std::string> leakOptions = LeakOptionsFor(unprivileged.path))
        nobodyEnvironment.push_back(*leakOptions);

    // A child that takes this long has hung: the bound, a good file after it, and start-up.
    const auto hangLimit = std::chrono::milliseconds(RenderTimeoutMs) + 50s;
    constexpr std::size_t AtOnce = 4;

    std::vector<Child> done;
    std::vector<Child> running;
    std::size_t next = 0;
    while (next < inputs.size() || !running.empty()) {
        while (next < inputs.size() && running.size() < AtOnce) {
            Child child;
            child.input = next;
            child.log = logs + "/" + std::to_string(next) + ".log";
            child.pid =
                Spawn(next, child.log, inputs[next].unprivileged ? nobodyEnvironment : std::vector<std::string>{});
            child.started = std::chrono::steady_clock::now();
            ASSERT_GT(child.pid, 0) << "cannot start a child for " << inputs[next].name;
            running.push_back(child);
            ++next;
        }
        for (auto it = running.begin(); it != running.end();) {
            const pid_t waited = waitpid(it->pid, &it->status, WNOHANG);
            if (waited == it->pid) {
                done.push_back(*it);
                it = running.erase(it);
                continue;
            }
            if (!it->killed && std::chrono::steady_clock::now() - it->started > hangLimit) {
                kill(it->pid, SIGKILL);
                it->killed = true;
            }
            ++it;
        }
        std::this_thread::sleep_for(20ms);
    }

    int crashed = 0;
    int hung = 0;
    int failed = 0;
    int skipped = 0;
    std::printf("%-26s %-10s %8s  %s\n", "input", "result", "ms", "outcome");
    std::sort(done.begin(), done.end(), [](const Child& a, const Child& b) { return a.input < b.input; });
    for (const Child& child : done) {
        const Input& input = inputs[child.input];
        const std::string log = ReadFile(child.log);
        std::string result = "-";
        std::string ms = "-";
        if (const auto at = log.find("probe-result: "); at != std::string::npos) {
            std::istringstream line(log.substr(at + 14));
            line >> result >> ms;
        }
        std::string outcome = "ok";
        if (child.killed) {
            ++hung;
            outcome = "HUNG";
        } else if (WIFSIGNALED(child.status)) {
            ++crashed;
            outcome = std::string("CRASHED (") + strsignal(WTERMSIG(child.status)) + ")";
        } else if (WEXITSTATUS(child.status) == ChildSkipped) {
            ++skipped;
            outcome = "skipped";
        } else if (WEXITSTATUS(child.status) != 0) {
            ++failed;
            outcome = "FAILED";
        }
        std::printf("%-26s %-10s %8s  %s\n", input.name, result.c_str(), ms.c_str(), outcome.c_str());
        if (outcome == "skipped")
            std::printf("%s\n", log.c_str()); // says why
        else if (outcome != "ok")
            ADD_FAILURE() << input.name << ": " << outcome << "\n" << log;
    }
    // A skip is not a failure: it said why.
    std::printf("bad input: %zu tried, %d crashed, %d hung, %d failed a check, %d skipped\n", done.size(), crashed,
        hung, failed, skipped);
    std::fflush(stdout);
    EXPECT_EQ(crashed, 0);
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(done.size(), inputs.size());
    fs::remove_all(logs);
}

// --- A preroll that crawls, and a file that comes and goes ------------------------------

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

// wavparse takes the claimed data chunk at its word and reads through 3 GiB of holes: the
// pipeline never prerolls. Run apart from the rest of the suite (it waits out the bound).
TEST(Stall, APrerollThatCrawlsFailsWithinTheBoundAndLeavesNothingBehind)
{
    const std::string path = TestMedia::Path(Kind::SparseWav);
    Graph g;
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = g.Render(path);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("stalled preroll: RenderFile gave %08x after %lld ms\n", static_cast<unsigned>(hr),
        static_cast<long long>(took.count()));
    EXPECT_EQ(hr, VFW_E_TIMEOUT);
    EXPECT_LE(took, std::chrono::milliseconds(RenderTimeoutMs) + 5s);

    EXPECT_EQ(g.control->Run(), VFW_E_WRONG_STATE);
    EXPECT_TRUE(PumpUntil([&] { return !HoldsOpen(path); })) << "the pipeline that gave up still reads the file";

    ASSERT_EQ(g.Render(TestMedia::Path(Kind::ShortWebm)), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(g.PlaysPast(0.2));
}

// The name is checked, then GStreamer opens it: a file renamed away and back all the while is
// found or not, and either way nothing hangs.
TEST(Race, AFileThatComesAndGoesWhileItIsOpened)
{
    const std::string path = TestMedia::FreshCopy(Kind::ShortWebm, "flicker.webm");
    const std::string away = path + ".away";
    std::atomic<bool> stop{false};
    std::thread flicker([&] {
        while (!stop) {
            std::rename(path.c_str(), away.c_str());
            std::this_thread::yield();
            std::rename(away.c_str(), path.c_str());
            std::this_thread::yield();
        }
    });
    int opened = 0;
    int refused = 0;
    for (int round = 0; round < 20; ++round) {
        Graph g;
        const HRESULT hr = g.Render(path);
        if (hr == S_OK) {
            ++opened;
            EXPECT_EQ(g.control->Run(), S_OK);
            EXPECT_NEAR(g.Duration(), 0.5, 0.1);
        } else {
            ++refused;
            EXPECT_EQ(hr, HRESULT_FILE_NOT_FOUND) << std::hex << hr;
            EXPECT_EQ(g.control->Run(), VFW_E_WRONG_STATE);
        }
    }
    stop = true;
    flicker.join();
    std::printf("a file that comes and goes: %d opened, %d not found\n", opened, refused);

    Graph g;
    ASSERT_EQ(g.Render(path), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(g.PlaysPast(0.2));
}

} // namespace

int main(int argc, char** argv)
{
    return RunTests(argc, argv,
        TestProgram(TestApplication::Core)
            .BeforeApplication([](int count, char** arguments) {
                for (int i = 1; i < count; ++i) {
                    if (std::strncmp(arguments[i], "--probe=", 8) == 0)
                        probeIndex = std::atoi(arguments[i] + 8);
                    else if (std::strncmp(arguments[i], "--corner=", 9) == 0)
                        corner = arguments[i] + 9;
                }
                if (probeIndex < 0) {
                    // The child's test is not one of the suite's.
                    std::string filter = GTEST_FLAG_GET(filter);
                    filter += filter.find('-') == std::string::npos ? "-Probe.*" : ":Probe.*";
                    GTEST_FLAG_SET(filter, filter);
                }
            })
            .WithApplication([] { HoldDisplayConnection(); }));
}
