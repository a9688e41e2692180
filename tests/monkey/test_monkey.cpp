// Random use of the real window with the real engine on the X display: clicks on the four
// buttons, drags and clicks on the seek bar and its keys through X (xdotool), opens of good
// and bad files and cancelled opens through the dialog, pauses of random length. After each
// action the window must still be alive and consistent.
//
//   test_monkey [--actions=N] [--seed=S]   (300 actions, seed 20240611 unless given)
//
// The seed is printed first; the same seed replays the same actions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "main.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/media.h"

namespace {

int actions = 300;
unsigned seed = 20240611;

TTrackBar* seekBar = nullptr; // the window's, for the seeks to be written down with the thumb

struct Seek {
    double target;
    int thumb; // where the seek bar's thumb was when the program asked for it
};
std::vector<Seek> seeks;

// The engine's graph with the program's seeks written down on the way through; the live ones
// are counted, with their references, so that the test sees what the window holds.
class RecordingGraph final : public IGraphBuilder, public IMediaControl, public IMediaPosition, public IBasicVideo {
public:
    static inline std::vector<RecordingGraph*> live;

    explicit RecordingGraph(ComPtr<IUnknown> inner) : inner_(std::move(inner))
    {
        inner_->QueryInterface(IID_IGraphBuilder, builder_.PutVoid());
        inner_->QueryInterface(IID_IMediaControl, control_.PutVoid());
        inner_->QueryInterface(IID_IMediaPosition, position_.PutVoid());
        inner_->QueryInterface(IID_IBasicVideo, video_.PutVoid());
        live.push_back(this);
    }

    ULONG References() const { return refs_; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IGraphBuilder)
            *ppv = static_cast<IGraphBuilder*>(this);
        else if (riid == IID_IMediaControl)
            *ppv = static_cast<IMediaControl*>(this);
        else if (riid == IID_IMediaPosition)
            *ppv = static_cast<IMediaPosition*>(this);
        else if (riid == IID_IBasicVideo)
            *ppv = static_cast<IBasicVideo*>(this);
        else
            return *ppv = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT RenderFile(LPCWSTR file, LPCWSTR list) override { return builder_->RenderFile(file, list); }
    HRESULT Run() override { return control_->Run(); }
    HRESULT Pause() override { return control_->Pause(); }
    HRESULT Stop() override { return control_->Stop(); }
    HRESULT StopWhenReady() override { return control_->StopWhenReady(); }
    HRESULT get_Duration(REFTIME* t) override { return position_->get_Duration(t); }
    HRESULT get_CurrentPosition(REFTIME* t) override { return position_->get_CurrentPosition(t); }
    HRESULT put_CurrentPosition(REFTIME t) override
    {
        seeks.push_back({t, seekBar ? seekBar->Position() : -1});
        return position_->put_CurrentPosition(t);
    }
    HRESULT get_VideoWidth(std::int32_t* w) override { return video_->get_VideoWidth(w); }
    HRESULT get_VideoHeight(std::int32_t* h) override { return video_->get_VideoHeight(h); }

private:
    ~RecordingGraph() { std::erase(live, this); }
    ComPtr<IUnknown> inner_;
    ComPtr<IGraphBuilder> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaPosition> position_;
    ComPtr<IBasicVideo> video_;
    ULONG refs_ = 1;
};

class RecordingFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        return *ppv = nullptr, E_NOINTERFACE;
    }
    // Lives as long as the test.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        ComPtr<IClassFactory> engine;
        HRESULT hr = DllGetClassObject(CLSID_FilterGraph, IID_IClassFactory, engine.PutVoid());
        ComPtr<IUnknown> inner;
        if (SUCCEEDED(hr))
            hr = engine->CreateInstance(outer, IID_IUnknown, inner.PutVoid());
        if (FAILED(hr))
            return hr;
        auto* graph = new RecordingGraph(std::move(inner));
        hr = graph->QueryInterface(riid, ppv);
        graph->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

bool WaitUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void Idle(int milliseconds)
{
    WaitUntil([] { return false; }, milliseconds);
}

void Xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
}

using Kind = TestMedia::Kind;
constexpr Kind Playable[] = {Kind::ShortWebm, Kind::WebmVp8Vorbis, Kind::Mp3, Kind::Wav, Kind::VideoOnlyMp4};
constexpr Kind Unplayable[] = {Kind::NotMedia, Kind::Empty, Kind::Missing};

enum class Action { OpenGood, OpenBad, OpenCancelled, OpenAtTheEnd, Play, Pause, Stop, Drag, Channel, Key, Wait };
constexpr const char* Names[] = {"open a film", "open a bad file", "cancel an open", "open at the end",
                                 "play", "pause", "stop", "drag the thumb", "click in the channel",
                                 "press a key", "wait"};
// How often each comes up, in the order above.
constexpr int Weights[] = {6, 4, 3, 1, 6, 5, 4, 6, 6, 8, 6};

} // namespace

class Monkey : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const Kind kind : Playable)
            TestMedia::Path(kind);
        CoRegisterClassObject(CLSID_FilterGraph, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        form = new TForm1;
        // Away from the corner where the engine's video windows come up (there is no window
        // manager to keep them apart), so that pointer actions land on the seek bar.
        form->move(700, 600);
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }, 5000));
        window = QString::number(form->winId());
        seekBar = form->TrackBar1;
        QObject::connect(form->Timer1, &TTimer::OnTimer, form, [this] { sinceTick.restart(); });
        sinceTick.start();
    }

    void TearDown() override
    {
        QProcess::execute("xdotool", {"mouseup", "1"});
        seekBar = nullptr;
        form->DoDestroy();
        delete form;
        QApplication::processEvents();
        CoRevokeClassObject(cookie);
    }

    QPoint Thumb() const
    {
        QStyleOptionSlider option;
        option.initFrom(form->TrackBar1);
        option.orientation = Qt::Horizontal;
        option.minimum = form->TrackBar1->minimum();
        option.maximum = form->TrackBar1->maximum();
        option.sliderPosition = form->TrackBar1->sliderPosition();
        option.sliderValue = form->TrackBar1->value();
        option.subControls = QStyle::SC_SliderHandle;
        const QRect handle = form->TrackBar1->style()->subControlRect(QStyle::CC_Slider, &option,
                                                                       QStyle::SC_SliderHandle, form->TrackBar1);
        return form->TrackBar1->mapTo(form, handle.center());
    }

    QStringList MoveTo(QPoint p) const
    {
        return {"mousemove", "--window", window, QString::number(p.x()), QString::number(p.y())};
    }

    int Random(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); }

    void Open(const QString& path)
    {
        AnswerFileDialog(path);
        form->Button_Open->click();
    }

    // Carries out one action and says whether it is one that may seek.
    bool Do(Action action)
    {
        switch (action) {
        case Action::OpenAtTheEnd:
            if (loaded) {
                form->Button_Play->click();
                timerOn = true;
                WaitUntil([&] { return form->TrackBar1->Position() >= form->TrackBar1->Max(); }, 4000);
            }
            [[fallthrough]];
        case Action::OpenGood: {
            const QString path = QString::fromStdString(TestMedia::Path(Playable[Random(std::size(Playable))]));
            Open(path);
            loaded = true;
            timerOn = true;
            caption = QFileInfo(path).fileName();
            return false;
        }
        case Action::OpenBad:
            Open(QString::fromStdString(TestMedia::Path(Unplayable[Random(std::size(Unplayable))])));
            loaded = false; // the film that was there is let go first; the timer is left alone
            return false;
        case Action::OpenCancelled:
            Open(QString());
            return false;
        case Action::Play:
            form->Button_Play->click();
            timerOn = timerOn || loaded;
            return false;
        case Action::Pause:
            form->Button_Pause->click();
            timerOn = false;
            return false;
        case Action::Stop:
            form->Button_Stop->click();
            timerOn = false;
            return true;
        case Action::Drag: {
            const QPoint from = Thumb();
            const QPoint to(4 + Random(std::max(1, form->TrackBar1->width() - 8)), from.y());
            QStringList steps = MoveTo(from) << "mousedown" << "1";
            for (int i = 1; i <= 3; ++i)
                steps << MoveTo(from + (to - from) * i / 3);
            Xdotool(steps);
            Idle(50 + Random(300)); // held for a moment while the time counts
            Xdotool({"mouseup", "1"});
            return true;
        }
        case Action::Channel: {
            const QPoint thumb = Thumb();
            int x = 4 + Random(std::max(1, form->TrackBar1->width() - 8));
            if (std::abs(x - thumb.x()) < 12)
                x = thumb.x() < form->TrackBar1->width() / 2 ? form->TrackBar1->width() - 6 : 6;
            Xdotool(MoveTo(QPoint(x, thumb.y())) << "click" << "1");
            return true;
        }
        case Action::Key: {
            static const char* const keys[] = {"Left", "Right", "Prior", "Next", "Home", "End"};
            form->TrackBar1->setFocus();
            Xdotool({"windowfocus", window, "key", keys[Random(std::size(keys))]});
            return true;
        }
        case Action::Wait:
            Idle(20 + Random(600));
            return false;
        }
        return false;
    }

    // What must hold after every action.
    void Check(Action action, bool maySeek, std::size_t seeksBefore, int step)
    {
        // The loop turns.
        bool turned = false;
        QTimer::singleShot(0, form, [&] { turned = true; });
        ASSERT_TRUE(WaitUntil([&] { return turned; }, 5000)) << "the event loop is stuck";

        // A file is loaded exactly when the window holds both references to one graph.
        if (loaded) {
            ASSERT_EQ(RecordingGraph::live.size(), 1u);
            EXPECT_EQ(RecordingGraph::live.front()->References(), 2u);
            EXPECT_EQ(form->Caption(), caption);
        } else {
            EXPECT_TRUE(RecordingGraph::live.empty()) << RecordingGraph::live.size() << " graphs are alive";
        }
        EXPECT_EQ(form->Timer1->Enabled(), timerOn);

        EXPECT_GE(form->TrackBar1->Position(), form->TrackBar1->Min());
        EXPECT_LE(form->TrackBar1->Position(), form->TrackBar1->Max());

        const QString text = form->Label_Time->Caption();
        static const QRegularExpression timeText("^\\d+:\\d\\d:\\d\\d/\\d+:\\d\\d:\\d\\d$");
        EXPECT_TRUE(timeText.match(text).hasMatch() || (!ticked && text == "現在位置/長さ")) << text.toStdString();
        ticked = ticked || timeText.match(text).hasMatch();

        // Ticks alone never seek; a seek the seek bar asks for goes where its thumb was.
        const std::vector<Seek> made(seeks.begin() + static_cast<std::ptrdiff_t>(seeksBefore), seeks.end());
        if (!maySeek || !loaded) {
            EXPECT_TRUE(made.empty()) << made.size() << " seeks, the first to " << made.front().target;
        }
        for (const Seek& seek : made) {
            if (action == Action::Stop) {
                EXPECT_EQ(seek.target, 0.0); // the rewind, then the thumb's move to 0
                continue;
            }
            EXPECT_GE(seek.target, 0.0);
            EXPECT_LE(seek.target, form->TrackBar1->Max());
            EXPECT_EQ(seek.target, seek.thumb);
        }

        // While the timer is on, it ticks; nothing may hold the loop longer than an open may.
        if (form->Timer1->Enabled() && wasOn) {
            longestGap = std::max(longestGap, sinceTick.elapsed());
            EXPECT_LT(sinceTick.elapsed(), RenderTimeoutMs + 2000) << "step " << step;
        } else if (!wasOn) {
            sinceTick.restart();
        }
        wasOn = form->Timer1->Enabled();
    }

    RecordingFactory factory;
    DWORD cookie = 0;
    TForm1* form = nullptr;
    QString window;
    std::mt19937 random{seed};

    bool loaded = false;
    bool timerOn = false; // as the window's description has it
    bool ticked = false;
    bool wasOn = false;
    QString caption;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
};

TEST_F(Monkey, RandomUseKeepsTheWindowConsistent)
{
    std::printf("seed %u, %d actions (replay with --seed=%u --actions=%d)\n", seed, actions, seed, actions);
    std::fflush(stdout);
    std::discrete_distribution<int> pick(std::begin(Weights), std::end(Weights));
    int counts[std::size(Weights)] = {};
    QElapsedTimer clock;
    clock.start();
    for (int step = 0; step < actions; ++step) {
        const auto action = static_cast<Action>(pick(random));
        ++counts[static_cast<int>(action)];
        SCOPED_TRACE("step " + std::to_string(step) + ": " + Names[static_cast<int>(action)]);
        const std::size_t before = seeks.size();
        const bool maySeek = Do(action);
        // What X delivers for the action is handled before the checks.
        Idle(maySeek ? 120 : 10);
        ASSERT_NO_FATAL_FAILURE(Check(action, maySeek, before, step));
        if (HasFailure())
            break;
    }
    std::printf("%d actions in %.1f s:", actions, static_cast<double>(clock.elapsed()) / 1000.0);
    for (std::size_t i = 0; i < std::size(counts); ++i)
        std::printf(" %s %d,", Names[i], counts[i]);
    std::printf(" %zu seeks; longest wait for a tick %lld ms\n", seeks.size(), static_cast<long long>(longestGap));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with("--actions="))
            actions = std::stoi(argument.substr(10));
        else if (argument.starts_with("--seed="))
            seed = static_cast<unsigned>(std::stoul(argument.substr(7)));
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    TApplication application(argc, argv);
    CoInitialize(nullptr);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
