/*
 * Turns a SignalingMessage into compact JSON text and back. encode assembles the object by hand so
 * that "type" is always written first, and it serialises each payload with the jsonText helper.
 * decode parses the bytes, maps the "type" string back to a MessageType, and checks the payload's
 * shape for that type. Any malformed input yields no message rather than a partly filled one.
 */
#include "Services/Transport/SignalingMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

namespace {

// The JSON text of one value (QJsonDocument only writes objects and arrays).
QByteArray jsonText(const QJsonValue& value)
{
    // The value is wrapped in a one-element array and written compactly, then the brackets are cut
    // off. For example, the string offer becomes ["offer"], and mid(1, size - 2) leaves "offer"
    // with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

std::optional<qint32> int32Of(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Only whole numbers in qint32 range pass: 3.0 gives 3, while 1.5, NaN, infinity or 2^31 give
    // none, so the cast below cannot overflow.
    if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<qint32>::min()
        || d > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(d);
}

std::optional<SignalingMessage::ICEPayload> icePayloadOf(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto index = int32Of(o.value(QLatin1String("sdpMLineIndex")));
    const QJsonValue candidate = o.value(QLatin1String("candidate"));
    const QJsonValue mid = o.value(QLatin1String("sdpMid"));
    // sdpMid may be missing, null or a string; a number or any other kind rejects the whole
    // candidate, as does a missing index or candidate.
    if (!index || !candidate.isString() || !(mid.isUndefined() || mid.isNull() || mid.isString()))
        return std::nullopt;
    SignalingMessage::ICEPayload payload{*index, std::nullopt, candidate.toString()};
    if (mid.isString())
        payload.sdpMid = mid.toString();
    return payload;
}

} // namespace

QByteArray SignalingMessage::encode() const
{
    // Built as text rather than through QJsonObject so the key order is fixed; the type comes out
    // as its wire string from the EnumStrings table.
    QByteArray json = "{\"type\":" + jsonText(rawValue(type()));
    const auto payload = [&](const QJsonValue& v) { json += ",\"payload\":" + jsonText(v); };
    if (const auto* m = std::get_if<Offer>(&value)) {
        payload(m->sdp);
    } else if (const auto* m = std::get_if<Answer>(&value)) {
        payload(m->sdp);
    } else if (const auto* m = std::get_if<IceCandidate>(&value)) {
        QJsonObject o{{"sdpMLineIndex", m->payload.sdpMLineIndex}, {"candidate", m->payload.candidate}};
        if (m->payload.sdpMid)
            o.insert("sdpMid", *m->payload.sdpMid);
        payload(o);
    } else if (const auto* m = std::get_if<ParticipantJoined>(&value)) {
        payload(QJsonObject{{"id", m->payload.id}, {"name", m->payload.name}});
    } else if (const auto* m = std::get_if<ParticipantLeft>(&value)) {
        // The recording messages add no payload key at all, so their JSON is just the type.
        payload(m->id);
    }
    return json + '}';
}

std::optional<SignalingMessage> SignalingMessage::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue typeValue = o.value(QLatin1String("type"));
    if (!typeValue.isString())
        return std::nullopt;
    // A type string not in the EnumStrings table, such as a misspelt name, gives no message.
    const auto type = fromRawValue<MessageType>(typeValue.toString());
    if (!type)
        return std::nullopt;
    const QJsonValue payload = o.value(QLatin1String("payload"));
    switch (*type) {
    case MessageType::offer:
    case MessageType::answer:
    case MessageType::participantLeft:
        // These three types all carry a bare string payload; an object or number in its place
        // rejects the message.
        if (!payload.isString())
            return std::nullopt;
        if (*type == MessageType::offer)
            return offer(payload.toString());
        if (*type == MessageType::answer)
            return answer(payload.toString());
        return participantLeft(payload.toString());
    case MessageType::iceCandidate:
        if (const auto ice = icePayloadOf(payload))
            return SignalingMessage{IceCandidate{*ice}};
        return std::nullopt;
    case MessageType::participantJoined: {
        // toObject on a non-object gives an empty object, so the isObject check on the next line
        // is what rejects a wrong payload kind.
        const QJsonObject p = payload.toObject();
        if (!payload.isObject() || !p.value(QLatin1String("id")).isString() || !p.value(QLatin1String("name")).isString())
            return std::nullopt;
        return participantJoined(p.value(QLatin1String("id")).toString(), p.value(QLatin1String("name")).toString());
    }
    case MessageType::recordingStart:
        return recordingStart();
    case MessageType::recordingStop:
        return recordingStop();
    }
    // Reached only for a MessageType value outside the listed enumerators.
    return std::nullopt;
}
