// Waiting in the event loop, and real input through the X server (xdotool): what the input
// causes is handled when the test lets events in.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <functional>

// Turns the event loop until done() holds or the time is up; false when it is up.
inline bool WaitUntil(const std::function<bool()>& done, int milliseconds)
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

inline void Idle(int milliseconds)
{
    WaitUntil([] { return false; }, milliseconds);
}

inline void Xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
}
