// The media engine's handling of the path it is given: from the caller's UTF-16 to the bytes
// the file system uses, the check that it names a regular file, and the file: URI that
// GStreamer is handed. Internal to the engine; kept apart so that it can be fuzzed.
#pragma once

#include "platform/com/com.h"

#include <string>

namespace saisei::dshow {

// The local filename of a UTF-16 path, NUL-terminated: absolute, made so against the working
// folder when it is not, and otherwise the very bytes asked for. '.' and '..' are left to the
// kernel, which resolves them after symbolic links; cleaning them up here would name another
// file than the one checked. E_INVALIDARG when the text is not valid UTF-16 (a lone
// surrogate) or has no local form; HRESULT_FILE_NOT_FOUND for an empty path.
HRESULT LocalFilename(LPCWSTR path, std::string& local);

// A file: URI that names exactly the bytes of an absolute local filename: everything a URI
// reserves ('#', '?', '%', spaces, control characters, bytes that are not ASCII) is escaped.
// E_INVALIDARG for a name that is not absolute or holds a NUL.
HRESULT FileUri(const std::string& local, std::string& uri);

// Only a regular file the user may read is handed to GStreamer: HRESULT_FILE_NOT_FOUND,
// HRESULT_ACCESS_DENIED, or VFW_E_NOT_FOUND for anything but a regular file.
HRESULT CheckPlayableFile(const std::string& local);

} // namespace saisei::dshow
