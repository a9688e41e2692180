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
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "main.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/event_loop.h"
#include "tests/support/media.h"
#include "tests/support/recording_graph.h"
#include "tests/support/test_main.h"
#include "tests/support/x_driver.h"

namespace {

using namespace std::chrono_literals;

int actions = 300;
unsigned seed = 20240611;

TTrackBar* seekBar = nullptr; // the window's, for the seeks to be written down with the thumb

struct Seek {
    double target;
    int thumb; // where the seek bar's thumb was when the program asked for it
};
std::vector<Seek> seeks;

using Kind = TestMedia::Kind;
constexpr Kind Playable[] = {Kind::ShortWebm, Kind::WebmVp8Vorbis, Kind::Mp3, Kind::Wav, Kind::VideoOnlyMp4};
constexpr Kind Unplayable[] = {Kind::NotMedia, Kind::Empty, Kind::Missing};

enum class Action { OpenGood, OpenBad, OpenCancelled, OpenAtTheEnd, Play, Pause, Stop, Drag, Channel, Key, Wait };
constexpr const char* Names[] = {"open a film", "open a bad file", "cancel an open", "open at the end", "play", "pause",
    "stop", "drag the thumb", "click in the channel", "press a key", "wait"};
// How often each comes up, in the order above.
constexpr int Weights[] = {6, 4, 3, 1, 6, 5, 4, 6, 6, 8, 6};

} // namespace

class Monkey : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const Kind kind : Playable)
            TestMedia::Path(kind);
        graphs = std::make_unique<RecordingGraphs>();
        RecordingGraph::onSeek = [](double t) { seeks.push_back({t, seekBar ? seekBar->Position() : -1}); };
        form = new TForm1;
        // Away from the corner where the engine's video windows come up (there is no window
        // manager to keep them apart), so that pointer actions land on the seek bar.
        form->move(700, 600);
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }, 5000ms));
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
        RecordingGraph::onSeek = nullptr;
        graphs.reset();
    }

    QPoint Thumb() const { return ThumbCentre(form->TrackBar1); }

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
                WaitUntil([&] { return form->TrackBar1->Position() >= form->TrackBar1->Max(); }, 4000ms);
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
            QStringList steps = MoveTo(from) << "mousedown"
                                             << "1";
            for (int i = 1; i <= 3; ++i)
                steps << MoveTo(from + (to - from) * i / 3);
            Xdotool(steps);
            PumpFor(std::chrono::milliseconds(50 + Random(300))); // held for a moment while the time counts
            Xdotool({"mouseup", "1"});
            return true;
        }
        case Action::Channel: {
            const QPoint thumb = Thumb();
            int x = 4 + Random(std::max(1, form->TrackBar1->width() - 8));
            if (std::abs(x - thumb.x()) < 12)
                x = thumb.x() < form->TrackBar1->width() / 2 ? form->TrackBar1->width() - 6 : 6;
            Xdotool(MoveTo(QPoint(x, thumb.y())) << "click"
                                                 << "1");
            return true;
        }
        case Action::Key: {
            static const char* const keys[] = {"Left", "Right", "Prior", "Next", "Home", "End"};
            form->TrackBar1->setFocus();
            Xdotool({"windowfocus", window, "key", keys[Random(std::size(keys))]});
            return true;
        }
        case Action::Wait:
            PumpFor(std::chrono::milliseconds(20 + Random(600)));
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
        ASSERT_TRUE(WaitUntil([&] { return turned; }, 5000ms)) << "the event loop is stuck";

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
                EXPECT_EQ(seek.target, 0.0); // the rewind; the thumb's move to 0 follows it
                EXPECT_EQ(made.size(), 1u);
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

    std::unique_ptr<RecordingGraphs> graphs;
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
        PumpFor(std::chrono::milliseconds(maySeek ? 120 : 10));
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
    return RunTests(argc, argv,
        TestProgram(TestApplication::Vcl).Platform("xcb").BeforeApplication([](int count, char** arguments) {
            for (int i = 1; i < count; ++i) {
                const std::string argument = arguments[i];
                if (argument.starts_with("--actions="))
                    actions = std::stoi(argument.substr(10));
                else if (argument.starts_with("--seed="))
                    seed = static_cast<unsigned>(std::stoul(argument.substr(7)));
            }
        }));
}
