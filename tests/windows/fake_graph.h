// A Filter Graph Manager that plays nothing, over the system's full interfaces: it records the
// calls the handlers make, in order, and answers with what the test set up. The methods the
// program does not use return E_NOTIMPL. Registered for CLSID_FilterGraph while a
// FakeGraphs lives, so that CoCreateInstance finds it before the system's.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/com/comobject.h"
#include "platform/dshow/dshow.h"
#include "tests/support/class_registration.h"

// The toolchain's headers give these two interfaces no __uuidof, which ComObject asks for.
__CRT_UUID_DECL(IMediaPosition, 0x56a868b2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70)
__CRT_UUID_DECL(IBasicVideo, 0x56a868b5, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70)

struct FakeMedia {
    HRESULT render = S_OK;
    REFTIME duration = 500.0;
    LONG width = 640;
    LONG height = 480;
};

class FakeGraphs;

class FakeGraph final : public ComObject<FakeGraph, IGraphBuilder, IMediaControl, IMediaPosition, IBasicVideo> {
public:
    FakeGraph(FakeGraphs& owner, FakeMedia media, int number);
    ~FakeGraph() override;

    REFTIME position = 0;

    // IGraphBuilder
    HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
    HRESULT Connect(IPin*, IPin*) override { return E_NOTIMPL; }
    HRESULT Render(IPin*) override { return E_NOTIMPL; }
    HRESULT AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT SetLogFile(DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT Abort() override { return E_NOTIMPL; }
    HRESULT ShouldOperationContinue() override { return E_NOTIMPL; }
    HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }

    // IDispatch, for IMediaControl, IMediaPosition and IBasicVideo alike
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    // IMediaControl
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT StopWhenReady() override;
    HRESULT GetState(LONG, OAFilterState*) override { return E_NOTIMPL; }
    HRESULT RenderFile(BSTR) override { return E_NOTIMPL; }
    HRESULT AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }

    // IMediaPosition
    HRESULT get_Duration(REFTIME* length) override;
    HRESULT get_CurrentPosition(REFTIME* time) override;
    HRESULT put_CurrentPosition(REFTIME time) override;
    HRESULT get_StopTime(REFTIME*) override { return E_NOTIMPL; }
    HRESULT put_StopTime(REFTIME) override { return E_NOTIMPL; }
    HRESULT get_PrerollTime(REFTIME*) override { return E_NOTIMPL; }
    HRESULT put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
    HRESULT put_Rate(double) override { return E_NOTIMPL; }
    HRESULT get_Rate(double*) override { return E_NOTIMPL; }
    HRESULT CanSeekForward(LONG*) override { return E_NOTIMPL; }
    HRESULT CanSeekBackward(LONG*) override { return E_NOTIMPL; }

    // IBasicVideo
    HRESULT get_VideoWidth(LONG* width) override;
    HRESULT get_VideoHeight(LONG* height) override;
    HRESULT get_AvgTimePerFrame(REFTIME*) override { return E_NOTIMPL; }
    HRESULT get_BitRate(LONG*) override { return E_NOTIMPL; }
    HRESULT get_BitErrorRate(LONG*) override { return E_NOTIMPL; }
    HRESULT put_SourceLeft(LONG) override { return E_NOTIMPL; }
    HRESULT get_SourceLeft(LONG*) override { return E_NOTIMPL; }
    HRESULT put_SourceWidth(LONG) override { return E_NOTIMPL; }
    HRESULT get_SourceWidth(LONG*) override { return E_NOTIMPL; }
    HRESULT put_SourceTop(LONG) override { return E_NOTIMPL; }
    HRESULT get_SourceTop(LONG*) override { return E_NOTIMPL; }
    HRESULT put_SourceHeight(LONG) override { return E_NOTIMPL; }
    HRESULT get_SourceHeight(LONG*) override { return E_NOTIMPL; }
    HRESULT put_DestinationLeft(LONG) override { return E_NOTIMPL; }
    HRESULT get_DestinationLeft(LONG*) override { return E_NOTIMPL; }
    HRESULT put_DestinationWidth(LONG) override { return E_NOTIMPL; }
    HRESULT get_DestinationWidth(LONG*) override { return E_NOTIMPL; }
    HRESULT put_DestinationTop(LONG) override { return E_NOTIMPL; }
    HRESULT get_DestinationTop(LONG*) override { return E_NOTIMPL; }
    HRESULT put_DestinationHeight(LONG) override { return E_NOTIMPL; }
    HRESULT get_DestinationHeight(LONG*) override { return E_NOTIMPL; }
    HRESULT SetSourcePosition(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT GetSourcePosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT SetDefaultSourcePosition() override { return E_NOTIMPL; }
    HRESULT SetDestinationPosition(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT GetDestinationPosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT SetDefaultDestinationPosition() override { return E_NOTIMPL; }
    HRESULT GetVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetVideoPaletteEntries(LONG, LONG, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetCurrentImage(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT IsUsingDefaultSource() override { return E_NOTIMPL; }
    HRESULT IsUsingDefaultDestination() override { return E_NOTIMPL; }

private:
    void Log(const std::string& call);

    FakeGraphs& owner_;
    FakeMedia media_;
    std::string name_;
};

// The class object for CLSID_FilterGraph while it lives (its registration throws when it
// fails). Each graph it makes takes the next queued FakeMedia (a default one when none is
// queued).
class FakeGraphs final : public ProcessClassFactory {
public:
    FakeGraphs() = default;
    FakeGraphs(const FakeGraphs&) = delete;
    FakeGraphs& operator=(const FakeGraphs&) = delete;

    void Queue(FakeMedia media) { queued_.push_back(media); }
    // As new: no calls, nothing queued, the next graph is graph1 again.
    void Restart()
    {
        calls.clear();
        queued_.clear();
        made_ = 0;
    }
    // What CoCreateInstance gives: S_OK with a graph, or this failure without one.
    HRESULT createResult = S_OK;
    std::vector<std::string> calls;
    // The graph made last, while it is alive.
    FakeGraph* current = nullptr;

protected:
    HRESULT CreateObject(REFIID riid, void** ppvObject) override;

private:
    std::deque<FakeMedia> queued_;
    int made_ = 0;
    ClassRegistration registration_{CLSID_FilterGraph, this, "the fake graphs' class object"};
};
