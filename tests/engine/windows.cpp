#include "windows.h"

#include <X11/Xlib.h>

#include <unistd.h>

namespace {

bool BelongsTo(Display* display, Window window, Atom pidAtom, unsigned long pid)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Any type: GStreamer's X sinks store the pid with the type _NET_WM_PID, not CARDINAL.
    const bool ok = XGetWindowProperty(display, window, pidAtom, 0, 1, False, AnyPropertyType, &type, &format, &count,
                        &after, &data) == Success &&
        data && format == 32 && count == 1;
    // Format-32 properties come back as longs, whatever their wire size.
    const bool mine = ok && *reinterpret_cast<unsigned long*>(data) == pid;
    if (data)
        XFree(data);
    return mine;
}

// Windows may sit under a window manager's frames, so the whole tree is searched.
int CloseMatching(Display* display, Window parent, Atom pidAtom, unsigned long pid, Atom protocols, Atom deleteWindow)
{
    Window root = 0;
    Window grandparent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &grandparent, &children, &count))
        return 0;
    int closed = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const Window window = children[i];
        if (BelongsTo(display, window, pidAtom, pid)) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window, False, NoEventMask, &event);
            ++closed;
        } else {
            closed += CloseMatching(display, window, pidAtom, pid, protocols, deleteWindow);
        }
    }
    if (children)
        XFree(children);
    return closed;
}

} // namespace

int CloseWindowsOfThisProcess()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const int closed = CloseMatching(
        display, DefaultRootWindow(display), pidAtom, static_cast<unsigned long>(getpid()), protocols, deleteWindow);
    XSync(display, False);
    XCloseDisplay(display);
    return closed;
}

bool HoldDisplayConnection()
{
    static Display* const held = XOpenDisplay(nullptr); // released by the process's exit
    return held != nullptr;
}
