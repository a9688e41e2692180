// A class object put in place for a CLSID while this lives, before the built-in or system
// class. A registration that fails (no apartment on the thread, for one) throws, so that a
// test or benchmark never goes on against the real class believing it has its own.
#pragma once

#include "platform/com/com.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

class ClassRegistration {
public:
    // `what` names the class object in the error.
    ClassRegistration(REFCLSID clsid, IClassFactory* factory, const std::string& what)
    {
        const HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
        if (FAILED(hr)) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
            throw std::runtime_error(what + " could not be registered: CoRegisterClassObject gave " + code);
        }
    }
    ~ClassRegistration() { CoRevokeClassObject(cookie_); }
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

private:
    DWORD cookie_ = 0;
};
