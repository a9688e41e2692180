// The window's handlers against a fake media graph: which engine calls happen, in which
// order, and what the window shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRawFont>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "tests/support/dialog_driver.h"
#include "tests/support/test_main.h"
#include "fake_filtergraph.h"
#include "main.h"

using Calls = std::vector<std::string>;

// A shown form over the fake graphs, new for each test. The log and the fakes are members, so they
// outlive the form that TearDown deletes: a graph released on the way out still finds its owner
// and the log to write to.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = new TForm1;
        form->show();
        file = dir.filePath("Film #1 映画.webm");
    }

    void TearDown() override
    {
        // Releases the graph the form may still hold. A test may have called this already, so a
        // repeated call has to be harmless.
        form->DoDestroy();
        delete form;
    }

    // Clicks "開く" and picks the file in the dialog (cancels with an empty path).
    // The timer keeps ticking while the dialog is up, as it should; those ticks' position
    // reads are left out of the log, which is about what the open does.
    void Open(const QString& path)
    {
        const std::size_t before = log.calls.size();
        // Arranged before the click, because click() does not come back until the modal dialog has
        // been answered.
        AnswerFileDialog(path);
        form->Button_Open->click();
        auto& calls = log.calls;
        // A tick logs get_Duration and get_CurrentPosition one after the other, and only such
        // neighbours are erased; the open's own get_Duration stays, being followed by a
        // QueryInterface. After an erase i stays put, since the next entry has moved into its
        // place. The bound on i + 1 keeps the look ahead inside the vector.
        for (std::size_t i = before; i + 1 < calls.size();) {
            if (calls[i].ends_with(".get_Duration") && calls[i + 1].ends_with(".get_CurrentPosition"))
                calls.erase(
                    calls.begin() + static_cast<std::ptrdiff_t>(i), calls.begin() + static_cast<std::ptrdiff_t>(i + 2));
            else
                ++i;
        }
    }

    // Hands over the log and leaves it empty, so each check sees just the calls made since the
    // last take.
    Calls TakeCalls() { return std::exchange(log.calls, {}); }

    EngineLog log;
    FakeGraphRegistration fakes{log};
    QTemporaryDir dir;
    QString file;
    TForm1* form = nullptr;
};

TEST_F(FormTest, StartsWithTheDesignedWindow)
{
    EXPECT_EQ(form->Caption(), "Form1");
    EXPECT_EQ(form->width(), 328);
    EXPECT_EQ(form->height(), 80);
    EXPECT_EQ(form->Label_VideoSize->Caption(), "ビデオサイズ");
    EXPECT_EQ(form->Label_Time->Caption(), "現在位置/長さ");
    EXPECT_EQ(form->Button_Open->text(), "開く");
    EXPECT_EQ(form->Button_Play->text(), "再生");
    EXPECT_EQ(form->Button_Pause->text(), "一時停止");
    EXPECT_EQ(form->Button_Stop->text(), "停止");
    EXPECT_EQ(form->TrackBar1->Min(), 0);
    EXPECT_EQ(form->TrackBar1->Max(), 10);
    EXPECT_EQ(form->TrackBar1->Position(), 0);
    EXPECT_EQ(form->TrackBar1->LineSize(), 30);
    EXPECT_EQ(form->TrackBar1->PageSize(), 2);
    EXPECT_EQ(form->TrackBar1->Frequency(), 30);
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(form->Timer1->Interval(), 100);
    EXPECT_EQ(form->Timer1->Tag(), 0);
    EXPECT_EQ(form->font().family(), "ＭＳ Ｐゴシック");
    // font() gives the family the form asks for, QFontInfo the one really matched, so IPAPGothic
    // has to be installed and stand in for the name above.
    EXPECT_EQ(QFontInfo(form->font()).family(), "IPAPGothic");
    EXPECT_EQ(QFontInfo(form->font()).pixelSize(), 12);

    // Tab order: the four buttons, then the seek bar.
    EXPECT_EQ(form->Button_Open->nextInFocusChain(), form->Button_Play);
    EXPECT_EQ(form->Button_Play->nextInFocusChain(), form->Button_Pause);
    EXPECT_EQ(form->Button_Pause->nextInFocusChain(), form->Button_Stop);
    EXPECT_EQ(form->Button_Stop->nextInFocusChain(), form->TrackBar1);
    EXPECT_TRUE(TakeCalls().empty());
}

// Every character the window shows has a glyph in the face its controls draw with (the face
// itself, not a fallback the toolkit might find for a missing glyph).
TEST_F(FormTest, TheControlsFaceHasAGlyphForEveryCharacterShown)
{
    const QString shown = QStringLiteral("ビデオサイズ現在位置/長さ開く再生一時停止0123456789:×");
    const std::vector<QWidget*> controls{form->Label_VideoSize, form->Label_Time, form->Button_Open, form->Button_Play,
        form->Button_Pause, form->Button_Stop};
    for (QWidget* control : controls) {
        const QRawFont face = QRawFont::fromFont(control->font());
        ASSERT_TRUE(face.isValid());
        for (const QChar c : shown)
            EXPECT_TRUE(face.supportsCharacter(c))
                << "no glyph for " << QString(c).toStdString() << " in " << face.familyName().toStdString();
    }
}

// Ticks every 30 seconds and one at the maximum, as the platform's track bar draws them: on a
// range of 70, at 0, 30, 60 and 70, and nowhere between.
TEST_F(FormTest, TheSeekBarDrawsATickAtItsMaximum)
{
    TTrackBar* bar = form->TrackBar1;
    // 70 is no multiple of 30, so the tick at the maximum stands apart from the regular ones.
    bar->setMax(70);
    const QImage image = bar->grab().toImage();
    QStyleOptionSlider option;
    option.initFrom(bar);
    const int length = bar->style()->pixelMetric(QStyle::PM_SliderLength, &option, bar);
    // The middle of the bar is second 35, between the ticks at 30 and 60, so the pixel there is
    // plain background.
    const QColor background = image.pixelColor(image.width() / 2, image.height() - 2);
    const auto tickAt = [&](int second) {
        // A value's tick is under the centre of the handle: the handle's left edge travels over
        // the width less its length, and half the length is added. With a 328 pixel image and a
        // handle of, say, 28, second 0 is at 0 + 14 = 14 and second 70 at 300 + 14 = 314.
        const int x = QStyle::sliderPositionFromValue(0, 70, second, image.width() - length) + length / 2;
        // Looks at the last four rows and one column to either side, which allows for a pixel of
        // rounding; the clamp keeps the columns inside the image.
        for (int y = image.height() - 4; y < image.height(); ++y)
            for (int dx = -1; dx <= 1; ++dx)
                if (image.pixelColor(std::clamp(x + dx, 0, image.width() - 1), y) != background)
                    return true;
        return false;
    };
    for (int second : {0, 30, 60, 70})
        EXPECT_TRUE(tickAt(second)) << "no tick at " << second;
    for (int second : {15, 45, 65})
        EXPECT_FALSE(tickAt(second)) << "a tick at " << second;
}

TEST_F(FormTest, ResizingStretchesTheSeekBarAndMovesTheTimeLabel)
{
    const QRect time = form->Label_Time->geometry();
    const QRect open = form->Button_Open->geometry();
    const QRect stop = form->Button_Stop->geometry();
    // 200 wider and 40 higher than the designed 328 by 80: the bar takes the whole width, the
    // label keeps its distance from the right edge, and the buttons stay.
    form->resize(528, 120);
    QApplication::processEvents();
    EXPECT_EQ(form->TrackBar1->geometry(), QRect(0, 0, 528, 28));
    EXPECT_EQ(form->Label_Time->geometry(), time.translated(200, 0));
    EXPECT_EQ(form->Button_Open->geometry(), open);
    EXPECT_EQ(form->Button_Stop->geometry(), stop);

    // A longer text grows the label to the left.
    const int right = form->Label_Time->geometry().right();
    form->Label_Time->setCaption("123:00:00/123:00:00");
    EXPECT_EQ(form->Label_Time->geometry().right(), right);
    EXPECT_LT(form->Label_Time->geometry().left(), time.left() + 200);
}

TEST_F(FormTest, OpenRendersThePathShowsTheFileAndPlays)
{
    Open(file);
    const std::string path = file.toStdString();
    // Nothing is queued, so the graph has FakeMedia's defaults, 640 by 480 and 500 s. The file is
    // rendered before its size and length are read, and Run comes last.
    EXPECT_EQ(TakeCalls(),
        (Calls{"create", "graph1.RenderFile(" + path + ")", "graph1.QueryInterface(IBasicVideo)",
            "graph1.get_VideoWidth", "graph1.get_VideoHeight", "graph1.QueryInterface(IMediaPosition)",
            "graph1.get_Duration", "graph1.QueryInterface(IMediaControl)", "graph1.Run"}));
    EXPECT_EQ(form->Caption(), "Film #1 映画.webm");
    EXPECT_EQ(form->Label_VideoSize->Caption(), "640×480");
    EXPECT_EQ(form->TrackBar1->Max(), 500);
    EXPECT_TRUE(form->Timer1->Enabled());
    EXPECT_EQ(form->Timer1->Tag(), 0);
}

TEST_F(FormTest, TheCaptionIsTheWholeNameAfterTheLastFolder)
{
    // Only '/' parts a path here: ':' and '\\' are characters of a name like any other.
    const char* const names[] = {"a:b 映画.webm", "C:\\films\\clip.mp4", ":", "name with trailing colon:"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Joined by hand: QTemporaryDir::filePath gives nothing for an absolute name, and Qt
        // counts a name beginning with ':' as absolute, a resource path.
        Open(dir.path() + u'/' + QString::fromUtf8(name));
        EXPECT_EQ(form->Caption(), QString::fromUtf8(name));
    }
}

TEST_F(FormTest, CancelledOpenChangesNothing)
{
    Open(file);
    fakes.Current()->PlayTo(42.5);
    // The tick is called directly, so the window shows the new position without waiting for the
    // timer; the bar takes whole seconds, here 42.
    form->Timer1Timer(form->Timer1);
    TakeCalls();
    const QString time = form->Label_Time->Caption();

    Open(QString());
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(form->Caption(), "Film #1 映画.webm");
    EXPECT_EQ(form->Label_VideoSize->Caption(), "640×480");
    EXPECT_EQ(form->Label_Time->Caption(), time);
    EXPECT_EQ(form->TrackBar1->Position(), 42);
    EXPECT_TRUE(form->Timer1->Enabled());
}

TEST_F(FormTest, FailedOpensLeaveNoFileAndTheWindowAsItWas)
{
    struct Case {
        const char* name;
        HRESULT create;
        HRESULT render;
        Calls calls;
    };
    const std::string path = dir.filePath("broken.bin").toStdString();
    // Graph numbers run on through the cases: the two opens below make graph1 and graph2, the
    // failed creation uses no number, so the S_FALSE case gets graph3 and the render case graph4.
    // S_FALSE counts as a failure for the form though it comes with a graph, which then has to be
    // released unused.
    const Case cases[] = {
        {"creation fails", E_FAIL, S_OK, {"create"}},
        {"creation gives another success code", S_FALSE, S_OK, {"create", "graph3.destroyed"}},
        {"render fails", S_OK, VFW_E_UNSUPPORTED_STREAM,
            {"create", "graph4.RenderFile(" + path + ")", "graph4.destroyed"}},
    };
    Open(file); // graph1, a 500 s film
    Open(file); // graph2 replaces it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A film was playing: the failed open drops it first.
        fakes.createResult = c.create;
        if (c.render != S_OK)
            fakes.Queue(FakeMedia{.render = c.render});
        TakeCalls();
        // True for the first case alone, where graph2 is still playing; each failure leaves no
        // graph for the next one.
        const bool hadGraph = fakes.Current() != nullptr;
        Open(dir.filePath("broken.bin"));
        Calls calls = TakeCalls();
        if (hadGraph) {
            ASSERT_FALSE(calls.empty());
            // The old film goes before the new graph is asked for. Its entry is then taken off, so
            // that the rest compares with the case's own calls.
            EXPECT_EQ(calls.front(), "graph2.destroyed");
            calls.erase(calls.begin());
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(form->Caption(), "Film #1 映画.webm");
        EXPECT_EQ(form->Label_VideoSize->Caption(), "640×480");
        EXPECT_EQ(form->TrackBar1->Max(), 500);

        // No file loaded: Play does nothing, Pause and Stop only switch the timer off.
        form->Timer1->setEnabled(false);
        // Play is tried with the timer off and then on: it must leave it as it finds it both ways.
        form->Button_Play->click();
        EXPECT_FALSE(form->Timer1->Enabled()) << "Play switched the timer on with no file";
        form->Timer1->setEnabled(true);
        form->Button_Play->click();
        EXPECT_TRUE(form->Timer1->Enabled());
        form->Button_Pause->click();
        EXPECT_FALSE(form->Timer1->Enabled());
        form->Timer1->setEnabled(true);
        form->Button_Stop->click();
        EXPECT_FALSE(form->Timer1->Enabled());
        const QString time = form->Label_Time->Caption();
        // A tick with no graph must ask nothing and leave the text; the check below also covers
        // the clicks above, as the log was last taken after the open.
        form->Timer1Timer(form->Timer1);
        EXPECT_TRUE(TakeCalls().empty());
        EXPECT_EQ(form->Label_Time->Caption(), time);
    }
}

TEST_F(FormTest, MediaShapesSetSizeAndRange)
{
    struct Case {
        const char* name;
        FakeMedia media;
        const char* size;
        int max;
    };
    // Lengths lose their fraction, 205.3 becoming 205 and 0.5 becoming 0; 1e12 s is beyond an int
    // and is held at its maximum, and NaN gives an empty range. A width of 640 with no height
    // shows no size. The cases share one window, so that empty text also shows that the 176×144
    // before it was cleared.
    const Case cases[] = {
        {"audio only", {.duration = 205.3, .video = false}, "", 205},
        {"under a second", {.duration = 0.5, .width = 176, .height = 144}, "176×144", 0},
        {"zero height", {.duration = 10, .height = 0}, "", 10},
        {"longer than an int of seconds", {.duration = 1e12}, "640×480", std::numeric_limits<int>::max()},
        {"NaN length", {.duration = std::nan("")}, "640×480", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.Queue(c.media);
        Open(file);
        EXPECT_EQ(form->Label_VideoSize->Caption(), c.size);
        EXPECT_EQ(form->TrackBar1->Max(), c.max);
        EXPECT_EQ(form->TrackBar1->Position(), 0);
    }
}

TEST_F(FormTest, SecondOpenDropsTheFirstGraphBeforeCreatingTheNext)
{
    Open(file);
    fakes.Current()->PlayTo(300.7);
    form->Timer1Timer(form->Timer1);
    ASSERT_EQ(form->TrackBar1->Position(), 300);
    form->Button_Pause->click();
    TakeCalls();

    // A shorter file after second 300 of a long one starts at its beginning, with no seek.
    fakes.Queue(FakeMedia{.duration = 100.5});
    Open(file);
    const Calls calls = TakeCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "graph1.destroyed");
    EXPECT_EQ(calls[1], "create");
    // The bar stood at 300 and the new maximum is 100, so narrowing the range alone would pull the
    // bar down and fire its change. Were that taken for a user's move, a seek would be logged
    // here.
    for (const std::string& call : calls)
        EXPECT_EQ(call.find("put_CurrentPosition"), std::string::npos) << call;
    EXPECT_EQ(calls.back(), "graph2.Run");
    EXPECT_EQ(form->TrackBar1->Max(), 100);
    EXPECT_EQ(form->TrackBar1->Position(), 0);
    EXPECT_TRUE(form->Timer1->Enabled());
}

TEST_F(FormTest, PlayPauseAndStopDriveTheGraph)
{
    Open(file);
    fakes.Current()->PlayTo(61.2);
    form->Timer1Timer(form->Timer1);
    const QString time = form->Label_Time->Caption();
    TakeCalls();

    form->Button_Pause->click();
    EXPECT_EQ(TakeCalls(), (Calls{"graph1.QueryInterface(IMediaControl)", "graph1.Pause"}));
    EXPECT_FALSE(form->Timer1->Enabled());

    form->Button_Play->click();
    EXPECT_EQ(TakeCalls(), (Calls{"graph1.QueryInterface(IMediaControl)", "graph1.Run"}));
    EXPECT_TRUE(form->Timer1->Enabled());

    // Stop rewinds, lets the graph cue, and puts the seek bar at 0; that move of the seek bar
    // follows the rewind and is no second seek. The time text keeps its last value.
    form->Button_Stop->click();
    EXPECT_EQ(TakeCalls(),
        (Calls{"graph1.QueryInterface(IMediaControl)", "graph1.Stop", "graph1.put_CurrentPosition(0)",
            "graph1.StopWhenReady"}));
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(form->Timer1->Tag(), 0);
    EXPECT_EQ(form->TrackBar1->Position(), 0);
    EXPECT_EQ(form->Label_Time->Caption(), time);

    // Any order, any number of times.
    form->Button_Stop->click();
    // A second Stop repeats the whole sequence, though the bar is already at 0 and has no move to
    // report.
    EXPECT_EQ(TakeCalls(),
        (Calls{"graph1.QueryInterface(IMediaControl)", "graph1.Stop", "graph1.put_CurrentPosition(0)",
            "graph1.StopWhenReady"}));
    form->Button_Pause->click();
    form->Button_Pause->click();
    form->Button_Play->click();
    form->Button_Play->click();
    // Repeated clicks are passed on: the form does not filter out a Pause while paused or a Run
    // while running.
    EXPECT_EQ(TakeCalls(),
        (Calls{"graph1.QueryInterface(IMediaControl)", "graph1.Pause", "graph1.QueryInterface(IMediaControl)",
            "graph1.Pause", "graph1.QueryInterface(IMediaControl)", "graph1.Run",
            "graph1.QueryInterface(IMediaControl)", "graph1.Run"}));
    EXPECT_TRUE(form->Timer1->Enabled());
}

TEST_F(FormTest, OpenWhilePausedOrStoppedEndsPlaying)
{
    for (TButton* button : {form->Button_Pause, form->Button_Stop}) {
        Open(file);
        button->click();
        ASSERT_FALSE(form->Timer1->Enabled());
        TakeCalls();
        Open(file);
        const Calls calls = TakeCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_TRUE(calls.back().ends_with(".Run")) << calls.back();
        EXPECT_TRUE(form->Timer1->Enabled());
    }
}

TEST_F(FormTest, DestroyReleasesTheGraphWithoutStopping)
{
    Open(file);
    TakeCalls();
    form->DoDestroy();
    // The graph's destruction is the sole entry: no Stop comes before it, and no other reference
    // keeps the graph alive.
    EXPECT_EQ(TakeCalls(), (Calls{"graph1.destroyed"}));
    form->DoDestroy(); // once only
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(FormTest, TheDialogOpensWithTheLastChosenName)
{
    Open(file);
    QString name;
    QString folder;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        // The object name of the line edit inside Qt's own file dialog; a native dialog would have
        // no such child.
        name = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
        folder = dialog->directory().absolutePath();
        dialog->reject();
    });
    form->Button_Open->click();
    EXPECT_EQ(name, "Film #1 映画.webm");
    EXPECT_EQ(folder, QDir(dir.path()).absolutePath());
}

TEST_F(FormTest, TheSeekBarFiresItsChangeForEveryMoveOfItsPosition)
{
    TTrackBar* bar = form->TrackBar1;
    int changes = 0;
    QObject::connect(bar, &TTrackBar::OnChange, form, [&] { ++changes; });
    struct Step {
        const char* what;
        std::function<void()> act;
        int position;
        int max;
        int changes;
    };
    // The steps run in order on one bar and each starts where the last ended. The second finds 7
    // already set; the wider range moves 0 to 300 with one signal, as raising Max moves nothing;
    // lowering Max to 100 then pulls 300 down to 100.
    const Step steps[] = {
        {"a move", [&] { bar->setPosition(7); }, 7, 10, 1},
        {"the same value again", [&] { bar->setPosition(7); }, 7, 10, 0},
        {"past Max is pulled in", [&] { bar->setPosition(99); }, 10, 10, 1},
        {"below Min is pulled in", [&] { bar->setPosition(-3); }, 0, 10, 1},
        {"a wider range",
            [&] {
                bar->setMax(500);
                bar->setPosition(300);
            },
            300, 500, 1},
        {"a Max below the position pulls it down", [&] { bar->setMax(100); }, 100, 100, 1},
        {"a Max below Min is ignored", [&] { bar->setMax(-5); }, 100, 100, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        changes = 0;
        step.act();
        EXPECT_EQ(bar->Position(), step.position);
        EXPECT_EQ(bar->Max(), step.max);
        EXPECT_EQ(changes, step.changes);
    }
}

TEST_F(FormTest, EnablingARunningTimerLeavesItRunning)
{
    // Switched on again and again, more often than its interval: a timer that started over
    // each time would never tick.
    TTimer* timer = form->Timer1;
    int ticks = 0;
    QObject::connect(timer, &TTimer::OnTimer, form, [&] { ++ticks; });
    timer->setEnabled(true);
    QElapsedTimer clock;
    clock.start();
    // Three ticks of 100 ms take about 0.3 s, with the timer enabled again up to ten times per
    // tick; the 5 s limit ends the loop if the ticks do not come.
    while (ticks < 3 && clock.elapsed() < 5000) {
        timer->setEnabled(true);
        QTest::qWait(10);
    }
    EXPECT_GE(ticks, 3) << "in " << clock.elapsed() << " ms of " << timer->Interval() << " ms ticks";
    EXPECT_TRUE(timer->Enabled());
}

TEST(ErrorBox, AddsAFullStopAfterCharactersThatSortAfterIt)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    // The last character decides: one that sorts after '.' (0x2E) gets a full stop, '.' itself and
    // those before it do not. So '/' (0x2F), ']' (0x5D), letters, digits and Japanese text gain
    // one, while ')' (0x29), '!' (0x21), ',' (0x2C) and a space do not. The emoji ends in a low
    // surrogate, also above '.'. An empty message has no last character and stays empty.
    const Case cases[] = {
        {"", ""},
        {"Access violation", "Access violation."},
        {"Error 42", "Error 42."},
        {"Done.", "Done."},
        {"Failed (code 5)", "Failed (code 5)"},
        {"Stop!", "Stop!"},
        {"trailing space ", "trailing space "},
        {"comma,", "comma,"},
        {"slash/", "slash/."},
        {"range [0, 10]", "range [0, 10]."},
        {"再生できません", "再生できません."},
        {"絵文字 😀", "絵文字 😀."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

TEST_F(FormTest, AnErrorInAHandlerIsShownAndTheProgramGoesOn)
{
    fakes.Queue(FakeMedia{.throwOnRun = true});
    QString shown;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    QMessageBox::StandardButton ok = QMessageBox::NoButton;
    // The box is read while it is open, since its buttons go with it: afterwards the list is only
    // counted, and the standard button is looked up here. The accept at the end lets the click in
    // Open return.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        shown = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->buttons();
        if (!buttons.isEmpty())
            ok = box->standardButton(buttons.front());
        box->accept();
    });
    Open(file);
    EXPECT_EQ(shown, "the graph cannot run.");
    EXPECT_EQ(title, QCoreApplication::applicationName());
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons.size(), 1);
    EXPECT_EQ(ok, QMessageBox::Ok);
    // The handler ended at the error: the timer was not switched on, the file stays loaded.
    EXPECT_FALSE(form->Timer1->Enabled());
    TakeCalls();
    form->Button_Pause->click();
    EXPECT_EQ(TakeCalls(), (Calls{"graph1.QueryInterface(IMediaControl)", "graph1.Pause"}));
}

int main(int argc, char** argv)
{
    // The tests make real forms, so they need the TApplication. No platform is given here, so
    // QT_QPA_PLATFORM from the environment decides where the windows go.
    return RunTests(argc, argv, TestProgram(TestApplication::Vcl));
}
