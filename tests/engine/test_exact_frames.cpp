// Exact seeks land on the target's own frame: the one whose time span holds the target, in a
// film of reordered frames and long GOPs, where the decoder goes back to the keyframe before
// it and decodes what it must not show. The engine's video sink here is a recorder of frames
// (framesink.h); the position is read through the graph as the program reads it.

#include "tests/engine/framesink.h"
#include "tests/engine/graph.h"
#include "tests/support/media.h"
#include "tests/support/test_main.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace engine_test;
using Kind = TestMedia::Kind;

namespace {

// The frame whose span holds the target comes with its start clipped to the target (the
// decoder clips to the seek's segment), so its stream time is the target's own: the frame
// before it would be clipped away altogether, the one after starts later.
struct Target {
    const char* name;
    double seconds;
};

// Mid-GOP on a frame's start, between two frames' starts, the frame before a keyframe, a
// keyframe itself, and back to the first GOP.
constexpr Target Targets[] = {{"OnAFrame", 3.32}, {"BetweenFrames", 2.97}, {"BeforeAKeyframe", 3.96},
    {"OnAKeyframe", 4.0}, {"BackNearTheStart", 0.53}};

class ExactFrame : public ::testing::TestWithParam<bool> {};

TEST_P(ExactFrame, EachTargetShowsItsOwnFrameAndPosition)
{
    const bool running = GetParam();
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::LongGopMp4)), S_OK);
    if (running) {
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_TRUE(g.PlaysPast(0.3));
    } else {
        ASSERT_EQ(g.control->Pause(), S_OK);
    }
    for (const Target& target : Targets) {
        SCOPED_TRACE(target.name);
        frame_sink::Reset();
        ASSERT_EQ(g.position->put_CurrentPosition(target.seconds), S_OK);
        const double frame = target.seconds;
        if (running) {
            ASSERT_TRUE(PumpUntil([] { return frame_sink::FirstRendered().has_value(); }));
            EXPECT_NEAR(*frame_sink::FirstRendered(), frame, 0.001) << "the first frame shown after the seek";
            const double moved = g.FirstPositionAfter(target.seconds);
            EXPECT_GE(moved, target.seconds - 0.001);
            EXPECT_LT(moved, target.seconds + 0.5);
        } else {
            ASSERT_TRUE(PumpUntil([&] { return g.control->StopWhenReady() == S_OK; }));
            ASSERT_TRUE(frame_sink::Prerolled().has_value());
            EXPECT_NEAR(*frame_sink::Prerolled(), frame, 0.001) << "the frame prerolled for the seek";
            EXPECT_NEAR(g.Position(), target.seconds, 0.001);
            ASSERT_EQ(g.control->Pause(), S_OK);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seek, ExactFrame, ::testing::Values(false, true),
    [](const auto& test) { return std::string(test.param ? "WhilePlaying" : "WhilePaused"); });

// The pipeline's clock stops while it plays (as that of an audio device's stream can, for good,
// after flushing seeks in quick succession): the graph notices that the position stands still
// and starts playback again from there, and seeks go on working.
TEST(StandingStill, PlaybackWhoseClockStopsGoesOnFromWhereItStood)
{
    Graph g;
    ASSERT_EQ(g.Render(TestMedia::Path(Kind::LongGopMp4)), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(g.PlaysPast(1.0));

    frame_sink::StopTheClock();
    const double stood = g.Position();
    ASSERT_TRUE(PumpUntil([&] { return g.Position() > stood + 0.5; }, 10s))
        << "still at " << g.Position() << " s; it stood at " << stood << " s";
    EXPECT_LT(g.Position(), stood + 4.0) << "from where it stood, not from elsewhere";

    frame_sink::Reset();
    ASSERT_EQ(g.position->put_CurrentPosition(1.5), S_OK);
    ASSERT_TRUE(PumpUntil([] { return frame_sink::FirstRendered().has_value(); }));
    EXPECT_NEAR(*frame_sink::FirstRendered(), 1.5, 0.001);
    EXPECT_TRUE(g.PlaysPast(1.8));
}

// A system clock reads its time (the sink's clock's own) while it holds the lock of the entry
// being waited on, and a flush unschedules that entry under the clock's object lock and then
// the entry's: were the time read under the object lock, the two would wait for each other
// for good. So a wait comes to its end while another thread holds the clock's object lock.
TEST(SinkClock, AWaitEndsWhileTheClocksObjectLockIsHeld)
{
    GstClock* clock = frame_sink::NewClock();
    GstClockID entry = gst_clock_new_single_shot_id(clock, gst_clock_get_time(clock) + 100 * GST_MSECOND);
    std::atomic<bool> ended = false;
    std::thread waiter([&] {
        gst_clock_id_wait(entry, nullptr);
        ended = true;
    });
    // Busy once the wait has taken its entry: from then on it needs no other lock of the clock's.
    auto* status = reinterpret_cast<gint*>(&GST_CLOCK_ENTRY_STATUS(static_cast<GstClockEntry*>(entry)));
    while (g_atomic_int_get(status) != GST_CLOCK_BUSY)
        std::this_thread::yield();
    GST_OBJECT_LOCK(clock);
    const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
    while (!ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const bool endedWhileHeld = ended;
    GST_OBJECT_UNLOCK(clock);
    waiter.join();
    EXPECT_TRUE(endedWhileHeld) << "the wait read the clock's time under its object lock";
    gst_clock_id_unref(entry);
    gst_object_unref(clock);
}

} // namespace

int main(int argc, char** argv)
{
    return RunTests(argc, argv, TestProgram(TestApplication::Core).WithApplication(frame_sink::Register));
}
