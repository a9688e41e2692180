// The media engine: a Filter Graph Manager that plays one file, on GStreamer's playbin.
//
// Rules:
// - Create it with CoCreateInstance(CLSID_FilterGraph, ...) on a thread with an apartment,
//   and call it on that thread only. That thread must run a Qt event loop: the engine's
//   messages are taken there, never on the engine's own threads.
// - RenderFile blocks until the file is ready to play, for at most RenderTimeoutMs, plus at
//   most a second while a pipeline let go of just before is still being taken down. Every
//   other call returns at once, whatever the engine's threads are doing: seeks, changes of
//   state and the teardown are carried out by a thread of each pipeline's own, which waits as
//   long as the pipeline makes it (a read that does not come back from a dead network share
//   or a pulled drive holds that thread, never the caller's). A seek or a change of state
//   completes in the background.
// - Codes: zero or positive is success. RenderFile gives S_OK, or VFW_S_PARTIAL_RENDER when
//   some stream of the file cannot be decoded but another can.
// - Before a file has been rendered, the calls of IMediaControl, IMediaPosition and
//   IBasicVideo give VFW_E_WRONG_STATE.
// - After RenderFile the graph is stopped at 0. Errors during playback (a read that fails, the
//   sound server gone) stay inside the graph, with no message: it stops where it was, and the
//   get_ calls go on answering with what was known when it stopped. Run then starts the graph
//   again from there: a fresh pipeline for the same file is made ready in the background (Run
//   gives S_OK at once), seeked to where the graph stopped, and played. put_CurrentPosition
//   starts it again the same way, cued at the target and not playing unless Run is asked;
//   Pause and Stop only say which state the next start takes, and StopWhenReady gives E_FAIL.
//   If the fault is still there, the graph stops as quietly again, and a later Run or seek
//   tries again. Playback that stands still while running because the sound stream's clock
//   stopped is started again the same way, once for each place it stands at.
// - Video shows in the engine's own window, one for the whole run, titled with the file's
//   name; it hides when the last Release takes the pipeline down, and for a file with no video.
//   The user closing it pauses the graph; Run shows it again.
// - The last Release returns at once; the pipeline is taken down on its own thread. At exit the
//   process waits at most half a second for pipelines still being taken down; one held by a
//   read that does not come back is left behind.
// - On Windows the Filter Graph Manager and its interfaces are the system's own (<dshow.h>,
//   strmiids), and these rules are the system's.
#pragma once

#include "platform/com/com.h"

#if defined(_WIN32)
#include <dshow.h>
#else

using REFTIME = double;
using OAFilterState = std::int32_t;

inline constexpr HRESULT VFW_S_PARTIAL_RENDER = MakeHResult(0x00040242);
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = MakeHResult(0x00040237);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040209);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHResult(0x80040218);
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeHResult(0x80040227);
inline constexpr HRESULT VFW_E_TIMEOUT = MakeHResult(0x8004022E);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = MakeHResult(0x80040265);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeHResult(0x80040216);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHResult(0x8004022F);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeHResult(0x80040240);
inline constexpr HRESULT HRESULT_FILE_NOT_FOUND = MakeHResult(0x80070002); // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
inline constexpr HRESULT HRESULT_ACCESS_DENIED = MakeHResult(0x80070005);  // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)

// {E436EBB3-524F-11CE-9F53-0020AF0BA770}
inline constexpr CLSID CLSID_FilterGraph{0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {56A868A9-0AD4-11CE-B03A-0020AF0BA770}
inline constexpr IID IID_IGraphBuilder{0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {56A868B1-0AD4-11CE-B03A-0020AF0BA770}
inline constexpr IID IID_IMediaControl{0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {56A868B2-0AD4-11CE-B03A-0020AF0BA770}
inline constexpr IID IID_IMediaPosition{0x56A868B2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {56A868B5-0AD4-11CE-B03A-0020AF0BA770}
inline constexpr IID IID_IBasicVideo{0x56A868B5, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// How long RenderFile waits for the engine to be ready to play.
inline constexpr int RenderTimeoutMs = 10000;

struct IGraphBuilder : IUnknown {
    // lpcwstrFile: the full path of a file, UTF-16 (a relative one is taken against the working
    // folder; '.' and '..' are resolved by the system, after symbolic links, so the file checked
    // is the file played). lpcwstrPlayList: must be null. E_INVALIDARG for text that is not
    // valid UTF-16; HRESULT_FILE_NOT_FOUND for an empty path.
    // Only a regular file is opened: HRESULT_FILE_NOT_FOUND, HRESULT_ACCESS_DENIED, or
    // VFW_E_NOT_FOUND for a folder, pipe, device or socket. A file the engine cannot play:
    // VFW_E_UNKNOWN_FILE_TYPE (not media), VFW_E_UNSUPPORTED_STREAM (no decoder),
    // VFW_E_INVALID_FILE_FORMAT (damaged), VFW_E_CANNOT_RENDER (anything else, and when the
    // process has fewer than a few dozen descriptors left to play it with), VFW_E_TIMEOUT. A failed call leaves the
    // graph as it was, so another file may be tried; once one has been rendered, a second call gives VFW_E_WRONG_STATE.
    virtual HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;

protected:
    ~IGraphBuilder() = default;
};

struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    // Stops where the graph is; the position stays.
    virtual HRESULT Stop() = 0;
    // Cues the data at the current position, then stops. S_FALSE while a seek or the change
    // of state is still being carried out, S_OK once the data is there.
    virtual HRESULT StopWhenReady() = 0;

protected:
    ~IMediaControl() = default;
};

struct IMediaPosition : IUnknown {
    // Some files (an MP3 with no header that says it) only tell their length once they have
    // played for a moment; until then, an audio-only file's length is estimated from its size
    // and bit rate, and the estimate gives way to the real length once that is known. A file
    // still being written has the length it has reached: asked for again when the engine says
    // it changed or the position passes it. E_FAIL, leaving *plength alone, while not even an
    // estimate can be made.
    virtual HRESULT get_Duration(REFTIME* plength) = 0;
    // While a seek is being carried out (or waits for a reader that is stuck, or for a fresh
    // pipeline after a fault), the position is its target.
    virtual HRESULT get_CurrentPosition(REFTIME* pllTime) = 0;
    // An accurate seek, in any state, to llTime clamped to [0, duration] (NaN is 0); a seek
    // asked for while another is still being carried out replaces the one that waits, which is
    // made once the one before it has completed (for as long as a stuck reader holds it).
    virtual HRESULT put_CurrentPosition(REFTIME llTime) = 0;

protected:
    ~IMediaPosition() = default;
};

struct IBasicVideo : IUnknown {
    // The native frame size of the current video stream; with no video the calls give
    // E_NOINTERFACE and leave *p alone.
    virtual HRESULT get_VideoWidth(LONG* pVideoWidth) = 0;
    virtual HRESULT get_VideoHeight(LONG* pVideoHeight) = 0;

protected:
    ~IBasicVideo() = default;
};

template <>
inline const IID& IidOf<IGraphBuilder>()
{
    return IID_IGraphBuilder;
}
template <>
inline const IID& IidOf<IMediaControl>()
{
    return IID_IMediaControl;
}
template <>
inline const IID& IidOf<IMediaPosition>()
{
    return IID_IMediaPosition;
}
template <>
inline const IID& IidOf<IBasicVideo>()
{
    return IID_IBasicVideo;
}
#endif
