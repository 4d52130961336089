/*
 * Writes diagnostic lines to standard output and formats numbers, times and sizes with C printf
 * rounding. Fmt::c is the formatter the other Fmt helpers call. clock and duration share split for
 * the hour, minute and second breakdown.
 */
#include "Utilities/Log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace Log {
void line(const QString& text)
{
    static std::mutex mutex;
    const QByteArray bytes = text.toUtf8();
    // The UTF-8 conversion happens before locking. The lock keeps each line and its newline
    // together across threads, and the flush makes the line appear at once.
    std::lock_guard lock(mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace Log

namespace Fmt {
QString c(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up its va_list, so the sizing pass works on a copy and the real
    // write uses the original.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // n excludes the terminator; a negative n leaves a one-byte buffer and so an empty string.
    std::vector<char> buffer(size_t(n > 0 ? n : 0) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return QString::fromUtf8(buffer.data());
}

QString shortestDouble(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buffer[64];
    // With no format given, to_chars writes the shortest form that reads back the same: 96000
    // gives "96000", then ".0" is added; 1e20 gives "1e+20" and is left as it is.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(end - buffer));
    if (!text.contains('.') && !text.contains('e'))
        text += QStringLiteral(".0");
    return text;
}

namespace {
struct Hms { long long h, m, s; };
Hms split(double seconds)
{
    // Beyond what a long long holds the conversion is undefined: such a time reads as the largest one.
    constexpr double kMax = 9.2e18;
    // NaN, infinity, zero and negative times read as 0; fractions are dropped, so 59.9 gives 59 s.
    long long total = std::isfinite(seconds) && seconds > 0 ? (long long)std::min(seconds, kMax) : 0;
    // 3725 s splits into 1 h 2 m 5 s, which clock and duration both show as "1:02:05"; 125 s gives
    // "02:05" from clock and "2:05" from duration.
    return {total / 3600, (total % 3600) / 60, total % 60};
}
} // namespace

QString clock(double seconds)
{
    const Hms t = split(seconds);
    return t.h > 0 ? c("%lld:%02lld:%02lld", t.h, t.m, t.s) : c("%02lld:%02lld", t.m, t.s);
}

QString duration(double seconds)
{
    const Hms t = split(seconds);
    return t.h > 0 ? c("%lld:%02lld:%02lld", t.h, t.m, t.s) : c("%lld:%02lld", t.m, t.s);
}

QString fileSize(qint64 bytes)
{
    // Below 10^9 bytes the size is in whole megabytes: 12,400,000 gives "12 MB", 1,500,000,000
    // gives "1.5 GB".
    if (bytes >= 1000000000LL)
        return c("%.1f GB", double(bytes) / 1e9);
    return c("%.0f MB", double(bytes) / 1e6);
}

QString bytes(qint64 count)
{
    if (count >= 1000000000LL)
        return c("%.1f GB", double(count) / 1e9);
    if (count >= 1000000LL)
        return c("%.0f MB", double(count) / 1e6);
    // 999 bytes give "1 KB", 999,999 give "1000 KB".
    return c("%.0f KB", double(count) / 1e3);
}
} // namespace Fmt
