// The mouse state as a test sets it, in place of the window system's.
#pragma once

#include "platform/winuser/winuser.h"

struct FakeMouse {
    static inline bool leftButtonDown = false;
    static inline HWND capture = nullptr;

    static void Release()
    {
        leftButtonDown = false;
        capture = nullptr;
    }
};
