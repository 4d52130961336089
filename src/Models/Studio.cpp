/*
 * Gives each session mode its icon, accent color and description, and implements Studio's
 * comparison, default naming, samples and JSON form. It also holds the strict JSON readers the
 * record decoders share. Each reader throws DecodingError naming the key when a value is missing,
 * null or of the wrong type, so a fromJson call fails on its first bad field. Studio lists go
 * through the generic JsonWrite and JsonRead record helpers.
 */
#include "Models/Studio.h"

#include "Utilities/Theme.h"
#include "Utilities/Uuid.h"

#include <QJsonDocument>
#include <QLocale>
#include <cmath>

QString sessionModeIcon(SessionMode mode)
{
    // Every mode but group gets the single-person icon; the accent color and description below
    // split the same way.
    return mode == SessionMode::group ? QStringLiteral("Users01") : QStringLiteral("User01");
}

QColor sessionModeAccentColor(SessionMode mode)
{
    return mode == SessionMode::group ? Theme::statusGreen() : Theme::statusOrange();
}

QString sessionModeDescription(SessionMode mode)
{
    return mode == SessionMode::group ? QStringLiteral("Record a conversation with remote guests")
                                      : QStringLiteral("Record yourself with teleprompter and multi-camera");
}

bool Studio::operator==(const Studio& other) const
{
    return id == other.id && name == other.name && slug == other.slug && recordingCount == other.recordingCount
        && lastSessionDate == other.lastSessionDate && defaultMode == other.defaultMode;
}

QString Studio::defaultSessionName() const
{
    // The date is read from the system clock on each call, so the name changes across midnight.
    return name + QStringLiteral(" \u2014 ") + QLocale::system().toString(QDate::currentDate(), QStringLiteral("MMM d"));
}

const std::vector<Studio>& Studio::sampleStudios()
{
    // The sample dates are relative to the time of the first call and do not move afterwards.
    static const std::vector<Studio> samples = [] {
        const QDateTime now = QDateTime::currentDateTime();
        return std::vector<Studio>{
            {Uuid::make(), QStringLiteral("Pimbrel + Quastow"), QStringLiteral("pimbrel-quastow"), 12, now.addDays(-2), SessionMode::group},
            {Uuid::make(), QStringLiteral("Office Hours"), QStringLiteral("office-hours"), 8, now.addDays(-5), SessionMode::group},
        };
    }();
    return samples;
}

QJsonObject Studio::toJson() const
{
    QJsonObject o;
    o["id"] = Uuid::text(id);
    o["name"] = name;
    o["slug"] = slug;
    o["recordingCount"] = recordingCount;
    // A missing last-session date leaves the key out, and fromJson reads an absent or null key as
    // none.
    if (lastSessionDate)
        o["lastSessionDate"] = ReferenceDate::fromDateTime(*lastSessionDate);
    o["defaultMode"] = rawValue(defaultMode);
    return o;
}

Studio Studio::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        throw DecodingError("Expected to decode a studio object");
    const QJsonObject o = value.toObject();
    Studio s;
    s.id = JsonRead::uuid(o, "id");
    s.name = JsonRead::string(o, "name");
    s.slug = JsonRead::string(o, "slug");
    s.recordingCount = JsonRead::integer(o, "recordingCount");
    if (JsonRead::has(o, "lastSessionDate"))
        s.lastSessionDate = ReferenceDate::toDateTime(JsonRead::number(o, "lastSessionDate"));
    s.defaultMode = JsonRead::enumValue<SessionMode>(o, "defaultMode");
    return s;
}

QByteArray Studio::encodeList(const std::vector<Studio>& studios) { return JsonWrite::records(studios); }

std::vector<Studio> Studio::decodeList(const QByteArray& data) { return JsonRead::records<Studio>(data); }

namespace JsonRead {
bool has(const QJsonObject& object, const char* key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    // A key set to null counts as absent here, just as it does in required and optionalString.
    return !v.isUndefined() && !v.isNull();
}

QJsonValue required(const QJsonObject& object, const char* key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        throw DecodingError(std::string("No value associated with key \"") + key + "\"");
    return v;
}

QString string(const QJsonObject& object, const char* key)
{
    const QJsonValue v = required(object, key);
    if (!v.isString())
        throw DecodingError(std::string("Expected to decode String at key \"") + key + "\"");
    return v.toString();
}

std::optional<QString> optionalString(const QJsonObject& object, const char* key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    // Absent or null reads as none, but a value that is present and not a string still throws.
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw DecodingError(std::string("Expected to decode String at key \"") + key + "\"");
    return v.toString();
}

double number(const QJsonObject& object, const char* key)
{
    const QJsonValue v = required(object, key);
    if (!v.isDouble())
        throw DecodingError(std::string("Expected to decode Double at key \"") + key + "\"");
    // Any JSON number passes here, fractions included; integer narrows it further.
    return v.toDouble();
}

qint64 integer(const QJsonObject& object, const char* key)
{
    const double d = number(object, key);
    // Accepts only whole numbers whose magnitude is at most 9.007199254740992e15: 3.0 gives 3,
    // while 3.5, infinity or a larger value throws.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.007199254740992e15)
        throw DecodingError(std::string("Expected to decode Int64 at key \"") + key + "\"");
    return qint64(d);
}

QUuid uuid(const QJsonObject& object, const char* key)
{
    // Uuid::parse returning none becomes a DecodingError that names the key.
    const auto id = Uuid::parse(string(object, key));
    if (!id)
        throw DecodingError(std::string("Attempted to decode UUID from invalid UUID string at key \"") + key + "\"");
    return *id;
}

QJsonArray array(const QJsonObject& object, const char* key)
{
    const QJsonValue v = required(object, key);
    if (!v.isArray())
        throw DecodingError(std::string("Expected to decode Array at key \"") + key + "\"");
    return v.toArray();
}

QJsonArray documentArray(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // A syntax error carries Qt's error text into the message.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError("The data couldn't be read because it isn't in the correct format: "
                            + error.errorString().toStdString());
    // A valid document whose top level is an object is refused.
    if (!doc.isArray())
        throw DecodingError("Expected to decode Array but found a dictionary instead");
    return doc.array();
}
} // namespace JsonRead
