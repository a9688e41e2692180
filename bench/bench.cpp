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

#include "bench/engines.h"
#include "bench/harness.h"
#include "bench/inprocess.h"
#include "bench/media.h"
#include "bench/peers.h"
#include "bench/processes.h"
#include "bench/xwatch.h"
#include "main.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace bench;
using namespace std::chrono_literals;

namespace {

struct Options {
    bool quick = false;
    int rounds = 5;
    std::set<std::string> only;
    std::string media;
    std::string player;
    std::string bareWindow;

    bool Wants(const std::string& section) const { return only.empty() || only.count(section) > 0; }
};

const char* Compiled(const char* value)
{
    return value ? value : "";
}

#ifndef SAISEI_BENCH_MEDIA_DIR
#define SAISEI_BENCH_MEDIA_DIR nullptr
#endif
#ifndef SAISEI_PLAYER
#define SAISEI_PLAYER nullptr
#endif
#ifndef SAISEI_BARE_WINDOW
#define SAISEI_BARE_WINDOW nullptr
#endif

Options Parse(int argc, char** argv)
{
    Options o;
    o.media = Compiled(SAISEI_BENCH_MEDIA_DIR);
    if (const char* folder = std::getenv("SAISEI_BENCH_MEDIA_DIR"); folder && *folder)
        o.media = folder;
    o.player = Compiled(SAISEI_PLAYER);
    o.bareWindow = Compiled(SAISEI_BARE_WINDOW);
    bool roundsGiven = false;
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
            roundsGiven = true;
        } else if (a == "--only") {
            std::stringstream list(value());
            for (std::string s; std::getline(list, s, ',');)
                o.only.insert(s);
        } else if (a == "--media") {
            o.media = value();
        } else if (a == "--player") {
            o.player = value();
        } else if (a == "--bare-window") {
            o.bareWindow = value();
        } else {
            throw std::invalid_argument("unknown argument " + a);
        }
    }
    if (o.quick && !roundsGiven)
        o.rounds = 1;
    if (o.media.empty())
        throw std::invalid_argument("no media folder: pass --media DIR");
    return o;
}

void Progress(const std::string& text)
{
    std::fprintf(stderr, "[bench] %s\n", text.c_str());
}

// Runs this program again as a child; what it reports, or nothing when it failed.
std::optional<std::string> RunChild(const QStringList& arguments, int timeoutMs)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + arguments);
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        return std::nullopt;
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return std::nullopt;
    return child.readAllStandardOutput().toStdString();
}

std::optional<Fields> RunChildFields(const QStringList& arguments, int timeoutMs)
{
    const auto output = RunChild(arguments, timeoutMs);
    if (!output)
        return std::nullopt;
    return ParseFields(*output);
}

// Collected figures: by name, one value per round.
class Samples {
public:
    void Add(const std::string& name, double value) { values_[name].push_back(value); }
    void Add(const std::string& prefix, const std::optional<Fields>& fields)
    {
        if (!fields) {
            ++failed_;
            return;
        }
        for (const auto& [key, value] : *fields)
            Add(prefix + "." + key, value);
    }
    void Fail() { ++failed_; }
    int Failed() const { return failed_; }
    std::optional<Summary> Get(const std::string& name) const
    {
        const auto it = values_.find(name);
        return it == values_.end() ? std::nullopt : Summarize(it->second);
    }

private:
    std::map<std::string, std::vector<double>> values_;
    int failed_ = 0;
};

void NoteFailures(Table& table, const Samples& s)
{
    if (s.Failed() > 0)
        table.Note(std::to_string(s.Failed()) +
            " measurement(s) failed (no open, or no movement within 10 s) and are left out.");
}

// Sides alternate: the one that goes first changes from round to round.
void Alternate(int round, const std::function<void()>& a, const std::function<void()>& b)
{
    if (round % 2 == 0) {
        a();
        b();
    } else {
        b();
        a();
    }
}

// One round of a pair: both sides in the round's order, and for each figure both have, the
// ratio player / bare of this round ("<name>.ratio.<key>"): a pair measured on the same target
// at nearly the same moment, which a loaded machine disturbs less than either figure alone.
void Pair(Samples& s, int round, const std::string& name, const std::function<std::optional<Fields>()>& player,
    const std::function<std::optional<Fields>()>& bare)
{
    std::optional<Fields> a, b;
    Alternate(
        round, [&] { a = player(); }, [&] { b = bare(); });
    s.Add(name + ".player", a);
    s.Add(name + ".bare", b);
    if (a && b)
        for (const auto& [key, value] : *a)
            if (const auto other = b->find(key); other != b->end() && other->second > 0)
                s.Add(name + ".ratio." + key, value / other->second);
}

// The round-by-round ratios of a pair, when there is more than one round.
void RoundByRound(Table& table, const std::string& file, const std::optional<Summary>& ratios)
{
    if (ratios && ratios->count > 1)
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
    const QString path = QString::fromStdString(files.front().path);
    const auto fake = RunChild({"sinks", path}, 60000);
    QProcessEnvironment real = QProcessEnvironment::systemEnvironment();
    real.insert("GST_PLUGIN_FEATURE_RANK", EngineRankedOut);
    std::optional<std::string> automatic;
    {
        QProcess child;
        child.setProcessEnvironment(real);
        child.start(QCoreApplication::applicationFilePath(), {"--child", "sinks", path});
        if (child.waitForFinished(60000) && child.exitCode() == 0)
            automatic = child.readAllStandardOutput().toStdString();
    }
    table.Section("Sinks chosen (" + files.front().label + ", checked in the pipelines themselves)", "", "");
    auto lines = [&](const char* what, const std::optional<std::string>& text) {
        if (!text) {
            table.Note(std::string(what) + ": could not be checked");
            return;
        }
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                table.Note(std::string(what) + ", " + line);
    };
    lines("1–3 (fake sinks by rank)", fake);
    lines("4–5 (automatic sinks)", automatic);
    table.Note("For 4–5 kmssink, dfbvideosink and gtkwaylandsink are ranked out on both sides, as the engine does");
    table.Note("in its own process; without that, gst-launch-1.0 would try kmssink before ximagesink.");
}

void Opens(const Options& o, const std::vector<MediaFile>& files, TForm1& form, Table& table)
{
    Samples s;
    for (const MediaFile& file : files) {
        const QString path = QString::fromStdString(file.path);
        // First opens, each in a process of its own; then the same with work moved ahead of
        // the open, as the engine could do at start-up (figures for a change, not a pair).
        for (int r = 0; r < o.rounds; ++r) {
            Progress("open, first in a process: " + file.label + ", round " + std::to_string(r + 1));
            auto first = [&](const char* side) { return RunChildFields({"first-open", side, path}, 120000); };
            Pair(
                s, r, file.label + ".first", [&] { return first("player"); }, [&] { return first("bare-ahead"); });
            // Figures for the table below, not pairs: the bare engine from nothing (".cold"),
            // and the player with every decoder loaded ahead too.
            const std::pair<const char*, const char*> others[] = {{"bare", "cold"}, {"player-decoders", "decoders"}};
            for (int i = 0; i < 2; ++i) {
                const auto& [side, key] = others[(i + r) % 2];
                s.Add(file.label + ".first." + key, first(side));
            }
        }
        // Later opens, here, after one of each that is not counted.
        StampedEngine engine;
        OpenWithForm(form, engine, file.path);
        CloseForm(form, engine);
        OpenBare(file.path, false);
        for (int r = 0; r < CheapRounds(o); ++r) {
            Progress("open, later: " + file.label + ", round " + std::to_string(r + 1));
            auto player = [&] {
                auto figures = OpenWithForm(form, engine, file.path);
                CloseForm(form, engine);
                return figures;
            };
            Pair(s, r, file.label + ".later", player, [&] { return OpenBare(file.path, false); });
        }
    }

    table.Section("1. Open: from the start of the open to the position moving (ms)", "player", "bare playbin");
    for (const MediaFile& file : files) {
        const std::string& f = file.label;
        for (const char* when : {"first", "later"}) {
            const std::string p = f + "." + when + ".player.";
            const std::string b = f + "." + when + ".bare.";
            table.Row(std::string(when) == "first" ? "first open in a fresh process" : "later open, same process", f,
                s.Get(p + "total"), s.Get(b + "total"), 1, Table::RatioAtMost(1.05));
            RoundByRound(table, f, s.Get(f + "." + when + ".ratio.total"));
            table.Row("  · start (CoCreateInstance / gst_init)", f, s.Get(p + "create"), s.Get(b + "init"), 1);
            table.Row("  · to prerolled (RenderFile / PAUSED)", f, s.Get(p + "render"), s.Get(b + "preroll"), 1);
            table.Row("  · handler: caption, size, range", f, s.Get(p + "handler"), std::nullopt, 1);
            table.Row("  · Run / PLAYING to moving", f, s.Get(p + "advance"), s.Get(b + "advance"), 1);
        }
    }
    table.Note("Player: the real TForm1's Button_OpenClick; its file dialog is answered by the benchmark and not");
    table.Note("counted. The clock starts when the handler calls CoCreateInstance (the dialog has returned), seen");
    table.Note("by a recording class factory around the engine's, so the engine's creation, RenderFile, the");
    table.Note("caption, frame size and seek bar range, and Run are all on it. Bare: playbin, uri, PAUSED,");
    table.Note("ASYNC_DONE, PLAYING; in a fresh process after what the player's engine loads ahead (below).");
    table.Note("Both stop at the first reading past 0 that the next reading confirms moving; both are polled");
    table.Note("the same way (1 ms).");
    table.Note("\"Round by round\": the median and range of each round's own ratio.");

    table.Section("First open after start-up against a later open (ms)", "first", "later");
    for (const MediaFile& file : files) {
        const std::string& f = file.label;
        const auto later = s.Get(f + ".later.player.total");
        table.Row("player", f, s.Get(f + ".first.player.total"), later, 1, Table::RatioAtMost(1.05));
        table.Row("bare playbin, loaded ahead as the player", f, s.Get(f + ".first.bare.total"),
            s.Get(f + ".later.bare.total"), 1);
        table.Row("bare playbin, from nothing", f, s.Get(f + ".first.cold.total"), s.Get(f + ".later.bare.total"), 1);
        table.Row("player, all decoders loaded ahead too", f, s.Get(f + ".first.decoders.total"), later, 1,
            Table::RatioAtMost(1.05));
        table.Row("  · that work itself (ms)", f, s.Get(f + ".first.decoders.warmup"), std::nullopt, 1);
        table.Row("  · its resident memory (MiB)", f, s.Get(f + ".first.decoders.warmup_rss"), std::nullopt, 1);
    }
    table.Note("The player's engine loads gst_init and the plugins every playbin is built of (the playbin, the");
    table.Note("source, the typefinders, the queues, the automatic sinks, the converters) and FFmpeg's decoders");
    table.Note("on a thread of its own 250 ms after start-up; the window is up and idle 1 s before \"開く\".");
    table.Note("In section 1 the bare side starts from the same place (that work off its clock); \"from nothing\"");
    table.Note("has gst_init and all on it.");
    table.Note("The last rows load, off the clock, every demuxer, parser, decoder and sink of rank ≥ marginal too.");
    NoteFailures(table, s);
}

void Seeks(const Options& o, const std::vector<MediaFile>& files, Table& table)
{
    Samples s;
    for (const MediaFile& file : files) {
        // One of each first, not counted: the file's plugins are loaded by then.
        const auto [warmStart, warmTarget] = SeekPoints(file.duration, 0);
        SeekWithLayer(file.path, warmStart, warmTarget);
        SeekBare(file.path, warmStart, warmTarget);
        for (int r = 0; r < CheapRounds(o); ++r) {
            const auto [start, target] = SeekPoints(file.duration, r + 1);
            Progress("seek: " + file.label + ", round " + std::to_string(r + 1));
            Pair(
                s, r, file.label, [&] { return SeekWithLayer(file.path, start, target); },
                [&] { return SeekBare(file.path, start, target); });
        }
    }
    table.Section("2. Seek: from the seek call to playing past the target (ms)", "player", "bare playbin");
    for (const MediaFile& file : files) {
        const std::string& f = file.label;
        table.Row(
            "while playing", f, s.Get(f + ".player.playing"), s.Get(f + ".bare.playing"), 1, Table::RatioAtMost(1.05));
        RoundByRound(table, f, s.Get(f + ".ratio.playing"));
        table.Row("while paused, Run at once", f, s.Get(f + ".player.paused"), s.Get(f + ".bare.paused"), 1,
            Table::RatioAtMost(1.05));
        RoundByRound(table, f, s.Get(f + ".ratio.paused"));
    }
    table.Note("Player: put_CurrentPosition on a graph of the layer (what the seek bar's handler calls); bare: a");
    table.Note("flushing accurate seek, done at the pipeline's ASYNC_DONE. Done = a reading past the target that the");
    table.Note("next one confirms moving. Targets are whole seconds off the 5 s keyframes, the same for both sides");
    table.Note("in a round; each seek starts from playing at half the target. \"Round by round\": the median and");
    table.Note("range of each round's own ratio, the two sides of a round having sought the same target.");
    NoteFailures(table, s);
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
    Samples s;
    auto rate = [](const std::optional<double>& r) {
        return r ? std::optional<Fields>(Fields{{"fps", *r}}) : std::nullopt;
    };
    // One of each first, not counted: the file is in the page cache from then on.
    EngineDecodeRate(film.path, frames);
    FfmpegDecodeRate(film.path, frames);
    for (int r = 0; r < o.rounds; ++r) {
        Progress("decode against FFmpeg: round " + std::to_string(r + 1));
        Pair(
            s, r, "decode", [&] { return rate(EngineDecodeRate(film.path, frames)); },
            [&] { return rate(FfmpegDecodeRate(film.path, frames)); });
    }
    for (int r = 0; r < CheapRounds(o); ++r) {
        Progress("exact seeks against mpv: round " + std::to_string(r + 1));
        const FilmSeek far = FarSeek(film.duration, r);
        const FilmSeek near = NearSeek(film.duration, r);
        Alternate(
            r,
            [&] {
                EngineSeeks engine(film.path);
                s.Add("far.player", engine.ExactSeek(far.from, far.target));
                s.Add("near.player", engine.ExactSeek(near.from, near.target));
            },
            [&] {
                Mpv mpv(film.path);
                s.Add("far.mpv", mpv.ExactSeek(far.from, far.target));
                s.Add("near.mpv", mpv.ExactSeek(near.from, near.target));
            });
    }
    table.Section("7. Against FFmpeg and mpv: " + film.label + ", a keyframe every 10 s", "saisei", "peer");
    table.Row("decode, frames/s, against FFmpeg", film.label, s.Get("decode.player.fps"), s.Get("decode.bare.fps"), 0,
        Table::RatioAtLeast(0.80));
    RoundByRound(table, film.label, s.Get("decode.ratio.fps"));
    table.Row("far exact seek, paused, ms, against mpv", film.label, s.Get("far.player.ms"), s.Get("far.mpv.ms"), 1,
        Table::RatioAtMost(1.00));
    table.Row("near exact seek, paused, ms, against mpv", film.label, s.Get("near.player.ms"), s.Get("near.mpv.ms"), 1,
        Table::RatioAtMost(1.00));
    for (const char* kind : {"far", "near"}) {
        const auto error = s.Get(std::string(kind) + ".player.error");
        table.Row(std::string("  · ") + kind + ": position after it − target, ms", film.label,
            error ? std::optional<Summary>(
                        Summary{error->median * 1000, error->min * 1000, error->max * 1000, error->count})
                  : std::nullopt,
            std::nullopt, 1, Table::Described("0", error ? std::optional<bool>(error->max < 0.0005) : std::nullopt));
    }
    table.Note("Decode: saisei's playbin as the engine makes it, with unsynchronised fake sinks and no audio, from");
    table.Note("PLAYING to the end of the stream, in this process; FFmpeg: ffmpeg -i <film> -an -f null -, from exec");
    table.Note("to exit. Seeks: from the seek call to the target frame ready, paused: put_CurrentPosition, then");
    table.Note("StopWhenReady polled until S_OK (the fake video sink has prerolled the frame); mpv --vo=null");
    table.Note("--ao=null --pause over its JSON IPC: seek <s> absolute+exact, to its playback-restart event.");
    table.Note("Far: to 9.5 s past a keyframe, half the film away; near: 2.5 s on in the same 10 s GOP.");
    NoteFailures(table, s);
}

// The first frame of each film and the first sound of a long MP3 after an open. Last of all:
// the watch on the sinks stays in the process once it is set.
void FirstBuffers(const Options& o, const std::vector<MediaFile>& files, Table& table)
{
    const MediaFile mp3 = PrepareLongMp3(o.media, o.quick);
    const int rounds = std::max(3, CheapRounds(o));
    Samples s;
    std::vector<const MediaFile*> films;
    for (const MediaFile& file : files)
        if (file.video)
            films.push_back(&file);
    for (const MediaFile* film : films) {
        // One of each first, not counted: the file in the page cache, the decoders loaded.
        LayerFirstBuffer(film->path, true);
        GstPlayFirstBuffer(film->path, true);
        for (int r = 0; r < rounds; ++r) {
            Progress("first frame against gst-play: " + film->label + ", round " + std::to_string(r + 1));
            Pair(
                s, r, "frame." + film->label, [&] { return LayerFirstBuffer(film->path, true); },
                [&] { return GstPlayFirstBuffer(film->path, true); });
        }
    }
    LayerFirstBuffer(mp3.path, false);
    Mpv(std::string()).FirstSound(mp3.path);
    for (int r = 0; r < rounds; ++r) {
        Progress("first sound against mpv: round " + std::to_string(r + 1));
        Pair(
            s, r, "sound", [&] { return LayerFirstBuffer(mp3.path, false); },
            [&] { return Mpv(std::string()).FirstSound(mp3.path); });
    }
    table.Section("8. First frame and first sound after an open", "saisei", "peer");
    for (const MediaFile* film : films) {
        table.Row("first frame, ms, against gst-play", film->label, s.Get("frame." + film->label + ".player.ms"),
            s.Get("frame." + film->label + ".bare.ms"), 1, Table::RatioAtMost(1.00));
        RoundByRound(table, film->label, s.Get("frame." + film->label + ".ratio.ms"));
    }
    table.Row("first sound, ms, against mpv", mp3.label, s.Get("sound.player.ms"), s.Get("sound.bare.ms"), 1,
        Table::RatioAtMost(1.00));
    RoundByRound(table, mp3.label, s.Get("sound.ratio.ms"));
    table.Note("Frame: from the open's start to the first buffer entering the fake video sink, stamped by a probe");
    table.Note("on its pad; saisei: CoCreateInstance, RenderFile, Run; gst-play: a playbin driven as gst-play-1.0");
    table.Note("drives a file (READY, uri, PAUSED, PLAYING at once), made in this process, its plugins loaded.");
    table.Note("Sound: saisei the same, to the first buffer entering the fake audio sink; mpv --idle --ao=null");
    table.Note("--vo=null over its JSON IPC: loadfile <mp3>, to its playback-restart event (audio playing).");
    NoteFailures(table, s);
}

void Ticks(const Options& o, const std::vector<MediaFile>& files, TForm1& form, Table& table)
{
    const int count = o.quick ? 40 : 100; // ticks per round and side; as many of each part
    std::map<std::string, TickSamples> player, bare;
    auto append = [](TickSamples& into, const std::optional<TickSamples>& from) {
        if (!from)
            return;
        into.tick.insert(into.tick.end(), from->tick.begin(), from->tick.end());
        into.tickWall.insert(into.tickWall.end(), from->tickWall.begin(), from->tickWall.end());
        into.position.insert(into.position.end(), from->position.begin(), from->position.end());
        into.duration.insert(into.duration.end(), from->duration.begin(), from->duration.end());
        into.text.insert(into.text.end(), from->text.begin(), from->text.end());
        into.labelText.insert(into.labelText.end(), from->labelText.begin(), from->labelText.end());
        into.seekBar.insert(into.seekBar.end(), from->seekBar.begin(), from->seekBar.end());
    };
    StampedEngine engine;
    for (const MediaFile& file : files) {
        for (int r = 0; r < o.rounds; ++r) {
            Progress("tick: " + file.label + ", round " + std::to_string(r + 1));
            Alternate(
                r, [&] { append(player[file.label], TicksWithForm(form, engine, file.path, count)); },
                [&] { append(bare[file.label], TicksBare(file.path, count)); });
        }
    }
    table.Section("3. Tick: one Timer1Timer with the graph playing (µs)", "player", "bare playbin");
    for (const MediaFile& file : files) {
        const std::string& f = file.label;
        table.Row("tick, thread CPU", f, Summarize(player[f].tick), Summarize(bare[f].tick), 1, Table::FirstAtMost(50));
        table.Row("tick, wall", f, Summarize(player[f].tickWall), Summarize(bare[f].tickWall), 1);
        table.Row("  · one position query", f, Summarize(player[f].position), Summarize(bare[f].position), 1);
        table.Row("  · one duration query", f, Summarize(player[f].duration), Summarize(bare[f].duration), 1);
        table.Row("  · the time text", f, Summarize(player[f].text), Summarize(bare[f].text), 1);
        table.Row("    · of which QLabel::setText", f, Summarize(player[f].labelText), Summarize(bare[f].labelText), 1);
        table.Row("  · the seek bar", f, Summarize(player[f].seekBar), Summarize(bare[f].seekBar), 1);
    }
    table.Note("Player: TForm1::Timer1Timer called directly (get_Duration, get_CurrentPosition, the time text, the");
    table.Note("seek bar), CLOCK_THREAD_CPUTIME_ID around it; its parts are timed alone, one per step, each step");
    table.Note("5 ms after the last. The repaint a tick asks for comes later in the event loop and is not in it.");
    table.Note("Bare: the same work on a bare playbin and plain Qt widgets (two queries, the text made and set with");
    table.Note("QLabel::setText, QSlider::setValue). The player's time text is Label_Time->setCaption; \"of which");
    table.Note("QLabel::setText\" is the label's own part of it, the rest is TLabel fitting itself to the text.");
}

void StartUps(const Options& o, XWatch& x, Table& table)
{
    Samples s;
    auto run = [&](const std::string& name, const std::string& program) {
        if (const auto f = StartUp(x, program)) {
            s.Add(name + ".idle", f->idleMs);
            s.Add(name + ".mapped", f->mappedMs);
            s.Add(name + ".cpu", f->cpuMs);
            s.Add(name + ".rss", f->peakRssMiB);
        } else {
            s.Fail();
        }
    };
    // One of each first, not counted: the libraries are in the page cache from then on.
    StartUp(x, o.player);
    StartUp(x, o.bareWindow);
    const int rounds = o.quick ? o.rounds : 2 * o.rounds;
    for (int r = 0; r < rounds; ++r) {
        Progress("start-up: round " + std::to_string(r + 1));
        Alternate(
            r, [&] { run("player", o.player); }, [&] { run("bare", o.bareWindow); });
    }
    table.Section("5. Start-up under Xvfb, from exec", "saisei", "bare Qt window");
    table.Row("to mapped and idle (ms)", "", s.Get("player.idle"), s.Get("bare.idle"), 1, Table::RatioAtMost(1.10));
    table.Row("to mapped (ms)", "", s.Get("player.mapped"), s.Get("bare.mapped"), 1);
    table.Row("CPU by then (ms)", "", s.Get("player.cpu"), s.Get("bare.cpu"), 1);
    table.Row("peak RSS (MiB)", "", s.Get("player.rss"), s.Get("bare.rss"), 1);
    table.Note("Mapped: the X server maps the process's first top-level window. Idle: the second of two");
    table.Note("_NET_WM_PING round trips sent after that is answered (the event loop has handled the exposure and");
    table.Note("painted). CPU: the kernel's count for the process, killed and reaped at that moment; peak RSS: VmHWM.");
    table.Note("The bare window is bench/bare_window.cpp: the same widgets, geometry, font and texts.");
    NoteFailures(table, s);
}

void Playing(const Options& o, const std::vector<MediaFile>& files, XWatch& x, Table& table)
{
    const double seconds = o.quick ? 3 : 10;
    const int rounds = o.quick ? o.rounds : std::max(1, (o.rounds + 1) / 2);
    Samples s;
    auto add = [&](const std::string& name, const std::optional<PlayingFigures>& f) {
        if (!f) {
            s.Fail();
            return;
        }
        s.Add(name + ".playing", f->cpuPlaying);
        s.Add(name + ".whole", f->cpuWhole);
        s.Add(name + ".rss", f->peakRssMiB);
    };
    for (const MediaFile& file : files) {
        for (int r = 0; r < rounds; ++r) {
            Progress("playing: " + file.label + ", round " + std::to_string(r + 1));
            Alternate(
                r, [&] { add(file.label + ".player", PlayWithPlayer(x, o.player, file.path, seconds)); },
                [&] { add(file.label + ".bare", PlayWithGstLaunch(file.path, seconds)); });
        }
    }
    char title[128];
    std::snprintf(title, sizeof title, "4. Playing %g s at real time, whole process, automatic sinks", seconds);
    table.Section(title, "saisei", "gst-launch-1.0");
    for (const MediaFile& file : files) {
        const std::string& f = file.label;
        table.Row("CPU while playing (s)", f, s.Get(f + ".player.playing"), s.Get(f + ".bare.playing"), 2,
            Table::RatioAtMost(1.05));
        table.Row("CPU from exec (s)", f, s.Get(f + ".player.whole"), s.Get(f + ".bare.whole"), 2);
        table.Row("peak RSS (MiB)", f, s.Get(f + ".player.rss"), s.Get(f + ".bare.rss"), 1);
    }
    table.Note("saisei: build/saisei started, \"開く\" clicked and the path typed into its file dialog with xdotool;");
    table.Note("the count starts when its title turns to the file's name (prerolled, Run follows). gst-launch-1.0");
    table.Note("playbin uri=...: from \"Setting pipeline to PLAYING\". CPU is user + system of all threads: at the");
    table.Note("start from /proc/<pid>/stat, at the end from the kernel's count when the program is killed and");
    table.Note("reaped (wait4); peak RSS is VmHWM. \"From exec\" includes, for saisei, Qt's start-up and its dialog.");
    NoteFailures(table, s);
}

void Memory(const Options& o, const std::vector<MediaFile>& files, Table& table)
{
    const std::vector<int> counts = o.quick ? std::vector<int>{1, 10, 30} : std::vector<int>{1, 50, 500};
    QString list;
    for (int c : counts)
        list += (list.isEmpty() ? "" : ",") + QString::number(c);
    const MediaFile& file = files.front();
    Progress("memory: " + std::to_string(counts.back()) + " opens on each side (at the same time)");
    // RSS does not depend on speed: both sides run at once, each in a process of its own.
    QProcess player, bare;
    for (QProcess* p : {&player, &bare})
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.start(QCoreApplication::applicationFilePath(),
        {"--child", "memory", "player", QString::fromStdString(file.path), list});
    bare.start(QCoreApplication::applicationFilePath(),
        {"--child", "memory", "bare", QString::fromStdString(file.path), list});
    const int limit = 60 * 60 * 1000;
    std::optional<Fields> layer, plain;
    if (player.waitForFinished(limit) && player.exitCode() == 0)
        layer = ParseFields(player.readAllStandardOutput().toStdString());
    if (bare.waitForFinished(limit) && bare.exitCode() == 0)
        plain = ParseFields(bare.readAllStandardOutput().toStdString());
    auto get = [](const std::optional<Fields>& f, const std::string& key, double scale) -> std::optional<Summary> {
        if (!f || !f->count(key))
            return std::nullopt;
        const double v = f->at(key) * scale;
        return Summary{v, v, v, 1};
    };

    table.Section("6. Memory over open/close cycles in one process, " + file.label, "layer", "bare playbin");
    const std::map<std::string, std::string> names{
        {"rss", "resident"}, {"trimmed", "resident, trimmed"}, {"heap", "C heap in use"}};
    for (const char* what : {"rss", "trimmed", "heap"}) {
        const std::string& name = names.at(what);
        for (int c : counts)
            table.Row(name + " after " + std::to_string(c) + " (MiB)", file.label,
                get(layer, std::string(what) + "_" + std::to_string(c), 1.0 / 1024),
                get(plain, std::string(what) + "_" + std::to_string(c), 1.0 / 1024), 1);
        const int from = counts[1];
        const int to = counts.back();
        const double opens = to - from;
        auto growth = [&](const std::optional<Fields>& f) -> std::optional<Summary> {
            const auto a = get(f, std::string(what) + "_" + std::to_string(from), 1);
            const auto b = get(f, std::string(what) + "_" + std::to_string(to), 1);
            if (!a || !b)
                return std::nullopt;
            const double v = (b->median - a->median) / opens;
            return Summary{v, v, v, 1};
        };
        const auto g = growth(layer);
        const auto b = growth(plain);
        // Only the heap is held against the goal: resident memory moves by megabytes from run to
        // run with where malloc's arenas happen to end, whatever the code does.
        const bool judged = std::string(what) == "heap";
        auto below = [](const std::optional<Summary>& v) {
            return v ? std::optional<bool>(v->median < 2) : std::nullopt;
        };
        const std::string span = std::to_string(from) + "→" + std::to_string(to);
        table.Row(name + " growth " + span + " (KiB/open)", file.label, g, b, 1,
            judged ? Table::Described("flat: < 2 KiB/open", below(g)) : Goal{});
        std::optional<Summary> beyond;
        if (g && b)
            beyond = Summary{g->median - b->median, g->median - b->median, g->median - b->median, 1};
        table.Row("  · the layer's beyond the bare engine's", file.label, beyond, std::nullopt, 1,
            judged ? Table::Described("< 2 KiB/open", below(beyond)) : Goal{});
    }
    for (const auto& [side, f] : {std::pair{"layer", &layer}, std::pair{"bare playbin", &plain}}) {
        if (!*f)
            table.Note(std::string(side) + ": the child did not finish");
        else if ((*f)->count("failures") && (*f)->at("failures") > 0)
            table.Note(
                std::string(side) + ": " + std::to_string(static_cast<int>((*f)->at("failures"))) + " opens failed");
    }
    table.Note("A cycle: CoCreateInstance, RenderFile, Run, the position moving, Release (bare: playbin, PAUSED,");
    table.Note("PLAYING, moving, NULL, unref). Resident is VmRSS; trimmed, the same after malloc_trim(0) gave back");
    table.Note("what malloc kept free; heap is malloc's bytes in use (mallinfo2). Resident figures differ by");
    table.Note("megabytes between runs of the same code (malloc's arenas, one per streaming thread): the heap is the");
    table.Note("one judged.");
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
    auto* form = new TForm1;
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
    delete form;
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
    std::printf("\n");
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
