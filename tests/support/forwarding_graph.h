// A graph in front of the engine's own: every call goes through to a graph that the engine
// made (through DllGetClassObject, as CoCreateInstance makes one when nothing is registered),
// with hooks around the calls that tests and benchmarks watch. It answers IBasicVideo only
// while the engine's graph has it. And the class object that, while it lives, makes every
// CLSID_FilterGraph created in the process such a graph.
//
// Rules:
// - class Watched final : public ForwardingGraph<Watched> {
//       using ForwardingGraph::ForwardingGraph;
//       void BeforeRun() override { ... }
//   };
//   class Watching final : public ForwardingGraphs<Watched> {
//       ComPtr<Watched> Wrap(ComPtr<IUnknown> inner) override { return Watched::Make(std::move(inner)); }
//   };
// - A ForwardingGraphs registers itself for CLSID_FilterGraph as it is made (on a thread with
//   an apartment; it throws when the registration fails) and revokes that as it goes.
// - Its CreateObject runs at every CoCreateInstance of the class; a class that watches the
//   creation itself overrides it and calls it on.
#pragma once

#include "platform/com/comobject.h"
#include "platform/dshow/dshow.h"
#include "tests/support/class_registration.h"

#include <utility>

template <class Derived>
class ForwardingGraph : public ComObject<Derived, IGraphBuilder, IMediaControl, IMediaPosition, IBasicVideo> {
public:
    explicit ForwardingGraph(ComPtr<IUnknown> inner) : inner_(std::move(inner))
    {
        inner_->QueryInterface(IID_IGraphBuilder, builder_.PutVoid());
        inner_->QueryInterface(IID_IMediaControl, control_.PutVoid());
        inner_->QueryInterface(IID_IMediaPosition, position_.PutVoid());
        inner_->QueryInterface(IID_IBasicVideo, video_.PutVoid());
    }

    HRESULT RenderFile(LPCWSTR file, LPCWSTR list) override
    {
        BeforeRenderFile();
        const HRESULT hr = builder_->RenderFile(file, list);
        AfterRenderFile(hr);
        return hr;
    }
    HRESULT Run() override
    {
        BeforeRun();
        return control_->Run();
    }
    HRESULT Pause() override { return control_->Pause(); }
    HRESULT Stop() override { return control_->Stop(); }
    HRESULT StopWhenReady() override { return control_->StopWhenReady(); }
    HRESULT get_Duration(REFTIME* length) override { return position_->get_Duration(length); }
    HRESULT get_CurrentPosition(REFTIME* time) override { return position_->get_CurrentPosition(time); }
    HRESULT put_CurrentPosition(REFTIME time) override
    {
        BeforeSeek(time);
        return position_->put_CurrentPosition(time);
    }
    HRESULT get_VideoWidth(std::int32_t* width) override { return video_->get_VideoWidth(width); }
    HRESULT get_VideoHeight(std::int32_t* height) override { return video_->get_VideoHeight(height); }

protected:
    virtual void BeforeRenderFile() {}
    virtual void AfterRenderFile(HRESULT) {}
    virtual void BeforeRun() {}
    // With the target of put_CurrentPosition, before the engine gets it.
    virtual void BeforeSeek(REFTIME) {}

    bool Offers(REFIID riid) override { return video_ || !(riid == IID_IBasicVideo); }

private:
    ComPtr<IUnknown> inner_;
    ComPtr<IGraphBuilder> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaPosition> position_;
    ComPtr<IBasicVideo> video_;
};

// One with no hooks: the engine's graph, seen through a proxy.
class PassingGraph final : public ForwardingGraph<PassingGraph> {
public:
    using ForwardingGraph::ForwardingGraph;
};

template <class Graph>
class ForwardingGraphs : public ProcessClassFactory {
public:
    ForwardingGraphs() = default;
    ForwardingGraphs(const ForwardingGraphs&) = delete;
    ForwardingGraphs& operator=(const ForwardingGraphs&) = delete;

protected:
    ~ForwardingGraphs() = default;

    HRESULT CreateObject(REFIID riid, void** ppvObject) override
    {
        ComPtr<IClassFactory> engine;
        HRESULT hr = DllGetClassObject(CLSID_FilterGraph, IID_IClassFactory, engine.PutVoid());
        ComPtr<IUnknown> inner;
        if (SUCCEEDED(hr))
            hr = engine->CreateInstance(nullptr, IID_IUnknown, inner.PutVoid());
        if (FAILED(hr))
            return hr;
        return Wrap(std::move(inner))->QueryInterface(riid, ppvObject);
    }

    // The proxy around a graph that the engine has just made.
    virtual ComPtr<Graph> Wrap(ComPtr<IUnknown> inner) = 0;

private:
    ClassRegistration registration_{CLSID_FilterGraph, this, "a class object of forwarding graphs"};
};
