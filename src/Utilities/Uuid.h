#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

namespace Uuid {
// Canonical upper-case 8-4-4-4-12 text.
QString text(const QUuid& id);
// Accepts the canonical form in either case, nothing else (no braces, no URN).
std::optional<QUuid> parse(const QString& text);
QUuid make();
QString makeText();
} // namespace Uuid

// Dates in the list files: seconds since 2001-01-01 00:00:00 UTC.
namespace ReferenceDate {
constexpr qint64 unixOffset = 978307200;
double fromDateTime(const QDateTime& date);
QDateTime toDateTime(double seconds);
} // namespace ReferenceDate
