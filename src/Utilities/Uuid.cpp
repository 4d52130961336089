/*
 * Formats, checks and creates UUID text, and converts list-file dates. parse() vets the exact
 * 36-character shape itself before handing it to QUuid, and the ReferenceDate pair shifts between
 * Unix time and the reference epoch.
 */
#include "Utilities/Uuid.h"

#include <cmath>

namespace Uuid {
QString text(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parse(const QString& text)
{
    // 8-4-4-4-12 hex digits, nothing around them; checked by hand (lists hold thousands of ids).
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        // Dashes sit at 8, 13, 18 and 23; a braced form is 38 characters long and already fails
        // the length test.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

QUuid make() { return QUuid::createUuid(); }
QString makeText() { return text(make()); }
} // namespace Uuid

namespace ReferenceDate {
double fromDateTime(const QDateTime& date)
{
    // 2001-01-01 00:00:00 UTC is 978307200 s after the Unix epoch, so it maps to 0.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(unixOffset);
}

QDateTime toDateTime(double seconds)
{
    // Rounds to whole milliseconds, the finest step QDateTime keeps; the result is in UTC.
    const double ms = std::round((seconds + double(unixOffset)) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}
} // namespace ReferenceDate
