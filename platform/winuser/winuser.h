// The window system's input state: which mouse button is down, which control holds the mouse.
//
// Rules:
// - Main thread only, with a QApplication running.
// - A control that gets a left-button press holds the mouse (GetCapture) until the release.
// - The state is the one the event loop has seen, so it agrees with the events being handled.
// - GetAsyncKeyState and GetCapture come from the library saisei_winuser; tests that set
//   the state themselves link tests/unit/fake_winuser instead.
// - On Windows these are the system's own (<windows.h>, user32).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdint>

class QWidget;

struct HWND__;
using HWND = HWND__*;

enum : int { VK_LBUTTON = 0x01 };

// A control's handle, to compare with GetCapture. It gives the control no native window.
inline HWND WindowHandle(const QWidget* control)
{
    return reinterpret_cast<HWND>(const_cast<QWidget*>(control));
}

// The high bit (0x8000) is set while the key or button is down.
std::int16_t GetAsyncKeyState(int vKey);

// The control that holds the mouse, or null.
HWND GetCapture();
#endif
