// What the engine tests share: a graph with its four interfaces, and waits that pump the Qt
// event loop (the engine takes its bus messages there) up to a generous deadline.
#pragma once

#include "platform/dshow/dshow.h"
#include "tests/support/event_loop.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <functional>
#include <string>

namespace engine_test {

using namespace std::chrono_literals;

// Generous: these bound a hang, they do not measure speed.
constexpr auto WaitLimit = 8s;

// The event loop's wait (tests/support/event_loop.h), bounded by WaitLimit unless told.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = WaitLimit)
{
    return WaitUntil(done, limit);
}

inline std::u16string Utf16(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
}

// One graph with all four of its interfaces.
struct Graph {
    ComPtr<IGraphBuilder> builder;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaPosition> position;
    ComPtr<IBasicVideo> video;

    Graph()
    {
        EXPECT_EQ(
            CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.PutVoid()),
            S_OK);
        EXPECT_EQ(builder->QueryInterface(IID_IMediaControl, control.PutVoid()), S_OK);
        EXPECT_EQ(builder->QueryInterface(IID_IMediaPosition, position.PutVoid()), S_OK);
        EXPECT_EQ(builder->QueryInterface(IID_IBasicVideo, video.PutVoid()), S_OK);
    }

    HRESULT Render(const std::string& path) { return builder->RenderFile(Utf16(path).c_str(), nullptr); }

    double Position()
    {
        REFTIME t = -1;
        EXPECT_EQ(position->get_CurrentPosition(&t), S_OK);
        return t;
    }

    double Duration()
    {
        REFTIME t = -1;
        EXPECT_EQ(position->get_Duration(&t), S_OK);
        return t;
    }

    // Plays until the position has moved past `beyond`.
    bool PlaysPast(double beyond)
    {
        return PumpUntil([&] { return Position() > beyond; });
    }

    // The first position that differs from `from`, once the graph moves on from it.
    double FirstPositionAfter(double from)
    {
        double now = from;
        EXPECT_TRUE(PumpUntil([&] { return (now = Position()) != from; }));
        return now;
    }
};

} // namespace engine_test
