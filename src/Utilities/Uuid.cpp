#include "Utilities/Uuid.h"

#include <QRegularExpression>
#include <cmath>

namespace Uuid {
QString text(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parse(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

QUuid make() { return QUuid::createUuid(); }
QString makeText() { return text(make()); }
} // namespace Uuid

namespace ReferenceDate {
double fromDateTime(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(unixOffset);
}

QDateTime toDateTime(double seconds)
{
    const double ms = std::round((seconds + double(unixOffset)) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}
} // namespace ReferenceDate
