#include "tests/support/event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

// How often done() is asked while the loop has nothing to do.
constexpr std::chrono::milliseconds Slice{5};

} // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QTimer slice; // wakes the wait below when nothing else happens
    slice.start(Slice);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void PumpFor(std::chrono::milliseconds span)
{
    WaitUntil([] { return false; }, span);
}
