// The media engine against real files and GStreamer's automatic sinks (under Xvfb, with
// whatever audio sink the machine has, or the fake one autoaudiosink falls back to).
//
// The engine takes its bus messages from the Qt event loop, so every wait here pumps that
// loop, up to a generous deadline; nothing asserts how fast anything happens.

#include "platform/dshow/dshow.h"
#include "tests/engine/graph.h"
#include "tests/engine/windows.h"
#include "tests/support/media.h"
#include "tests/support/test_main.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QWidget>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Kind = TestMedia::Kind;
using namespace engine_test;

namespace {

// Sets feature ranks for one test, to make decoders disappear, and puts them back.
class RankOverride {
public:
    // Names the registry does not know are passed over, so a list may include decoders this
    // machine lacks. The lookup hands back a reference for each feature found, kept in saved_
    // until the destructor.
    RankOverride(std::initializer_list<const char*> names, guint rank)
    {
        gst_init(nullptr, nullptr); // the engine may not have started GStreamer yet
        for (const char* name : names) {
            GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), name);
            if (!feature)
                continue;
            // The old rank is read before the new one is set; the other way round, the destructor
            // would "restore" the override itself.
            saved_.push_back({feature, gst_plugin_feature_get_rank(feature)});
            gst_plugin_feature_set_rank(feature, rank);
        }
    }
    // The registry belongs to the whole process, so ranks left changed would hide these decoders
    // from each later test. The reference taken by the lookup is dropped last, after the feature
    // has been used.
    ~RankOverride()
    {
        for (const Saved& s : saved_) {
            gst_plugin_feature_set_rank(s.feature, s.rank);
            gst_object_unref(s.feature);
        }
    }
    // A copy would hold the same features without references of its own, and both destructors
    // would unref them.
    RankOverride(const RankOverride&) = delete;
    RankOverride& operator=(const RankOverride&) = delete;

private:
    struct Saved {
        GstPluginFeature* feature;
        guint rank;
    };
    std::vector<Saved> saved_;
};

// --- Objects and arguments -------------------------------------------------------------

TEST(Object, OneObjectServesAllInterfacesWithOneCount)
{
    // A raw pointer, not a ComPtr, because the end of the test counts references by hand and
    // releases the last one itself.
    IUnknown* unknown = nullptr;
    ASSERT_EQ(CoCreateInstance(
                  CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
        S_OK);

    // COM's identity rule: whichever interface is asked, QueryInterface for IUnknown must give the
    // same pointer. Both ComPtrs let go at the end of each round, so the count is back at 1 after
    // the loop.
    for (const IID* iid : {&IID_IGraphBuilder, &IID_IMediaControl, &IID_IMediaPosition, &IID_IBasicVideo}) {
        ComPtr<IUnknown> itf;
        ASSERT_EQ(unknown->QueryInterface(*iid, itf.PutVoid()), S_OK);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(itf->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
        EXPECT_EQ(identity.Get(), unknown);
    }

    // Pointing at itself makes the variable non-null, so a null afterwards proves that the refused
    // call cleared it.
    void* nothing = &nothing;
    EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, &nothing), E_NOINTERFACE);
    EXPECT_EQ(nothing, nullptr);
    EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // One count shared by all interfaces: what they took has been given back.
    IMediaPosition* position = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);
    // Creation gave 1 and the query for position 2, so AddRef makes 3. Releasing through position
    // must lower the count seen through unknown: 2, then 1, then 0.
    EXPECT_EQ(unknown->AddRef(), 3u);
    EXPECT_EQ(position->Release(), 2u);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(unknown->Release(), 0u);
}

TEST(Object, ClassFactoryOnlyMakesFilterGraphs)
{
    // Starts non-null for the same reason as above. An interface id is passed where the class id
    // belongs, as an id the library has no class for.
    void* factory = &factory;
    EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &factory), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(factory, nullptr);

    ComPtr<IUnknown> outer;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, outer.PutVoid()), S_OK);
    ComPtr<IUnknown> inner;
    // A non-null second argument asks for aggregation, which the class refuses. The outer object
    // is a real one, so only the request itself can be the cause.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PutVoid()),
        CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
}

TEST(Object, RefusesBadArgumentsAndCallsBeforeAFile)
{
    Graph g;
    const std::u16string path = Utf16(TestMedia::Path(Kind::WebmVp8Vorbis));
    EXPECT_EQ(g.builder->RenderFile(nullptr, nullptr), E_POINTER);
    // The path is good here, so the refusal comes from the second argument, which has to be null.
    EXPECT_EQ(g.builder->RenderFile(path.c_str(), u""), E_INVALIDARG);

    // Nothing rendered yet: everything refuses, and touches no output.
    EXPECT_EQ(g.control->Run(), VFW_E_WRONG_STATE);
    EXPECT_EQ(g.control->Pause(), VFW_E_WRONG_STATE);
    EXPECT_EQ(g.control->Stop(), VFW_E_WRONG_STATE);
    EXPECT_EQ(g.control->StopWhenReady(), VFW_E_WRONG_STATE);
    EXPECT_EQ(g.position->put_CurrentPosition(1.0), VFW_E_WRONG_STATE);
    // An unlikely value, so that the check below can tell that neither refused call wrote to it.
    REFTIME t = -7;
    EXPECT_TRUE(FAILED(g.position->get_CurrentPosition(&t)));
    EXPECT_TRUE(FAILED(g.position->get_Duration(&t)));
    EXPECT_EQ(t, -7);

    ASSERT_EQ(g.builder->RenderFile(path.c_str(), nullptr), S_OK);
    // A graph takes one file in its life. Even the same path again is refused, and another file
    // needs a new graph.
    EXPECT_EQ(g.builder->RenderFile(path.c_str(), nullptr), VFW_E_WRONG_STATE);
    // The null checks come after a successful render, so that E_POINTER is about the pointer and
    // not about a graph with no file.
    EXPECT_EQ(g.position->get_CurrentPosition(nullptr), E_POINTER);
    EXPECT_EQ(g.position->get_Duration(nullptr), E_POINTER);
    EXPECT_EQ(g.video->get_VideoWidth(nullptr), E_POINTER);
    EXPECT_EQ(g.video->get_VideoHeight(nullptr), E_POINTER);
}

// --- Opening files ---------------------------------------------------------------------

class GoodFile : public ::testing::TestWithParam<Kind> {};

TEST_P(GoodFile, OpensStoppedAtZeroWithItsLengthAndSizeThenPlays)
{
    const TestMedia::Facts facts = TestMedia::FactsOf(GetParam());
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(GetParam())), S_OK);
    EXPECT_NEAR(g.Duration(), facts.duration, 0.1);
    EXPECT_NEAR(g.Position(), 0.0, 0.01);

    // Sound-only files must fail both size calls and leave these values alone, so they start at
    // something no video could report.
    std::int32_t width = -7;
    std::int32_t height = -7;
    // A width of zero in the facts marks a file without video.
    if (facts.width) {
        EXPECT_EQ(g.video->get_VideoWidth(&width), S_OK);
        EXPECT_EQ(g.video->get_VideoHeight(&height), S_OK);
        EXPECT_EQ(width, facts.width);
        EXPECT_EQ(height, facts.height);
    } else {
        EXPECT_TRUE(FAILED(g.video->get_VideoWidth(&width)));
        EXPECT_TRUE(FAILED(g.video->get_VideoHeight(&height)));
        EXPECT_EQ(width, -7);
        EXPECT_EQ(height, -7);
    }

    // Stopped means cued: nothing left to wait for.
    EXPECT_EQ(g.control->StopWhenReady(), S_OK);
    EXPECT_NEAR(g.Position(), 0.0, 0.01);

    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(g.PlaysPast(0.2)) << "position stayed at " << g.Position();
}

// The same test runs for each kind, covering sound with video, video alone and sound alone.
INSTANTIATE_TEST_SUITE_P(Media, GoodFile,
    ::testing::Values(Kind::WebmVp8Vorbis, Kind::Mp4H264Aac, Kind::OggTheoraVorbis, Kind::VideoOnlyMp4, Kind::ShortWebm,
        Kind::Mp3, Kind::Wav),
    [](const auto& test) {
        // These strings become part of the test names, which must be unique and made of letters
        // and digits. A kind added to the list needs its own case here: two that fell through to
        // "Other" would clash.
        switch (test.param) {
        case Kind::WebmVp8Vorbis:
            return "WebmVp8Vorbis";
        case Kind::Mp4H264Aac:
            return "Mp4H264Aac";
        case Kind::OggTheoraVorbis:
            return "OggTheoraVorbis";
        case Kind::VideoOnlyMp4:
            return "VideoOnlyMp4";
        case Kind::ShortWebm:
            return "ShortWebm";
        case Kind::Mp3:
            return "Mp3";
        case Kind::Wav:
            return "Wav";
        default:
            return "Other";
        }
    });

// Bad input (damaged files, paths that are not regular files, awkward names) has a test of
// its own, each input in a process of its own: test_bad_input.cpp.

TEST(OpenFile, StreamWithoutDecoderIsPartialRender)
{
    {
        // Declared before the graph, so it is destroyed after it: the ranks stay changed for the
        // graph's whole life. Only the sound loses its decoder here, and the result is still a
        // success code, one that says part of the file was left out.
        const RankOverride noVorbis({"vorbisdec"}, GST_RANK_NONE);
        Graph g;
        EXPECT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), VFW_S_PARTIAL_RENDER);
        std::int32_t width = 0;
        // The video half must be fully usable: its size is known, and it plays without the sound.
        EXPECT_EQ(g.video->get_VideoWidth(&width), S_OK);
        EXPECT_EQ(width, 320);
        ASSERT_EQ(g.control->Run(), S_OK);
        EXPECT_TRUE(g.PlaysPast(0.2));
    }
    {
        // Both VP8 decoders are named because either one could take the video. With no stream left
        // to decode, the render becomes a failure instead of a partial success.
        const RankOverride noDecoders({"vorbisdec", "vp8dec", "avdec_vp8"}, GST_RANK_NONE);
        Graph g;
        EXPECT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), VFW_E_UNSUPPORTED_STREAM);
    }
}

// --- States ----------------------------------------------------------------------------

TEST(States, RunAdvancesWhilePauseAndStopHoldThePosition)
{
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), S_OK);

    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(g.PlaysPast(0.3));

    ASSERT_EQ(g.control->Pause(), S_OK);
    // Gives the pause time to settle before the resting position is read; the next 300 ms then
    // show whether it really rests.
    PumpFor(100ms);
    const double paused = g.Position();
    PumpFor(300ms);
    EXPECT_NEAR(g.Position(), paused, 0.05);

    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(g.PlaysPast(paused + 0.3));

    // Stopping keeps the place: no rewind.
    ASSERT_EQ(g.control->Stop(), S_OK);
    PumpFor(100ms);
    const double stopped = g.Position();
    // Rules out both a rewind to zero and a return to the paused place. Paused at 0.40, the graph
    // has played past 0.70, so the stop must be above 0.65.
    EXPECT_GT(stopped, paused + 0.25);
    PumpFor(300ms);
    EXPECT_NEAR(g.Position(), stopped, 0.05);

    ASSERT_EQ(g.control->Run(), S_OK);
    // Running after a stop goes on from the place kept, never from before it.
    EXPECT_GE(g.FirstPositionAfter(stopped), stopped);
}

TEST(States, ReleasingAPlayingGraphTearsItDown)
{
    // The second round opens and plays a file in a process where a playing graph has just been
    // torn down.
    for (int round = 0; round < 2; ++round) {
        Graph g;
        ASSERT_EQ(g.Render(TestMedia::Path(Kind::Mp4H264Aac)), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(g.PlaysPast(0.2));
        // One reference of the test's own outlives the four ComPtrs, so the last Release can be
        // seen to return 0. Anything inside the engine that still held the playing graph would
        // show up as a higher count.
        IGraphBuilder* last = g.builder.Get();
        last->AddRef();
        g.control.Reset();
        g.position.Reset();
        g.video.Reset();
        g.builder.Reset();
        EXPECT_EQ(last->Release(), 0u);
        PumpFor(50ms); // nothing may arrive for the graph after it went
    }
}

// --- Seeking ---------------------------------------------------------------------------

enum class Start { Stopped, Paused, Running };

// One row of the seek table. The name also becomes the test's name, so it may hold only letters
// and digits.
struct SeekCase {
    const char* name;
    Start start;
    std::vector<double> targets; // asked for back to back; the last one must win

    // GoogleTest finds this by argument lookup and prints the name in its messages; without it a
    // failing case would be shown as raw bytes.
    friend void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.name; }
};

class Seek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seek, ReportsTheTargetAtOnceAndPlaysOnFromIt)
{
    const SeekCase& c = GetParam();
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), S_OK);
    // A stopped case seeks straight after the render. The other two have played past 0.2 first,
    // which is what makes the 0.1 of "Backwards" a step back.
    if (c.start != Start::Stopped) {
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(g.PlaysPast(0.2));
        if (c.start == Start::Paused) {
            ASSERT_EQ(g.control->Pause(), S_OK);
        }
    }

    for (const double target : c.targets) {
        ASSERT_EQ(g.position->put_CurrentPosition(target), S_OK);
        // Compared exactly, with no wait in between: the engine has to answer with the target it
        // was given, not with a place the pipeline has reached so far.
        EXPECT_EQ(g.Position(), target);
    }
    const double last = c.targets.back();

    if (c.start != Start::Running) {
        if (c.start == Start::Stopped) {
            // S_FALSE means the seek is still on its way. The messages that complete it come
            // through the event loop, so the answer can turn to S_OK only once the loop is pumped.
            EXPECT_EQ(g.control->StopWhenReady(), S_FALSE) << "the seek cannot be done before any event";
            EXPECT_TRUE(PumpUntil([&] { return g.control->StopWhenReady() == S_OK; }));
        } else {
            // A paused graph gets a fixed wait, since asking StopWhenReady would end the very
            // pause under test.
            PumpFor(300ms);
        }
        EXPECT_NEAR(g.Position(), last, 0.04);
        ASSERT_EQ(g.control->Run(), S_OK);
    }
    // A running graph comes straight here. For the bursts the last target is 2.2, so the first
    // movement must fall from 2.16 up to 2.8; playing on from 1.5, the target before it, would
    // fail.
    const double moved = g.FirstPositionAfter(last);
    EXPECT_GE(moved, last - 0.04);
    EXPECT_LT(moved, last + 0.6);
}

INSTANTIATE_TEST_SUITE_P(States, Seek,
    ::testing::Values(SeekCase{"Stopped", Start::Stopped, {2.0}}, SeekCase{"Paused", Start::Paused, {2.0}},
        SeekCase{"Running", Start::Running, {2.0}}, SeekCase{"Backwards", Start::Running, {0.1}},
        SeekCase{"BurstStopped", Start::Stopped, {0.5, 2.5, 1.0, 1.5, 2.2}},
        SeekCase{"BurstRunning", Start::Running, {0.5, 2.5, 1.0, 1.5, 2.2}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Seeking, ToAndPastTheEndsThenBack)
{
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), S_OK);
    const double length = g.Duration();
    // Targets outside the file are clamped to its ends, and NaN counts as the start. With a length
    // of 3.0, a target of 8.0 gives 3.0 and -1.0 gives 0.0. All rows use one graph in this order,
    // and the last leaves it at the end, where the seek back below begins.
    struct {
        const char* name;
        double target;
        double expected;
    } const cases[] = {
        {"before the start", -1.0, 0.0},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0.0},
        {"the start", 0.0, 0.0},
        {"a second before the end", length - 1.0, length - 1.0},
        {"the end", length, length},
        {"past the end", length + 5.0, length},
        {"the largest whole second", 2147483647.0, length},
        {"far past anything", 1.0e300, length},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(g.position->put_CurrentPosition(c.target), S_OK);
        // Exact again: a clamped target must be the very number Duration gave. The looser check
        // below comes after the seek has settled, when the pipeline may have its own idea of the
        // place.
        EXPECT_EQ(g.Position(), c.expected);
        EXPECT_TRUE(PumpUntil([&] { return g.control->StopWhenReady() == S_OK; }));
        EXPECT_NEAR(g.Position(), c.expected, 0.1);
    }

    // From the end, a seek back plays on from where it went.
    ASSERT_EQ(g.position->put_CurrentPosition(0.5), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    const double moved = g.FirstPositionAfter(0.5);
    EXPECT_GE(moved, 0.46);
    EXPECT_LT(moved, 1.1);
}

// --- Length ----------------------------------------------------------------------------

TEST(Length, IsKnownAtOnceWhenTheFileDoesNotSayIt)
{
    // No header gives the length: it is estimated from the size and bit rate when the file
    // opens (the program reads it only then), and the parser's own figure replaces it later.
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::Mp3Bare)), S_OK);
    EXPECT_NEAR(g.Duration(), 2.0, 0.1);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(g.PlaysPast(1.0));
    // Asked again in the middle of playing, when the figure may have changed its source; either
    // one has to be close to the true length.
    EXPECT_NEAR(g.Duration(), 2.0, 0.1);
    // The length is asked anew on each turn, because the end to reach moves if the figure is
    // replaced.
    EXPECT_TRUE(PumpUntil([&] { return g.Position() >= g.Duration() - 0.05; })) << "plays to its end";
}

// A file still being written (a recording, a download) has the length it has reached on every
// question, not the one it had when it was opened: a transport stream's demuxer estimates it
// once, from the size and bit rate, and plays past it.
TEST(Length, FollowsAFileThatIsStillBeingWritten)
{
    const std::string whole = TestMedia::Path(Kind::MpegTs);
    const auto size = std::filesystem::file_size(whole);
    // A transport stream packet is 188 bytes, and the integer division drops any broken one at the
    // cut. For 1,000,000 bytes, three tenths is 300,000, or 1,595 whole packets, so part is
    // 299,860.
    const auto part = size * 3 / 10 / 188 * 188; // whole packets
    // The cut is made in a copy, because other tests share the original and the rest of the data
    // is read from it below.
    const std::string path = TestMedia::FreshCopy(Kind::MpegTs, "growing.ts");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(part)), 0);

    Graph g;
    ASSERT_EQ(g.Render(path), S_OK);
    // Not known at all yet (nothing gives a bit rate before it plays), or what is there.
    REFTIME first = 0;
    // The result is not checked, as a refusal is as good as a short length here. Starting at zero
    // lets a refusal that writes nothing pass the limit below.
    g.position->get_Duration(&first);
    EXPECT_LT(first, 1.5);

    // The rest is written while it plays from what was there.
    {
        std::ifstream in(whole, std::ios::binary);
        std::vector<char> rest(size - part);
        // Reading starts at the byte where the copy was cut, so that what is appended makes the
        // file whole again without a gap or overlap.
        in.seekg(static_cast<std::streamoff>(part));
        ASSERT_TRUE(in.read(rest.data(), static_cast<std::streamsize>(rest.size())));
        ASSERT_EQ(g.control->Run(), S_OK);
        // Append mode matters: a plain output stream would empty the file while the engine is
        // reading it.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        // The added one rounds up, so there are at most four writes and the step is never zero.
        // Ten bytes give a step of 3 and writes of 3, 3, 3 and 1.
        const std::size_t step = rest.size() / 4 + 1;
        for (std::size_t at = 0; at < rest.size(); at += step) {
            out.write(rest.data() + at, static_cast<std::streamsize>(std::min(step, rest.size() - at)));
            // Without the flush a piece could sit in the stream's buffer while the engine runs,
            // and the file would not grow bit by bit.
            out.flush();
            PumpFor(50ms);
        }
    }
    double length = first;
    // Asked as the window asks on each tick: the length, then the position.
    EXPECT_TRUE(PumpUntil([&] {
        // More than 2.5 cannot be the figure from the opening, which was under 1.5, so the engine
        // must have noticed the growth.
        const bool longer = g.position->get_Duration(&length) == S_OK && length > 2.5;
        g.Position();
        return longer;
    })) << "the length stayed at "
        << length << ", the position is " << g.Position();
    // Whether it also plays on into what was written depends on the demuxer (this one stops
    // where the file ended when it began); the length is the engine's.
    std::printf("a file being written: length %.2f s at open, %.2f s once written, position %.2f s\n", first, length,
        g.Position());
}

// --- Errors while playing --------------------------------------------------------------

// --- The video window ------------------------------------------------------------------

// The one shown window of this process (the engine's video window: the tests have none).
std::optional<XWindowFacts> VideoWindow()
{
    // Looked up afresh on each call, so the waits below can poll it. No window and several windows
    // both give an empty result, but several also fail the test.
    const std::vector<XWindowFacts> shown = ShownWindowsOfThisProcess();
    EXPECT_LE(shown.size(), 1u);
    if (shown.size() != 1)
        return std::nullopt;
    return shown.front();
}

bool VideoWindowShown()
{
    return VideoWindow().has_value();
}

// The key is sent by another process and reaches the window only when the event loop runs, so
// callers pump afterwards. A failed assertion here leaves this function only, not the calling
// test.
void Key(unsigned long window, const char* key)
{
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "--window", QString::number(window), key}), 0);
}

TEST(VideoWindow, ClosingItPausesAndRunShowsItAgainWhereItWas)
{
    if (!HoldDisplayConnection())
        GTEST_SKIP() << "no X display";
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(PumpUntil(VideoWindowShown));
    // Kept so that the window shown after the close can be compared with this one.
    const XWindowFacts before = *VideoWindow();
    EXPECT_EQ(before.title, std::filesystem::path(TestMedia::Path(Kind::WebmVp8Vorbis)).filename().string());
    EXPECT_EQ(before.resClass, "test_filtergraph"); // the application's own class, as its other windows
    EXPECT_EQ(before.role, "video");
    EXPECT_TRUE(before.hasIcon);
    ASSERT_TRUE(g.PlaysPast(0.5));

    ASSERT_EQ(CloseWindowsOfThisProcess(), 1);
    ASSERT_TRUE(PumpUntil([] { return !VideoWindowShown(); }));
    // Paused, not failed: the position rests, and every call still works.
    PumpFor(200ms);
    const double closedAt = g.Position();
    // Playback was past 0.5 when the window closed, so a close that rewound would fail here.
    EXPECT_GT(closedAt, 0.5);
    PumpFor(400ms);
    EXPECT_NEAR(g.Position(), closedAt, 0.05);
    EXPECT_NEAR(g.Duration(), 3.0, 0.1);
    EXPECT_FALSE(VideoWindowShown()) << "nothing but Run shows it again";

    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(PumpUntil(VideoWindowShown));
    // The same id means that closing only hid the window; a new one would have lost the place and
    // size the user gave it.
    EXPECT_EQ(VideoWindow()->id, before.id);
    EXPECT_GE(g.FirstPositionAfter(g.Position()), closedAt - 0.05);
    ASSERT_TRUE(g.PlaysPast(closedAt + 0.3));

    // Closed again, then stopped and sought: the graph goes on as usual.
    ASSERT_EQ(CloseWindowsOfThisProcess(), 1);
    ASSERT_TRUE(PumpUntil([] { return !VideoWindowShown(); }));
    ASSERT_EQ(g.control->Stop(), S_OK);
    // The seek is made with the window hidden and must still complete; the window comes back with
    // Run, not with the seek.
    ASSERT_EQ(g.position->put_CurrentPosition(0.2), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return g.control->StopWhenReady() == S_OK; }));
    EXPECT_NEAR(g.Position(), 0.2, 0.05);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(PumpUntil(VideoWindowShown));
    EXPECT_TRUE(g.PlaysPast(0.5));
}

TEST(VideoWindow, OneWindowKeepsItsPlaceAcrossOpensAndHidesForSound)
{
    if (!HoldDisplayConnection())
        GTEST_SKIP() << "no X display";
    // Kept outside the blocks, because each block destroys its graph at its end while the window
    // is expected to live on.
    unsigned long id = 0;
    {
        Graph g;
        ASSERT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(PumpUntil(VideoWindowShown));
        id = VideoWindow()->id;
        MoveAndResize(id, 300, 200, 480, 300); // the user's choice
        // The window is tested for before its width is read, since a poll may find none.
        ASSERT_TRUE(PumpUntil([] { return VideoWindow() && VideoWindow()->width == 480; }));
        ASSERT_TRUE(g.PlaysPast(0.3));
    }
    {
        // The next file, opened at once after the last one went, as the program does it.
        Graph g;
        ASSERT_EQ(g.Render(TestMedia::Path(Kind::Mp4H264Aac)), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        // A fixed wait instead of one for a shown window: the window could be up before a late
        // move or resize, which this gives time to show itself.
        PumpFor(300ms);
        const std::optional<XWindowFacts> now = VideoWindow();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->id, id);
        EXPECT_EQ(now->title, std::filesystem::path(TestMedia::Path(Kind::Mp4H264Aac)).filename().string());
        EXPECT_EQ(now->x, 300);
        EXPECT_EQ(now->y, 200);
        EXPECT_EQ(now->width, 480);
        EXPECT_EQ(now->height, 300);
        ASSERT_TRUE(g.PlaysPast(0.3));
    }
    {
        Graph g;
        ASSERT_EQ(g.Render(TestMedia::Path(Kind::Mp3)), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        EXPECT_TRUE(PumpUntil([] { return !VideoWindowShown(); })) << "a file with no video shows no window";
        ASSERT_TRUE(g.PlaysPast(0.3));
        // Asked again once the sound has really played, in case the window came back with
        // playback.
        EXPECT_FALSE(VideoWindowShown());
    }
    {
        Graph g;
        ASSERT_EQ(g.Render(TestMedia::Path(Kind::ShortWebm)), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(PumpUntil(VideoWindowShown));
        // The sound file hid the window without destroying it: the id and the chosen width both
        // survive.
        EXPECT_EQ(VideoWindow()->id, id);
        EXPECT_EQ(VideoWindow()->width, 480);
    }
    PumpFor(100ms);
    EXPECT_FALSE(VideoWindowShown()) << "no graph, no window";
}

TEST(VideoWindow, F11AndDoubleClickToggleFullScreenAndEscapeLeavesIt)
{
    if (!HoldDisplayConnection())
        GTEST_SKIP() << "no X display";
    int screenWidth = 0;
    int screenHeight = 0;
    ScreenSize(screenWidth, screenHeight);
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(PumpUntil(VideoWindowShown));
    const XWindowFacts normal = *VideoWindow();
    ASSERT_LT(normal.width, screenWidth);
    // With no window manager to ask, the toolkit's own state is what tells.
    const auto widget = [] {
        const QWidgetList all = QApplication::topLevelWidgets();
        const auto found =
            std::find_if(all.begin(), all.end(), [](const QWidget* w) { return w->objectName() == "VideoWindow"; });
        return found == all.end() ? nullptr : *found;
    };
    ASSERT_TRUE(widget());
    const auto fullScreen = [&] { return widget()->isFullScreen(); };
    const auto backToNormal = [&] { return !widget()->isFullScreen(); };

    // F11 and Escape must each be able to leave full screen, so it is entered twice. The keys go
    // to the same window id throughout, which has to stay valid across the switches.
    Key(normal.id, "F11");
    EXPECT_TRUE(PumpUntil(fullScreen));
    Key(normal.id, "Escape");
    EXPECT_TRUE(PumpUntil(backToNormal));
    Key(normal.id, "F11");
    EXPECT_TRUE(PumpUntil(fullScreen));
    Key(normal.id, "F11");
    EXPECT_TRUE(PumpUntil(backToNormal));
    Key(normal.id, "Escape"); // not full screen: nothing
    PumpFor(200ms);
    EXPECT_TRUE(backToNormal());

    // Two clicks of the left button 50 ms apart, at a point inside the window, count as one double
    // click. The pointer is placed relative to the window, so the same command works again in full
    // screen.
    ASSERT_EQ(QProcess::execute("xdotool",
                  {"mousemove", "--window", QString::number(normal.id), "20", "20", "click", "--repeat", "2", "--delay",
                      "50", "1"}),
        0);
    EXPECT_TRUE(PumpUntil(fullScreen));
    ASSERT_EQ(QProcess::execute("xdotool",
                  {"mousemove", "--window", QString::number(normal.id), "20", "20", "click", "--repeat", "2", "--delay",
                      "50", "1"}),
        0);
    EXPECT_TRUE(PumpUntil(backToNormal));

    // None of it touched playback.
    EXPECT_TRUE(g.PlaysPast(1.0));
}

// None is for files that are damaged from the start and need nothing done to them during playback.
enum class Fault { Delete, TruncateToZero, None };

struct FaultCase {
    const char* name;
    Kind kind;
    Fault fault;

    friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
};

class PlaybackFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PlaybackFault, NeitherCrashesNorHangsAndTheNextOpenPlays)
{
    const FaultCase& c = GetParam();
    // The fault is done to a private copy named after the case, so the shared file stays whole.
    // The source's extension is kept.
    const std::string path = TestMedia::FreshCopy(
        c.kind, std::string(c.name) + std::filesystem::path(TestMedia::Path(c.kind)).extension().string());
    {
        Graph g;
        ASSERT_EQ(g.Render(path), S_OK);
        // Taken before the fault, as the length that must go on being reported after it.
        const double length = g.Duration();
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(g.PlaysPast(0.3));
        switch (c.fault) {
        case Fault::Delete:
            // On Unix this removes only the name: a reader that has the file open can go on to the
            // end. Truncating takes the data away from that reader as well.
            ASSERT_EQ(unlink(path.c_str()), 0);
            break;
        case Fault::TruncateToZero:
            ASSERT_EQ(truncate(path.c_str(), 0), 0);
            break;
        case Fault::None:
            break;
        }

        // It plays to the end of what it can read, or stops quietly where it failed (a file
        // cut short ends there, its length unchanged); the questions answer all the while.
        double last = -1;
        auto lastMoved = std::chrono::steady_clock::now();
        EXPECT_TRUE(PumpUntil(
            [&] {
                REFTIME t = -1;
                EXPECT_EQ(g.position->get_Duration(&t), S_OK);
                EXPECT_NEAR(t, length, 0.1);
                const double at = g.Position();
                EXPECT_GE(at, 0.0);
                EXPECT_LE(at, length + 0.05);
                if (at != last) {
                    last = at;
                    lastMoved = std::chrono::steady_clock::now();
                }
                // The wait ends near the end of the file or after half a second without movement.
                // With a length of 3.0 that means reaching 2.95, or resting at, say, 1.2. The
                // first poll always counts as movement, since last starts at -1.
                const bool resting = std::chrono::steady_clock::now() - lastMoved > 500ms;
                return at >= length - 0.05 || resting;
            },
            12s))
            << "still moving at " << g.Position();
        // Whether a seek still works depends on what is left of the file, so success and plain
        // failure are both accepted. What counts is that the call returns and the position can
        // still be read.
        const HRESULT seek = g.position->put_CurrentPosition(0.2);
        EXPECT_TRUE(seek == S_OK || seek == E_FAIL) << std::hex << seek;
        PumpFor(100ms);
        EXPECT_GE(g.Position(), 0.0);
    }

    // Opened after the faulty graph has gone, to show that its failure left nothing behind that
    // would spoil a healthy file.
    Graph next;
    ASSERT_EQ(next.Render(TestMedia::Path(Kind::ShortWebm)), S_OK);
    ASSERT_EQ(next.control->Run(), S_OK);
    EXPECT_TRUE(next.PlaysPast(0.2));
}

INSTANTIATE_TEST_SUITE_P(Errors, PlaybackFault,
    ::testing::Values(FaultCase{"DeletedWebm", Kind::WebmVp8Vorbis, Fault::Delete},
        FaultCase{"DeletedMp4", Kind::Mp4H264Aac, Fault::Delete},
        FaultCase{"TruncatedWebm", Kind::WebmVp8Vorbis, Fault::TruncateToZero},
        FaultCase{"TruncatedMp4", Kind::Mp4H264Aac, Fault::TruncateToZero},
        FaultCase{"GarbledWebm", Kind::GarbledWebm, Fault::None},
        FaultCase{"GarbledMp4", Kind::GarbledMp4, Fault::None}),
    [](const auto& test) { return std::string(test.param.name); });

// --- End of stream ---------------------------------------------------------------------

TEST(EndOfStream, StaysAtTheEndAndSeeksPlayOn)
{
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::ShortWebm)), S_OK);
    const double length = g.Duration();
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(g.PlaysPast(length - 0.05));
    PumpFor(300ms);
    EXPECT_NEAR(g.Position(), length, 0.05) << "no rewind at the end";

    // Still a graph that answers.
    EXPECT_EQ(g.control->Run(), S_OK);
    // All the state calls are still accepted at the end of the stream, and none of them moves the
    // position.
    EXPECT_EQ(g.control->Pause(), S_OK);
    EXPECT_EQ(g.control->Stop(), S_OK);
    EXPECT_NEAR(g.Position(), length, 0.05);
    ASSERT_EQ(g.control->Run(), S_OK);
    PumpFor(300ms);
    EXPECT_NEAR(g.Position(), length, 0.05) << "Run at the end stays there until a seek";
    ASSERT_EQ(g.position->put_CurrentPosition(length + 5.0), S_OK);
    // Clamped to the length at once, just as before the end was reached.
    EXPECT_EQ(g.Position(), length);
    PumpFor(300ms);
    EXPECT_NEAR(g.Position(), length, 0.05);

    ASSERT_EQ(g.position->put_CurrentPosition(0.1), S_OK);
    // No Run comes in between: the graph has been running since before the seek past the end, so
    // the seek alone must set it playing again.
    const double moved = g.FirstPositionAfter(0.1);
    EXPECT_GE(moved, 0.06);
    EXPECT_LT(moved, 0.45);
    // Reaching the end a second time shows that the first end of stream left no lasting mark.
    EXPECT_TRUE(g.PlaysPast(length - 0.05));
}

} // namespace

// The video window is a QWidget, so the tests need a widgets application. The result of the
// display call is dropped here: without a display the other tests still run, and those about the
// window ask again and skip themselves.
int main(int argc, char** argv)
{
    return RunTests(argc, argv, TestProgram(TestApplication::Widgets).WithApplication([] { HoldDisplayConnection(); }));
}
