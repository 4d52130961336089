/*
 * Declares the transcript model. A transcript holds segments, each segment holds timed words, and
 * both levels may carry an optional speaker next to the transcript's own speaker list. WordTag
 * marks each word as content or as one of three other kinds. Each value is paired with a text name
 * in its EnumStrings table. All four structs compare member by member through a defaulted
 * operator==.
 */
#pragma once

#include "Utilities/EnumStrings.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

enum class WordTag { content, filler, falseStart, repetition };
template <>
struct EnumStrings<WordTag> {
    // One pair per enumerator ties the value to its text name.
    static constexpr std::array values{
        std::pair{WordTag::content, "content"}, std::pair{WordTag::filler, "filler"},
        std::pair{WordTag::falseStart, "falseStart"}, std::pair{WordTag::repetition, "repetition"}};
};

struct Speaker {
    QString id;
    QString label;

    static Speaker host() { return {QStringLiteral("host"), QStringLiteral("Host")}; }
    static Speaker participant(int n);
    bool operator==(const Speaker&) const = default;
};

struct TranscriptWord {
    QUuid id;
    QString text;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;
    std::optional<Speaker> speaker;
    WordTag tag = WordTag::content;

    double duration() const { return endTime - startTime; }
    bool operator==(const TranscriptWord&) const = default;
};

struct TranscriptSegment {
    QUuid id;
    std::optional<Speaker> speaker;
    double startTime = 0;
    double endTime = 0;
    std::vector<TranscriptWord> words;

    bool operator==(const TranscriptSegment&) const = default;
};

struct Transcript {
    QUuid id;
    std::vector<TranscriptSegment> segments;
    std::vector<Speaker> speakers;
    QString language;
    QDateTime createdAt;

    // Read from the last segment's end time, so it relies on segments being kept in time order; a
    // transcript with no segments lasts 0.
    double duration() const { return segments.empty() ? 0.0 : segments.back().endTime; }
    std::vector<TranscriptWord> allWords() const;
    int wordCount() const;
    int fillerCount() const;

    // Pretty-printed, sorted keys, ISO-8601 date; written atomically. Throws AppError.
    void save(const QString& path) const;
    QByteArray encode() const; // throws AppError for a non-finite number
    static Transcript decode(const QByteArray& data); // throws DecodingError
};
