/*
 * Formats and converts UTF-8 text to UTF-16, and prepares file names and error messages for
 * display. Formatting is done in UTF-8 and its result passes through fromUtf8.
 */
#include "platform/vcl/vcl.h"

#include <cstdarg>
#include <cstdio>

String String::asprintf(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::va_list measure;
    // The arguments are read twice, to measure and to write, and a va_list is used up by one pass.
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return fromUtf8(text);
}

String String::fromUtf8(std::string_view text)
{
    if (text.empty())
        return String();
    const int length = static_cast<int>(text.size());
    // The first call only counts the UTF-16 units; the second fills the text.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), wide);
    return String(std::move(result));
}

String ExtractFileName(const String& path)
{
    const std::wstring& text = path.str();
    const auto separator = text.find_last_of(L"\\/:");
    return separator == std::wstring::npos ? path : String(text.substr(separator + 1));
}

String ErrorBoxText(const String& message)
{
    if (message.isEmpty())
        return message;
    // "Failed" becomes "Failed.", while "Done!" stays as it is, since "!" sorts before ".".
    return message.str().back() > L'.' ? message + u'.' : message;
}
