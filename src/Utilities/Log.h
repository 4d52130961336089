#pragma once

#include <QString>

// Diagnostics: single flushed lines on standard output.
namespace Log {
void line(const QString& text);
}

// Text formatting with C rounding (std::snprintf), never Qt's half-away-from-zero.
namespace Fmt {
QString c(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A double printed as the shortest text that reads back the same, with ".0" for whole numbers ("96000.0").
QString shortestDouble(double value);
// "%02d:%02d" below one hour, "%d:%02d:%02d" from one hour (clock and marker toast).
QString clock(double seconds);
// "%d:%02d" below one hour, "%d:%02d:%02d" from one hour.
QString duration(double seconds);
// "%.1f GB" from 10^9 bytes, else "%.0f MB".
QString fileSize(qint64 bytes);
// "%.1f GB" from 10^9 bytes, "%.0f MB" from 10^6, else "%.0f KB" (the session screens' sizes).
QString bytes(qint64 count);
}
