#include "bench/bench.h"

#include "bench/form_geometry.h"
#include "main.h"
#include "tests/support/dialog_driver.h"

#include <QLabel>
#include <QSlider>

#include <malloc.h>

#include <filesystem>
#include <map>
#include <set>

namespace bench {

using namespace std::chrono_literals;

namespace {

constexpr auto MoveLimit = 10s;

// Whether this process still has the file open.
bool HoldsOpen(const std::string& path)
{
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(fd.path(), ignored) == path)
            return true;
    }
    return false;
}

// The layer takes a pipeline down on a thread of its own after the last Release: memory is
// read once it has (the file closes near the end of it), as the bare side's is after its own.
void WaitForTeardown(const std::string& path)
{
    const auto deadline = Clock::now() + 3s;
    while (HoldsOpen(path) && Clock::now() < deadline)
        Pump(2ms);
    Pump(50ms);
}

// Opens the file and plays it until the position moves; false when it does not.
bool Play(LayerGraph& graph, const std::string& path)
{
    return SUCCEEDED(graph.Create()) && SUCCEEDED(graph.Render(path)) && SUCCEEDED(graph.Run()) &&
        WaitUntilMovingPast(0, MoveLimit, [&] { return graph.Position(); });
}

bool Play(BarePlaybin& playbin, const std::string& path)
{
    if (!playbin.Open(path))
        return false;
    playbin.Run();
    return WaitUntilMovingPast(0, MoveLimit, [&] { return playbin.Position(); }).has_value();
}

} // namespace

std::optional<PlayerOpen> OpenWithForm(TForm1& form, StampedEngine& engine, const std::string& path)
{
    CloseForm(form, engine);
    engine.Stamps() = OpenStamps{};
    // The dialog starts with nothing chosen. With the last file chosen in its list (it opens on
    // the remembered name), the driver's typed name would be added to that choice rather than
    // replace it, since its name field has no focus here, and the dialog would give the old file.
    form.OpenDialog1->setFileName(String());
    const QString name = QString::fromStdString(path);
    AnswerFileDialog(name);
    form.Button_Open->click();
    const OpenStamps& s = engine.Stamps();
    if (!s.rendered || !s.ran || form.Caption() != ExtractFileName(name))
        return std::nullopt;
    const auto moving = WaitUntilMovingPast(0, MoveLimit, [&] { return engine.Position(); });
    if (!moving)
        return std::nullopt;
    PlayerOpen figures;
    figures.total = Milliseconds(*moving - s.createEntered);
    figures.create = Milliseconds(s.createReturned - s.createEntered);
    figures.render = Milliseconds(s.renderReturned - s.renderEntered);
    figures.handler = Milliseconds(s.runEntered - s.renderReturned);
    figures.advance = Milliseconds(*moving - s.runEntered);
    return figures;
}

void CloseForm(TForm1& form, StampedEngine& engine)
{
    form.FormDestroy(nullptr);
    form.Timer1->setEnabled(false); // nothing to show until the next open starts it again
    engine.LetGo();
    Pump(20ms);
}

std::optional<BareOpen> OpenBare(const std::string& path, bool initialise)
{
    const auto start = Clock::now();
    if (initialise)
        gst_init(nullptr, nullptr);
    const auto initialised = Clock::now();
    BarePlaybin playbin;
    if (!playbin.Open(path))
        return std::nullopt;
    const auto prerolled = Clock::now();
    playbin.Run();
    const auto moving = WaitUntilMovingPast(0, MoveLimit, [&] { return playbin.Position(); });
    if (!moving)
        return std::nullopt;
    return BareOpen{Milliseconds(*moving - start), Milliseconds(initialised - start),
        Milliseconds(prerolled - initialised), Milliseconds(*moving - prerolled)};
}

namespace {

// Both sides of a seek measure: LayerGraph and BarePlaybin have the same verbs.
template <class Side>
std::optional<SeekFigures> Seeks(Side& side, double start, double target)
{
    auto past = [&](double t) { return WaitUntilMovingPast(t, MoveLimit, [&] { return side.Position(); }); };
    side.Run();
    if (!past(0))
        return std::nullopt;

    // Playing: from the seek call to playing past the target.
    side.Seek(start);
    if (!past(start))
        return std::nullopt;
    auto asked = Clock::now();
    side.Seek(target);
    const auto playing = past(target);
    if (!playing)
        return std::nullopt;
    const double playingMs = Milliseconds(*playing - asked);

    // Paused: the seek is asked for while paused and Run follows at once (a seek bar move,
    // then "再生"); to playing past the target.
    side.Seek(start);
    if (!past(start))
        return std::nullopt;
    side.Pause();
    Pump(150ms);
    asked = Clock::now();
    side.Seek(target);
    side.Run();
    const auto paused = past(target);
    if (!paused)
        return std::nullopt;
    return SeekFigures{playingMs, Milliseconds(*paused - asked)};
}

} // namespace

std::optional<SeekFigures> SeekWithLayer(const std::string& path, double start, double target)
{
    LayerGraph graph;
    if (FAILED(graph.Create()) || FAILED(graph.Render(path)))
        return std::nullopt;
    return Seeks(graph, start, target);
}

std::optional<SeekFigures> SeekBare(const std::string& path, double start, double target)
{
    BarePlaybin playbin;
    if (!playbin.Open(path))
        return std::nullopt;
    return Seeks(playbin, start, target);
}

namespace {

// Each step after the same idle time, one kind of step at a time: a call that follows another
// finds warm caches and would look cheaper than it is in a tick. `step(kind, cost)` does step
// `kind` of a side, timed by `cost`: the tick (thread CPU and wall), one position
// query, one duration query, the time text, the seek bar, the label's own setText.
template <class Step>
TickSamples Sample(int count, Step&& step)
{
    constexpr int Steps = 6;
    TickSamples s;
    std::vector<double>* const into[Steps] = {&s.tick, &s.position, &s.duration, &s.text, &s.seekBar, &s.labelText};
    for (int i = 0; i < count * Steps; ++i) {
        Pump(5ms);
        const int kind = i % Steps;
        step(kind, [&](auto&& call) {
            const auto startWall = Clock::now();
            const double start = ThreadCpuMicroseconds();
            call();
            into[kind]->push_back(ThreadCpuMicroseconds() - start);
            if (kind == 0)
                s.tickWall.push_back(Milliseconds(Clock::now() - startWall) * 1000);
        });
    }
    return s;
}

} // namespace

std::optional<TickSamples> TicksWithForm(TForm1& form, StampedEngine& engine, const std::string& path, int count)
{
    if (!OpenWithForm(form, engine, path))
        return std::nullopt;
    // Only the ticks made here: the form's own timer would tick in between.
    form.Timer1->setEnabled(false);
    Pump(300ms);
    const TickSamples samples = Sample(count, [&](int kind, auto cost) {
        const double position = engine.Position().value_or(0);
        const String text = SecondsToText(position) + u'/' + SecondsToText(engine.Duration().value_or(0));
        switch (kind) {
        case 0:
            cost([&] { form.Timer1Timer(form.Timer1); });
            break;
        case 1:
            cost([&] { engine.Position(); });
            break;
        case 2:
            cost([&] { engine.Duration(); });
            break;
        case 3:
            cost([&] { form.Label_Time->setCaption(text); });
            break;
        case 4:
            // Marked as the program's own move, as the tick does, so that it is no seek.
            form.Timer1->setTag(1);
            cost([&] { form.TrackBar1->setPosition(WholeSeconds(position)); });
            form.Timer1->setTag(0);
            break;
        case 5:
            // The label's own part of setCaption, without TLabel's fitting to the text.
            cost([&] { form.Label_Time->QLabel::setText(text); });
            break;
        }
    });
    CloseForm(form, engine);
    return samples;
}

std::optional<TickSamples> TicksBare(const std::string& path, int count)
{
    BarePlaybin playbin;
    if (!playbin.Open(path))
        return std::nullopt;
    // The display the tick updates, as plain Qt widgets in the player's places.
    auto place = [](QWidget& widget, form::Rect r) { widget.setGeometry(r.x, r.y, r.width, r.height); };
    QWidget window;
    place(window, form::Window);
    QLabel time(QStringLiteral("0:00:00/0:00:00"), &window);
    place(time, form::TimeLabel);
    QSlider bar(Qt::Horizontal, &window);
    place(bar, form::SeekBar);
    bar.setRange(0, static_cast<int>(playbin.Duration().value_or(0)));
    window.show();
    if (!WaitUntilExposed(window))
        return std::nullopt;

    playbin.Run();
    Pump(300ms);
    auto seconds = [](gint64 t) { return static_cast<int>(t / GST_SECOND); };
    auto clock = [](int s) { return QString::asprintf("%d:%.2d:%.2d", s / 3600, s / 60 % 60, s % 60); };
    return Sample(count, [&](int kind, auto cost) {
        playbin.Position(); // takes the bus messages, as the layer does in the event loop
        gint64 length = 0;
        gint64 position = 0;
        auto queryLength = [&] { gst_element_query_duration(playbin.Pipeline(), GST_FORMAT_TIME, &length); };
        auto queryPosition = [&] { gst_element_query_position(playbin.Pipeline(), GST_FORMAT_TIME, &position); };
        auto shown = [&] { return clock(seconds(position)) + u'/' + clock(seconds(length)); };
        auto moveBar = [&] { bar.setValue(seconds(position)); };
        switch (kind) {
        case 0:
            cost([&] {
                queryLength();
                queryPosition();
                time.setText(shown());
                moveBar();
            });
            break;
        case 1:
            cost(queryPosition);
            break;
        case 2:
            cost(queryLength);
            break;
        case 3:
            queryLength();
            queryPosition();
            cost([&] { time.setText(shown()); });
            break;
        case 4:
            queryPosition();
            cost(moveBar);
            break;
        case 5:
            queryLength();
            queryPosition();
            cost([&, text = shown()] { time.setText(text); });
            break;
        }
    });
}

// ---- Children ----

int FirstOpenChild(const std::string& side, const std::string& path)
{
    // Bare: gst_init on the clock; or, off it, what the engine loads ahead.
    if (side == "bare" || side == "bare-ahead") {
        const bool ahead = side == "bare-ahead";
        if (ahead)
            LoadAhead(false);
        const auto figures = OpenBare(path, !ahead);
        if (!figures)
            return 1;
        Report(*figures);
        return 0;
    }

    // The player ("player", "player-decoders"): its window up and idle for a second, as when the user has clicked
    // "開く" and picked a file; by then its engine has loaded ahead.
    const auto form = std::make_unique<TForm1>();
    form->show();
    if (!WaitUntilExposed(*form))
        return 1;
    Pump(1000ms);
    double warmup = 0, warmupRss = 0;
    if (side == "player-decoders") {
        const double before = OwnRssKiB();
        warmup = LoadAhead(true);
        warmupRss = (OwnRssKiB() - before) / 1024;
        Pump(200ms);
    }
    int result = 1;
    {
        StampedEngine engine;
        if (auto figures = OpenWithForm(*form, engine, path)) {
            figures->warmup = warmup;
            figures->warmupRss = warmupRss;
            Report(*figures);
            result = 0;
        }
        CloseForm(*form, engine);
    }
    form->DoDestroy();
    return result;
}

int MemoryChild(const std::string& side, const std::string& path, const std::vector<int>& counts)
{
    const int last = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    gst_init(nullptr, nullptr); // the layer does it itself; the bare side needs it here
    int failures = 0;
    for (int i = 1; i <= last; ++i) {
        const bool read = std::find(counts.begin(), counts.end(), i) != counts.end();
        if (side == "player") {
            {
                LayerGraph graph;
                failures += !Play(graph, path);
            }
            if (read)
                WaitForTeardown(std::filesystem::canonical(path).string());
        } else {
            BarePlaybin playbin;
            failures += !Play(playbin, path);
        }
        Pump(5ms);
        if (read) {
            const double rss = OwnRssKiB(), heap = OwnHeapKiB();
            // What stays once malloc has given back what it keeps free for reuse.
            malloc_trim(0);
            Report(MemoryReading{static_cast<double>(i), rss, OwnRssKiB(), heap, static_cast<double>(failures)});
        }
    }
    return 0;
}

// ---- Which sinks were chosen ----

namespace {

std::vector<GstElement*> playbins; // made while the tracer below listens; used while alive

void OnElementNew(GObject*, GstClockTime, GstElement* element)
{
    if (g_strcmp0(G_OBJECT_TYPE_NAME(element), "GstPlayBin") == 0)
        playbins.push_back(element);
}

std::string FactoryName(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory ? GST_OBJECT_NAME(factory) : G_OBJECT_TYPE_NAME(element);
}

// The sinks a playbin ended up with, wherever they were plugged: straight after a decoder, or
// inside autovideosink/autoaudiosink. Containers are walked through; the first element
// below them that is a sink of its own is the one chosen.
void ChosenSinks(GstElement* element, const std::string& kind, std::string& video, std::string& audio)
{
    const std::string name = FactoryName(element);
    static const std::set<std::string> containers{
        "playbin", "playsink", "autovideosink", "autoaudiosink", "bin", "GstBin"};
    const bool container = containers.count(name) > 0;
    if (!container && GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK)) {
        std::string of = kind;
        if (GstElementFactory* factory = gst_element_get_factory(element)) {
            const std::string klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
            if (klass.find("Video") != std::string::npos)
                of = "video";
            else if (klass.find("Audio") != std::string::npos)
                of = "audio";
        }
        std::string& chosen = of == "video" ? video : audio;
        if (!chosen.empty())
            chosen += '+';
        chosen += name;
        return;
    }
    if (!GST_IS_BIN(element))
        return;
    // playsink's chains: "vbin" for video, "abin" for audio.
    std::string inner = kind;
    const std::string objectName = GST_OBJECT_NAME(element);
    if (name == "autovideosink" || objectName == "vbin")
        inner = "video";
    else if (name == "autoaudiosink" || objectName == "abin")
        inner = "audio";
    GstIterator* children = gst_bin_iterate_elements(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        ChosenSinks(GST_ELEMENT(g_value_get_object(&item)), inner, video, audio);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
}

void PrintSinks(const char* side, GstElement* pipeline)
{
    std::string video, audio;
    if (pipeline)
        ChosenSinks(pipeline, "", video, audio);
    std::printf("%s: video %s, audio %s\n", side, video.empty() ? "none" : video.c_str(),
        audio.empty() ? "none" : audio.c_str());
    std::fflush(stdout);
}

} // namespace

int SinksChild(const std::string& path)
{
    gst_init(nullptr, nullptr);
    WatchNewElements(OnElementNew);

    {
        LayerGraph graph;
        PrintSinks("player", Play(graph, path) && !playbins.empty() ? playbins.back() : nullptr);
    }
    BarePlaybin playbin;
    PrintSinks("bare playbin", Play(playbin, path) ? playbin.Pipeline() : nullptr);
    return 0;
}

} // namespace bench
