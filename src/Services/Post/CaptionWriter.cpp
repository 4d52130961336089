/*
 * Turns transcript words into caption text. groupWordsForCaptions splits the words into cues of at
 * most maxWordsPerCue words, spanning at most maxCueSpan seconds from each cue's first word.
 * captionFileText writes those cues as numbered SubRip entries or as WebVTT, shifted by clipStart.
 * burnInScript writes an ASS script with one band event and one text event per cue. Every cue's
 * text passes through oneLine, and for WebVTT and ASS through that format's escape, before it is
 * written.
 */
#include "Services/Post/CaptionWriter.h"

#include "Utilities/Log.h"

#include <QStringList>
#include <cmath>
#include <limits>

namespace CaptionWriter {

namespace {

struct TimeParts {
    long long hours = 0;
    long long minutes = 0;
    long long seconds = 0;
    long long millis = 0;
};

// Whole seconds are truncated toward zero and split into hours, minutes and seconds, and the
// fraction is truncated to milliseconds. For example, 3725.5 gives 1 h, 2 min, 5 s and 500 ms.
TimeParts split(double seconds)
{
    // Non-finite or out-of-range times (never produced by a transcript) show as zero.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e18)
        return {};
    // The 9.2e18 bound checked above keeps this cast within long long's range.
    const long long whole = static_cast<long long>(seconds);
    const long long ms = static_cast<long long>((seconds - std::floor(seconds)) * 1000.0);
    return {whole / 3600, whole % 3600 / 60, whole % 60, ms};
}

// Line breaks and other control characters would end a cue or a script line early.
QString oneLine(const QString& text)
{
    QString line;
    line.reserve(text.size());
    // Each control character and each line or paragraph separator becomes one space, so the text
    // keeps its length.
    for (const QChar c : text)
        line.append(c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
                        ? QChar(u' ')
                        : c);
    return line;
}

QString cueText(const std::vector<TranscriptWord>& cue)
{
    QStringList texts;
    for (const TranscriptWord& word : cue)
        texts.append(word.text);
    return oneLine(texts.join(u' '));
}

// ASS times are centiseconds.
QString assTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // The clamp keeps llround in range. For example, 3725.5 s gives 372550 cs and "1:02:05.50";
    // hours are not zero-padded.
    const long long cs = std::llround(std::min(seconds, 3.6e9) * 100.0);
    return Fmt::c("%lld:%02lld:%02lld.%02lld", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
}

} // namespace

std::vector<std::vector<TranscriptWord>> groupWordsForCaptions(const std::vector<TranscriptWord>& words,
                                                               int maxWordsPerLine, double maxDuration)
{
    std::vector<std::vector<TranscriptWord>> cues;
    std::vector<TranscriptWord> current;
    for (const TranscriptWord& word : words) {
        // A new cue begins before a word when the current cue holds maxWordsPerLine words, or when
        // the word starts more than maxDuration after the cue's first word. With 8 and 4.0, words
        // at 0, 1 and 4.5 s give cues [0, 1] and [4.5]. Empty input gives no cues.
        if (!current.empty() && (int(current.size()) >= maxWordsPerLine
                                 || word.startTime - current.front().startTime > maxDuration)) {
            cues.push_back(std::move(current));
            current.clear();
        }
        current.push_back(word);
    }
    if (!current.empty())
        cues.push_back(std::move(current));
    return cues;
}

QString srtTimestamp(double seconds)
{
    const TimeParts t = split(seconds);
    // For example, 3725.5 gives "01:02:05,500"; vttTimestamp gives "01:02:05.500".
    return Fmt::c("%02lld:%02lld:%02lld,%03lld", t.hours, t.minutes, t.seconds, t.millis);
}

QString vttTimestamp(double seconds)
{
    const TimeParts t = split(seconds);
    return Fmt::c("%02lld:%02lld:%02lld.%03lld", t.hours, t.minutes, t.seconds, t.millis);
}

QString vttCueText(const QString& text)
{
    QString escaped = oneLine(text);
    // '&' is replaced first, so the ampersands added for '<' and '>' are not escaped a second
    // time.
    escaped.replace(u'&', QStringLiteral("&amp;"));
    escaped.replace(u'<', QStringLiteral("&lt;"));
    escaped.replace(u'>', QStringLiteral("&gt;"));
    return escaped;
}

QString assCueText(const QString& text)
{
    QString escaped;
    for (const QChar c : oneLine(text)) {
        // A brace is preceded by a backslash so it cannot open or close an override block.
        if (c == u'{' || c == u'}') {
            escaped.append(u'\\');
            escaped.append(c);
        } else if (c == u'\\') {
            // A word joiner after a backslash keeps "\N", "\h" and the like from being read as codes.
            escaped.append(u'\\');
            escaped.append(QChar(0x2060));
        } else {
            escaped.append(c);
        }
    }
    return escaped;
}

QByteArray captionFileText(const std::vector<TranscriptWord>& words, double clipStart, CaptionStyle format)
{
    // Every style other than srt produces WebVTT, which starts with the WEBVTT header and has no
    // cue numbers.
    const bool srt = format == CaptionStyle::srt;
    QString text;
    if (!srt)
        text += QStringLiteral("WEBVTT\n\n");
    const auto cues = groupWordsForCaptions(words, maxWordsPerCue, maxCueSpan);
    int number = 0;
    for (const auto& cue : cues) {
        ++number;
        // Times are made relative to the clip, so a word at 65 s in a clip starting at 60 s is
        // written at 00:00:05.
        const double start = cue.front().startTime - clipStart;
        const double end = cue.back().endTime - clipStart;
        if (srt) {
            text += QString::number(number) + u'\n';
            text += srtTimestamp(start) + QStringLiteral(" --> ") + srtTimestamp(end) + u'\n';
            text += cueText(cue) + QStringLiteral("\n\n");
        } else {
            text += vttTimestamp(start) + QStringLiteral(" --> ") + vttTimestamp(end) + u'\n';
            text += vttCueText(cueText(cue)) + QStringLiteral("\n\n");
        }
    }
    return text.toUtf8();
}

QByteArray burnInScript(const std::vector<TranscriptWord>& words, QSize size, const QString& fontFamily)
{
    const int w = size.width();
    const int h = size.height();
    // The band: 80 % of the width, 8 % of the height, its bottom 5 % above the picture's
    // bottom edge, black at 60 % opacity with 4 px rounded corners; white text at 4 % of
    // the height, centred along the band's top.
    const long long bandX = std::llround(0.1 * w);
    const long long bandY = std::llround(0.87 * h);
    const long long bandW = std::llround(0.8 * w);
    const long long bandH = std::llround(0.08 * h);
    // The 4 px radius shrinks to half the band's width or height when the band is smaller than
    // that.
    const long long r = std::min<long long>({4, bandW / 2, bandH / 2});
    // An outline in the band's own coordinates: it starts at (r, 0), goes clockwise with a Bézier
    // curve at each corner, and closes back at (r, 0).
    const QString band = Fmt::c("m %lld 0 l %lld 0 b %lld 0 %lld 0 %lld %lld l %lld %lld b %lld %lld %lld %lld %lld %lld "
                                "l %lld %lld b 0 %lld 0 %lld 0 %lld l 0 %lld b 0 0 0 0 %lld 0",
                                r, bandW - r, bandW, bandW, bandW, r, bandW, bandH - r, bandW, bandH, bandW, bandH,
                                bandW - r, bandH, r, bandH, bandH, bandH, bandH - r, r, r);
    // At least 1, so a very small picture still gets a usable font size.
    const long long fontSize = std::max<long long>(1, std::llround(0.04 * h));
    QString family = oneLine(fontFamily);
    // The Style lines are comma-separated, so a comma in the family name would shift every later
    // field.
    family.remove(u',');

    QString script;
    script += QStringLiteral("[Script Info]\nScriptType: v4.00+\n");
    script += Fmt::c("PlayResX: %d\nPlayResY: %d\n", w, h);
    script += QStringLiteral("WrapStyle: 2\nScaledBorderAndShadow: yes\n\n");
    script += QStringLiteral("[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                             "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
                             "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n");
    script += QStringLiteral("Style: Band,%1,%2,&H66000000,&H66000000,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n")
                  .arg(family)
                  .arg(fontSize);
    script += QStringLiteral("Style: Caption,%1,%2,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,8,0,0,0,1\n\n")
                  .arg(family)
                  .arg(fontSize);
    script += QStringLiteral("[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
    for (const auto& cue : groupWordsForCaptions(words, maxWordsPerCue, maxCueSpan)) {
        // No clipStart is subtracted here; the word times are written as they are.
        const QString start = assTime(cue.front().startTime);
        const QString end = assTime(cue.back().endTime);
        // Each cue becomes two events over the same interval. Layer 0 draws the band at (bandX,
        // bandY) through \an7 and \p1. Layer 1 draws the text above it, anchored top-centre at the
        // band's top edge.
        script += QStringLiteral("Dialogue: 0,%1,%2,Band,,0,0,0,,").arg(start, end)
                  + Fmt::c("{\\an7\\pos(%lld,%lld)\\p1}", bandX, bandY) + band + QStringLiteral("{\\p0}\n");
        script += QStringLiteral("Dialogue: 1,%1,%2,Caption,,0,0,0,,").arg(start, end)
                  + Fmt::c("{\\an8\\pos(%lld,%lld)}", std::llround(0.5 * w), bandY) + assCueText(cueText(cue))
                  + u'\n';
    }
    return script.toUtf8();
}

} // namespace CaptionWriter
