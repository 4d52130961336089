#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

// One teleprompter script. Dates are seconds since 2001-01-01 00:00:00 UTC with fraction,
// kept as numbers so a list read from another machine writes back unchanged.
struct TeleprompterScript {
    QUuid id;
    std::optional<QUuid> studioId;
    QString title;
    QString content;
    double createdAt = 0;
    double updatedAt = 0;

    bool operator==(const TeleprompterScript& other) const = default;

    // Runs of characters other than U+0020; line feeds and tabs do not separate words.
    qint64 wordCount() const;

    // The current time as seconds since the reference date, finer than milliseconds.
    static double now();

    QJsonObject toJson() const;
    static TeleprompterScript fromJson(const QJsonValue& value); // throws DecodingError
    // The stored form: one compact JSON array, one object per script in list order.
    static QByteArray encodeList(const std::vector<TeleprompterScript>& scripts);
    static std::vector<TeleprompterScript> decodeList(const QByteArray& data); // throws DecodingError
};
