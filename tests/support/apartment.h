// Whether the calling thread is in a COM apartment: asking for a class that nobody registers
// fails with CO_E_NOTINITIALIZED on a thread without one, and otherwise as a class unknown.
#pragma once

#include "platform/com/com.h"

inline bool ApartmentOpen()
{
    constexpr CLSID Unregistered{0x0BADF00D, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 1}};
    void* object = nullptr;
    return CoCreateInstance(Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object) != CO_E_NOTINITIALIZED;
}
