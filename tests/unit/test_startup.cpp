// The program's start-up and shutdown, run for real (with a fake media graph): COM before
// the first window, the graph released before COM is closed, and COM closed only when the
// program opened it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "tests/support/apartment.h"
#include "tests/support/dialog_driver.h"
#include "fake_filtergraph.h"
#include "main.h"

int SaiseiMain(int argc, char* argv[]);

namespace {

// What a test does once the program's loop runs; called from the QApplication constructor.
std::function<void()> whileRunning;

void ScheduleWhileRunning()
{
    QTimer::singleShot(0, [] {
        if (whileRunning)
            std::exchange(whileRunning, {})();
    });
}

int RunProgram()
{
    char name[] = "saisei";
    char* argv[] = {name, nullptr};
    return SaiseiMain(1, argv);
}

} // namespace

class StartupTest : public ::testing::Test {
protected:
    // The fake is registered from the program's own apartment, which exists only while the
    // program runs; the test thread joins one of its own just to hold the registration.
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }

    EngineLog log;
};

TEST_F(StartupTest, ClosingAtOnceMakesNoPlaybackCalls)
{
    FakeGraphRegistration fakes(log);
    bool shown = false;
    whileRunning = [&] {
        shown = Form1->isVisible();
        Form1->close();
    };
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(ApartmentOpen()) << "the program closed an apartment it did not open";
}

TEST_F(StartupTest, ClosingWhilePlayingReleasesTheGraphBeforeCOMIsClosed)
{
    // Here the program's CoInitialize is the thread's first, so its CoUninitialize closes COM.
    CoUninitialize();
    QTemporaryDir dir;
    const QString file = dir.filePath("clip.mp4");
    bool playing = false;
    {
        // Registered while the program's apartment is open: from inside the loop.
        std::unique_ptr<FakeGraphRegistration> fakes;
        whileRunning = [&] {
            fakes = std::make_unique<FakeGraphRegistration>(log);
            AnswerFileDialog(file);
            Form1->Button_Open->click();
            playing = Form1->Timer1->Enabled();
            Form1->close();
        };
        EXPECT_EQ(RunProgram(), 0);
        EXPECT_TRUE(playing);
        ASSERT_FALSE(log.calls.empty());
        EXPECT_EQ(log.calls.back(), "graph1.destroyed");
        for (const std::string& call : log.calls)
            EXPECT_NE(call, "graph1.Stop") << "no stop request before the release";
        EXPECT_FALSE(ApartmentOpen()) << "the program left COM open";
        ASSERT_EQ(CoInitialize(nullptr), S_OK); // to revoke the fake in an apartment
    }
}

TEST_F(StartupTest, WithCOMFailingTheWindowStillShowsAndCOMIsNotClosed)
{
    // The thread is in the other threading mode, so the program's CoInitialize fails.
    CoUninitialize();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    bool shown = false;
    whileRunning = [&] {
        shown = Form1->isVisible();
        Form1->close();
    };
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(ApartmentOpen()) << "CoUninitialize was called after a failed CoInitialize";
    CoUninitialize();
    EXPECT_FALSE(ApartmentOpen());
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qAddPreRoutine(ScheduleWhileRunning);
    return RUN_ALL_TESTS();
}
