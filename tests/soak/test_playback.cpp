// Long playback in the real window with the real engine: a 25-minute file played at normal
// speed for SAISEI_PLAYBACK_MINUTES (10 unless set; 60 makes the hour), rewound with Stop
// and Play whenever it reaches its end. The engine takes its bus messages on this thread;
// were they to pile up, memory would climb and the event loop would fall behind, so both
// are sampled every half minute and printed.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "main.h"
#include "tests/soak/process_stats.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/event_loop.h"
#include "tests/support/media.h"
#include "tests/support/test_main.h"

namespace {

using namespace std::chrono_literals;

constexpr int FilmSeconds = 25 * 60; // the soak film's length
constexpr int SampleSeconds = 30;

// How long an event posted now waits before the loop delivers it.
qint64 LoopLagMs()
{
    QElapsedTimer clock;
    clock.start();
    qint64 lag = -1;
    QTimer::singleShot(0, [&] { lag = clock.elapsed(); });
    WaitUntil([&] { return lag >= 0; }, std::chrono::milliseconds(RenderTimeoutMs));
    return lag;
}

int ShownSecond(const QString& caption)
{
    const QStringList parts = caption.section(u'/', 0, 0).split(u':');
    return parts.size() == 3 ? parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toInt() : -1;
}

} // namespace

TEST(Playback, PlaysOnWithoutPilingUp)
{
    const char* setting = std::getenv("SAISEI_PLAYBACK_MINUTES");
    const double minutes = setting && *setting ? std::atof(setting) : 10.0;
    const QString film = QString::fromStdString(TestMedia::Path(TestMedia::Kind::SoakWebm));

    TForm1 form;
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 5000ms));
    AnswerFileDialog(film);
    form.Button_Open->click();
    ASSERT_EQ(form.Caption(), QFileInfo(film).fileName());
    ASSERT_EQ(form.TrackBar1->Max(), FilmSeconds);

    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    long ticks = 0;
    QObject::connect(form.Timer1, &TTimer::OnTimer, &form, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        ++ticks;
    });

    const QRegularExpression timeText("^\\d+:\\d\\d:\\d\\d/\\d+:\\d\\d:\\d\\d$");
    ASSERT_TRUE(WaitUntil([&] { return timeText.match(form.Label_Time->Caption()).hasMatch(); }, 5000ms))
        << form.Label_Time->Caption().toStdString();

    const double residentAtStart = soak::ResidentMiB();
    double residentAfterAMinute = 0;
    qint64 worstLag = 0;
    long played = 0; // seconds of media, summed over the samples
    int rewinds = 0;
    int lastShown = ShownSecond(form.Label_Time->Caption());
    QElapsedTimer clock;
    clock.start();
    const qint64 end = static_cast<qint64>(minutes * 60'000);
    std::printf(
        "playing %s for %.1f min; resident memory at start: %.1f MiB\n", qPrintable(film), minutes, residentAtStart);

    for (qint64 next = SampleSeconds * 1000; clock.elapsed() < end; next += SampleSeconds * 1000) {
        const long ticksBefore = ticks;
        WaitUntil(
            [&] {
                // At the end of the film the user rewinds it and plays on.
                if (form.TrackBar1->Position() >= FilmSeconds) {
                    form.Button_Stop->click();
                    form.Button_Play->click();
                    ++rewinds;
                    lastShown = 0;
                }
                return clock.elapsed() >= std::min(next, end);
            },
            std::chrono::milliseconds(SampleSeconds * 1000 + RenderTimeoutMs));

        const qint64 lag = LoopLagMs();
        worstLag = std::max(worstLag, lag);
        const int shown = ShownSecond(form.Label_Time->Caption());
        played += std::max(0, shown - lastShown);
        const double resident = soak::ResidentMiB();
        if (residentAfterAMinute == 0 && clock.elapsed() >= 60'000)
            residentAfterAMinute = resident;
        std::printf("%6.1f s: %s, %ld ticks, loop lag %lld ms, %.1f MiB resident, %zu threads, %zu descriptors\n",
            static_cast<double>(clock.elapsed()) / 1000.0, qPrintable(form.Label_Time->Caption()), ticks - ticksBefore,
            static_cast<long long>(lag), resident, soak::Threads(), soak::OpenDescriptors());
        std::fflush(stdout);

        EXPECT_TRUE(timeText.match(form.Label_Time->Caption()).hasMatch()) << form.Label_Time->Caption().toStdString();
        EXPECT_GT(ticks, ticksBefore) << "the timer stopped ticking";
        EXPECT_NE(shown, lastShown) << "the position stood still for half a minute";
        lastShown = shown;
    }

    const double residentAtEnd = soak::ResidentMiB();
    std::printf("played %ld s of media in %.1f s of playing (%d rewinds), %ld ticks, longest gap between ticks %lld "
                "ms, worst loop lag %lld ms\n",
        played, static_cast<double>(clock.elapsed()) / 1000.0, rewinds, ticks, static_cast<long long>(longestGap),
        static_cast<long long>(worstLag));
    std::printf("resident memory: %.1f MiB at start, %.1f MiB after a minute, %.1f MiB at the end\n", residentAtStart,
        residentAfterAMinute, residentAtEnd);

    // Bounds for a stall, not for speed: as long as the longest open may block the loop.
    EXPECT_LT(longestGap, RenderTimeoutMs);
    EXPECT_LT(worstLag, RenderTimeoutMs);
    if (residentAfterAMinute > 0 && !soak::UnderAddressSanitizer()) {
        EXPECT_LT(residentAtEnd - residentAfterAMinute, 32.0) << "memory kept growing while playing";
    }

    form.DoDestroy();
}

int main(int argc, char** argv)
{
    return RunTests(argc, argv, TestProgram(TestApplication::Vcl).Platform("xcb"));
}
