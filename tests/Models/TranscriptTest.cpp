/*
 * Tests the transcript and clip models: derived counts and duration, the JSON text that save
 * writes to disk, and how save replaces files or fails. It also covers the export option defaults
 * and building a clip from a suggestion. A shared sample transcript, with segments out of time
 * order and mixed word tags, feeds the first three tests.
 */
#include "Models/Clip.h"
#include "Models/Transcript.h"
#include "Utilities/AppError.h"
#include "Utilities/Uuid.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {
// Builds a word with a fresh id, confidence 0.9 and no speaker; the tag defaults to content.
TranscriptWord word(const char* text, double start, double end, WordTag tag = WordTag::content)
{
    return {Uuid::make(), text, start, end, 0.9f, std::nullopt, tag};
}

// The second segment ends at 6.5 but the last ends at 4.0, which is what duration is checked
// against. The third segment has no words. Only the first segment has a speaker, set on the
// segment and on its second word.
Transcript sampleTranscript()
{
    Transcript t;
    t.id = Uuid::parse("11111111-2222-3333-4444-555555555555").value();
    t.language = "en";
    t.createdAt = QDateTime(QDate(2026, 3, 5), QTime(14, 3, 7, 450), Qt::UTC);
    TranscriptSegment s1{Uuid::make(), Speaker::host(), 0.0, 2.0, {word("Um,", 0.0, 0.4, WordTag::filler), word("hello", 0.5, 1.0)}};
    s1.words[1].speaker = Speaker::host();
    TranscriptSegment s2{Uuid::make(), std::nullopt, 5.0, 6.5, {word("I", 5.0, 5.2, WordTag::repetition), word("I", 5.3, 5.5, WordTag::falseStart)}};
    TranscriptSegment s3{Uuid::make(), std::nullopt, 3.0, 4.0, {}};
    t.segments = {s1, s2, s3};
    t.speakers = {Speaker::host(), Speaker::participant(1)};
    return t;
}
} // namespace

TEST(TranscriptTest, DerivedValues)
{
    const Transcript empty;
    EXPECT_EQ(empty.duration(), 0);
    EXPECT_EQ(empty.wordCount(), 0);
    EXPECT_EQ(empty.fillerCount(), 0);

    const Transcript t = sampleTranscript();
    EXPECT_EQ(t.duration(), 4.0); // the last segment's end, not the largest
    // Four words across the segments (2 + 2 + 0), of which only one is tagged filler; repetition
    // and false-start tags are not counted.
    EXPECT_EQ(t.wordCount(), 4);
    EXPECT_EQ(t.fillerCount(), 1);
    // allWords flattens the words in segment order, so index 2 is the first word of the second
    // segment.
    EXPECT_EQ(t.allWords().at(2).text, "I");
    // A word's duration is end minus start: 0.4 - 0.0.
    EXPECT_DOUBLE_EQ(t.allWords().at(0).duration(), 0.4);
    EXPECT_EQ(Speaker::participant(3).id, "speaker-3");
    EXPECT_EQ(Speaker::participant(3).label, "Speaker 3");
}

TEST(TranscriptTest, FileIsPrettySortedWithIsoDateAndOmittedSpeakers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("transcript.json");
    const Transcript original = sampleTranscript();
    original.save(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    const QString text = QString::fromUtf8(data);

    // The creation time is written as ISO text in UTC to whole seconds, so the 450 ms are not in
    // the text.
    EXPECT_TRUE(text.contains("\"createdAt\": \"2026-03-05T14:03:07Z\""));
    EXPECT_TRUE(text.contains("\"id\": \"11111111-2222-3333-4444-555555555555\""));
    EXPECT_TRUE(text.contains("\"confidence\": 0.9,")) << "a float is written as its own shortest text";
    // A four-space indent shows the output is pretty-printed.
    EXPECT_TRUE(text.contains("\n    \""));
    // Keys in ascending order in each object.
    EXPECT_LT(text.indexOf("\"createdAt\""), text.indexOf("\"language\""));
    EXPECT_LT(text.indexOf("\"language\""), text.indexOf("\"segments\""));
    // Last occurrences are compared so that the top-level speakers key is checked to come after
    // the top-level segments key.
    EXPECT_LT(text.lastIndexOf("\"segments\""), text.lastIndexOf("\"speakers\""));

    const QJsonObject root = QJsonDocument::fromJson(data).object();
    const QJsonArray segments = root["segments"].toArray();
    // A segment or word without a speaker has no speaker key at all, not a null.
    EXPECT_TRUE(segments[0].toObject().contains("speaker"));
    EXPECT_FALSE(segments[1].toObject().contains("speaker"));
    const QJsonArray words = segments[0].toObject()["words"].toArray();
    EXPECT_FALSE(words[0].toObject().contains("speaker"));
    EXPECT_EQ(words[1].toObject()["speaker"].toObject(), (QJsonObject{{"id", "host"}, {"label", "Host"}}));
    EXPECT_EQ(words[0].toObject()["tag"].toString(), "filler");

    // Reading the file back gives equal segments, still in their original order.
    const Transcript back = Transcript::decode(data);
    EXPECT_EQ(back.segments, original.segments);
}

TEST(TranscriptTest, SaveReplacesWholeAndFailuresWriteNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("transcript.json");
    Transcript t = sampleTranscript();
    t.save(path);
    t.language = "de";
    t.segments.clear();
    // The second save writes a transcript with no segments to the same path, and reading it back
    // shows the old content is fully replaced.
    t.save(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Transcript back = Transcript::decode(f.readAll());
    EXPECT_EQ(back.language, "de");
    EXPECT_TRUE(back.segments.empty());
    // Only the target file is left in the directory, with no temporary or backup file beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"transcript.json"});

    Transcript bad = sampleTranscript();
    // An infinite time cannot be written as JSON, so save throws AppError and the target file is
    // never created.
    bad.segments[0].words[0].endTime = INFINITY;
    const QString other = dir.filePath("bad.json");
    EXPECT_THROW(bad.save(other), AppError);
    EXPECT_FALSE(QFile::exists(other));
    // A missing parent directory also makes save throw, and the directory is not created.
    EXPECT_THROW(sampleTranscript().save(dir.filePath("missing/transcript.json")), AppError);
    EXPECT_FALSE(QFile::exists(dir.filePath("missing")));
}

TEST(ClipRecordsTest, DefaultsLevelsAndClipFromSuggestion)
{
    const ExportOptions options;
    EXPECT_EQ(options.disfluencyRemoval, DisfluencyRemovalLevel::fillersOnly);
    EXPECT_EQ(options.captionStyle, CaptionStyle::srt);
    EXPECT_TRUE(options.compressGaps);
    EXPECT_EQ(options.gapThreshold, 1.5);
    EXPECT_EQ(options.gapTargetDuration, 0.4);
    EXPECT_EQ(options.outputFormat, "mp4");

    // Each removal level maps to a set of tags: none removes nothing, and aggressive removes all
    // three disfluency tags.
    EXPECT_TRUE(removedTags(DisfluencyRemovalLevel::none).empty());
    EXPECT_EQ(removedTags(DisfluencyRemovalLevel::aggressive),
              (std::set{WordTag::filler, WordTag::falseStart, WordTag::repetition}));
    QStringList levels, styles;
    for (auto level : allCases<DisfluencyRemovalLevel>())
        levels << rawValue(level);
    for (auto style : allCases<CaptionStyle>())
        styles << rawValue(style);
    // Raw values are the display strings, listed in allCases order.
    EXPECT_EQ(levels, (QStringList{"None", "Fillers Only", "Fillers + False Starts", "All Disfluencies"}));
    EXPECT_EQ(styles, (QStringList{"None", "SRT File", "VTT File", "Burn-in"}));

    const ClipSuggestion suggestion{Uuid::make(), "Title", "why", 0.8, 10, 5, Speaker::host(), {"a"}};
    // Two clips from one suggestion get different ids. Title, times and speaker are copied
    // unchanged, including an end time before the start, and export state starts idle at zero
    // progress.
    const Clip a = Clip::from(suggestion, options);
    const Clip b = Clip::from(suggestion, options);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.title, "Title");
    EXPECT_EQ(a.startTime, 10);
    EXPECT_EQ(a.endTime, 5);
    EXPECT_EQ(a.speaker, Speaker::host());
    EXPECT_FALSE(a.isExporting);
    EXPECT_EQ(a.exportProgress, 0);
}
