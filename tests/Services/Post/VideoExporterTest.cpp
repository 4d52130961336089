// The exporter's cut list: keep ranges, gap compression, caption timing after cuts,
// file names.
#include "Services/Post/VideoExporter.h"

#include "support/ClipMediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

namespace {

using TimeRange = VideoExporter::TimeRange;
using ClosedRange = VideoExporter::ClosedRange;

using clipmedia::transcriptOf;
using clipmedia::word;

// Compares kept ranges one by one within 1e-9 seconds, since expected values such as 1.98 or
// 601.0/600 come out of floating-point sums. A TimeRange here is a start plus a duration, not an
// end.
void expectRanges(const std::vector<TimeRange>& actual, const std::vector<TimeRange>& expected)
{
    // A failed size check returns from this helper only, so the loop never indexes past the
    // shorter vector; the calling test still records the failure.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9) << "range " << i;
        EXPECT_NEAR(actual[i].duration, expected[i].duration, 1e-9) << "range " << i;
    }
}

// Sets only the removal level and gap compression; every other ExportOptions field keeps its
// default.
ExportOptions options(DisfluencyRemovalLevel level, bool compress)
{
    ExportOptions o;
    o.disfluencyRemoval = level;
    o.compressGaps = compress;
    return o;
}

} // namespace

TEST(VideoExporterKeepRanges, SubtractRanges)
{
    // The clip and removals are given as start and end, while the keep list is start and duration,
    // so removing {4, 6} from clip {5, 10} leaves {6, 4}, the seconds 6 to 10.
    struct Case {
        const char* name;
        ClosedRange clip;
        std::vector<ClosedRange> removals;
        std::vector<TimeRange> keep;
    };
    // The last two cases show that a removal covering the whole clip, or a clip of zero length,
    // yields no ranges at all rather than one empty range.
    const Case cases[] = {
        {"nothing removed", {0, 10}, {}, {{0, 10}}},
        {"one inside", {0, 10}, {{2, 3}}, {{0, 2}, {3, 7}}},
        {"begins before the clip", {5, 10}, {{4, 6}}, {{6, 4}}},
        {"reaches past the end", {0, 10}, {{8, 12}}, {{0, 8}}},
        {"touching", {0, 10}, {{2, 3}, {3, 4}}, {{0, 2}, {4, 6}}},
        {"overlapping", {0, 10}, {{2, 4}, {3, 5}}, {{0, 2}, {5, 5}}},
        {"unsorted", {0, 10}, {{6, 7}, {2, 3}}, {{0, 2}, {3, 3}, {7, 3}}},
        {"whole span", {1, 2}, {{0.98, 2.02}}, {}},
        {"empty clip", {3, 3}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRanges(VideoExporter::subtractRanges(c.clip, c.removals), c.keep);
    }
}

TEST(VideoExporterKeepRanges, RemovalLevelsAndClipBounds)
{
    // Each removed word is cut with 0.02 s of padding on both sides: "um" at 2.0–2.3 removes
    // 1.98–2.32, which is where the expected keep ranges break.
    const Transcript transcript = transcriptOf({
        word("so", 0.5, 0.9),
        word("um", 2.0, 2.3, WordTag::filler),
        word("the", 3.0, 3.2, WordTag::repetition),
        word("the", 3.3, 3.5),
        word("start", 4.0, 4.1, WordTag::falseStart),
        word("uh", 11.0, 11.2, WordTag::filler), // outside the clip
    });
    struct Case {
        const char* name;
        DisfluencyRemovalLevel level;
        std::vector<TimeRange> keep;
    };
    // Levels add tags cumulatively: fillersOnly leaves the false start at 4.0 in place,
    // fillersAndFalseStarts also cuts 3.98–4.12, and only aggressive removes the repeated "the".
    const Case cases[] = {
        {"none", DisfluencyRemovalLevel::none, {{0, 10}}},
        {"fillers", DisfluencyRemovalLevel::fillersOnly, {{0, 1.98}, {2.32, 7.68}}},
        {"false starts", DisfluencyRemovalLevel::fillersAndFalseStarts, {{0, 1.98}, {2.32, 1.66}, {4.12, 5.88}}},
        // "um" and the repeated "the" are neighbours: one run, one cut.
        {"all", DisfluencyRemovalLevel::aggressive, {{0, 1.98}, {3.22, 0.76}, {4.12, 5.88}}},
    };
    // In the aggressive case one cut runs from 1.98 to 3.22, so the 0.66 s of silence between "um"
    // and the repeated "the" goes with them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRanges(VideoExporter::computeKeepRanges(0, 10, transcript, options(c.level, false)), c.keep);
    }

    // A filler only partly inside the clip is not one of its words, so it is not cut.
    expectRanges(VideoExporter::computeKeepRanges(2.1, 6, transcript, options(DisfluencyRemovalLevel::fillersOnly, false)),
                 {{2.1, 3.9}});
}

TEST(VideoExporterKeepRanges, ClipOfOnlyFillersLeavesNothing)
{
    // Two adjacent fillers fill the clip from 1.0 to 2.0, so after padding nothing is left, even
    // with gap compression on.
    const Transcript transcript = transcriptOf({word("um", 1.0, 1.5, WordTag::filler), word("uh", 1.5, 2.0, WordTag::filler)});
    EXPECT_TRUE(VideoExporter::computeKeepRanges(1.0, 2.0, transcript, options(DisfluencyRemovalLevel::fillersOnly, true))
                    .empty());
}

TEST(VideoExporterGapCompression, FixedPoints)
{
    // Edge silence before the first word and after the last shrinks to 0.1 s even when short:
    // range 1.5–5.0 with a word at 2–3 gives 1.9–3.1, that is {1.9, 1.2}.
    struct Case {
        const char* name;
        std::vector<TimeRange> ranges;
        std::vector<TranscriptWord> words;
        std::vector<TimeRange> expected;
    };
    // The threshold is 1.5 s and the target 0.4 s. A wordless 3 s range keeps its first 0.4 s,
    // while one of exactly 1.5 s stays whole, so the comparison with the threshold is strict.
    const Case cases[] = {
        {"wordless and long: first target seconds", {{10, 3}}, {}, {{10, 0.4}}},
        {"wordless at the threshold: whole", {{10, 1.5}}, {}, {{10, 1.5}}},
        {"short edges shrink to 0.1 s", {{1.5, 3.5}}, {word("a", 2, 3)}, {{1.9, 1.2}}},
        {"speech never starts before its range", {{2, 3}}, {word("a", 2, 3)}, {{2, 1.1}}},
        {"speech never ends after its range", {{1, 2}}, {word("a", 1.5, 3.5)}, {{1.4, 1.6}}},
        {"long lead, short and long inner silences",
         {{0, 10}},
         {word("a", 2, 3), word("b", 3.2, 4), word("c", 7, 8)},
         {{0, 0.4}, {1.9, 2.5}, {7, 1.1}}},
        {"inner silence at the threshold is kept", {{0.9, 4.1}}, {word("a", 1, 2), word("b", 3.5, 4)}, {{0.9, 3.2}}},
        {"a word clipped by a neighbour's cut keeps its kept part",
         {{0, 1.98}},
         {word("word", 1.5, 1.99)},
         {{1.4, 0.58}}},
        {"ranges handled one by one",
         {{0, 1}, {5, 4}},
         {word("a", 0.2, 0.8), word("b", 7, 7.5)},
         {{0.1, 0.8}, {5, 0.4}, {6.9, 0.7}}},
    };
    // In the 0–10 case the 2 s lead keeps 0–0.4 and speech resumes at 1.9; the 0.2 s pause between
    // a and b stays, the 3 s pause after b keeps 4.0–4.4, and playback picks up at 7.0 through
    // 8.1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRanges(VideoExporter::compressGaps(c.ranges, c.words, 1.5, 0.4), c.expected);
    }
}

TEST(VideoExporterGapCompression, PiecesStayOrderedInsideTheirRangeAndNeverRepeat)
{
    // The fixed seed makes the 200 rounds reproducible.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> gap(0.0, 3.0), length(0.05, 0.8);
    for (int round = 0; round < 200; ++round) {
        std::vector<TranscriptWord> words;
        double t = gap(random);
        for (int i = 0; i < 20; ++i) {
            const double end = t + length(random);
            words.push_back(word("w", t, end));
            // Every third gap uses the full 0–3 s draw and the rest are scaled to at most 0.6 s,
            // so silences fall on both sides of the 1.0 s threshold used below.
            t = end + gap(random) * (i % 3 == 0 ? 1.0 : 0.2);
        }
        // Three equal thirds of the word span, each 0.5 s apart, so the last ends at t + 1; words
        // straddle range borders and are only partly kept.
        const std::vector<TimeRange> ranges{{0, t / 3}, {t / 3 + 0.5, t / 3}, {2 * t / 3 + 1, t / 3}};
        const auto pieces = VideoExporter::compressGaps(ranges, words, 1.0, 0.4);
        double previousEnd = -1;
        for (const TimeRange& piece : pieces) {
            ASSERT_GT(piece.duration, 0);
            // Pieces must come in time order without overlapping; touching is allowed because the
            // check is greater-or-equal.
            ASSERT_GE(piece.start, previousEnd);
            const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](const TimeRange& r) {
                return piece.start >= r.start - 1e-12 && piece.end() <= r.end() + 1e-12;
            });
            ASSERT_TRUE(inside) << piece.start << "+" << piece.duration;
            previousEnd = piece.end();
        }
        // Every word keeps all of its kept time.
        for (const TranscriptWord& w : words)
            for (const TimeRange& r : ranges) {
                // The overlap of a word with a range is its kept time; one single piece must cover
                // all of it within 1e-12 s.
                const double from = std::max(w.startTime, r.start), to = std::min(w.endTime, r.end());
                if (to <= from)
                    continue;
                const bool covered = std::any_of(pieces.begin(), pieces.end(), [&](const TimeRange& p) {
                    return p.start <= from + 1e-12 && p.end() >= to - 1e-12;
                });
                ASSERT_TRUE(covered) << w.startTime;
            }
    }
}

// Times snap to whole 1/600 s ticks; {5.0, 0.0005} rounds both ends to 3000 ticks, has no length
// and is dropped from the result.
TEST(VideoExporterTimeline, RoundingToMediaTimeKeepsRangesApart)
{
    // Ends are rounded, not durations: 6.0…7.0009 and 7.0011…8.0011 meet at 4201/600 instead of overlapping.
    expectRanges(VideoExporter::roundToMediaTime({{0.0001, 1.0}, {5.0, 0.0005}, {6.0, 1.0009}, {7.0011, 1.0}}),
                 {{0, 1.0}, {6.0, 601.0 / 600}, {4201.0 / 600, 1.0}});
    // Both ends must land on a whole tick: 1.23456 s is 740.736 ticks and rounds to 741.
    for (const TimeRange& r : VideoExporter::roundToMediaTime({{1.23456, 2.34567}, {3.58024, 0.1}})) {
        EXPECT_NEAR(r.start * 600, std::round(r.start * 600), 1e-6);
        EXPECT_NEAR(r.end() * 600, std::round(r.end() * 600), 1e-6);
    }
}

TEST(VideoExporterTimeline, CaptionWordsFollowTheCuts)
{
    // Kept: 0.5…1.98 and 2.52…5.5 played back to back.
    const std::vector<TimeRange> keep{{0.5, 1.48}, {2.52, 2.98}};
    // "two" at 3.0 lies 0.48 s into the second range, which plays after the first range's 1.48 s,
    // so it maps to 1.96. "cut" and "before" lie wholly in removed time and are dropped, while
    // "zero" has no length but lies in kept time and stays, at 2.96.
    const auto mapped = VideoExporter::mapWordsToOutput(
        {word("one", 1.0, 1.2), word("cut", 2.0, 2.5, WordTag::filler), word("two", 3.0, 3.5),
         word("tail", 1.9, 2.1), word("across", 1.9, 2.6), word("before", 0.1, 0.4), word("zero", 4.0, 4.0)},
        keep);
    const std::vector<std::tuple<QString, double, double>> expected{
        {"one", 0.5, 0.7}, {"two", 1.96, 2.46}, {"tail", 1.4, 1.48}, {"across", 1.4, 1.56}, {"zero", 2.96, 2.96}};
    // "tail" is clipped at 1.98 to 1.4–1.48, and "across" ends 0.08 s into the second range, at
    // 1.56. The output keeps input order, not time order, since "two" comes before "tail".
    ASSERT_EQ(mapped.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(mapped[i].text, std::get<0>(expected[i]));
        EXPECT_NEAR(mapped[i].startTime, std::get<1>(expected[i]), 1e-9) << i;
        EXPECT_NEAR(mapped[i].endTime, std::get<2>(expected[i]), 1e-9) << i;
    }
}

TEST(VideoExporterNames, SanitizeFilename)
{
    // Each inner space becomes one underscore without merging runs, outer spaces are trimmed, and
    // punctuation, path separators, tabs and newlines are dropped. Accented letters, other scripts
    // and combining marks stay; when nothing is left, as for "!!!" or an emoji, the name is
    // "Clip".
    const std::pair<QString, QString> cases[] = {
        {"Q&A Moment", "QA_Moment"},
        {"  Two  spaces  ", "Two__spaces"},
        {QStringLiteral("Café über 東京"), QStringLiteral("Café_über_東京")},
        {"../etc/passwd", "etcpasswd"},
        {"a/b\\c:d", "abcd"},
        {"tab\there\nnext", "tabherenext"},
        {"keep-this_one", "keep-this_one"},
        {QStringLiteral("e\u0301t\u00e9"), QStringLiteral("e\u0301t\u00e9")},
        {"!!!", "Clip"},
        {"", "Clip"},
        {"   ", "Clip"},
        {QStringLiteral("\U0001F600"), "Clip"},
    };
    for (const auto& [title, expected] : cases)
        EXPECT_EQ(VideoExporter::sanitizeFilename(title), expected) << title.toStdString();
}

TEST(VideoExporterNames, LongTitlesAreCutOnCharacterBoundaries)
{
    // 300 two-byte letters are cut to 100, which is 200 UTF-8 bytes; the 60 four-byte letters
    // below also stop at 200 bytes, which is 50 letters.
    const QString twoByte = VideoExporter::sanitizeFilename(QString(300, QChar(0x00e9)));
    EXPECT_EQ(twoByte, QString(100, QChar(0x00e9)));

    QString script;
    for (int i = 0; i < 60; ++i)
        script += QStringLiteral("\U0001D49C"); // a letter outside the BMP, 4 bytes in UTF-8
    const QString cut = VideoExporter::sanitizeFilename(script);
    EXPECT_EQ(cut.toUtf8().size(), 200);
    EXPECT_EQ(cut.toUcs4().size(), 50);
    // A letter outside the BMP takes two UTF-16 units, so a high surrogate at the end would mean
    // the cut split a pair.
    EXPECT_FALSE(cut.back().isHighSurrogate());
}

TEST(VideoExporterNames, FreeBaseNameChecksVideoAndCaptionFiles)
{
    QTemporaryDir dir;
    // The file is created empty and closed when f leaves scope; a failed ASSERT inside the lambda
    // ends only the lambda.
    const auto touch = [&](const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    EXPECT_EQ(VideoExporter::freeBaseName(dir.path(), "QA", "mp4"), "QA");
    touch("QA.mp4");
    // Numbering starts at _2. With QA_2.vtt and QA_3.srt present both numbers are skipped and QA_4
    // comes back, so the caption extensions are checked along with the video extension.
    EXPECT_EQ(VideoExporter::freeBaseName(dir.path(), "QA", "mp4"), "QA_2");
    touch("QA_2.vtt");
    touch("QA_3.srt");
    EXPECT_EQ(VideoExporter::freeBaseName(dir.path(), "QA", "mp4"), "QA_4");
    // Another extension for the video is a different file; the caption names still count.
    EXPECT_EQ(VideoExporter::freeBaseName(dir.path(), "QA", "mov"), "QA");
    // The suffix is appended to the base as given, so QA_2 becomes QA_2_2, not QA_3.
    EXPECT_EQ(VideoExporter::freeBaseName(dir.path(), "QA_2", "mov"), "QA_2_2");
    // A dangling link still holds the name.
    ASSERT_TRUE(QFile::link(dir.filePath("missing"), dir.filePath("X.mp4")));
    // QFile::link made X.mp4 a symbolic link to a file that does not exist, yet the name still
    // counts as taken.
    EXPECT_EQ(VideoExporter::freeBaseName(dir.path(), "X", "mp4"), "X_2");
}
