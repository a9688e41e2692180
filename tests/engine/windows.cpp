/*
 * Finds this process's windows by walking the X window tree from the root and comparing
 * _NET_WM_PID with getpid(), then asks them to close or reports their title, class, role, icon and
 * geometry. Closing and reporting share that search, and both read the windows as they stand at
 * that moment. Except for the held connection, each public function opens a display connection of
 * its own and closes it on return, so no state passes between calls but window ids.
 */
#include "windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

#include <unistd.h>

namespace {

// unique_ptr skips its deleter for null, so a failed XOpenDisplay needs no special care here.
struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

// A property's raw bytes (format-32 items come back as longs, whatever their wire size).
std::string Property(Display* display, Window window, const char* name, unsigned long* firstLong = nullptr)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string value;
    // Any type: GStreamer's X sinks store the pid with the type _NET_WM_PID, not CARDINAL.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False, AnyPropertyType,
            &type, &format, &count, &after, &data) == Success &&
        data) {
        // The count keeps embedded NULs, which WM_CLASS needs to be split later. A property that
        // exists but has no items gives an empty string, just like an absent one.
        if (format == 8)
            value.assign(reinterpret_cast<const char*>(data), count);
        else if (count > 0) {
            value = "?"; // present
            if (format == 32 && firstLong)
                *firstLong = *reinterpret_cast<unsigned long*>(data);
        }
    }
    if (data)
        XFree(data);
    return value;
}

bool Shown(Display* display, Window window)
{
    XWindowAttributes attributes{};
    // IsViewable also requires every ancestor to be mapped, so a mapped window inside an unmapped
    // frame does not count.
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Windows may sit under a window manager's frames, so the whole tree is searched.
void FindMine(Display* display, Window parent, unsigned long pid, std::vector<Window>& found)
{
    Window root = 0;
    Window grandparent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &grandparent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        unsigned long owner = 0;
        // The search stops at a window with our pid, shown or not, so its own subwindows are never
        // listed separately. Windows with another pid or none, such as frames, are searched
        // further.
        if (!Property(display, children[i], "_NET_WM_PID", &owner).empty() && owner == pid) {
            if (Shown(display, children[i]))
                found.push_back(children[i]);
        } else {
            FindMine(display, children[i], pid, found);
        }
    }
    if (children)
        XFree(children);
}

std::vector<Window> Mine(Display* display)
{
    std::vector<Window> found;
    FindMine(display, DefaultRootWindow(display), static_cast<unsigned long>(getpid()), found);
    return found;
}

} // namespace

int CloseWindowsOfThisProcess()
{
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return -1;
    const Atom protocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
    int closed = 0;
    for (const Window window : Mine(display.get())) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        XSendEvent(display.get(), window, False, NoEventMask, &event);
        ++closed;
    }
    XSync(display.get(), False);
    return closed;
}

std::vector<XWindowFacts> ShownWindowsOfThisProcess()
{
    std::vector<XWindowFacts> facts;
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return facts;
    for (const Window window : Mine(display.get())) {
        XWindowFacts f;
        f.id = window;
        f.title = Property(display.get(), window, "_NET_WM_NAME");
        const std::string wmClass = Property(display.get(), window, "WM_CLASS");
        const auto split = wmClass.find('\0');
        // For "player\0Player\0" split is 6 and the next NUL is at 13, so 6 characters from index
        // 7 give "Player". Without a final NUL, substr stops at the end of the string.
        if (split != std::string::npos)
            f.resClass = wmClass.substr(split + 1, wmClass.find('\0', split + 1) - split - 1);
        f.role = Property(display.get(), window, "WM_WINDOW_ROLE");
        f.hasIcon = !Property(display.get(), window, "_NET_WM_ICON").empty();
        XWindowAttributes attributes{};
        XGetWindowAttributes(display.get(), window, &attributes);
        Window child = 0;
        // The attributes' x and y are relative to the parent, perhaps a frame, so the window's
        // origin is translated to root coordinates instead.
        XTranslateCoordinates(display.get(), window, DefaultRootWindow(display.get()), 0, 0, &f.x, &f.y, &child);
        f.width = attributes.width;
        f.height = attributes.height;
        facts.push_back(f);
    }
    return facts;
}

void MoveAndResize(unsigned long window, int x, int y, int width, int height)
{
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return;
    XMoveResizeWindow(display.get(), window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display.get(), False);
}

void ScreenSize(int& width, int& height)
{
    const DisplayPtr display(XOpenDisplay(nullptr));
    // Without a display both outputs keep the caller's values.
    if (!display)
        return;
    width = DisplayWidth(display.get(), DefaultScreen(display.get()));
    height = DisplayHeight(display.get(), DefaultScreen(display.get()));
}

bool HoldDisplayConnection()
{
    // Opened on the first call only, so a failure is remembered too and later calls return false
    // again.
    static Display* const held = XOpenDisplay(nullptr); // released by the process's exit
    return held != nullptr;
}
