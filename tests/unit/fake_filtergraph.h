// A media graph that plays nothing: it records the calls it gets, in order, and answers
// with what the test set up. Registered for CLSID_FilterGraph in place of the engine.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/comobject.h"
#include "platform/dshow/dshow.h"
#include "tests/support/class_registration.h"

struct FakeMedia {
    HRESULT render = S_OK;
    REFTIME duration = 500.0;
    std::int32_t width = 640;
    std::int32_t height = 480;
    bool video = true;
    bool throwOnRun = false;
    bool throwOnPosition = false;
};

// What the fakes saw, as "graph1.Run", "graph1.put_CurrentPosition(0)", "create", ...
struct EngineLog {
    std::vector<std::string> calls;
    void Add(std::string call) { calls.push_back(std::move(call)); }
    void Clear() { calls.clear(); }
};

class FakeGraph;

// The class object for CLSID_FilterGraph while it lives (its registration throws when it
// fails); each graph it creates takes the next queued FakeMedia (a default one when the queue
// is empty).
class FakeGraphRegistration final : public ProcessClassFactory {
public:
    explicit FakeGraphRegistration(EngineLog& log) : log_(log) {}
    FakeGraphRegistration(const FakeGraphRegistration&) = delete;
    FakeGraphRegistration& operator=(const FakeGraphRegistration&) = delete;

    void Queue(FakeMedia media) { media_.push_back(media); }
    // What CoCreateInstance gives: S_OK with a graph, a failure without one, or another
    // success code with a graph.
    HRESULT createResult = S_OK;

    // The graph created last, while it is alive.
    FakeGraph* Current() const { return current_; }

protected:
    HRESULT CreateObject(REFIID riid, void** ppv) override;

private:
    friend class FakeGraph;
    EngineLog& log_;
    std::deque<FakeMedia> media_;
    FakeGraph* current_ = nullptr;
    int created_ = 0;
    ClassRegistration registration_{CLSID_FilterGraph, this, "the fake graphs' class object"};
};

class FakeGraph final : public ComObject<FakeGraph, IGraphBuilder, IMediaControl, IMediaPosition, IBasicVideo> {
public:
    FakeGraph(FakeGraphRegistration& owner, FakeMedia media, int number);
    ~FakeGraph() override;

    // The position the graph reports, as if it had played there.
    void PlayTo(REFTIME position) { position_ = position; }

    // Logs the asks for the playback interfaces, then answers as any object.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;

    HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT StopWhenReady() override;
    HRESULT get_Duration(REFTIME* length) override;
    HRESULT get_CurrentPosition(REFTIME* time) override;
    HRESULT put_CurrentPosition(REFTIME time) override;
    HRESULT get_VideoWidth(std::int32_t* width) override;
    HRESULT get_VideoHeight(std::int32_t* height) override;

private:
    void Log(const std::string& call);

    FakeGraphRegistration& owner_;
    FakeMedia media_;
    std::string name_;
    REFTIME position_ = 0;
};
