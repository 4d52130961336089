/*
 * Writes a transcript as indented JSON and reads it back, with helpers that reject non-finite
 * numbers and shape floats for output. encode walks the segments and then their words, building
 * one object for each and adding a speaker only when one is present. It then puts the speaker
 * list, the language and an ISO-8601 date at the root. decode reads the same keys in the same
 * nesting through JsonRead and rebuilds the structs. save encodes the transcript and turns a
 * failure text from AppPaths::writeFileWhole into an AppError.
 */
#include "Models/Transcript.h"

#include "Models/Studio.h"
#include "Utilities/AppError.h"
#include "Utilities/AppPaths.h"
#include "Utilities/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <charconv>
#include <cmath>

namespace {
double finiteValue(double value)
{
    // NaN and the infinities have no JSON form, so encode throws here instead of writing a value
    // that could not be read back as the same number.
    if (!std::isfinite(value))
        throw AppError(QStringLiteral("Unable to encode %1 directly in JSON.").arg(value));
    return value;
}

// A float written as its own shortest text (0.9f stays "0.9", not 0.8999999761581421).
double floatForJson(float value)
{
    // The finiteness check is the only use of the widened double; the text below is made from the
    // float itself.
    finiteValue(value);
    char buffer[32];
    // to_chars with no precision writes the shortest text that reads back as the same float, and
    // strtod returns the double nearest that text: 0.9f becomes "0.9" and then the double 0.9.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::strtod(std::string(buffer, end).c_str(), nullptr);
}

QJsonObject speakerJson(const Speaker& s) { return {{"id", s.id}, {"label", s.label}}; }

std::optional<Speaker> readSpeaker(const QJsonObject& o)
{
    const QJsonValue v = o.value("speaker");
    // An absent key and an explicit null both mean no speaker; any other value is taken as an
    // object with id and label.
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    const QJsonObject s = v.toObject();
    return Speaker{JsonRead::string(s, "id"), JsonRead::string(s, "label")};
}
} // namespace

Speaker Speaker::participant(int n)
{
    // participant(2) gives id "speaker-2" and label "Speaker 2".
    return {QStringLiteral("speaker-%1").arg(n), QStringLiteral("Speaker %1").arg(n)};
}

std::vector<TranscriptWord> Transcript::allWords() const
{
    std::vector<TranscriptWord> words;
    // wordCount walks the segments once beforehand so that the concatenation below never
    // reallocates.
    words.reserve(size_t(wordCount()));
    for (const auto& segment : segments)
        words.insert(words.end(), segment.words.begin(), segment.words.end());
    return words;
}

int Transcript::wordCount() const
{
    int n = 0;
    for (const auto& segment : segments)
        n += int(segment.words.size());
    return n;
}

int Transcript::fillerCount() const
{
    int n = 0;
    for (const auto& segment : segments)
        for (const auto& word : segment.words)
            n += word.tag == WordTag::filler ? 1 : 0;
    return n;
}

QByteArray Transcript::encode() const
{
    QJsonArray segmentArray;
    for (const auto& segment : segments) {
        QJsonArray wordArray;
        for (const auto& word : segment.words) {
            // Times pass through finiteValue and confidence through floatForJson, so one bad
            // number aborts the whole encode before any bytes exist.
            QJsonObject w{{"id", Uuid::text(word.id)},
                          {"text", word.text},
                          {"startTime", finiteValue(word.startTime)},
                          {"endTime", finiteValue(word.endTime)},
                          {"confidence", floatForJson(word.confidence)},
                          {"tag", rawValue(word.tag)}};
            if (word.speaker)
                w["speaker"] = speakerJson(*word.speaker);
            wordArray.append(w);
        }
        QJsonObject s{{"id", Uuid::text(segment.id)},
                      {"startTime", finiteValue(segment.startTime)},
                      {"endTime", finiteValue(segment.endTime)},
                      {"words", wordArray}};
        if (segment.speaker)
            s["speaker"] = speakerJson(*segment.speaker);
        segmentArray.append(s);
    }
    QJsonArray speakerArray;
    for (const auto& speaker : speakers)
        speakerArray.append(speakerJson(speaker));
    // QJsonObject keeps its keys sorted, which gives the file its key order.
    const QJsonObject root{{"id", Uuid::text(id)},
                           {"segments", segmentArray},
                           {"speakers", speakerArray},
                           {"language", language},
                           {"createdAt", createdAt.toUTC().toString(Qt::ISODate)}};
    // createdAt was converted to UTC above, so the ISO-8601 text carries Z and decodes to the same
    // instant on any machine.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

void Transcript::save(const QString& path) const
{
    // writeFileWhole returns a failure text or nothing; only a failure becomes the thrown
    // AppError, with the path quoted.
    if (const std::optional<QString> failure = AppPaths::writeFileWhole(path, encode()))
        throw AppError(QStringLiteral("Could not write \"%1\": %2").arg(path, *failure));
}

Transcript Transcript::decode(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // A parse error leaves doc null, which also fails isObject, so this one check covers malformed
    // JSON and a non-object root alike.
    if (!doc.isObject())
        throw DecodingError("The transcript file is not a JSON object");
    const QJsonObject o = doc.object();
    Transcript t;
    t.id = JsonRead::uuid(o, "id");
    t.language = JsonRead::string(o, "language");
    t.createdAt = QDateTime::fromString(JsonRead::string(o, "createdAt"), Qt::ISODate);
    // fromString gives an invalid QDateTime for text that is not ISO-8601, and such a date is
    // rejected here instead of being kept.
    if (!t.createdAt.isValid())
        throw DecodingError("Expected date string to be ISO8601-formatted.");
    for (const QJsonValue& sv : JsonRead::array(o, "speakers")) {
        const QJsonObject so = sv.toObject();
        t.speakers.push_back({JsonRead::string(so, "id"), JsonRead::string(so, "label")});
    }
    for (const QJsonValue& segValue : JsonRead::array(o, "segments")) {
        const QJsonObject so = segValue.toObject();
        TranscriptSegment segment;
        segment.id = JsonRead::uuid(so, "id");
        segment.speaker = readSpeaker(so);
        segment.startTime = JsonRead::number(so, "startTime");
        segment.endTime = JsonRead::number(so, "endTime");
        for (const QJsonValue& wv : JsonRead::array(so, "words")) {
            const QJsonObject wo = wv.toObject();
            TranscriptWord word;
            word.id = JsonRead::uuid(wo, "id");
            word.text = JsonRead::string(wo, "text");
            word.startTime = JsonRead::number(wo, "startTime");
            word.endTime = JsonRead::number(wo, "endTime");
            // Narrowed back to float, which undoes the widening that floatForJson applied on
            // write.
            word.confidence = float(JsonRead::number(wo, "confidence"));
            word.speaker = readSpeaker(wo);
            word.tag = JsonRead::enumValue<WordTag>(wo, "tag");
            segment.words.push_back(word);
        }
        t.segments.push_back(segment);
    }
    return t;
}
