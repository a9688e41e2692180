/*
 * Makes numbered graph objects and writes each call they record, such as "graph1.Run", into one
 * list in their shared owner. CreateObject gives a new graph the oldest queued media, and the
 * graph's constructor makes it the owner's current one. A graph keeps a reference to that owner
 * and logs even while it is destroyed, so the owner has to outlive it.
 */
#include "fake_graph.h"

#include <cstdio>

namespace {

std::string Utf8(const wchar_t* text)
{
    // With length -1 the count includes the terminator: "abc" gives 4 and a string of 3, whose own
    // terminator takes the last byte.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string Number(double value)
{
    // %g drops trailing zeros, so a seek to 30.0 is logged as "30".
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

FakeGraph::FakeGraph(FakeGraphs& owner, FakeMedia media, int number)
    : owner_(owner), media_(media), name_("graph" + std::to_string(number))
{
    owner_.current = this;
}

FakeGraph::~FakeGraph()
{
    Log("released");
    // A newer graph may have taken this place already; its pointer must stay.
    if (owner_.current == this)
        owner_.current = nullptr;
}

void FakeGraph::Log(const std::string& call)
{
    owner_.calls.push_back(name_ + "." + call);
}

HRESULT FakeGraph::RenderFile(LPCWSTR file, LPCWSTR playList)
{
    Log("RenderFile(" + Utf8(file) + (playList ? ", list)" : ")"));
    return media_.render;
}

HRESULT FakeGraph::Run()
{
    Log("Run");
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
    *time = position;
    return S_OK;
}

HRESULT FakeGraph::put_CurrentPosition(REFTIME time)
{
    Log("put_CurrentPosition(" + Number(time) + ")");
    position = time;
    return S_OK;
}

// As the system's graph does, a file without video leaves the values alone and fails.
HRESULT FakeGraph::get_VideoWidth(LONG* width)
{
    Log("get_VideoWidth");
    if (media_.width == 0)
        return E_NOINTERFACE;
    *width = media_.width;
    return S_OK;
}

HRESULT FakeGraph::get_VideoHeight(LONG* height)
{
    Log("get_VideoHeight");
    if (media_.height == 0)
        return E_NOINTERFACE;
    *height = media_.height;
    return S_OK;
}

HRESULT FakeGraphs::CreateObject(REFIID riid, void** ppvObject)
{
    // Logged before the result is looked at, so a refused creation shows up too, but it uses up
    // neither queued media nor a number.
    calls.push_back("create");
    if (FAILED(createResult))
        return createResult;
    FakeMedia media;
    if (!queued_.empty()) {
        media = queued_.front();
        queued_.pop_front();
    }
    const ComPtr<FakeGraph> graph = FakeGraph::Make(*this, media, ++made_);
    const HRESULT hr = graph->QueryInterface(riid, ppvObject);
    return FAILED(hr) ? hr : createResult;
}
