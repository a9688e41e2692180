/*
 * Times what another program's windows do, as seen over an X connection of its own: a window of a
 * given process being mapped, an answer to a ping, a title taking a given value. Open connects and
 * selects the root's events, so it has to come before the program watched is started. The three
 * waits then go through State::Next and share its backlog, so an event read during one wait can
 * still satisfy a later one. A wait that reaches its limit gives nothing.
 */
#include "bench/bench.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/select.h>

#include <deque>

namespace bench {

namespace {

// Windows come and go while they are looked at; an error about one that is gone is no reason
// to end the benchmark.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

struct XWatch::State {
    Display* display = nullptr;
    Window root = 0;
    Atom pidAtom = 0, nameAtom = 0, utf8Atom = 0, protocolsAtom = 0, pingAtom = 0;
    // Number of the last ping sent; it is raised before use, so the first tag is 1.
    long pings = 0;
    // Events read while waiting for something else, kept for the waits that follow.
    std::deque<XEvent> backlog;

    ~State()
    {
        if (display)
            XCloseDisplay(display);
    }

    // The first event, kept or new, that `match` accepts; the others are kept.
    std::optional<XEvent> Next(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline)
    {
        // Kept events are tried first, oldest first, even if the deadline has passed. The
        // predicate may make X requests, but it must not call Next, which could change the backlog
        // under this iterator.
        for (auto it = backlog.begin(); it != backlog.end(); ++it) {
            if (match(*it)) {
                XEvent event = *it;
                backlog.erase(it);
                return event;
            }
        }
        for (;;) {
            // Xlib may already hold events it has read from the socket, which select cannot see,
            // so its queue is emptied before sleeping. XPending also sends requests still
            // buffered.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (match(event))
                    return event;
                backlog.push_back(event);
                // The backlog is bounded: a 257th event pushes out the oldest.
                if (backlog.size() > 256)
                    backlog.pop_front();
            }
            // The deadline is looked at after the queue is drained, so even a limit of zero takes
            // in what has already arrived.
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                return std::nullopt;
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            // With 2.5 s left, 2500000 µs becomes 2 s and 500000 µs. The timeout and the set are
            // rebuilt on each pass because select may change both.
            timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
            const int fd = ConnectionNumber(display);
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            // The result isn't needed: after data, a timeout or a signal, the loop checks the
            // queue and the deadline again.
            select(fd + 1, &readable, nullptr, nullptr, &timeout);
        }
    }

    std::optional<pid_t> PidOf(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<pid_t> pid;
        // Xlib hands back 32-bit items as unsigned long, whatever its width, hence the cast below.
        // A window without the property gives a count of 0 and so no pid.
        if (XGetWindowProperty(
                display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return pid;
    }

    std::string NameOf(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string name;
        // The length is in units of four bytes, so at most 4096 bytes of the name are read. A
        // missing property, or one of another type, leaves the name empty.
        if (XGetWindowProperty(display, window, nameAtom, 0, 1024, False, utf8Atom, &type, &format, &count, &after,
                &data) == Success &&
            data && format == 8)
            name.assign(reinterpret_cast<const char*>(data), count);
        if (data)
            XFree(data);
        return name;
    }
};

XWatch::XWatch(std::unique_ptr<State> state) : state_(std::move(state))
{
}

XWatch::~XWatch() = default;

std::unique_ptr<XWatch> XWatch::Open()
{
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(nullptr);
    if (!state->display)
        return nullptr;
    // The handler holds for the whole process, not just this connection. Xlib's default one would
    // exit on an error such as BadWindow.
    XSetErrorHandler(IgnoreErrors);
    state->root = DefaultRootWindow(state->display);
    state->pidAtom = XInternAtom(state->display, "_NET_WM_PID", False);
    state->nameAtom = XInternAtom(state->display, "_NET_WM_NAME", False);
    state->utf8Atom = XInternAtom(state->display, "UTF8_STRING", False);
    state->protocolsAtom = XInternAtom(state->display, "WM_PROTOCOLS", False);
    state->pingAtom = XInternAtom(state->display, "_NET_WM_PING", False);
    // Top-level windows are the root's children: their mapping arrives here, and so do the
    // answers to pings (Qt sends them back to the root for StructureNotify selectors).
    XSelectInput(state->display, state->root, SubstructureNotifyMask | StructureNotifyMask);
    // Waits until the server has handled the selection, so that a window mapped after Open returns
    // is reported.
    XSync(state->display, False);
    return std::unique_ptr<XWatch>(new XWatch(std::move(state)));
}

std::optional<XWatch::Mapped> XWatch::WaitForMap(pid_t pid, std::chrono::milliseconds limit, XWindowId except)
{
    State& s = *state_;
    const auto deadline = Clock::now() + limit;
    // The pid is tested last because it costs a round trip to the server. A window without one
    // equals no pid and is passed over, as are override-redirect windows such as menus and
    // tooltips.
    const auto event = s.Next(
        [&](const XEvent& e) {
            return e.type == MapNotify && e.xmap.event == s.root && e.xmap.window != except &&
                !e.xmap.override_redirect && s.PidOf(e.xmap.window) == pid;
        },
        deadline);
    if (!event)
        return std::nullopt;
    // MapNotify carries no time of its own, so the clock is read once the event has matched.
    return Mapped{event->xmap.window, Clock::now()};
}

std::optional<Clock::time_point> XWatch::Ping(XWindowId window, std::chrono::milliseconds limit)
{
    State& s = *state_;
    const long tag = ++s.pings;
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = s.protocolsAtom;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(s.pingAtom);
    ping.xclient.data.l[1] = CurrentTime;
    ping.xclient.data.l[2] = static_cast<long>(window);
    ping.xclient.data.l[3] = tag; // sent back unchanged, to tell the answers apart
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    XSendEvent(s.display, window, False, NoEventMask, &ping);
    XFlush(s.display);
    // If ping 1 times out and its answer comes during ping 2, the tag 1 doesn't match 2, so the
    // late answer isn't taken for the new one.
    const auto answer = s.Next(
        [&](const XEvent& e) {
            return e.type == ClientMessage && e.xclient.window == s.root && e.xclient.format == 32 &&
                static_cast<Atom>(e.xclient.data.l[0]) == s.pingAtom && e.xclient.data.l[3] == tag;
        },
        Clock::now() + limit);
    if (!answer)
        return std::nullopt;
    return Clock::now();
}

std::optional<Clock::time_point> XWatch::WaitForName(
    XWindowId window, const std::string& name, std::chrono::milliseconds limit)
{
    State& s = *state_;
    // Changes are selected before the name is read: in the other order, a change between the two
    // would go unnoticed and the wait would run to its limit.
    XSelectInput(s.display, window, PropertyChangeMask);
    XSync(s.display, False);
    if (s.NameOf(window) == name)
        return Clock::now();
    const auto event = s.Next(
        [&](const XEvent& e) {
            // PropertyNotify tells that the name changed but not to what, so it is read again from
            // the window.
            return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == s.nameAtom &&
                s.NameOf(window) == name;
        },
        Clock::now() + limit);
    if (!event)
        return std::nullopt;
    return Clock::now();
}

} // namespace bench
