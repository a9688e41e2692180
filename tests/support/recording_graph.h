// The engine's own graph with what the program does to it written down on the way through:
// every seek it asks for, and which graphs are alive with how many references.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "tests/support/forwarding_graph.h"

class RecordingGraph final : public ForwardingGraph<RecordingGraph> {
public:
    static inline std::vector<RecordingGraph*> live;
    // Called with the target of each put_CurrentPosition, before the engine gets it.
    static inline std::function<void(double)> onSeek;

    explicit RecordingGraph(ComPtr<IUnknown> inner) : ForwardingGraph(std::move(inner)) { live.push_back(this); }
    ~RecordingGraph() override { std::erase(live, this); }

    // How many references are held on the graph (the one taken to ask aside).
    ULONG References()
    {
        AddRef();
        return Release();
    }

private:
    void BeforeSeek(REFTIME time) override
    {
        if (onSeek)
            onSeek(time);
    }
};

// While it lives, every Filter Graph Manager created in the process is a RecordingGraph
// around the engine's own. Needs an apartment on the calling thread.
class RecordingGraphs final : public ForwardingGraphs<RecordingGraph> {
    ComPtr<RecordingGraph> Wrap(ComPtr<IUnknown> inner) override { return RecordingGraph::Make(std::move(inner)); }
};
