// The X server's view of the programs the benchmark starts: when their windows are mapped,
// when their event loops answer, what their windows are called. Xlib stays inside xwatch.cpp
// (its macros clash with everything).
#pragma once

#include "bench/harness.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace bench {

using XWindowId = unsigned long;

class XWatch {
public:
    // Nothing when there is no X display. Watching starts at once: a window mapped after
    // this call is seen even when it is asked for later.
    static std::unique_ptr<XWatch> Open();
    ~XWatch();
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    struct Mapped {
        XWindowId window = 0;
        Clock::time_point at;
    };
    // The next top-level window of process `pid` to be mapped, other than `except`.
    std::optional<Mapped> WaitForMap(pid_t pid, std::chrono::milliseconds limit, XWindowId except = 0);

    // A _NET_WM_PING round trip: answered when the program's event loop has handled
    // everything the X server sent it before; the moment the answer arrived.
    std::optional<Clock::time_point> Ping(XWindowId window, std::chrono::milliseconds limit);

    // Waits until the window's title (_NET_WM_NAME) is `name`.
    std::optional<Clock::time_point> WaitForName(
        XWindowId window, const std::string& name, std::chrono::milliseconds limit);

private:
    struct State;
    explicit XWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace bench
