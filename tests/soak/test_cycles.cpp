// Open and close the real engine many times, as the window does it, alternating files that
// play with files that do not: afterwards the process must hold no more descriptors, threads
// or GStreamer objects than after the first few cycles, and its memory must stay put.
//
//   test_cycles [--cycles=N]   (60 by default)
//
// With GST_TRACERS=leaks the tracer's list of live objects is compared before and after;
// with GST_DEBUG_FILE set, that log is searched for deadlock warnings too.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"
#include "tests/soak/process_stats.h"
#include "tests/support/event_loop.h"
#include "tests/support/media.h"
#include "tests/support/test_main.h"

namespace {

using namespace std::chrono_literals;

int cycles = 60;

// Enough to have loaded every demuxer, decoder and sink the run uses, and to have started
// the threads GStreamer keeps for good (its thread pools, the system clock).
constexpr int WarmUpCycles = 12;

using Kind = TestMedia::Kind;
constexpr Kind Playable[] = {
    Kind::WebmVp8Vorbis, Kind::Mp4H264Aac, Kind::OggTheoraVorbis, Kind::VideoOnlyMp4, Kind::Mp3, Kind::Wav};
constexpr Kind Unplayable[] = {Kind::NotMedia, Kind::Empty, Kind::Directory, Kind::Missing};

int deadlockWarnings = 0;

void CountDeadlockWarnings(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data)
{
    if (message && std::string(message).find("would deadlock") != std::string::npos)
        ++deadlockWarnings;
    g_log_default_handler(domain, level, message, data);
}

// The leaks tracer of this process, if GST_TRACERS asked for one.
GstTracer* LeaksTracer()
{
    GstTracer* found = nullptr;
    GList* tracers = gst_tracing_get_active_tracers();
    for (GList* t = tracers; t; t = t->next) {
        if (!found && g_strcmp0(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer") == 0)
            found = GST_TRACER(gst_object_ref(t->data));
    }
    g_list_free_full(tracers, gst_object_unref);
    return found;
}

// How many objects of each type the tracer knows to be alive. Asked while nothing plays, so
// that no object in the list goes away while it is counted.
std::map<std::string, int> LiveObjects(GstTracer* tracer)
{
    std::map<std::string, int> counts;
    GstStructure* info = nullptr;
    g_signal_emit_by_name(tracer, "get-live-objects", &info);
    if (!info)
        return counts;
    const GValue* list = gst_structure_get_value(info, "live-objects-list");
    for (guint i = 0; list && i < gst_value_list_get_size(list); ++i) {
        const GstStructure* live = gst_value_get_structure(gst_value_list_get_value(list, i));
        const GValue* object = gst_structure_get_value(live, "object");
        if (!object)
            continue;
        // The list owns a reference it never took: one is added here for the one that freeing
        // the list gives back.
        if (G_VALUE_HOLDS_OBJECT(object) && g_value_get_object(object)) {
            GObject* alive = G_OBJECT(g_object_ref(g_value_get_object(object)));
            std::string type = G_OBJECT_TYPE_NAME(alive);
            if (GST_IS_PAD(alive) && GST_OBJECT_PARENT(alive))
                type += " of a " + std::string(G_OBJECT_TYPE_NAME(GST_OBJECT_PARENT(alive)));
            ++counts[type];
        } else if (G_VALUE_HOLDS_BOXED(object) && g_value_get_boxed(object)) {
            gst_mini_object_ref(static_cast<GstMiniObject*>(g_value_get_boxed(object)));
            ++counts[g_type_name(G_VALUE_TYPE(object))];
        }
    }
    gst_structure_free(info);
    return counts;
}

// GStreamer 1.22's playbin leaves the volume element of its audio chain behind, with its two
// pads, each time a file with sound has played: a bare playbin does it too, with no code of
// ours in the process. Counted apart, so that a leak of anything else still shows.
bool KnownToBeGStreamers(const std::string& type)
{
    return type == "GstVolume" || type == "GstPad of a GstVolume";
}

std::string Growth(const std::map<std::string, int>& before, const std::map<std::string, int>& after, bool known)
{
    std::string text;
    for (const auto& [type, count] : after) {
        const auto was = before.find(type);
        const int old = was == before.end() ? 0 : was->second;
        if (count > old && KnownToBeGStreamers(type) == known)
            text += "  " + type + ": " + std::to_string(old) + " -> " + std::to_string(count) + "\n";
    }
    return text;
}

// One open and close as the window does it: create, render, run, ask for the position a
// few times while the loop turns, let go.
void Cycle(int index)
{
    const bool playable = index % 2 == 0;
    const Kind kind =
        playable ? Playable[(index / 2) % std::size(Playable)] : Unplayable[(index / 2) % std::size(Unplayable)];
    const QString path = QString::fromStdString(TestMedia::Path(kind));
    SCOPED_TRACE(path.toStdString());

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()), S_OK);
    const HRESULT rendered = graph->RenderFile(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr);
    ASSERT_EQ(SUCCEEDED(rendered), playable) << std::hex << rendered;

    ComPtr<IMediaControl> control;
    ComPtr<IMediaPosition> position;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.PutVoid()), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaPosition, position.PutVoid()), S_OK);
    EXPECT_EQ(control->Run(), playable ? S_OK : VFW_E_WRONG_STATE);
    for (int query = 0; query < 3; ++query) {
        PumpFor(15ms);
        REFTIME at = -1;
        const HRESULT hr = position->get_CurrentPosition(&at);
        if (playable) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_GE(at, 0.0);
            EXPECT_LE(at, TestMedia::FactsOf(kind).duration + 0.5);
        } else {
            EXPECT_EQ(hr, VFW_E_WRONG_STATE);
        }
    }
    position = nullptr;
    control = nullptr;
    graph = nullptr;
    PumpFor(5ms); // what the engine handed to the loop on the way down
}

// Threads of a pool that went idle end a little later, and the engine takes the last pipelines
// down on threads of their own; waits for a count to come down.
std::size_t SettledTo(std::size_t (*count)(), std::size_t target)
{
    QElapsedTimer clock;
    clock.start();
    std::size_t now = count();
    while (now > target && clock.elapsed() < 30000) {
        PumpFor(200ms);
        now = count();
    }
    return now;
}

} // namespace

TEST(Cycles, NothingIsLeftBehind)
{
    ASSERT_GE(cycles, WarmUpCycles + 1);
    for (const Kind kind : Playable)
        TestMedia::Path(kind); // made before the count starts: encoding is not the engine's
    for (const Kind kind : Unplayable)
        TestMedia::Path(kind);

    int index = 0;
    for (; index < WarmUpCycles; ++index)
        ASSERT_NO_FATAL_FAILURE(Cycle(index));
    PumpFor(500ms);
    const std::size_t descriptors = soak::OpenDescriptors();
    const std::size_t threads = soak::Threads();
    const std::string descriptorNames = soak::DescribeDescriptors();
    GstTracer* tracer = LeaksTracer();
    const std::map<std::string, int> liveBefore = tracer ? LiveObjects(tracer) : std::map<std::string, int>{};
    const double residentAtStart = soak::ResidentMiB();
    double residentAt50 = 0;
    std::size_t mostThreads = threads;

    for (; index < cycles; ++index) {
        ASSERT_NO_FATAL_FAILURE(Cycle(index));
        mostThreads = std::max(mostThreads, soak::Threads());
        if (index + 1 == 50)
            residentAt50 = soak::ResidentMiB();
    }
    const double residentAtEnd = soak::ResidentMiB();
    const std::size_t descriptorsAfter = SettledTo(soak::OpenDescriptors, descriptors);
    const std::size_t threadsAfter = SettledTo(soak::Threads, threads);

    std::printf("cycles: %d (%d to warm up)\n", cycles, WarmUpCycles);
    std::printf("open descriptors: %zu after warm-up, %zu after the cycles\n", descriptors, descriptorsAfter);
    std::printf("threads: %zu after warm-up, %zu after the cycles (at most %zu during them)\n", threads, threadsAfter,
        mostThreads);
    std::printf("resident memory: %.1f MiB after warm-up, ", residentAtStart);
    if (residentAt50 > 0)
        std::printf("%.1f MiB at cycle 50, %.1f MiB at cycle %d: %+.1f MiB from 50 to %d\n", residentAt50,
            residentAtEnd, cycles, residentAtEnd - residentAt50, cycles);
    else
        std::printf("%.1f MiB at cycle %d\n", residentAtEnd, cycles);

    EXPECT_EQ(descriptorsAfter, descriptors) << "before:\n"
                                             << descriptorNames << "after:\n"
                                             << soak::DescribeDescriptors();
    EXPECT_LE(threadsAfter, threads);
    // A sanity bound only; the figure above is what to watch. Most of the growth is glibc's
    // malloc spreading over per-thread arenas as each pipeline's threads come and go (with
    // MALLOC_ARENA_MAX=1 it stays flat), plus GStreamer's volume elements counted below.
    if (residentAt50 > 0 && !soak::UnderAddressSanitizer()) {
        EXPECT_LT(residentAtEnd - residentAt50, 32.0);
    }

    if (tracer) {
        const std::map<std::string, int> liveAfter = LiveObjects(tracer);
        const std::string grown = Growth(liveBefore, liveAfter, false);
        std::printf("leaks tracer: %s\n",
            grown.empty() ? "no object type has more live objects than after warm-up"
                          : ("more live objects than after warm-up:\n" + grown).c_str());
        if (const std::string known = Growth(liveBefore, liveAfter, true); !known.empty())
            std::printf("left behind by GStreamer's playbin itself:\n%s", known.c_str());
        EXPECT_TRUE(grown.empty()) << grown;
        g_signal_emit_by_name(tracer, "log-live-objects"); // into the log, for the record
        gst_object_unref(tracer);
    } else {
        std::printf("leaks tracer: not active (run with GST_TRACERS=leaks)\n");
    }

    EXPECT_EQ(deadlockWarnings, 0);
    if (const char* log = std::getenv("GST_DEBUG_FILE"); log && *log) {
        std::fflush(nullptr);
        std::ifstream in(log);
        ASSERT_TRUE(in) << log;
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            ++lines;
            EXPECT_EQ(line.find("would deadlock"), std::string::npos) << line;
        }
        std::printf("GStreamer log: %d lines, searched for deadlock warnings\n", lines);
    }
}

int main(int argc, char** argv)
{
    // A QApplication, as the program has it: the engine keeps its video window.
    return RunTests(
        argc, argv, TestProgram(TestApplication::Widgets).BeforeApplication([](int count, char** arguments) {
            for (int i = 1; i < count; ++i) {
                const std::string argument = arguments[i];
                if (argument.starts_with("--cycles="))
                    cycles = std::stoi(argument.substr(9));
            }
            g_log_set_default_handler(CountDeadlockWarnings, nullptr);
        }));
}
