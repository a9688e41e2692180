// Fuzzes the program's own text handling: the time text from any double, and the error
// box's text and a file's name from any string.
#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "main.h"

namespace {

// Aborting is what makes the fuzzer stop and keep the input that broke the rule.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void CheckTime(double t)
{
    const QString text = SecondsToText(t);
    // Each part may carry its own minus sign, since division and remainder of a negative count
    // both keep it: -3725 seconds gives -1:-02:-05.
    static const QRegularExpression form(QStringLiteral("^-?[0-9]+:-?[0-9]{2}:-?[0-9]{2}$"));
    if (!form.match(text).hasMatch())
        Fail("time text has the form h:mm:ss");
    const int s = WholeSeconds(t);
    // A fraction such as -0.5 truncates to 0, which has no sign to compare, so 0 passes here; NaN
    // must give exactly 0.
    if (std::isnan(t) ? s != 0 : (t >= 0) != (s >= 0) && s != 0)
        Fail("whole seconds keep the sign");
    // Above this bound WholeSeconds saturates, so the text could not read back as trunc(t).
    if (t >= 0 && t < 2147483647.0) {
        const QStringList parts = text.split(u':');
        const long long back = parts[0].toLongLong() * 3600 + parts[1].toInt() * 60 + parts[2].toInt();
        if (back != static_cast<long long>(std::trunc(t)))
            Fail("time text reads back as the whole seconds");
    }
}

void CheckStrings(const QString& s)
{
    const QString shown = ErrorBoxText(s);
    if (!(shown == s || shown == s + u'.'))
        Fail("the error text is the message, with at most a full stop added");
    const QString name = ExtractFileName(s);
    if (name.contains(u'/') || !s.endsWith(name))
        Fail("a file's name is the end of its path, without a separator");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size >= sizeof(double)) {
        double t = 0;
        // Copied because data need not be aligned for a double.
        std::memcpy(&t, data, sizeof t);
        CheckTime(t);
    }
    CheckStrings(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    // The same bytes again as UTF-16; an odd last byte is dropped.
    CheckStrings(QString::fromUtf16(reinterpret_cast<const char16_t*>(data), static_cast<qsizetype>(size / 2)));
    return 0;
}
