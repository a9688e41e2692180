/*
 * Creates fake media graphs on request and writes the calls they get into one shared log, each
 * prefixed with the graph's own name. Creation takes the front FakeMedia off the registration's
 * queue, and the graph's copy then fixes its answers and its throws. The position alone changes,
 * by put_CurrentPosition or PlayTo. A graph method logs before it fails or throws, so a failed
 * call still shows. Graphs hold a reference to their registration, which must outlive them.
 */
#include "fake_filtergraph.h"
#include "tests/support/apartment.h"

#include <QString>

#include <sstream>

namespace {

// Default stream format, so 0.0 logs as "0"; std::to_string would give "0.000000".
std::string Number(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

} // namespace

HRESULT FakeGraphRegistration::CreateObject(REFIID riid, void** ppv)
{
    log_.Add("create");
    // A failure takes nothing from the queue and uses up no graph number.
    if (FAILED(createResult))
        return createResult;
    FakeMedia media;
    if (!media_.empty()) {
        media = media_.front();
        media_.pop_front();
    }
    const ComPtr<FakeGraph> graph = FakeGraph::Make(*this, media, ++created_);
    const HRESULT hr = graph->QueryInterface(riid, ppv);
    // The caller may get a success code such as S_FALSE together with a graph.
    return FAILED(hr) ? hr : createResult;
}

FakeGraph::FakeGraph(FakeGraphRegistration& owner, FakeMedia media, int number)
    : owner_(owner), media_(media), name_("graph" + std::to_string(number))
{
    owner_.current_ = this;
}

FakeGraph::~FakeGraph()
{
    // A release after the apartment closed gets its own text, so a test expecting plain
    // "destroyed" fails.
    Log(ApartmentOpen() ? "destroyed" : "destroyed after CoUninitialize");
    // An older graph that goes late must not clear the pointer to a newer one.
    if (owner_.current_ == this)
        owner_.current_ = nullptr;
}

void FakeGraph::Log(const std::string& call)
{
    owner_.log_.Add(name_ + "." + call);
}

HRESULT FakeGraph::QueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMediaControl)
        Log("QueryInterface(IMediaControl)");
    else if (riid == IID_IMediaPosition)
        Log("QueryInterface(IMediaPosition)");
    else if (riid == IID_IBasicVideo)
        Log("QueryInterface(IBasicVideo)");
    return ComObject::QueryInterface(riid, ppv);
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
