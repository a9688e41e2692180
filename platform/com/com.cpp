/*
 * Implements COM apartments and class creation in-process. Each thread counts its own
 * initialisations, and creating or registering a class needs that count above zero. Creation asks
 * the process-wide table of registered class objects first, then the built-in server, and lets the
 * factory it gets make the object.
 */
#include "com.h"

#include <map>
#include <mutex>

namespace {

struct Apartment {
    // Meaningful only while inits is above 0; the next first call may choose another mode.
    DWORD mode = 0;
    int inits = 0; // successful CoInitialize(Ex) calls not yet matched by CoUninitialize
};

thread_local Apartment apartment;

class ClassTable {
public:
    HRESULT Register(REFCLSID clsid, IUnknown* object, DWORD* cookie)
    {
        std::lock_guard lock(mutex_);
        // Cookies count up from 1, so the map's order is the order of registration, which Find
        // walks backwards.
        const DWORD id = ++last_;
        entries_.emplace(id, Entry{clsid, ComPtr<IUnknown>(object)});
        *cookie = id;
        return S_OK;
    }

    HRESULT Revoke(DWORD cookie)
    {
        // Declared before the lock, so destroyed after it: a final Release may run code that calls
        // back into this table, and the mutex is not recursive.
        ComPtr<IUnknown> released; // released outside the lock
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(cookie);
        if (it == entries_.end())
            return E_INVALIDARG;
        released = std::move(it->second.object);
        entries_.erase(it);
        return S_OK;
    }

    // The most recent registration for the class wins.
    ComPtr<IUnknown> Find(REFCLSID clsid)
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            if (it->second.clsid == clsid)
                return it->second.object;
        return nullptr;
    }

private:
    struct Entry {
        CLSID clsid;
        ComPtr<IUnknown> object;
    };
    std::mutex mutex_;
    std::map<DWORD, Entry> entries_;
    DWORD last_ = 0;
};

ClassTable& Classes()
{
    static ClassTable table;
    return table;
}

} // namespace

HRESULT CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    if (pvReserved)
        return E_INVALIDARG;
    // Only this bit decides the mode; other flags are ignored.
    const DWORD mode = dwCoInit & COINIT_APARTMENTTHREADED;
    if (apartment.inits > 0) {
        if (apartment.mode != mode)
            return RPC_E_CHANGED_MODE;
        // Repeated calls count too: two successful calls need two CoUninitialize.
        ++apartment.inits;
        return S_FALSE;
    }
    apartment.mode = mode;
    apartment.inits = 1;
    static std::once_flag attached;
    // Once per process, however many threads open apartments or reopen them.
    std::call_once(attached, DllProcessAttach);
    return S_OK;
}

void CoUninitialize()
{
    if (apartment.inits > 0)
        --apartment.inits;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (apartment.inits == 0)
        return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;

    ComPtr<IClassFactory> factory;
    if (const ComPtr<IUnknown> registered = Classes().Find(rclsid)) {
        // A registered object that is no class factory fails the call; the built-in class is not
        // tried instead.
        const HRESULT hr = registered->QueryInterface(IID_IClassFactory, factory.PutVoid());
        if (FAILED(hr))
            return hr;
    } else {
        const HRESULT hr = DllGetClassObject(rclsid, IID_IClassFactory, factory.PutVoid());
        if (FAILED(hr))
            return hr;
    }
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD, DWORD* lpdwRegister)
{
    if (!pUnk || !lpdwRegister)
        return E_INVALIDARG;
    if (apartment.inits == 0)
        return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return E_INVALIDARG;
    return Classes().Register(rclsid, pUnk, lpdwRegister);
}

HRESULT CoRevokeClassObject(DWORD dwRegister)
{
    return Classes().Revoke(dwRegister);
}
