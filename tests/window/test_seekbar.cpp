// The seek bar of the real window with the real engine, on an X display, driven with real
// pointer and key events (xdotool): what the thumb and the time do, and which seeks happen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWindow>

#include <chrono>
#include <functional>

#include "main.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/event_loop.h"
#include "tests/support/media.h"
#include "tests/support/recording_graph.h"
#include "tests/support/test_main.h"
#include "tests/support/x_driver.h"

namespace {

using namespace std::chrono_literals;

// The seeks the program asked for, in order.
std::vector<double> seeks;

} // namespace

// Each test gets a fresh form with the film already open, while the recording graph and the film
// path are shared by the suite. The tests work in one cycle: clear the seek list, send input, wait
// for a seek, then compare.
class SeekBarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        graphs = std::make_unique<RecordingGraphs>();
        // The callback appends to a list outside the fixture, so it holds no pointer to a form
        // that a test has since deleted.
        RecordingGraph::onSeek = [](double t) { seeks.push_back(t); };
        film = QString::fromStdString(TestMedia::Path(TestMedia::Kind::MinuteWebm));
    }
    static void TearDownTestSuite()
    {
        RecordingGraph::onSeek = nullptr;
        graphs.reset();
    }

    void SetUp() override
    {
        form = new TForm1;
        form->show();
        // The native window handle can be null at first, so it is tested before isExposed. Real
        // pointer events need a window that is on the display.
        ASSERT_TRUE(WaitUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }, 5000ms));
        window = QString::number(form->winId());

        // The answer is set up before the click, because the click is what asks for a file.
        AnswerFileDialog(film);
        form->Button_Open->click();
        ASSERT_EQ(form->Caption(), QFileInfo(film).fileName());
        // The bar's range is the film's length in whole seconds, and the positions and the End key
        // below rely on 60.
        ASSERT_EQ(form->TrackBar1->Max(), 60);
        // With no window manager the engine's video window opens over ours: move it aside.
        ASSERT_TRUE(WaitUntil(
            [] {
                // The search runs afresh on each poll until the video window is visible, and
                // succeeds only once it has been moved.
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (w->objectName() == "VideoWindow" && w->isVisible()) {
                        w->move(600, 0);
                        return true;
                    }
                }
                return false;
            },
            5000ms));
        Xdotool({"windowraise", window});
        // Key events go to the focused window, so this follows the move of the video window.
        Xdotool({"windowfocus", window});
        // Cleared last, so that nothing recorded while opening counts against the test.
        seeks.clear();
    }

    void TearDown() override
    {
        // A fatal assertion between press and release would leave the button down for the next
        // test, so it is let go here in every case.
        Xdotool({"mouseup", "1"});
        form->DoDestroy();
        delete form;
        QApplication::processEvents();
    }

    QPoint Thumb() const { return ThumbCentre(form->TrackBar1); }

    void MoveMouse(QPoint p)
    {
        // Coordinates are relative to the form's window, so a point inside the seek bar has to be
        // mapped to the form first.
        Xdotool({"mousemove", "--window", window, QString::number(p.x()), QString::number(p.y())});
    }

    // The second the time label shows.
    QString ShownTime() const { return form->Label_Time->Caption().section(u'/', 0, 0); }

    static inline std::unique_ptr<RecordingGraphs> graphs;
    static inline QString film;
    TForm1* form = nullptr;
    QString window;
};

TEST_F(SeekBarTest, DuringPlaybackTheThumbStepsOnceASecondAndNothingSeeks)
{
    std::vector<int> steps;
    QObject::connect(
        form->TrackBar1, &TTrackBar::OnChange, form, [&] { steps.push_back(form->TrackBar1->Position()); });
    ASSERT_TRUE(WaitUntil([&] { return form->TrackBar1->Position() >= 3; }, 10000ms));
    EXPECT_TRUE(seeks.empty());
    // The loop below passes on an empty list, so this makes sure that there were steps to compare.
    ASSERT_FALSE(steps.empty());
    // Steps 1, 2, 3 pass; a jump from 1 to 3 fails, and so does a repeated 2.
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_EQ(steps[i], steps[i - 1] + 1) << "the thumb moves in whole-second steps";
    EXPECT_EQ(form->Timer1->Tag(), 0);
}

TEST_F(SeekBarTest, ADragHoldsTheThumbAndSeeksOnRelease)
{
    ASSERT_TRUE(WaitUntil([&] { return form->TrackBar1->Position() >= 1; }, 10000ms));
    // Read just before the press, because playback keeps moving the thumb.
    const QPoint from = Thumb();
    MoveMouse(from);
    Xdotool({"mousedown", "1"});
    const QPoint to(form->TrackBar1->width() * 3 / 4, from.y());
    // The pointer travels in fifths and ends exactly on the target: from x 20 to 420 it stops at
    // 100, 180, 260, 340 and 420.
    for (int i = 1; i <= 5; ++i)
        MoveMouse(from + (to - from) * i / 5);
    ASSERT_TRUE(WaitUntil([&] { return form->TrackBar1->Position() > 30; }, 5000ms));
    const int held = form->TrackBar1->Position();

    // Held under the mouse while the time goes on counting; no seek yet.
    const QString before = form->Label_Time->Caption();
    // A changed label proves that a tick ran during the hold; without it the unchanged thumb would
    // prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return form->Label_Time->Caption() != before; }, 3000ms));
    EXPECT_EQ(form->TrackBar1->Position(), held);
    EXPECT_TRUE(seeks.empty());

    Xdotool({"mouseup", "1"});
    ASSERT_TRUE(WaitUntil([&] { return !seeks.empty(); }, 3000ms));
    // Leaves time for an unwanted second seek to show before the count is checked.
    PumpFor(300ms);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks.front(), held);

    // Playback goes on from the thumb's second.
    const QString at = SecondsToText(held);
    const QString next = SecondsToText(held + 1);
    // Either second is accepted, as playback may move on between polls. With the thumb at 45 that
    // is 0:00:45 or 0:00:46, and reaching 0:00:47 next shows that the time is running.
    ASSERT_TRUE(WaitUntil([&] { return ShownTime() == at || ShownTime() == next; }, 3000ms))
        << ShownTime().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return ShownTime() == SecondsToText(held + 2); }, 5000ms)) << ShownTime().toStdString();
}

TEST_F(SeekBarTest, TheThumbIsTwentyPixelsAcrossTheChannelAndAClickOnItIsNoPage)
{
    form->Button_Pause->click();
    form->TrackBar1->setPosition(30);
    PumpFor(200ms);
    const QRect thumb = ThumbRect(form->TrackBar1);
    EXPECT_EQ(thumb.height(), 20);
    EXPECT_EQ(thumb.width(), 10);
    EXPECT_TRUE(form->TrackBar1->rect().contains(thumb)) << thumb.top() << ".." << thumb.bottom();

    // Its top and bottom rows are thumb: a click there moves nothing, and its release seeks
    // to where the thumb stands.
    for (const int row : {thumb.top(), thumb.bottom()}) {
        SCOPED_TRACE(row);
        // Setting the position above is itself a seek, and so was the previous click; left in the
        // list, either would end the wait below at once.
        seeks.clear();
        MoveMouse(form->TrackBar1->mapTo(form, QPoint(thumb.center().x(), row)));
        Xdotool({"click", "1"});
        ASSERT_TRUE(WaitUntil([&] { return !seeks.empty(); }, 3000ms));
        PumpFor(200ms);
        EXPECT_EQ(form->TrackBar1->Position(), 30);
        EXPECT_EQ(seeks, (std::vector<double>{30}));
    }
}

TEST_F(SeekBarTest, AClickAnywhereOffTheThumbStepsAPageTowardItAndSeeksOnRelease)
{
    form->Button_Pause->click(); // the thumb stays put while we aim
    form->TrackBar1->setPosition(30);
    PumpFor(200ms);
    const QRect thumb = ThumbRect(form->TrackBar1);
    const int bottom = form->TrackBar1->height() - 1;
    struct Band {
        const char* name;
        int row;
    };
    // The tick band's row is midway between the thumb and the bar's last row: with the thumb
    // ending at 24 and the bar at 40, it is 25 + 16 / 2 = 33.
    const Band bands[] = {
        {"the top row", 0},
        {"the channel", thumb.center().y()},
        {"the tick band", thumb.bottom() + 1 + (bottom - thumb.bottom()) / 2},
        {"the bottom row", bottom},
    };
    int expected = 30;
    for (const Band& band : bands) {
        // Right then left takes the thumb from 30 to 32 and back, so each band starts from the
        // same place.
        for (const int step : {2, -2}) {
            SCOPED_TRACE(std::string(band.name) + (step > 0 ? ", right of the thumb" : ", left of it"));
            seeks.clear();
            const int x = step > 0 ? form->TrackBar1->width() - 20 : 20;
            MoveMouse(form->TrackBar1->mapTo(form, QPoint(x, band.row)));
            Xdotool({"click", "1"});
            ASSERT_TRUE(WaitUntil([&] { return !seeks.empty(); }, 3000ms));
            PumpFor(200ms);
            expected += step;
            EXPECT_EQ(form->TrackBar1->Position(), expected);
            EXPECT_EQ(seeks, (std::vector<double>{double(expected)}));
            // Taking the real position keeps one failed step from failing all the later ones.
            expected = form->TrackBar1->Position();
        }
    }
}

TEST_F(SeekBarTest, APressHeldInTheTickBandRepeatsPagesUpToItAndSeeksOnRelease)
{
    form->Button_Pause->click();
    form->TrackBar1->setPosition(10);
    PumpFor(200ms);
    seeks.clear();
    TTrackBar* bar = form->TrackBar1;
    const QRect thumb = ThumbRect(bar);
    const int x = bar->width() * 3 / 4;
    // The thumb is centred on the mouse, so its left edge is half a thumb to the left and its
    // travel is the bar's width less the thumb's. For a bar 410 wide, a thumb of 10 and a range of
    // 0 to 60, x is 307 and 302 of 400 gives 45.
    const int under = QStyle::sliderValueFromPosition(
        bar->minimum(), bar->maximum(), x - thumb.width() / 2, bar->width() - thumb.width());
    MoveMouse(bar->mapTo(form, QPoint(x, bar->height() - 2)));
    Xdotool({"mousedown", "1"});
    // Page after page while the button is held, until the thumb is under the mouse.
    ASSERT_TRUE(WaitUntil([&] { return bar->Position() >= under - 2; }, 10000ms)) << bar->Position();
    // Holding on after the thumb arrives shows whether the paging stops there or runs past the
    // mouse.
    PumpFor(500ms);
    const int held = bar->Position();
    // A page is 2 seconds, so the thumb may stop up to one page from the exact value.
    EXPECT_LE(std::abs(held - under), 2) << held << " for " << under;
    EXPECT_TRUE(seeks.empty());

    Xdotool({"mouseup", "1"});
    ASSERT_TRUE(WaitUntil([&] { return !seeks.empty(); }, 3000ms));
    PumpFor(200ms);
    EXPECT_EQ(bar->Position(), held);
    EXPECT_EQ(seeks, (std::vector<double>{double(held)}));
}

TEST_F(SeekBarTest, KeysStepTheSeekBarAndEachStepSeeks)
{
    form->Button_Pause->click();
    form->TrackBar1->setFocus();
    PumpFor(200ms);
    seeks.clear();
    const int start = form->TrackBar1->Position();
    struct Step {
        const char* key;
        int expected;
    };
    // The order matters, as each key starts from where the last one left the thumb: from 0 they
    // give 30, 32, 30, 0, 60 and 0. The start must be at most 28, or the second step would pass
    // the end of the bar.
    const Step steps[] = {
        {"Right", start + 30},
        {"Next", start + 32},
        {"Prior", start + 30},
        {"Left", start},
        {"End", 60},
        {"Home", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        seeks.clear();
        Xdotool({"key", step.key});
        ASSERT_TRUE(WaitUntil([&] { return !seeks.empty(); }, 3000ms));
        EXPECT_EQ(form->TrackBar1->Position(), step.expected);
        EXPECT_EQ(seeks, (std::vector<double>{double(step.expected)}));
    }

    // After the seek to second 0 and Play, the display starts from there.
    form->Button_Play->click();
    ASSERT_TRUE(WaitUntil([&] { return ShownTime() == "0:00:00" || ShownTime() == "0:00:01"; }, 3000ms))
        << ShownTime().toStdString();
}

int main(int argc, char** argv)
{
    // The xcb platform gives the form a real X window, which xdotool needs to send it input.
    return RunTests(argc, argv, TestProgram(TestApplication::Vcl).Platform("xcb"));
}
