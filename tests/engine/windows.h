// The engine's video windows as the X server sees them, for tests that act as the user would.
// Kept apart from the tests: Xlib's macros (None, Bool, Status...) clash with everything.
#pragma once

#include <string>
#include <vector>

// Asks every shown top-level window of this process to close, the way a window manager does
// when the user clicks the close button (a WM_DELETE_WINDOW message). Returns how many were
// asked, or -1 when there is no X display.
int CloseWindowsOfThisProcess();

// What the X server knows of one top-level window.
struct XWindowFacts {
    unsigned long id = 0;
    std::string title;    // _NET_WM_NAME
    std::string resClass; // the second half of WM_CLASS
    std::string role;     // WM_WINDOW_ROLE
    bool hasIcon = false; // _NET_WM_ICON
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// This process's shown (mapped) top-level windows; empty with no X display.
std::vector<XWindowFacts> ShownWindowsOfThisProcess();

// Moves and sizes a window as a window manager would for the user.
void MoveAndResize(unsigned long window, int x, int y, int width, int height);

// The size of the X screen.
void ScreenSize(int& width, int& height);

// Keeps one connection to the X server open until the process ends, as the program's own
// GUI does. Without any, the X server resets each time its last client leaves (a video sink
// probing and closing is enough), and a sink that connects during the reset is turned away,
// so that video silently goes to a fake sink. False when there is no X display.
bool HoldDisplayConnection();
