// COM objects without the IUnknown ladder: a base that implements QueryInterface, AddRef
// and Release once for a class that lists its interfaces, and a base for class objects
// that live as long as the process.
//
// Rules:
// - class Graph : public ComObject<Graph, IGraphBuilder, IMediaControl> { ... };
//   ComPtr<Graph> graph = Graph::Make(arguments...); the object goes with its last Release.
// - QueryInterface answers IUnknown (always the same pointer, that of the first interface)
//   and the listed interfaces, found by IidOf; anything else is E_NOINTERFACE. An interface
//   that a listed one derives from is answered only when it is listed too.
// - A class whose interfaces come and go (a proxy with only what its inner object has)
//   overrides Offers: a listed interface it refuses is answered as one not listed.
// - A class object made by ClassFactoryOf answers E_OUTOFMEMORY when the object cannot be
//   allocated, as the system's do; nothing is thrown across the COM call.
// - The count is atomic: references may be taken and dropped on any thread.
// - The same code stands over the stand-in IUnknown on Linux and the system's on Windows.
#pragma once

#include "platform/com/com.h"

#include <atomic>
#include <memory>
#include <new>
#include <utility>

template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    template <class... Arguments>
    static ComPtr<Derived> Make(Arguments&&... arguments)
    {
        auto object = std::make_unique<Derived>(std::forward<Arguments>(arguments)...);
        return ComPtr<Derived>::Attach(object.release());
    }

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (riid == IidOf<IUnknown>())
            *ppvObject = static_cast<IUnknown*>(static_cast<First*>(this));
        else if (Offers(riid))
            static_cast<void>((Answer<First>(riid, ppvObject) || ... || Answer<Rest>(riid, ppvObject)));
        if (!*ppvObject)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    ULONG AddRef() override { return ++references_; }

    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            std::unique_ptr<Derived>(static_cast<Derived*>(this)).reset();
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // Whether QueryInterface answers a listed interface now; IUnknown is always answered.
    virtual bool Offers(REFIID) { return true; }

private:
    template <class Interface>
    bool Answer(REFIID riid, void** ppvObject)
    {
        if (!(riid == IidOf<Interface>()))
            return false;
        *ppvObject = static_cast<Interface*>(this);
        return true;
    }

    std::atomic<ULONG> references_{1};
};

// A class object that outlives every reference to it: one that lives as long as the process
// (a static, or a member of something that does), or a test's that revokes its registration
// as it goes. AddRef and Release count nothing. CreateInstance refuses aggregation and hands
// the rest to CreateObject.
class ProcessClassFactory : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (!(riid == IidOf<IUnknown>()) && !(riid == IidOf<IClassFactory>()))
            return E_NOINTERFACE;
        *ppvObject = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        return CreateObject(riid, ppvObject);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

protected:
    ProcessClassFactory() = default;
    ~ProcessClassFactory() = default;
    virtual HRESULT CreateObject(REFIID riid, void** ppvObject) = 0;
};

// The class object of a ComObject class made with Object::Make().
template <class Object>
class ClassFactoryOf final : public ProcessClassFactory {
protected:
    HRESULT CreateObject(REFIID riid, void** ppvObject) override
    {
        ComPtr<Object> object;
        try {
            object = Object::Make();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return object->QueryInterface(riid, ppvObject);
    }
};
