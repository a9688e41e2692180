/*
 * Answers mouse queries from FakeMouse's static fields, which the tests set.
 */
#include "fake_winuser.h"

std::int16_t GetAsyncKeyState(int vKey)
{
    // The top bit marks a key that is down now.
    return vKey == VK_LBUTTON && FakeMouse::leftButtonDown ? static_cast<std::int16_t>(0x8000) : std::int16_t{0};
}

HWND GetCapture()
{
    return FakeMouse::capture;
}
