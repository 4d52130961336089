#pragma once

#include "Utilities/AppError.h"
#include "Utilities/EnumStrings.h"

#include <QColor>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>
#include <stdexcept>
#include <vector>

enum class SessionMode { group, solo };
template <>
struct EnumStrings<SessionMode> {
    static constexpr std::array values{std::pair{SessionMode::group, "Group Recording"},
                                       std::pair{SessionMode::solo, "Solo Recording"}};
};
QString sessionModeIcon(SessionMode mode);
QColor sessionModeAccentColor(SessionMode mode);
QString sessionModeDescription(SessionMode mode);

enum class SessionStatus { waiting, active, recording, uploading, completed };
template <>
struct EnumStrings<SessionStatus> {
    static constexpr std::array values{
        std::pair{SessionStatus::waiting, "waiting"}, std::pair{SessionStatus::active, "active"},
        std::pair{SessionStatus::recording, "recording"}, std::pair{SessionStatus::uploading, "uploading"},
        std::pair{SessionStatus::completed, "completed"}};
};


struct Studio {
    QUuid id;
    QString name;
    QString slug;
    qint64 recordingCount = 0;
    std::optional<QDateTime> lastSessionDate;
    SessionMode defaultMode = SessionMode::group;

    bool operator==(const Studio& other) const;

    // name + " — " + today as "MMM d" in the user's locale.
    QString defaultSessionName() const;
    // The two studios shown when the library has none; built once per run.
    static const std::vector<Studio>& sampleStudios();

    QJsonObject toJson() const;
    static Studio fromJson(const QJsonValue& value); // throws DecodingError
    static QByteArray encodeList(const std::vector<Studio>& studios);
    static std::vector<Studio> decodeList(const QByteArray& data); // throws DecodingError
};

struct RecordingMarker {
    QUuid id;
    double timestamp = 0;
    QString label;

    bool operator==(const RecordingMarker&) const = default;
};

// Strict JSON field readers shared by the record decoders.
namespace JsonRead {
// The key holds a value: it is there and not null.
bool has(const QJsonObject& object, const char* key);
QJsonValue required(const QJsonObject& object, const char* key);
QString string(const QJsonObject& object, const char* key);
std::optional<QString> optionalString(const QJsonObject& object, const char* key);
double number(const QJsonObject& object, const char* key);
qint64 integer(const QJsonObject& object, const char* key);
QUuid uuid(const QJsonObject& object, const char* key);
QJsonArray array(const QJsonObject& object, const char* key);
QJsonArray documentArray(const QByteArray& data);
template <typename E>
E enumValue(const QJsonObject& object, const char* key)
{
    const auto value = fromRawValue<E>(string(object, key));
    if (!value)
        throw DecodingError(std::string("Cannot initialize from invalid value at key \"") + key + "\"");
    return *value;
}
// A document that is an array of records, each read by T::fromJson; one bad record fails it all.
template <typename T>
std::vector<T> records(const QByteArray& data)
{
    std::vector<T> list;
    for (const QJsonValue& v : documentArray(data))
        list.push_back(T::fromJson(v));
    return list;
}
} // namespace JsonRead

namespace JsonWrite {
// The records as one compact JSON array, each written by its toJson().
template <typename T>
QByteArray records(const std::vector<T>& list)
{
    QJsonArray array;
    for (const T& item : list)
        array.append(item.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}
} // namespace JsonWrite
