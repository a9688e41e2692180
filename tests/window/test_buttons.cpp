// The buttons of the real window on an X display, driven with real key events (xdotool): the
// focus walks with Tab, and Enter, keypad Enter and Space click the focused button.
#include <gtest/gtest.h>

#include <QWindow>

#include <chrono>
#include <map>

#include "main.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/event_loop.h"
#include "tests/support/test_main.h"
#include "tests/support/x_driver.h"

using namespace std::chrono_literals;

class ButtonKeysTest : public ::testing::Test {
protected:
    // Each wait here is an ASSERT, so if the window is never exposed or focused the test body is
    // skipped. TearDown still runs, and form is already set by then.
    void SetUp() override
    {
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }, 5000ms));
        window = QString::number(form->winId());
        Xdotool({"windowfocus", window});
        // The form is the context object, so these connections end with it and cannot touch the
        // counters afterwards.
        for (TButton* button : Buttons())
            QObject::connect(button, &TButton::OnClick, form.get(), [this, button] { ++clicks[button]; });
        QObject::connect(form->TrackBar1, &TTrackBar::OnChange, form.get(), [this] { ++changes; });
        form->Button_Open->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return form->Button_Open->hasFocus(); }, 3000ms));
    }

    void TearDown() override
    {
        form->DoDestroy();
        form.reset();
    }

    // The order is the Tab order the test walks: Open, Play, Pause, Stop, then the seek bar.
    std::vector<TButton*> Buttons() const
    {
        return {form->Button_Open, form->Button_Play, form->Button_Pause, form->Button_Stop};
    }

    std::unique_ptr<TForm1> form;
    QString window;
    // A button gets an entry only when it is clicked or looked up, so a stray click shows up as an
    // extra key in the map.
    std::map<TButton*, int> clicks;
    int changes = 0;
};

TEST_F(ButtonKeysTest, EnterAndSpaceClickTheFocusedButtonAndNotTheSeekBar)
{
    for (const char* key : {"Return", "KP_Enter", "space"}) {
        SCOPED_TRACE(key);
        for (TButton* button : Buttons()) {
            SCOPED_TRACE(button->text().toStdString());
            ASSERT_TRUE(WaitUntil([&] { return button->hasFocus(); }, 3000ms));
            if (button == form->Button_Open)
                AnswerFileDialog(QString()); // the dialog it opens is cancelled
            clicks.clear();
            Xdotool({"key", key});
            ASSERT_TRUE(WaitUntil([&] { return clicks[button] == 1; }, 5000ms));
            // The wait above ends at the first click; this leaves time for a second one, or one on
            // another button, to arrive.
            PumpFor(100ms);
            EXPECT_EQ(clicks, (std::map<TButton*, int>{{button, 1}})) << "one click, of the focused button only";
            Xdotool({"key", "Tab"});
        }

        // The seek bar takes no Enter, and the key clicks nothing else.
        ASSERT_TRUE(WaitUntil([&] { return form->TrackBar1->hasFocus(); }, 3000ms));
        clicks.clear();
        changes = 0;
        Xdotool({"key", key});
        // Nothing happening gives no event to wait for, so the key gets a fixed time to show an
        // effect.
        PumpFor(300ms);
        EXPECT_TRUE(clicks.empty());
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(form->TrackBar1->Position(), 0);
        // Tab wraps round from the seek bar to Button_Open, where the next key's walk starts.
        Xdotool({"key", "Tab"});
    }
}

int main(int argc, char** argv)
{
    return RunTests(argc, argv, TestProgram(TestApplication::Vcl).Platform("xcb"));
}
