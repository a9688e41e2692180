// The position display and the seek bar against a fake graph and a fake mouse: what a tick
// shows, when a move of the seek bar is a seek, and the update guard.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <stdexcept>

#include "tests/support/dialog_driver.h"
#include "fake_filtergraph.h"
#include "fake_winuser.h"
#include "main.h"

using Calls = std::vector<std::string>;

TEST(SecondsToText, HoursMinutesSeconds)
{
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0:00:00"},
        {0.999, "0:00:00"},
        {59.9, "0:00:59"},
        {60, "0:01:00"},
        {3661, "1:01:01"},
        {3725.9, "1:02:05"},
        {36000, "10:00:00"},
        {90061, "25:01:01"},    // past a day the hours go on
        {1e12, "596523:14:07"}, // saturates at the largest whole second
        {INFINITY, "596523:14:07"},
        {-1e12, "-596523:-14:-08"}, // and at the smallest
        {-61.5, "0:-01:-01"},       // the remainder takes the dividend's sign
        {std::nan(""), "0:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecondsToText(c.seconds), c.text) << c.seconds;
}

class PositionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeMouse::Release();
        form = new TForm1;
        form->show();
    }

    void TearDown() override
    {
        FakeMouse::Release();
        form->DoDestroy();
        delete form;
    }

    void Open(FakeMedia media = {})
    {
        fakes.Queue(media);
        AnswerFileDialog(dir.filePath("film.mkv"));
        form->Button_Open->click();
        // The timer would tick on its own; the tests tick it by hand.
        form->Timer1->setEnabled(false);
        log.Clear();
    }

    void Tick() { form->Timer1Timer(form->Timer1); }

    Calls Seeks()
    {
        Calls seeks;
        for (const std::string& call : std::exchange(log.calls, {}))
            if (call.find("put_CurrentPosition") != std::string::npos)
                seeks.push_back(call);
        return seeks;
    }

    EngineLog log;
    FakeGraphRegistration fakes{log};
    QTemporaryDir dir;
    TForm1* form = nullptr;
};

TEST_F(PositionTest, TickShowsPositionThenLengthAndMovesTheSeekBarWithoutASeek)
{
    Open({.duration = 5025.0});
    fakes.Current()->PlayTo(65.4);
    Tick();
    EXPECT_EQ(form->Label_Time->Caption(), "0:01:05/1:23:45");
    EXPECT_EQ(form->TrackBar1->Position(), 65);
    EXPECT_EQ(form->Timer1->Tag(), 0);
    EXPECT_EQ(log.calls, (Calls{"graph1.get_Duration", "graph1.get_CurrentPosition"}));

    // Second after second, the seek bar follows and no move of it is a seek.
    for (double t = 65.9; t < 70; t += 0.1) {
        fakes.Current()->PlayTo(t);
        Tick();
        EXPECT_EQ(form->TrackBar1->Position(), static_cast<int>(t));
    }
    EXPECT_TRUE(Seeks().empty());
    EXPECT_EQ(form->Label_Time->Caption(), "0:01:09/1:23:45");
}

TEST_F(PositionTest, TickWithNoFileChangesNothing)
{
    const QString time = form->Label_Time->Caption();
    Tick();
    EXPECT_EQ(form->Label_Time->Caption(), time);
    EXPECT_EQ(form->TrackBar1->Position(), 0);
    EXPECT_EQ(form->Timer1->Tag(), 0);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(PositionTest, TheHeldSeekBarKeepsItsThumbButTheTimeCounts)
{
    Open();
    fakes.Current()->PlayTo(10.2);
    Tick();

    // The user holds the thumb and drags it to 200: every move is a change, none a seek.
    FakeMouse::leftButtonDown = true;
    FakeMouse::capture = form->TrackBar1->Handle();
    for (int p : {50, 120, 200})
        form->TrackBar1->setPosition(p);
    fakes.Current()->PlayTo(11.5);
    Tick();
    EXPECT_EQ(form->Label_Time->Caption(), "0:00:11/0:08:20");
    EXPECT_EQ(form->TrackBar1->Position(), 200);
    EXPECT_TRUE(Seeks().empty());

    // The button goes up: the notification that ends the drag seeks to the thumb's second.
    FakeMouse::Release();
    emit form->TrackBar1->OnChange(form->TrackBar1);
    EXPECT_EQ(Seeks(), (Calls{"graph1.put_CurrentPosition(200)"}));
    Tick();
    EXPECT_EQ(form->Label_Time->Caption(), "0:03:20/0:08:20");
}

TEST_F(PositionTest, AButtonHeldElsewhereDoesNotStopTheSeekBar)
{
    Open();
    FakeMouse::leftButtonDown = true;
    FakeMouse::capture = WindowHandle(form->Button_Play);
    fakes.Current()->PlayTo(42.0);
    Tick();
    EXPECT_EQ(form->TrackBar1->Position(), 42);

    // Captured but with the button up (a stale capture) is not a drag either.
    FakeMouse::leftButtonDown = false;
    FakeMouse::capture = form->TrackBar1->Handle();
    fakes.Current()->PlayTo(43.0);
    Tick();
    EXPECT_EQ(form->TrackBar1->Position(), 43);
    EXPECT_TRUE(Seeks().empty());
}

TEST_F(PositionTest, SeekingWhilePausedMovesThePositionAndTheTextStays)
{
    Open();
    fakes.Current()->PlayTo(30.0);
    Tick();
    form->Button_Pause->click();
    const QString time = form->Label_Time->Caption();
    log.Clear();

    // Keys and clicks on the seek bar are changes with the button up: each one seeks.
    form->TrackBar1->setPosition(60);
    form->TrackBar1->setPosition(62);
    EXPECT_EQ(Seeks(), (Calls{"graph1.put_CurrentPosition(60)", "graph1.put_CurrentPosition(62)"}));
    EXPECT_EQ(form->Label_Time->Caption(), time);
    EXPECT_FALSE(form->Timer1->Enabled());
    double p = 0;
    fakes.Current()->get_CurrentPosition(&p);
    EXPECT_EQ(p, 62.0);
}

TEST_F(PositionTest, TheGuardIsClearedWhateverHappensInTheTick)
{
    Open({.throwOnPosition = true});
    EXPECT_THROW(Tick(), std::runtime_error);
    EXPECT_EQ(form->Timer1->Tag(), 0);
    // So the user's next move of the seek bar is a seek again.
    form->TrackBar1->setPosition(5);
    EXPECT_EQ(Seeks(), (Calls{"graph1.put_CurrentPosition(5)"}));
}
