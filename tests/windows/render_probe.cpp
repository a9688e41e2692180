// What the platform's Filter Graph Manager makes of a file: prints one JSON line with the
// result of RenderFile, how long it took, and the length and frame size it then reports.
// The tests use it to learn which generated media the framework plays before they drive the
// program with them.
#include <windows.h>

#include <dshow.h>

#include <chrono>
#include <cstdio>

namespace {

template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref()
    {
        if (p_)
            p_->Release();
    }
    T* operator->() const { return p_; }
    void** Put() { return reinterpret_cast<void**>(&p_); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

class Apartment {
public:
    Apartment() : ok_(SUCCEEDED(CoInitialize(nullptr))) {}
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    ~Apartment()
    {
        if (ok_)
            CoUninitialize();
    }

private:
    bool ok_;
};

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2) {
        std::fputs("usage: render_probe FILE\n", stderr);
        return 2;
    }
    Apartment apartment;
    Ref<IGraphBuilder> graph;
    const HRESULT created =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.Put());
    if (created != S_OK) {
        std::printf("{\"create\":%ld}\n", static_cast<long>(created));
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const HRESULT rendered = graph->RenderFile(argv[1], nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long width = 0;
    long height = 0;
    double length = -1;
    if (SUCCEEDED(rendered)) {
        Ref<IBasicVideo> video;
        if (SUCCEEDED(graph->QueryInterface(IID_IBasicVideo, video.Put()))) {
            video->get_VideoWidth(&width);
            video->get_VideoHeight(&height);
        }
        Ref<IMediaPosition> position;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaPosition, position.Put())))
            position->get_Duration(&length);
    }
    std::printf("{\"render\":%ld,\"seconds\":%.3f,\"width\":%ld,\"height\":%ld,\"length\":%.3f}\n",
        static_cast<long>(rendered), seconds, width, height, length);
    return 0;
}
