// velmarinth-bench transcript [--words N] [--ticks N]
//
// A two-hour transcript (about 18,000 words) in the transcript list: the time to build and
// first paint it, and the p95 cost of one 100 ms playback tick (the new position, the
// centring jump without animation and a synchronous repaint of what changed). Compared with a QTextEdit
// holding the same text whose highlight moves through extra selections and which also
// centres the current line. ratio= is the tick p95, ours over the text edit's.
#include "Bench.h"

#include "Models/Transcript.h"
#include "Utilities/FontRegistry.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Processing/FlowLayout.h"
#include "Views/Processing/TranscriptBody.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Each word lasts 0.4 s back to back, so the default 18,000 words give 7,200 s, the two hours of
// the benchmark.
constexpr double wordSeconds = 0.4;
// The text edit side maps a word index to its segment by dividing by this, which holds because
// every segment but the last has exactly this many words.
constexpr int wordsPerSegment = 15;

// Segments alternate between the two speakers, and about one word in 20 is an "um" tagged as
// filler; with 100 words there are 7 segments, the last holding 10.
Transcript twoHours(int words)
{
    Transcript t;
    t.id = QUuid::createUuid();
    t.speakers = {Speaker::host(), Speaker::participant(1)};
    // A fixed seed gives the same words on every run, so results compare across runs.
    QRandomGenerator random(7);
    static const char* vocabulary[] = {"so",   "we",     "talked", "about",  "the",     "bakery", "and",
                                       "how",  "teams",  "build",  "things", "that",    "last",   "really",
                                       "idea", "people", "listen", "plan",   "loop",    "customers"};
    for (int start = 0; start < words; start += wordsPerSegment) {
        TranscriptSegment s;
        s.id = QUuid::createUuid();
        s.speaker = t.speakers[size_t((start / wordsPerSegment) % 2)];
        s.startTime = start * wordSeconds;
        for (int k = start; k < std::min(words, start + wordsPerSegment); ++k) {
            const bool filler = random.bounded(20) == 0;
            s.words.push_back({QUuid::createUuid(),
                               filler ? QStringLiteral("um") : QString::fromLatin1(vocabulary[random.bounded(20)]),
                               k * wordSeconds, k * wordSeconds + wordSeconds, 0.9f, s.speaker,
                               filler ? WordTag::filler : WordTag::content});
        }
        // The segment has at least one word, because `start < words` on entry.
        s.endTime = s.words.back().endTime;
        t.segments.push_back(std::move(s));
    }
    return t;
}

// Paints, before returning, everything the tick marked for repainting (as the next frame would).
void repaintNow() { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); }

// Takes the value at index floor(n × 0.95), clamped to the last element: 3,000 ticks give index
// 2,850, and an empty list gives 0.
double p95(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(values.size() * 0.95))];
}

// Positions the ticks visit: runs of 10 s of playback (100 steps of 100 ms) from
// spread-out starting points.
std::vector<double> tickTimes(double duration, int ticks)
{
    std::vector<double> times;
    QRandomGenerator random(11);
    while (int(times.size()) < ticks) {
        // Each run of 100 ticks starts somewhere in [0, duration − 2); the default 3,000 ticks
        // make 30 such runs.
        const double start = random.bounded(duration - 2.0);
        for (int k = 0; k < 100 && int(times.size()) < ticks; ++k)
            times.push_back(start + 0.1 * k);
    }
    return times;
}

int transcriptBench(const QStringList& args)
{
    int words = 18000;
    int ticks = 3000;
    // Flags are read in pairs; an unknown flag is skipped along with its value, and a trailing
    // lone argument is ignored.
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--words")
            words = std::max(100, args[i + 1].toInt());
        else if (args[i] == "--ticks")
            ticks = std::max(20, args[i + 1].toInt());
    }
    // Fonts and theme are set up before any widget exists, so both sides lay out and paint with
    // the same styling.
    FontRegistry::registerFonts();
    Theme::applyDarkAppearance();
    const Transcript transcript = twoHours(words);
    const std::vector<double> times = tickTimes(transcript.duration(), ticks);
    const QSize paneSize(600, 800);

    // Ours.
    QElapsedTimer timer;
    // The build figure covers construction, showing, the wait for exposure and one synchronous
    // paint.
    timer.start();
    auto* body = new TranscriptBody(transcript);
    body->resize(paneSize);
    // With animation off, setCurrentTime scrolls at once, so each tick includes the whole centring
    // jump.
    body->setAnimatedScrolling(false);
    body->show();
    // Waits up to 5 s for the window to be exposed; painting before then would not reach the
    // screen.
    Bench::spinUntil([&] { return body->windowHandle() && body->windowHandle()->isExposed(); }, 5000);
    body->viewport()->repaint();
    const double oursBuild = double(timer.nsecsElapsed()) / 1e6;
    std::vector<double> oursTicks;
    for (double t : times) {
        timer.restart();
        body->setCurrentTime(t);
        repaintNow();
        // An empty paint is reported but still timed, so the tick count stays the same.
        if (body->paintedRowCount() == 0)
            std::fprintf(stderr, "transcript: nothing painted at %.1f s\n", t);
        oursTicks.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // The body is deleted before the text edit is made, so the two never share the display.
    delete body;

    // A QTextEdit with the same text: one paragraph per segment (header line, then words).
    timer.restart();
    auto* edit = new QTextEdit;
    edit->setReadOnly(true);
    edit->resize(paneSize);
    QString text;
    // wordRanges and flat are indexed by global word order; segmentRanges by segment order.
    std::vector<std::pair<int, int>> wordRanges; // per word: offset, length
    std::vector<std::pair<int, int>> segmentRanges;
    std::vector<const TranscriptWord*> flat;
    for (const TranscriptSegment& s : transcript.segments) {
        const int segmentStart = int(text.size());
        text += s.speaker->label + QStringLiteral("  ") + PostTime::minutesSeconds(s.startTime) + u'\n';
        for (const TranscriptWord& w : s.words) {
            wordRanges.emplace_back(int(text.size()), int(w.text.size()));
            flat.push_back(&w);
            text += w.text + u' ';
        }
        // A segment's range covers its header and its words, including the last trailing space,
        // but not the separating newline.
        segmentRanges.emplace_back(segmentStart, int(text.size()) - segmentStart);
        text += u'\n';
    }
    edit->setFont(WFont::body(14));
    edit->setPlainText(text);
    edit->show();
    Bench::spinUntil([&] { return edit->windowHandle() && edit->windowHandle()->isExposed(); }, 5000);
    edit->viewport()->repaint();
    const double editBuild = double(timer.nsecsElapsed()) / 1e6;
    std::vector<double> editTicks;
    const QColor segmentColour(64, 133, 255, 20);
    const QColor wordColour(64, 133, 255, 77);
    for (double t : times) {
        timer.restart();
        // Finds the first word starting after t; the word before it is the one playing, since flat
        // is sorted by start time. For t = 12.3 that first word is index 31 (12.4 s), giving word
        // 30 in segment 2.
        const auto at = std::upper_bound(flat.begin(), flat.end(), t,
                                         [](double v, const TranscriptWord* w) { return v < w->startTime; });
        // A time before the first word clamps to word 0.
        const size_t wordIndex = size_t(std::max<ptrdiff_t>(0, (at - flat.begin()) - 1));
        const size_t segmentIndex = wordIndex / wordsPerSegment;
        QList<QTextEdit::ExtraSelection> selections;
        QTextEdit::ExtraSelection segment;
        segment.cursor = QTextCursor(edit->document());
        segment.cursor.setPosition(segmentRanges[segmentIndex].first);
        segment.cursor.setPosition(segmentRanges[segmentIndex].first + segmentRanges[segmentIndex].second,
                                   QTextCursor::KeepAnchor);
        segment.format.setBackground(segmentColour);
        selections << segment;
        QTextEdit::ExtraSelection word;
        word.cursor = QTextCursor(edit->document());
        word.cursor.setPosition(wordRanges[wordIndex].first);
        word.cursor.setPosition(wordRanges[wordIndex].first + wordRanges[wordIndex].second, QTextCursor::KeepAnchor);
        word.format.setBackground(wordColour);
        selections << word;
        edit->setExtraSelections(selections);
        // Centre the current line.
        QTextCursor line(edit->document());
        line.setPosition(wordRanges[wordIndex].first);
        const QRect r = edit->cursorRect(line);
        QScrollBar* bar = edit->verticalScrollBar();
        // Moves the line's centre to the middle of the viewport; with a centre at y = 1,200 and an
        // 800 px viewport the value grows by 800, within the scroll bar's range.
        bar->setValue(bar->value() + r.center().y() - edit->viewport()->height() / 2);
        // The text edit repaints the same way as our side, so both tick figures include the paint.
        repaintNow();
        editTicks.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    delete edit;

    const double oursP95 = p95(oursTicks);
    const double editP95 = p95(editTicks);
    // The ratio is guarded so a zero text edit p95 reports 0 instead of dividing by zero.
    Bench::report("transcript", {{"build_ms", Fmt::c("%.1f", oursBuild)},
                                 {"tick_p95_ms", Fmt::c("%.3f", oursP95)},
                                 {"textedit_build_ms", Fmt::c("%.1f", editBuild)},
                                 {"textedit_tick_p95_ms", Fmt::c("%.3f", editP95)},
                                 {"words", QString::number(words)},
                                 {"segments", QString::number(transcript.segments.size())},
                                 {"ratio", Fmt::c("%.3f", editP95 > 0 ? oursP95 / editP95 : 0.0)}});
    return 0;
}

// Registers the benchmark under the name "transcript".
const Bench::Registration registration("transcript", transcriptBench);
} // namespace
