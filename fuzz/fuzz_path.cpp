// Fuzzes the media engine's handling of the path it is given: any UTF-16 either fails cleanly
// or gives an absolute local filename and a file: URI that GStreamer reads back to exactly
// those bytes, with nothing in it that a URI reserves left unescaped.
#include "platform/dshow/dshow.h"
#include "platform/dshow/filename.h"

#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "invariant broken: %s: %s\n", what, detail.c_str());
    std::abort();
}

void Check(const std::u16string& path)
{
    std::string local;
    const HRESULT hr = saisei::dshow::LocalFilename(path.c_str(), local);
    if (FAILED(hr)) {
        if (hr != E_INVALIDARG && hr != HRESULT_FILE_NOT_FOUND)
            Fail("a path that cannot be taken fails with E_INVALIDARG or HRESULT_FILE_NOT_FOUND", local);
        if (hr == HRESULT_FILE_NOT_FOUND && !path.empty() && path.front() != u'\0')
            Fail("only an empty path is not found without looking", local);
        return;
    }
    if (local.empty() || local.front() != '/' || local.find('\0') != std::string::npos)
        Fail("a local filename is absolute, with no NUL", local);

    std::string uri;
    if (FAILED(saisei::dshow::FileUri(local, uri)))
        Fail("an absolute filename has a URI", local);
    if (uri.rfind("file:///", 0) != 0)
        Fail("the URI is a local file: URI", uri);
    for (const char c : uri) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '#' || c == '?' || c == ' ' || byte < 0x20 || byte >= 0x7F)
            Fail("reserved characters and bytes outside ASCII are escaped", uri);
    }

    gchar* hostname = nullptr;
    gchar* back = g_filename_from_uri(uri.c_str(), &hostname, nullptr);
    const bool same = back && !hostname && local == back;
    g_free(back);
    g_free(hostname);
    if (!same)
        Fail("GLib reads the URI back to the same filename", uri);

    gchar* location = gst_uri_get_location(uri.c_str());
    const bool sameLocation = location && local == location;
    g_free(location);
    if (!sameLocation)
        Fail("GStreamer reads the URI back to the same filename", uri);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The bytes as UTF-16 code units, NUL-terminated as the caller's string is; a NUL inside
    // ends the path there, as it does for the engine.
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    Check(units.c_str());
    // The same as the name of a file in the root folder, so that relative and absolute paths
    // are both tried.
    Check(u"/" + std::u16string(units.c_str()));
    return 0;
}
