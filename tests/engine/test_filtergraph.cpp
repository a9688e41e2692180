// The media engine against real files and GStreamer's automatic sinks (under Xvfb, with
// whatever audio sink the machine has, or the fake one autoaudiosink falls back to).
//
// The engine takes its bus messages from the Qt event loop, so every wait here pumps that
// loop, up to a generous deadline; nothing asserts how fast anything happens.

#include "platform/dshow/dshow.h"
#include "tests/engine/windows.h"
#include "tests/support/media.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Kind = TestMedia::Kind;

namespace {

// Generous: these bound a hang, they do not measure speed.
constexpr auto WaitLimit = 8s;

// Runs the Qt event loop until done() holds or the limit passes; false on the limit.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = WaitLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QTimer tick; // wakes the wait below when nothing else happens
    tick.start(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void PumpFor(std::chrono::milliseconds span)
{
    PumpUntil([] { return false; }, span);
}

std::u16string Utf16(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
}

// One graph with all four of its interfaces.
struct Graph {
    ComPtr<IGraphBuilder> builder;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaPosition> position;
    ComPtr<IBasicVideo> video;

    Graph()
    {
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   builder.PutVoid()),
                  S_OK);
        EXPECT_EQ(builder->QueryInterface(IID_IMediaControl, control.PutVoid()), S_OK);
        EXPECT_EQ(builder->QueryInterface(IID_IMediaPosition, position.PutVoid()), S_OK);
        EXPECT_EQ(builder->QueryInterface(IID_IBasicVideo, video.PutVoid()), S_OK);
    }

    HRESULT Render(const std::string& path) { return builder->RenderFile(Utf16(path).c_str(), nullptr); }

    double Position()
    {
        REFTIME t = -1;
        EXPECT_EQ(position->get_CurrentPosition(&t), S_OK);
        return t;
    }

    double Duration()
    {
        REFTIME t = -1;
        EXPECT_EQ(position->get_Duration(&t), S_OK);
        return t;
    }

    // Plays until the position has moved past `beyond`.
    bool PlaysPast(double beyond)
    {
        return PumpUntil([&] { return Position() > beyond; });
    }

    // The first position that differs from `from`, once the graph moves on from it.
    double FirstPositionAfter(double from)
    {
        double now = from;
        EXPECT_TRUE(PumpUntil([&] { return (now = Position()) != from; }));
        return now;
    }
};

// Sets feature ranks for one test, to make decoders disappear, and puts them back.
class RankOverride {
public:
    RankOverride(std::initializer_list<const char*> names, guint rank)
    {
        gst_init(nullptr, nullptr); // the engine may not have started GStreamer yet
        for (const char* name : names) {
            GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), name);
            if (!feature)
                continue;
            saved_.push_back({feature, gst_plugin_feature_get_rank(feature)});
            gst_plugin_feature_set_rank(feature, rank);
        }
    }
    ~RankOverride()
    {
        for (const Saved& s : saved_) {
            gst_plugin_feature_set_rank(s.feature, s.rank);
            gst_object_unref(s.feature);
        }
    }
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
    IUnknown* unknown = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              S_OK);

    for (const IID* iid : {&IID_IGraphBuilder, &IID_IMediaControl, &IID_IMediaPosition, &IID_IBasicVideo}) {
        ComPtr<IUnknown> itf;
        ASSERT_EQ(unknown->QueryInterface(*iid, itf.PutVoid()), S_OK);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(itf->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
        EXPECT_EQ(identity.Get(), unknown);
    }

    void* nothing = &nothing;
    EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, &nothing), E_NOINTERFACE);
    EXPECT_EQ(nothing, nullptr);
    EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // One count shared by all interfaces: what they took has been given back.
    IMediaPosition* position = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);
    EXPECT_EQ(unknown->AddRef(), 3u);
    EXPECT_EQ(position->Release(), 2u);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(unknown->Release(), 0u);
}

TEST(Object, ClassFactoryOnlyMakesFilterGraphs)
{
    void* factory = &factory;
    EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &factory), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(factory, nullptr);

    ComPtr<IUnknown> outer;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, outer.PutVoid()),
              S_OK);
    ComPtr<IUnknown> inner;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
}

TEST(Object, RefusesBadArgumentsAndCallsBeforeAFile)
{
    Graph g;
    const std::u16string path = Utf16(TestMedia::Path(Kind::WebmVp8Vorbis));
    EXPECT_EQ(g.builder->RenderFile(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(g.builder->RenderFile(path.c_str(), u""), E_INVALIDARG);

    // Nothing rendered yet: everything refuses, and touches no output.
    EXPECT_EQ(g.control->Run(), VFW_E_WRONG_STATE);
    EXPECT_EQ(g.control->Pause(), VFW_E_WRONG_STATE);
    EXPECT_EQ(g.control->Stop(), VFW_E_WRONG_STATE);
    EXPECT_EQ(g.control->StopWhenReady(), VFW_E_WRONG_STATE);
    EXPECT_EQ(g.position->put_CurrentPosition(1.0), VFW_E_WRONG_STATE);
    REFTIME t = -7;
    EXPECT_TRUE(FAILED(g.position->get_CurrentPosition(&t)));
    EXPECT_TRUE(FAILED(g.position->get_Duration(&t)));
    EXPECT_EQ(t, -7);

    ASSERT_EQ(g.builder->RenderFile(path.c_str(), nullptr), S_OK);
    EXPECT_EQ(g.builder->RenderFile(path.c_str(), nullptr), VFW_E_WRONG_STATE);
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

    std::int32_t width = -7;
    std::int32_t height = -7;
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

INSTANTIATE_TEST_SUITE_P(Media, GoodFile,
                         ::testing::Values(Kind::WebmVp8Vorbis, Kind::Mp4H264Aac, Kind::OggTheoraVorbis,
                                           Kind::VideoOnlyMp4, Kind::ShortWebm, Kind::Mp3, Kind::Wav),
                         [](const auto& test) {
                             switch (test.param) {
                             case Kind::WebmVp8Vorbis: return "WebmVp8Vorbis";
                             case Kind::Mp4H264Aac: return "Mp4H264Aac";
                             case Kind::OggTheoraVorbis: return "OggTheoraVorbis";
                             case Kind::VideoOnlyMp4: return "VideoOnlyMp4";
                             case Kind::ShortWebm: return "ShortWebm";
                             case Kind::Mp3: return "Mp3";
                             case Kind::Wav: return "Wav";
                             default: return "Other";
                             }
                         });

struct BadFileCase {
    const char* name;
    Kind kind;
    HRESULT expected;

    friend void PrintTo(const BadFileCase& c, std::ostream* out) { *out << c.name; }
};

class BadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadFile, IsRefusedAndLeavesTheGraphEmpty)
{
    Graph g;
    EXPECT_EQ(g.Render(TestMedia::Path(GetParam().kind)), GetParam().expected);

    EXPECT_EQ(g.control->Run(), VFW_E_WRONG_STATE);
    REFTIME t = -7;
    EXPECT_TRUE(FAILED(g.position->get_Duration(&t)));
    EXPECT_EQ(t, -7);

    // Nothing was left behind: the same graph still opens a good file.
    EXPECT_EQ(g.Render(TestMedia::Path(Kind::ShortWebm)), S_OK);
    EXPECT_NEAR(g.Duration(), 0.5, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Media, BadFile,
                         ::testing::Values(BadFileCase{"NotMedia", Kind::NotMedia, VFW_E_UNKNOWN_FILE_TYPE},
                                           BadFileCase{"Empty", Kind::Empty, VFW_E_UNKNOWN_FILE_TYPE},
                                           BadFileCase{"Directory", Kind::Directory, VFW_E_NOT_FOUND},
                                           // Would block forever inside GStreamer if it got there.
                                           BadFileCase{"NamedPipe", Kind::Pipe, VFW_E_NOT_FOUND},
                                           BadFileCase{"Missing", Kind::Missing, HRESULT_FILE_NOT_FOUND}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(OpenFile, UnreadableFileIsAccessDenied)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const std::string path = TestMedia::CopyAs(Kind::ShortWebm, "unreadable.webm");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    Graph g;
    EXPECT_EQ(g.Render(path), HRESULT_ACCESS_DENIED);
    chmod(path.c_str(), 0644);
}

TEST(OpenFile, DeviceIsRefusedWithoutBeingRead)
{
    Graph g;
    EXPECT_EQ(g.Render("/dev/zero"), VFW_E_NOT_FOUND);
}

class FileName : public ::testing::TestWithParam<const char*> {};

TEST_P(FileName, OpensWhateverCharactersTheNameHas)
{
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::CopyAs(Kind::ShortWebm, GetParam())), S_OK);
    EXPECT_NEAR(g.Duration(), 0.5, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Names, FileName,
                         ::testing::Values("with spaces.webm", "hash#1.webm", "percent%.webm", "percent%20.webm",
                                           "question?.webm", "動画.webm", "動画 #1 %20?.webm"),
                         [](const auto& test) { return "Name" + std::to_string(test.index); });

TEST(OpenFile, StreamWithoutDecoderIsPartialRender)
{
    {
        const RankOverride noVorbis({"vorbisdec"}, GST_RANK_NONE);
        Graph g;
        EXPECT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), VFW_S_PARTIAL_RENDER);
        std::int32_t width = 0;
        EXPECT_EQ(g.video->get_VideoWidth(&width), S_OK);
        EXPECT_EQ(width, 320);
        ASSERT_EQ(g.control->Run(), S_OK);
        EXPECT_TRUE(g.PlaysPast(0.2));
    }
    {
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
    EXPECT_GT(stopped, paused + 0.25);
    PumpFor(300ms);
    EXPECT_NEAR(g.Position(), stopped, 0.05);

    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_GE(g.FirstPositionAfter(stopped), stopped);
}

TEST(States, ReleasingAPlayingGraphTearsItDown)
{
    for (int round = 0; round < 2; ++round) {
        Graph g;
        ASSERT_EQ(g.Render(TestMedia::Path(Kind::Mp4H264Aac)), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(g.PlaysPast(0.2));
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

struct SeekCase {
    const char* name;
    Start start;
    std::vector<double> targets; // asked for back to back; the last one must win

    friend void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.name; }
};

class Seek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seek, ReportsTheTargetAtOnceAndPlaysOnFromIt)
{
    const SeekCase& c = GetParam();
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), S_OK);
    if (c.start != Start::Stopped) {
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(g.PlaysPast(0.2));
        if (c.start == Start::Paused) {
            ASSERT_EQ(g.control->Pause(), S_OK);
        }
    }

    for (const double target : c.targets) {
        ASSERT_EQ(g.position->put_CurrentPosition(target), S_OK);
        EXPECT_EQ(g.Position(), target);
    }
    const double last = c.targets.back();

    if (c.start != Start::Running) {
        if (c.start == Start::Stopped) {
            EXPECT_EQ(g.control->StopWhenReady(), S_FALSE) << "the seek cannot be done before any event";
            EXPECT_TRUE(PumpUntil([&] { return g.control->StopWhenReady() == S_OK; }));
        } else {
            PumpFor(300ms);
        }
        EXPECT_NEAR(g.Position(), last, 0.04);
        ASSERT_EQ(g.control->Run(), S_OK);
    }
    const double moved = g.FirstPositionAfter(last);
    EXPECT_GE(moved, last - 0.04);
    EXPECT_LT(moved, last + 0.6);
}

INSTANTIATE_TEST_SUITE_P(States, Seek,
                         ::testing::Values(SeekCase{"Stopped", Start::Stopped, {2.0}},
                                           SeekCase{"Paused", Start::Paused, {2.0}},
                                           SeekCase{"Running", Start::Running, {2.0}},
                                           SeekCase{"Backwards", Start::Running, {0.1}},
                                           SeekCase{"BurstStopped", Start::Stopped, {0.5, 2.5, 1.0, 1.5, 2.2}},
                                           SeekCase{"BurstRunning", Start::Running, {0.5, 2.5, 1.0, 1.5, 2.2}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Seeking, ClampsToTheFile)
{
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), S_OK);
    const double length = g.Duration();

    ASSERT_EQ(g.position->put_CurrentPosition(1.0), S_OK);
    ASSERT_EQ(g.position->put_CurrentPosition(-5.0), S_OK);
    EXPECT_EQ(g.Position(), 0.0);
    ASSERT_EQ(g.position->put_CurrentPosition(std::numeric_limits<double>::quiet_NaN()), S_OK);
    EXPECT_EQ(g.Position(), 0.0);
    ASSERT_EQ(g.position->put_CurrentPosition(1.0e9), S_OK);
    EXPECT_EQ(g.Position(), length);

    EXPECT_TRUE(PumpUntil([&] { return g.control->StopWhenReady() == S_OK; }));
    EXPECT_NEAR(g.Position(), length, 0.1);
}

// --- Length ----------------------------------------------------------------------------

TEST(Length, BecomesKnownWhilePlayingWhenTheFileDoesNotSayIt)
{
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::Mp3Bare)), S_OK);
    REFTIME length = -7;
    if (FAILED(g.position->get_Duration(&length))) {
        EXPECT_EQ(length, -7) << "a failed call leaves the output alone";
    }
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return SUCCEEDED(g.position->get_Duration(&length)); }));
    EXPECT_NEAR(length, 2.0, 0.1);
}

// --- Errors while playing --------------------------------------------------------------

TEST(Errors, ClosingTheVideoWindowStopsTheGraphQuietly)
{
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::WebmVp8Vorbis)), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(g.PlaysPast(0.3));

    const int closed = CloseWindowsOfThisProcess();
    if (closed < 0)
        GTEST_SKIP() << "no X display";
    ASSERT_EQ(closed, 1);

    // The failure stays in the graph: calls that would move it fail, questions still answer.
    EXPECT_TRUE(PumpUntil([&] { return FAILED(g.control->Run()); }));
    EXPECT_TRUE(FAILED(g.position->put_CurrentPosition(0.0)));
    const double stoppedAt = g.Position();
    EXPECT_GT(stoppedAt, 0.3);
    EXPECT_LT(stoppedAt, 3.0);
    PumpFor(200ms);
    EXPECT_EQ(g.Position(), stoppedAt);
    EXPECT_NEAR(g.Duration(), 3.0, 0.1);
}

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
    EXPECT_EQ(g.control->Pause(), S_OK);
    EXPECT_EQ(g.control->Stop(), S_OK);
    EXPECT_NEAR(g.Position(), length, 0.05);
    ASSERT_EQ(g.control->Run(), S_OK);

    ASSERT_EQ(g.position->put_CurrentPosition(0.1), S_OK);
    const double moved = g.FirstPositionAfter(0.1);
    EXPECT_GE(moved, 0.06);
    EXPECT_LT(moved, 0.45);
    EXPECT_TRUE(g.PlaysPast(length - 0.05));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    HoldDisplayConnection();
    if (FAILED(CoInitialize(nullptr)))
        return 2;
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
