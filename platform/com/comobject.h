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
// - The count is atomic: references may be taken and dropped on any thread.
// - The same code stands over the stand-in IUnknown on Linux and the system's on Windows.
#pragma once

#include "platform/com/com.h"

#include <atomic>
#include <memory>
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
        else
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

// A class object that lives as long as the process (a static, or a member of something
// that does): AddRef and Release count nothing. CreateInstance refuses aggregation and
// hands the rest to CreateObject.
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
        const ComPtr<Object> object = Object::Make();
        return object ? object->QueryInterface(riid, ppvObject) : E_OUTOFMEMORY;
    }
};
