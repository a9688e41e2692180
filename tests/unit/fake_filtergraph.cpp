#include "fake_filtergraph.h"

#include <QString>

#include <sstream>

namespace {

// A class nobody registers: creating it tells whether the thread's apartment is still open.
constexpr CLSID CLSID_Nothing{0x0BADF00D, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 1}};

bool ApartmentOpen()
{
    void* p = nullptr;
    return CoCreateInstance(CLSID_Nothing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p) != CO_E_NOTINITIALIZED;
}

std::string Number(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

} // namespace

class FakeGraphFactory final : public IClassFactory {
public:
    explicit FakeGraphFactory(FakeGraphRegistration& owner) : owner_(owner) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        owner_.log_.Add("create");
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (FAILED(owner_.createResult))
            return owner_.createResult;
        FakeMedia media;
        if (!owner_.media_.empty()) {
            media = owner_.media_.front();
            owner_.media_.pop_front();
        }
        auto* graph = new FakeGraph(owner_, media, ++owner_.created_);
        const HRESULT hr = graph->QueryInterface(riid, ppv);
        graph->Release();
        return FAILED(hr) ? hr : owner_.createResult;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~FakeGraphFactory() = default;
    FakeGraphRegistration& owner_;
    ULONG refs_ = 1;
};

FakeGraphRegistration::FakeGraphRegistration(EngineLog& log) : log_(log)
{
    factory_ = new FakeGraphFactory(*this);
    CoRegisterClassObject(CLSID_FilterGraph, factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

FakeGraphRegistration::~FakeGraphRegistration()
{
    CoRevokeClassObject(cookie_);
    factory_->Release();
}

FakeGraph::FakeGraph(FakeGraphRegistration& owner, FakeMedia media, int number)
    : owner_(owner), media_(media), name_("graph" + std::to_string(number))
{
    owner_.current_ = this;
}

FakeGraph::~FakeGraph()
{
    Log(ApartmentOpen() ? "destroyed" : "destroyed after CoUninitialize");
    if (owner_.current_ == this)
        owner_.current_ = nullptr;
}

void FakeGraph::Log(const std::string& call)
{
    owner_.log_.Add(name_ + "." + call);
}

HRESULT FakeGraph::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder) {
        *ppv = static_cast<IGraphBuilder*>(this);
    } else if (riid == IID_IMediaControl) {
        Log("QueryInterface(IMediaControl)");
        *ppv = static_cast<IMediaControl*>(this);
    } else if (riid == IID_IMediaPosition) {
        Log("QueryInterface(IMediaPosition)");
        *ppv = static_cast<IMediaPosition*>(this);
    } else if (riid == IID_IBasicVideo) {
        Log("QueryInterface(IBasicVideo)");
        *ppv = static_cast<IBasicVideo*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG FakeGraph::Release()
{
    const ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT FakeGraph::RenderFile(LPCWSTR file, LPCWSTR playList)
{
    Log("RenderFile(" + QString::fromUtf16(file).toStdString() + (playList ? ", playlist)" : ")"));
    return media_.render;
}

HRESULT FakeGraph::Run()
{
    Log("Run");
    if (media_.throwOnRun)
        throw std::runtime_error("the graph cannot run");
    return S_OK;
}

HRESULT FakeGraph::Pause()
{
    Log("Pause");
    return S_OK;
}

HRESULT FakeGraph::Stop()
{
    Log("Stop");
    return S_OK;
}

HRESULT FakeGraph::StopWhenReady()
{
    Log("StopWhenReady");
    return S_OK;
}

HRESULT FakeGraph::get_Duration(REFTIME* length)
{
    Log("get_Duration");
    *length = media_.duration;
    return S_OK;
}

HRESULT FakeGraph::get_CurrentPosition(REFTIME* time)
{
    Log("get_CurrentPosition");
    if (media_.throwOnPosition)
        throw std::runtime_error("no position");
    *time = position_;
    return S_OK;
}

HRESULT FakeGraph::put_CurrentPosition(REFTIME time)
{
    Log("put_CurrentPosition(" + Number(time) + ")");
    position_ = time;
    return S_OK;
}

HRESULT FakeGraph::get_VideoWidth(std::int32_t* width)
{
    Log("get_VideoWidth");
    if (!media_.video)
        return E_NOINTERFACE;
    *width = media_.width;
    return S_OK;
}

HRESULT FakeGraph::get_VideoHeight(std::int32_t* height)
{
    Log("get_VideoHeight");
    if (!media_.video)
        return E_NOINTERFACE;
    *height = media_.height;
    return S_OK;
}
