/*
 * Checks how CaptionWriter groups timed transcript words into cues and renders them as SubRip,
 * WebVTT and burn-in subtitle script text. Each static function is called directly with words from
 * the word fixture. The cues from groupWordsForCaptions feed captionFileText and burnInScript, so
 * the byte expectations below also depend on the grouping limits of eight words and 4.0 s. Cue
 * times are measured from a clip start passed in with the words.
 */
#include "Services/Post/CaptionWriter.h"

#include "support/ClipMediaFixtures.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using clipmedia::word;

// Reduces cues to their word counts so a grouping result compares as one vector.
std::vector<size_t> cueSizes(const std::vector<std::vector<TranscriptWord>>& cues)
{
    std::vector<size_t> sizes;
    for (const auto& cue : cues)
        sizes.push_back(cue.size());
    return sizes;
}

} // namespace

TEST(CaptionWriterGrouping, WordCountAndSpanLimits)
{
    std::vector<TranscriptWord> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(word("w", i * 0.2, i * 0.2 + 0.1));
    // The nine words span only 1.7 s, so only the eight-word limit splits them, giving 8 then 1.
    EXPECT_EQ(cueSizes(CaptionWriter::groupWordsForCaptions(nine, 8, 4.0)), (std::vector<size_t>{8, 1}));

    // 4.0 after the first word is not more than 4.0; 4.1 is.
    const auto cues = CaptionWriter::groupWordsForCaptions(
        {word("a", 0, 0.5), word("b", 1, 1.5), word("c", 4, 4.05), word("d", 4.1, 4.2)}, 8, 4.0);
    // The span is measured between word starts: c starts 4.0 s after a and stays in the first cue,
    // while d starts 4.1 s after a and opens the second.
    ASSERT_EQ(cueSizes(cues), (std::vector<size_t>{3, 1}));
    EXPECT_EQ(cues[1].front().text, "d");

    // A long last word does not split its cue.
    EXPECT_EQ(cueSizes(CaptionWriter::groupWordsForCaptions({word("a", 0, 1), word("b", 3.9, 9)}, 8, 4.0)),
              (std::vector<size_t>{2}));
    // No words give no cues, not one empty cue.
    EXPECT_TRUE(CaptionWriter::groupWordsForCaptions({}, 8, 4.0).empty());
}

TEST(CaptionWriterTimestamps, TruncatedToTheMillisecond)
{
    // Seconds are cut, not rounded, so 1.9999 gives 999 ms rather than 2.000. Hours widen past two
    // digits, NaN prints as zero, and the two formats differ only in the millisecond separator.
    const std::tuple<double, const char*, const char*> cases[] = {
        {0.0, "00:00:00,000", "00:00:00.000"},
        {1.75, "00:00:01,750", "00:00:01.750"},
        {1.9999, "00:00:01,999", "00:00:01.999"},
        {59.5, "00:00:59,500", "00:00:59.500"},
        {3725.5, "01:02:05,500", "01:02:05.500"},
        {360000.25, "100:00:00,250", "100:00:00.250"},
        {std::nan(""), "00:00:00,000", "00:00:00.000"},
    };
    for (const auto& [seconds, srt, vtt] : cases) {
        EXPECT_EQ(CaptionWriter::srtTimestamp(seconds), srt) << seconds;
        EXPECT_EQ(CaptionWriter::vttTimestamp(seconds), vtt) << seconds;
    }
}

TEST(CaptionWriterFiles, SubRipBytes)
{
    // Cue times count from the clip start (12.5 s).
    std::vector<TranscriptWord> words{word("Hello", 12.5, 13.0), word("there", 13.0, 14.25)};
    for (int i = 0; i < 8; ++i)
        words.push_back(word(QStringLiteral("w%1").arg(i), 15.0 + i * 0.25, 15.125 + i * 0.25));
    // Hello, there and w0 to w5 fill the first cue's eight words, which end with w5 at 16.375 −
    // 12.5 = 3.875. w6 opens the second cue at 16.5 − 12.5 = 4.0, and w7 ends it at 4.375.
    EXPECT_EQ(CaptionWriter::captionFileText(words, 12.5, CaptionStyle::srt),
              QByteArray("1\n00:00:00,000 --> 00:00:03,875\nHello there w0 w1 w2 w3 w4 w5\n\n"
                         "2\n00:00:04,000 --> 00:00:04,375\nw6 w7\n\n"));
    EXPECT_EQ(CaptionWriter::captionFileText({word("Hello", 12.5, 14.25)}, 12.5, CaptionStyle::srt),
              QByteArray("1\n00:00:00,000 --> 00:00:01,750\nHello\n\n"));
    // SubRip output for no words is empty, whereas WebVTT below still writes its header.
    EXPECT_EQ(CaptionWriter::captionFileText({}, 0, CaptionStyle::srt), QByteArray());
}

TEST(CaptionWriterFiles, WebVTTBytesAndEscaping)
{
    EXPECT_EQ(CaptionWriter::captionFileText({word("Hello", 12.5, 14.25)}, 12.5, CaptionStyle::vtt),
              QByteArray("WEBVTT\n\n00:00:00.000 --> 00:00:01.750\nHello\n\n"));
    EXPECT_EQ(CaptionWriter::captionFileText({}, 0, CaptionStyle::vtt), QByteArray("WEBVTT\n\n"));
    // WebVTT escapes &, < and > as entities.
    EXPECT_EQ(CaptionWriter::captionFileText({word("Q&A", 0, 0.5), word("<3", 0.5, 1), word("a>b", 1, 1.5)}, 0,
                                             CaptionStyle::vtt),
              QByteArray("WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nQ&amp;A &lt;3 a&gt;b\n\n"));
    // SubRip text stays as spoken.
    EXPECT_TRUE(CaptionWriter::captionFileText({word("Q&A", 0, 0.5)}, 0, CaptionStyle::srt).contains("\nQ&A\n"));
}

TEST(CaptionWriterFiles, LineBreaksInsideWordsCannotEndACue)
{
    for (const CaptionStyle style : {CaptionStyle::srt, CaptionStyle::vtt}) {
        const QByteArray text =
            CaptionWriter::captionFileText({word("one\n\n99\r\nfake", 0, 1), word("two", 1, 2)}, 0, style);
        // Every CR and LF inside a word becomes a space. The only blank lines left are the cue
        // terminator and, for WebVTT, the one after the header, so a word's line breaks cannot end
        // its cue early.
        EXPECT_EQ(text.count("\n\n"), style == CaptionStyle::srt ? 1 : 2) << text.toStdString();
        EXPECT_TRUE(text.contains("one  99  fake two")) << text.toStdString();
    }
}

TEST(CaptionWriterBurnIn, ScriptHasOneBandAndTextPerCue)
{
    // "later" starts 5.5 s after "Hello", beyond the 4.0 s span, so it forms a second cue. Each
    // cue yields a layer-0 Band drawing and a layer-1 Caption line, which makes four Dialogue
    // lines.
    const QByteArray script = CaptionWriter::burnInScript(
        {word("Hello", 0.5, 1.0), word("world", 1.0, 1.5), word("later", 6.0, 6.75)}, QSize(1920, 1080), "Inter");
    const QString text = QString::fromUtf8(script);
    EXPECT_TRUE(text.contains("PlayResX: 1920\nPlayResY: 1080\n"));
    EXPECT_TRUE(text.contains("Style: Caption,Inter,43,&H00FFFFFF"));
    EXPECT_TRUE(text.contains("Dialogue: 0,0:00:00.50,0:00:01.50,Band,,0,0,0,,{\\an7\\pos(192,940)\\p1}m 4 0 l 1532 0"));
    EXPECT_TRUE(text.contains("Dialogue: 1,0:00:00.50,0:00:01.50,Caption,,0,0,0,,{\\an8\\pos(960,940)}Hello world\n"));
    EXPECT_TRUE(text.contains("Dialogue: 1,0:00:06.00,0:00:06.75,Caption,,0,0,0,,{\\an8\\pos(960,940)}later\n"));
    EXPECT_EQ(text.count("Dialogue: "), 4);
}

TEST(CaptionWriterBurnIn, WordsCannotAddOverrideCodesOrLines)
{
    // Braces get a backslash, and every existing backslash is followed by U+2060, so "\c" and "\N"
    // in spoken text are no longer read as override codes or a line break.
    EXPECT_EQ(CaptionWriter::assCueText("{\\c&H0000FF&}red"), QStringLiteral("\\{\\\u2060c&H0000FF&\\}red"));
    EXPECT_EQ(CaptionWriter::assCueText("a\\Nb"), QStringLiteral("a\\\u2060Nb"));
    const QByteArray script = CaptionWriter::burnInScript(
        {word("x\nDialogue: 1,0:00:00.00,9:00:00.00,Caption,,0,0,0,,injected", 0, 1)}, QSize(320, 240), "Inter");
    const QStringList lines = QString::fromUtf8(script).split(u'\n');
    // The newline inside the word is flattened, so the forged Dialogue stays inside the caption
    // text and only the band and caption lines begin with "Dialogue: ".
    EXPECT_EQ(lines.filter(QRegularExpression("^Dialogue: ")).size(), 2);
}
