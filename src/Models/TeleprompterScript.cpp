/*
 * Counts the words of one teleprompter script, reads the clock in the script's date scale, and
 * converts scripts to and from JSON. toJson and fromJson map one script to and from an object with
 * the same six keys, with studioId written only when set. encodeList and decodeList hand whole
 * lists to the shared JsonWrite and JsonRead record helpers.
 */
#include "Models/TeleprompterScript.h"

#include "Models/Studio.h"
#include "Utilities/AppError.h"
#include "Utilities/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <chrono>

qint64 TeleprompterScript::wordCount() const
{
    qint64 count = 0;
    bool inWord = false;
    for (const QChar c : content) {
        // The count rises at each non-space character that follows a space or the start: "a  b\nc"
        // gives 2, because the double space is one gap and the line feed joins b and c; empty
        // content gives 0.
        const bool separator = c == QLatin1Char(' ');
        if (!separator && !inWord)
            ++count;
        inWord = !separator;
    }
    return count;
}

double TeleprompterScript::now()
{
    using namespace std::chrono;
    // Counting in microseconds before dividing by 1e6 keeps sub-millisecond digits in the
    // fraction; subtracting ReferenceDate::unixOffset then moves Unix-epoch seconds onto the
    // reference date.
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return double(micros) / 1e6 - double(ReferenceDate::unixOffset);
}

QJsonObject TeleprompterScript::toJson() const
{
    QJsonObject o;
    o["id"] = Uuid::text(id);
    if (studioId)
        o["studioId"] = Uuid::text(*studioId);
    o["title"] = title;
    o["content"] = content;
    o["createdAt"] = createdAt;
    o["updatedAt"] = updatedAt;
    return o;
}

TeleprompterScript TeleprompterScript::fromJson(const QJsonValue& value)
{
    // The check comes before any field is read, so a non-object never yields a partly filled
    // script.
    if (!value.isObject())
        throw DecodingError("Expected to decode a script object");
    const QJsonObject o = value.toObject();
    TeleprompterScript s;
    s.id = JsonRead::uuid(o, "id");
    // A missing studioId leaves the optional empty instead of failing, which matches toJson
    // leaving the key out when it is unset.
    if (JsonRead::has(o, "studioId"))
        s.studioId = JsonRead::uuid(o, "studioId");
    s.title = JsonRead::string(o, "title");
    s.content = JsonRead::string(o, "content");
    s.createdAt = JsonRead::number(o, "createdAt");
    s.updatedAt = JsonRead::number(o, "updatedAt");
    return s;
}

QByteArray TeleprompterScript::encodeList(const std::vector<TeleprompterScript>& scripts) { return JsonWrite::records(scripts); }

std::vector<TeleprompterScript> TeleprompterScript::decodeList(const QByteArray& data)
{
    return JsonRead::records<TeleprompterScript>(data);
}
