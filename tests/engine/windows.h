// The engine's video windows as the X server sees them, for tests that act as the user would.
// Kept apart from the tests: Xlib's macros (None, Bool, Status...) clash with everything.
#pragma once

// Asks every top-level window of this process to close, the way a window manager does when
// the user clicks the close button (a WM_DELETE_WINDOW message). Returns how many were
// asked, or -1 when there is no X display.
int CloseWindowsOfThisProcess();

// Keeps one connection to the X server open until the process ends, as the program's own
// GUI does. Without any, the X server resets each time its last client leaves (a video sink
// probing and closing is enough), and a sink that connects during the reset is turned away,
// so that video silently goes to a fake sink. False when there is no X display.
bool HoldDisplayConnection();
