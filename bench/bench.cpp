// saisei's benchmark: the player's own path and the bare engine doing the same work, measured
// in the same run, alternating, and printed side by side with their ratio (player / bare).
// Figures are printed, never judged by the exit code: a slow machine shows slow figures.
//
//   saisei_bench [--quick] [--rounds N] [--only opens,seeks,ticks,startup,playing,memory,peers,first]
//                [--media DIR] [--player PATH] [--bare-window PATH]
//
// Run it on an X display with a session bus of its own (tools/bench does). Opens, seeks and
// ticks run in this process and in children of it with GStreamer's fake sinks (the only audio
// and video sinks left with a rank, here and through GST_PLUGIN_FEATURE_RANK in the children);
// playing and start-up run whole programs with the real automatic sinks.

#include "bench/bench.h"
#include "main.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

using namespace bench;
using namespace std::chrono_literals;

namespace {

struct Options {
    bool quick = false;
    int rounds = 0; // 0 until given: 5, or 1 for a quick run
    std::set<std::string> only;
    std::string media;
    std::string player;
    std::string bareWindow;

    bool Wants(const std::string& section) const { return only.empty() || only.count(section) > 0; }
};

Options Parse(int argc, char** argv)
{
    Options o;
    // Where things are in this build (bench/CMakeLists.txt); each can be given instead.
    o.media = SAISEI_BENCH_MEDIA_DIR;
    if (const char* folder = std::getenv("SAISEI_BENCH_MEDIA_DIR"); folder && *folder)
        o.media = folder;
    o.player = SAISEI_PLAYER;
    o.bareWindow = SAISEI_BARE_WINDOW;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--rounds") {
            o.rounds = std::max(1, std::stoi(value()));
        } else if (a == "--only") {
            std::stringstream list(value());
            for (std::string s; std::getline(list, s, ',');)
                o.only.insert(s);
        } else if (std::string* path = a == "--media" ? &o.media
                : a == "--player"                     ? &o.player
                : a == "--bare-window"                ? &o.bareWindow
                                                      : nullptr) {
            *path = value();
        } else {
            throw std::invalid_argument("unknown argument " + a);
        }
    }
    if (o.rounds == 0)
        o.rounds = o.quick ? 1 : 5;
    return o;
}

void Progress(const std::string& text)
{
    std::fprintf(stderr, "[bench] %s\n", text.c_str());
}

// Runs this program again as a child, its errors shown; what it wrote, or nothing when it failed
// or did not end within the limit.
std::optional<std::string> RunChild(const std::vector<std::string>& arguments, std::chrono::milliseconds limit,
    const std::vector<std::string>& environment = Environment({}, {}))
{
    std::vector<std::string> command{QCoreApplication::applicationFilePath().toStdString(), "--child"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Program child(command, environment, Program::Output::Read, Program::Errors::Shown);
    return child.ReadToEnd(limit);
}

// The figures a child reported on its last line.
template <class Figures>
std::optional<Figures> ChildFigures(const std::vector<std::string>& arguments, std::chrono::milliseconds limit)
{
    const auto output = RunChild(arguments, limit);
    if (!output)
        return std::nullopt;
    const std::vector<Figures> reports = Reports<Figures>(*output);
    return reports.empty() ? std::nullopt : std::optional<Figures>(reports.back());
}

void NoteFailures(Table& table, int failed)
{
    if (failed > 0)
        table.Note(
            std::to_string(failed) + " measurement(s) failed (no open, or no movement within 10 s) and are left out.");
}

// Rounds 0..count-1 of `round`, each announced.
template <class Round>
void Rounds(const std::string& what, int count, Round&& round)
{
    for (int r = 0; r < count; ++r) {
        Progress(what + ", round " + std::to_string(r + 1));
        round(r);
    }
}

// A pair's row, and under it the round-by-round ratios when there is more than one round.
template <class Player, class Bare>
void PairRow(Table& table, const std::string& name, const std::string& file, const Pairs<Player, Bare>& pairs,
    Member<Player> mine, Member<Bare> theirs, int decimals, Goal goal)
{
    table.Row(name, file, pairs.player.Get(mine), pairs.bare.Get(theirs), decimals, std::move(goal));
    if (const auto ratios = pairs.Ratio(mine, theirs); ratios && ratios->count > 1)
        table.Row("  · player / bare, round by round", file, ratios, std::nullopt, 2);
}

// Rounds of the pairs that cost little; the first opens (a process each) and the playing runs
// (seconds each) keep to the rounds asked for.
int CheapRounds(const Options& o)
{
    return o.quick ? o.rounds : 2 * o.rounds;
}

std::pair<double, double> SeekPoints(double duration, int round)
{
    static const double fractions[] = {0.55, 0.8, 0.35, 0.7, 0.45, 0.9, 0.6, 0.3, 0.75, 0.5};
    double target = std::floor(duration * fractions[round % 10]);
    // Keyframes are 5 s apart: a target on one would cost an accurate seek nothing to decode.
    if (std::fmod(target, 5.0) == 0)
        target += 2;
    target = std::min(target, std::floor(duration) - 2);
    return {std::floor(target / 2), target};
}

// ---- The sections ----

void Sinks(const Options&, const std::vector<MediaFile>& files, Table& table)
{
    table.Section("Sinks chosen (" + files.front().label + ", checked in the pipelines themselves)", "", "");
    for (const auto& [what, ranks] : {std::pair{"1–3 (fake sinks by rank)", std::vector<std::string>{}},
             std::pair{"4–5 (automatic sinks)", std::vector{"GST_PLUGIN_FEATURE_RANK=" + EngineRankedOut()}}}) {
        const auto text = RunChild({"sinks", files.front().path}, 60s, Environment({}, ranks));
        std::istringstream in(text.value_or(""));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                table.Note(std::string(what) + ", " + line);
        if (!text)
            table.Note(std::string(what) + ": could not be checked");
    }
}

// The opens of one file.
struct FileOpens {
    Pairs<PlayerOpen, BareOpen> first, later;
    Series<BareOpen> cold;       // the first open of a bare playbin from nothing
    Series<PlayerOpen> decoders; // the first open of the player with every decoder loaded ahead
};

void Opens(const Options& o, const std::vector<MediaFile>& files, TForm1& form, Table& table)
{
    std::vector<FileOpens> opens(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MediaFile& file = files[i];
        FileOpens& s = opens[i];
        auto player = [&](const char* side) { return ChildFigures<PlayerOpen>({"first-open", side, file.path}, 120s); };
        auto bare = [&](const char* side) { return ChildFigures<BareOpen>({"first-open", side, file.path}, 120s); };
        // First opens, each in a process of its own; then, figures for a change rather than
        // pairs: the bare engine from nothing, and the player with every decoder loaded ahead too.
        Rounds("open, first in a process: " + file.label, o.rounds, [&](int r) {
            const auto mine = [&] { return player("player"); };
            Pair(s.first, r, mine, [&] { return bare("bare-ahead"); });
            const auto cold = [&] { s.cold.Add(bare("bare")); };
            Alternate(r, cold, [&] { s.decoders.Add(player("player-decoders")); });
        });
        // Later opens, here, after one of each that is not counted.
        StampedEngine engine;
        auto later = [&] {
            auto figures = OpenWithForm(form, engine, file.path);
            CloseForm(form, engine);
            return figures;
        };
        later();
        OpenBare(file.path, false);
        Rounds("open, later: " + file.label, CheapRounds(o),
            [&](int r) { Pair(s.later, r, later, [&] { return OpenBare(file.path, false); }); });
    }

    table.Section("1. Open: from the start of the open to the position moving (ms)", "player", "bare playbin");
    int failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& f = files[i].label;
        const FileOpens& s = opens[i];
        failed += s.first.Failed() + s.later.Failed() + s.cold.Failed() + s.decoders.Failed();
        for (const auto* p : {&s.first, &s.later}) {
            PairRow(table, p == &s.first ? "first open in a fresh process" : "later open, same process", f, *p,
                &PlayerOpen::total, &BareOpen::total, 1, Table::RatioAtMost(1.05));
            table.Row("  · start (CoCreateInstance / gst_init)", f, p->player.Get(&PlayerOpen::create),
                p->bare.Get(&BareOpen::init), 1);
            table.Row("  · to prerolled (RenderFile / PAUSED)", f, p->player.Get(&PlayerOpen::render),
                p->bare.Get(&BareOpen::preroll), 1);
            table.Row("  · handler: caption, size, range", f, p->player.Get(&PlayerOpen::handler), std::nullopt, 1);
            table.Row("  · Run / PLAYING to moving", f, p->player.Get(&PlayerOpen::advance),
                p->bare.Get(&BareOpen::advance), 1);
        }
    }

    table.Section("First open after start-up against a later open (ms)", "first", "later");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& f = files[i].label;
        const FileOpens& s = opens[i];
        const auto later = s.later.player.Get(&PlayerOpen::total);
        const auto laterBare = s.later.bare.Get(&BareOpen::total);
        table.Row("player", f, s.first.player.Get(&PlayerOpen::total), later, 1, Table::RatioAtMost(1.05));
        table.Row("bare playbin, loaded ahead as the player", f, s.first.bare.Get(&BareOpen::total), laterBare, 1);
        table.Row("bare playbin, from nothing", f, s.cold.Get(&BareOpen::total), laterBare, 1);
        table.Row("player, all decoders loaded ahead too", f, s.decoders.Get(&PlayerOpen::total), later, 1,
            Table::RatioAtMost(1.05));
        table.Row("  · that work itself (ms)", f, s.decoders.Get(&PlayerOpen::warmup), std::nullopt, 1);
        table.Row("  · its resident memory (MiB)", f, s.decoders.Get(&PlayerOpen::warmupRss), std::nullopt, 1);
    }
    NoteFailures(table, failed);
}

void Seeks(const Options& o, const std::vector<MediaFile>& files, Table& table)
{
    std::vector<Pairs<SeekFigures>> seeks(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MediaFile& file = files[i];
        // One of each first, not counted: the file's plugins are loaded by then.
        const auto [warmStart, warmTarget] = SeekPoints(file.duration, 0);
        SeekWithLayer(file.path, warmStart, warmTarget);
        SeekBare(file.path, warmStart, warmTarget);
        Rounds("seek: " + file.label, CheapRounds(o), [&](int r) {
            const auto [start, target] = SeekPoints(file.duration, r + 1);
            Pair(
                seeks[i], r, [&] { return SeekWithLayer(file.path, start, target); },
                [&] { return SeekBare(file.path, start, target); });
        });
    }
    table.Section("2. Seek: from the seek call to playing past the target (ms)", "player", "bare playbin");
    int failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& f = files[i].label;
        const Pairs<SeekFigures>& s = seeks[i];
        failed += s.Failed();
        for (const auto& [name, member] : {std::pair{"while playing", &SeekFigures::playing},
                 std::pair{"while paused, Run at once", &SeekFigures::paused}})
            PairRow(table, name, f, s, member, member, 1, Table::RatioAtMost(1.05));
    }
    NoteFailures(table, failed);
}

// Seek points on the film of 10 s GOPs, in whole GOPs from the start: the target 9.5 s past its
// keyframe (239 frames to decode before it, the most a seek there costs), far from where the
// seek starts or 2.5 s after it in the same GOP.
struct FilmSeek {
    double from, target;
};
FilmSeek FarSeek(double duration, int round)
{
    const int gops = static_cast<int>(duration / 10);
    const int a = round % gops;
    const int b = (a + gops / 2) % gops;
    return {a * 10.0 + 3, b * 10.0 + 9.5};
}
FilmSeek NearSeek(double duration, int round)
{
    const int gop = (round * 3 + 1) % static_cast<int>(duration / 10);
    return {gop * 10.0 + 3, gop * 10.0 + 5.5};
}

void Peers(const Options& o, Table& table)
{
    const MediaFile film = PrepareFilm(o.media, o.quick);
    const int frames = static_cast<int>(std::lround(film.duration * 24));
    Pairs<DecodeRate> decode;
    // One of each first, not counted: the file is in the page cache from then on.
    EngineDecodeRate(film.path, frames);
    FfmpegDecodeRate(film.path, frames);
    Rounds("decode against FFmpeg", o.rounds, [&](int r) {
        Pair(
            decode, r, [&] { return EngineDecodeRate(film.path, frames); },
            [&] { return FfmpegDecodeRate(film.path, frames); });
    });
    Series<EngineSeek> far, near;
    Series<Elapsed> farMpv, nearMpv;
    Rounds("exact seeks against mpv", CheapRounds(o), [&](int r) {
        const FilmSeek farSeek = FarSeek(film.duration, r);
        const FilmSeek nearSeek = NearSeek(film.duration, r);
        Alternate(
            r,
            [&] {
                EngineSeeks engine(film.path);
                far.Add(engine.ExactSeek(farSeek.from, farSeek.target));
                near.Add(engine.ExactSeek(nearSeek.from, nearSeek.target));
            },
            [&] {
                Mpv mpv(film.path);
                farMpv.Add(mpv.ExactSeek(farSeek.from, farSeek.target));
                nearMpv.Add(mpv.ExactSeek(nearSeek.from, nearSeek.target));
            });
    });
    table.Section("7. Against FFmpeg and mpv: " + film.label + ", a keyframe every 10 s", "saisei", "peer");
    PairRow(table, "decode, frames/s, against FFmpeg", film.label, decode, &DecodeRate::fps, &DecodeRate::fps, 0,
        Table::RatioAtLeast(0.80));
    table.Row("far exact seek, paused, ms, against mpv", film.label, far.Get(&EngineSeek::ms), farMpv.Get(&Elapsed::ms),
        1, Table::RatioAtMost(1.00));
    table.Row("near exact seek, paused, ms, against mpv", film.label, near.Get(&EngineSeek::ms),
        nearMpv.Get(&Elapsed::ms), 1, Table::RatioAtMost(1.00));
    for (const auto& [kind, seeks] : {std::pair{"far", &far}, std::pair{"near", &near}}) {
        auto error = seeks->Get(&EngineSeek::error);
        std::optional<bool> exact;
        if (error) {
            exact = error->max < 0.0005;
            *error = Summary{error->median * 1000, error->min * 1000, error->max * 1000, error->count};
        }
        table.Row(std::string("  · ") + kind + ": position after it − target, ms", film.label, error, std::nullopt, 1,
            Table::Described("0", exact));
    }
    NoteFailures(table, decode.Failed() + far.Failed() + near.Failed() + farMpv.Failed() + nearMpv.Failed());
}

// The first frame of each film and the first sound of a long MP3 after an open. Last of all:
// the watch on the sinks stays in the process once it is set.
void FirstBuffers(const Options& o, const std::vector<MediaFile>& files, Table& table)
{
    const MediaFile mp3 = PrepareLongMp3(o.media, o.quick);
    std::vector<const MediaFile*> cases; // the films' first frames, then the MP3's first sound
    for (const MediaFile& file : files)
        if (file.video)
            cases.push_back(&file);
    cases.push_back(&mp3);
    std::vector<Pairs<Elapsed>> firsts(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const MediaFile& file = *cases[i];
        auto mine = [&] { return LayerFirstBuffer(file.path, file.video); };
        auto peer = [&] {
            return file.video ? GstPlayFirstBuffer(file.path, true) : Mpv(std::string()).FirstSound(file.path);
        };
        // One of each first, not counted: the file in the page cache, the decoders loaded.
        mine();
        peer();
        Rounds(std::string(file.video ? "first frame against gst-play: " : "first sound against mpv: ") + file.label,
            std::max(3, CheapRounds(o)), [&](int r) { Pair(firsts[i], r, mine, peer); });
    }
    table.Section("8. First frame and first sound after an open", "saisei", "peer");
    int failed = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        PairRow(table, cases[i]->video ? "first frame, ms, against gst-play" : "first sound, ms, against mpv",
            cases[i]->label, firsts[i], &Elapsed::ms, &Elapsed::ms, 1, Table::RatioAtMost(1.00));
        failed += firsts[i].Failed();
    }
    NoteFailures(table, failed);
}

void Ticks(const Options& o, const std::vector<MediaFile>& files, TForm1& form, Table& table)
{
    const int count = o.quick ? 40 : 100; // ticks per round and side; as many of each part
    std::vector<TickSamples> player(files.size()), bare(files.size());
    StampedEngine engine;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MediaFile& file = files[i];
        Rounds("tick: " + file.label, o.rounds, [&](int r) {
            Alternate(
                r,
                [&] {
                    if (const auto samples = TicksWithForm(form, engine, file.path, count))
                        AppendAll(player[i], *samples);
                },
                [&] {
                    if (const auto samples = TicksBare(file.path, count))
                        AppendAll(bare[i], *samples);
                });
        });
    }
    table.Section("3. Tick: one Timer1Timer with the graph playing (µs)", "player", "bare playbin");
    const std::pair<const char*, std::vector<double> TickSamples::*> rows[] = {
        {"tick, thread CPU", &TickSamples::tick},
        {"tick, wall", &TickSamples::tickWall},
        {"  · one position query", &TickSamples::position},
        {"  · one duration query", &TickSamples::duration},
        {"  · the time text", &TickSamples::text},
        {"    · of which QLabel::setText", &TickSamples::labelText},
        {"  · the seek bar", &TickSamples::seekBar},
    };
    for (std::size_t i = 0; i < files.size(); ++i)
        for (const auto& [name, member] : rows)
            table.Row(name, files[i].label, Summarize(player[i].*member), Summarize(bare[i].*member), 1,
                member == &TickSamples::tick ? Table::FirstAtMost(50) : Goal{});
}

void StartUps(const Options& o, XWatch& x, Table& table)
{
    Series<StartupFigures> player, bare;
    // One of each first, not counted: the libraries are in the page cache from then on.
    StartUp(x, o.player);
    StartUp(x, o.bareWindow);
    Rounds("start-up", CheapRounds(o), [&](int r) {
        const auto mine = [&] { player.Add(StartUp(x, o.player)); };
        Alternate(r, mine, [&] { bare.Add(StartUp(x, o.bareWindow)); });
    });
    table.Section("5. Start-up under Xvfb, from exec", "saisei", "bare Qt window");
    auto row = [&](const char* name, Member<StartupFigures> member, Goal goal = {}) {
        table.Row(name, "", player.Get(member), bare.Get(member), 1, std::move(goal));
    };
    row("to mapped and idle (ms)", &StartupFigures::idleMs, Table::RatioAtMost(1.10));
    row("to mapped (ms)", &StartupFigures::mappedMs);
    row("CPU by then (ms)", &StartupFigures::cpuMs);
    row("peak RSS (MiB)", &StartupFigures::peakRssMiB);
    NoteFailures(table, player.Failed() + bare.Failed());
}

void Playing(const Options& o, const std::vector<MediaFile>& files, XWatch& x, Table& table)
{
    const double seconds = o.quick ? 3 : 10;
    const int rounds = o.quick ? o.rounds : std::max(1, (o.rounds + 1) / 2);
    std::vector<Series<PlayingFigures>> player(files.size()), bare(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MediaFile& file = files[i];
        Rounds("playing: " + file.label, rounds, [&](int r) {
            Alternate(
                r, [&] { player[i].Add(PlayWithPlayer(x, o.player, file.path, seconds)); },
                [&] { bare[i].Add(PlayWithGstLaunch(file.path, seconds)); });
        });
    }
    char title[128];
    std::snprintf(title, sizeof title, "4. Playing %g s at real time, whole process, automatic sinks", seconds);
    table.Section(title, "saisei", "gst-launch-1.0");
    int failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& f = files[i].label;
        for (const auto& [name, member, decimals, goal] :
            {std::tuple{"CPU while playing (s)", &PlayingFigures::cpuPlaying, 2, Table::RatioAtMost(1.05)},
                std::tuple{"CPU from exec (s)", &PlayingFigures::cpuWhole, 2, Goal{}},
                std::tuple{"peak RSS (MiB)", &PlayingFigures::peakRssMiB, 1, Goal{}}})
            table.Row(name, f, player[i].Get(member), bare[i].Get(member), decimals, goal);
        failed += player[i].Failed() + bare[i].Failed();
    }
    NoteFailures(table, failed);
}

void Memory(const Options& o, const std::vector<MediaFile>& files, Table& table)
{
    const std::vector<int> counts = o.quick ? std::vector<int>{1, 10, 30} : std::vector<int>{1, 50, 500};
    std::string list;
    for (int c : counts)
        list += (list.empty() ? "" : ",") + std::to_string(c);
    const MediaFile& file = files.front();
    Progress("memory: " + std::to_string(counts.back()) + " opens on each side (at the same time)");
    // RSS does not depend on speed: both sides run at once, each in a process of its own.
    auto child = [&](const char* side) {
        return Program(
            {QCoreApplication::applicationFilePath().toStdString(), "--child", "memory", side, file.path, list},
            Environment({}, {}), Program::Output::Read, Program::Errors::Shown);
    };
    Program player = child("player"), bare = child("bare");
    // Each side's readings by their count of opens; none when the child did not finish.
    auto read = [](Program& side) {
        std::map<int, MemoryReading> readings;
        for (const MemoryReading& reading : Reports<MemoryReading>(side.ReadToEnd(std::chrono::hours(1)).value_or("")))
            readings[static_cast<int>(reading.opens)] = reading;
        return readings;
    };
    const auto layer = read(player), plain = read(bare);
    auto get = [](const std::map<int, MemoryReading>& readings, Member<MemoryReading> member,
                   int opens) -> std::optional<double> {
        const auto reading = readings.find(opens);
        return reading == readings.end() ? std::nullopt : std::optional<double>(reading->second.*member);
    };
    auto shown = [](std::optional<double> value, double scale = 1) {
        return value ? Summarize({*value * scale}) : std::nullopt;
    };

    table.Section("6. Memory over open/close cycles in one process, " + file.label, "layer", "bare playbin");
    const std::pair<std::string, double MemoryReading::*> kinds[] = {{"resident", &MemoryReading::rss},
        {"resident, trimmed", &MemoryReading::trimmed}, {"C heap in use", &MemoryReading::heap}};
    const int from = counts[1], to = counts.back();
    for (const auto& [name, member] : kinds) {
        for (int c : counts)
            table.Row(name + " after " + std::to_string(c) + " (MiB)", file.label,
                shown(get(layer, member, c), 1.0 / 1024), shown(get(plain, member, c), 1.0 / 1024), 1);
        auto growth = [&](const std::map<int, MemoryReading>& readings) -> std::optional<double> {
            const auto a = get(readings, member, from), b = get(readings, member, to);
            return a && b ? std::optional<double>((*b - *a) / (to - from)) : std::nullopt;
        };
        const auto g = growth(layer), b = growth(plain);
        std::optional<double> beyond;
        if (g && b)
            beyond = *g - *b;
        // Only the heap is held against the goal: resident memory moves by megabytes from run to
        // run with where malloc's arenas happen to end, whatever the code does.
        auto goal = [&](const char* text, std::optional<double> value) {
            return member == &MemoryReading::heap
                ? Table::Described(text, value ? std::optional<bool>(*value < 2) : std::nullopt)
                : Goal{};
        };
        table.Row(name + " growth " + std::to_string(from) + "→" + std::to_string(to) + " (KiB/open)", file.label,
            shown(g), shown(b), 1, goal("flat: < 2 KiB/open", g));
        table.Row("  · the layer's beyond the bare engine's", file.label, shown(beyond), std::nullopt, 1,
            goal("< 2 KiB/open", beyond));
    }
    for (const auto& [side, readings] : {std::pair{"layer", &layer}, std::pair{"bare playbin", &plain}}) {
        if (readings->empty())
            table.Note(std::string(side) + ": the child did not finish");
        else if (const double failures = readings->rbegin()->second.failures; failures > 0)
            table.Note(std::string(side) + ": " + std::to_string(static_cast<int>(failures)) + " opens failed");
    }
}

int Orchestrate(const Options& o)
{
    const auto begun = Clock::now();
    // Kept open all along: without a client, Xvfb resets and turns away the next one for a moment.
    auto x = XWatch::Open();
    if (!x) {
        std::fprintf(stderr, "saisei_bench: no X display (run it through tools/bench)\n");
        return 2;
    }
    Progress("media in " + o.media);
    const std::vector<MediaFile> files = PrepareMedia(o.media, o.quick);

    // One table per section, printed in their numbered order whatever order they ran in.
    Table sinks, opens, seeks, ticks, playing, startup, memory, peers;
    auto form = std::make_unique<TForm1>();
    form->show();
    if (!WaitUntilExposed(*form)) {
        std::fprintf(stderr, "saisei_bench: the window does not come up\n");
        return 2;
    }
    Sinks(o, files, sinks);
    if (o.Wants("opens"))
        Opens(o, files, *form, opens);
    if (o.Wants("seeks"))
        Seeks(o, files, seeks);
    if (o.Wants("ticks"))
        Ticks(o, files, *form, ticks);
    form->DoDestroy();
    form.reset();
    Pump(50ms);
    // Start-up first: the programs' files are in the page cache for the playing runs after it.
    if (o.Wants("startup"))
        StartUps(o, *x, startup);
    if (o.Wants("playing"))
        Playing(o, files, *x, playing);
    if (o.Wants("memory"))
        Memory(o, files, memory);
    if (o.Wants("peers"))
        Peers(o, peers);
    if (o.Wants("peers") || o.Wants("first"))
        FirstBuffers(o, files, peers);

    std::printf("saisei benchmark, %s run: %d round%s; median [min–max]; ratio = player / baseline\n",
        o.quick ? "quick" : "full", o.rounds, o.rounds == 1 ? "" : "s");
    std::printf("media:");
    for (const MediaFile& file : files)
        std::printf(" %s (%g s%s)", file.label.c_str(), file.duration, file.video ? "" : ", audio only");
    std::printf("\nhow each figure is taken: README.md, Benchmarks\n");
    for (const Table* table : {&sinks, &opens, &seeks, &ticks, &playing, &startup, &memory, &peers})
        table->Print();
    std::printf("\ntook %.0f s; figures only, nothing here fails a build\n", Seconds(Clock::now() - begun));
    return 0;
}

int Child(int argc, char** argv)
{
    const std::vector<std::string> a(argv + 2, argv + argc);
    if (a.size() == 3 && a[0] == "first-open")
        return FirstOpenChild(a[1], a[2]);
    if (a.size() == 4 && a[0] == "memory") {
        std::vector<int> counts;
        std::stringstream list(a[3]);
        for (std::string c; std::getline(list, c, ',');)
            counts.push_back(std::stoi(c));
        return MemoryChild(a[1], a[2], counts);
    }
    if (a.size() == 2 && a[0] == "sinks")
        return SinksChild(a[1]);
    std::fprintf(stderr, "saisei_bench: unknown child\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const bool child = argc > 1 && std::string(argv[1]) == "--child";
    // The fake sinks become the only choice here and in the children, which inherit the
    // ranks through the environment (a child for the automatic sinks is given its own).
    if (!child)
        setenv("GST_PLUGIN_FEATURE_RANK", PreferFakeSinks().c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    TApplication application(argc, argv);
    // The apartment opens here as in the player, and with it the engine starts loading ahead;
    // the children for the bare engine leave it closed and load what they need themselves.
    const bool bareChild = child && argc > 3 && std::string(argv[3]).starts_with("bare");
    if (!bareChild)
        CoInitialize(nullptr);
    int result = 0;
    try {
        result = child ? Child(argc, argv) : Orchestrate(Parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "saisei_bench: %s\n", error.what());
        result = 2;
    }
    if (!bareChild)
        CoUninitialize();
    return result;
}
