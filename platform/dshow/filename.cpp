#include "platform/dshow/filename.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/gsthandles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace saisei::dshow {

using namespace saisei::gst;

HRESULT LocalFilename(LPCWSTR path, std::string& local)
{
    GError* error = nullptr;
    const CharPtr utf8(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(path), -1, nullptr, nullptr, &error));
    if (!utf8) {
        ErrorPtr owned(error);
        return E_INVALIDARG;
    }
    gsize length = 0;
    const CharPtr bytes(g_filename_from_utf8(utf8.get(), -1, nullptr, &length, &error));
    if (!bytes) {
        ErrorPtr owned(error);
        return E_INVALIDARG;
    }
    if (length == 0)
        return HRESULT_FILE_NOT_FOUND;
    if (g_path_is_absolute(bytes.get())) {
        local.assign(bytes.get(), length);
        return S_OK;
    }
    // Joined by hand: g_build_filename would fold separators, which is harmless, but the
    // rule here is that only the working folder is added.
    const CharPtr folder(g_get_current_dir());
    local = folder.get();
    if (local.empty() || local.back() != '/')
        local += '/';
    local.append(bytes.get(), length);
    return S_OK;
}

HRESULT FileUri(const std::string& local, std::string& uri)
{
    if (local.empty() || local.front() != '/' || local.find('\0') != std::string::npos)
        return E_INVALIDARG;
    // GLib's conversion, not gst_filename_to_uri: that one folds "a/../b" into "b" as text,
    // which names another file when "a" is a symbolic link.
    GError* error = nullptr;
    const CharPtr made(g_filename_to_uri(local.c_str(), nullptr, &error));
    if (!made) {
        ErrorPtr owned(error);
        return E_INVALIDARG;
    }
    uri = made.get();
    return S_OK;
}

namespace {

HRESULT FromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return HRESULT_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return HRESULT_ACCESS_DENIED;
    default:
        return VFW_E_NOT_FOUND;
    }
}

} // namespace

// A named pipe would block the pipeline's state change forever, and a device or socket never
// ends. stat() first, so that a device is never even opened (opening some has side effects);
// then open and fstat what was opened, so the file cannot have been swapped for something
// else in between, and so that a file the user may not read is told apart.
HRESULT CheckPlayableFile(const std::string& local)
{
    struct stat status = {};
    if (stat(local.c_str(), &status) != 0)
        return FromErrno(errno);
    if (!S_ISREG(status.st_mode))
        return VFW_E_NOT_FOUND;

    const int fd = open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return FromErrno(errno);
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    close(fd);
    return regular ? S_OK : VFW_E_NOT_FOUND;
}

} // namespace saisei::dshow
