// The shared machinery where a fault would hide others: the wait in the event loop, which
// must come back for what another thread changes with no event, and the test main, which
// must not run a test when the thread cannot enter its apartment.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/com/com.h"
#include "tests/support/event_loop.h"
#include "tests/support/test_main.h"

using namespace std::chrono_literals;

namespace {

// Makes the child enter the multithreaded apartment before the main's CoInitialize.
constexpr const char* InAnotherApartment = "--in-another-apartment";

} // namespace

TEST(WaitUntil, DeliversPostedEventsAndTimersWhileItWaits)
{
    bool posted = false;
    bool timed = false;
    QTimer::singleShot(0, [&] { posted = true; });
    QTimer::singleShot(50, [&] { timed = true; });
    EXPECT_TRUE(WaitUntil([&] { return posted && timed; }, 10s));
}

TEST(WaitUntil, AsksAgainForWhatAnotherThreadChangesWithNoEvent)
{
    std::atomic<bool> set = false;
    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        set = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return set.load(); }, 10s));
    other.join();
}

TEST(WaitUntil, GivesUpAtItsLimitHavingAskedAgainMeanwhile)
{
    int asked = 0;
    EXPECT_FALSE(WaitUntil(
        [&] {
            ++asked;
            return false;
        },
        100ms));
    EXPECT_GT(asked, 1);
}

TEST(RunTests, AFailedCoInitializeEndsTheProgramWithAMessageAndNoTestRun)
{
    QProcess child;
    // Were the apartment's failure missed, this one test would run and pass.
    child.start(QCoreApplication::applicationFilePath(),
        {InAnotherApartment, "--gtest_filter=WaitUntil.GivesUpAtItsLimitHavingAskedAgainMeanwhile"});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    const QByteArray output = child.readAllStandardOutput();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 2) << errors.toStdString();
    EXPECT_TRUE(errors.contains("CoInitialize failed")) << errors.toStdString();
    EXPECT_FALSE(output.contains("[ RUN")) << output.toStdString();
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], InAnotherApartment) == 0 && CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK)
            return 3;
    }
    return RunTests(argc, argv, TestProgram(TestApplication::Core));
}
