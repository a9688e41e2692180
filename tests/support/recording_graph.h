// The engine's own graph with what the program does to it written down on the way through:
// every seek it asks for, and which graphs are alive with how many references.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/dshow/dshow.h"

class RecordingGraph final : public IGraphBuilder, public IMediaControl, public IMediaPosition, public IBasicVideo {
public:
    static inline std::vector<RecordingGraph*> live;
    // Called with the target of each put_CurrentPosition, before the engine gets it.
    static inline std::function<void(double)> onSeek;

    explicit RecordingGraph(ComPtr<IUnknown> inner) : inner_(std::move(inner))
    {
        inner_->QueryInterface(IID_IGraphBuilder, builder_.PutVoid());
        inner_->QueryInterface(IID_IMediaControl, control_.PutVoid());
        inner_->QueryInterface(IID_IMediaPosition, position_.PutVoid());
        inner_->QueryInterface(IID_IBasicVideo, video_.PutVoid());
        live.push_back(this);
    }

    ULONG References() const { return refs_; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IGraphBuilder)
            *ppv = static_cast<IGraphBuilder*>(this);
        else if (riid == IID_IMediaControl)
            *ppv = static_cast<IMediaControl*>(this);
        else if (riid == IID_IMediaPosition)
            *ppv = static_cast<IMediaPosition*>(this);
        else if (riid == IID_IBasicVideo)
            *ppv = static_cast<IBasicVideo*>(this);
        else
            return *ppv = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT RenderFile(LPCWSTR file, LPCWSTR list) override { return builder_->RenderFile(file, list); }
    HRESULT Run() override { return control_->Run(); }
    HRESULT Pause() override { return control_->Pause(); }
    HRESULT Stop() override { return control_->Stop(); }
    HRESULT StopWhenReady() override { return control_->StopWhenReady(); }
    HRESULT get_Duration(REFTIME* t) override { return position_->get_Duration(t); }
    HRESULT get_CurrentPosition(REFTIME* t) override { return position_->get_CurrentPosition(t); }
    HRESULT put_CurrentPosition(REFTIME t) override
    {
        if (onSeek)
            onSeek(t);
        return position_->put_CurrentPosition(t);
    }
    HRESULT get_VideoWidth(std::int32_t* w) override { return video_->get_VideoWidth(w); }
    HRESULT get_VideoHeight(std::int32_t* h) override { return video_->get_VideoHeight(h); }

private:
    ~RecordingGraph() { std::erase(live, this); }
    ComPtr<IUnknown> inner_;
    ComPtr<IGraphBuilder> builder_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaPosition> position_;
    ComPtr<IBasicVideo> video_;
    ULONG refs_ = 1;
};

// While it lives, every Filter Graph Manager created in the process is a RecordingGraph
// around the engine's own. Needs an apartment on the calling thread.
class RecordingGraphs final : public IClassFactory {
public:
    RecordingGraphs()
    {
        CoRegisterClassObject(CLSID_FilterGraph, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    }
    ~RecordingGraphs() { CoRevokeClassObject(cookie_); }
    RecordingGraphs(const RecordingGraphs&) = delete;
    RecordingGraphs& operator=(const RecordingGraphs&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        return *ppv = nullptr, E_NOINTERFACE;
    }
    // Owned by whoever made it; the class table's reference does not keep it alive.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        ComPtr<IClassFactory> engine;
        HRESULT hr = DllGetClassObject(CLSID_FilterGraph, IID_IClassFactory, engine.PutVoid());
        ComPtr<IUnknown> inner;
        if (SUCCEEDED(hr))
            hr = engine->CreateInstance(outer, IID_IUnknown, inner.PutVoid());
        if (FAILED(hr))
            return hr;
        auto* graph = new RecordingGraph(std::move(inner));
        hr = graph->QueryInterface(riid, ppv);
        graph->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    DWORD cookie_ = 0;
};
