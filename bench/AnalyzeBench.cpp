// velmarinth-bench analyze: disfluency tagging, removal ranges and clip suggestion on
// synthetic transcripts of 1, 10 and 100 thousand words. Reports the time per word at each
// size and growth= (per-word time at 100k over that at 1k; linear cost gives about 1).
#include "Bench.h"

#include "Services/Post/ClipExtractor.h"
#include "Services/Post/DisfluencyAnalyzer.h"
#include "Utilities/Log.h"

#include <QElapsedTimer>
#include <algorithm>
#include <random>

namespace {

// About 0.36 s per word, so 10k words are an hour of conversation: topics change every
// few hundred words, two speakers take turns, with hesitations, restarts and questions.
Transcript syntheticTranscript(int wordCount)
{
    static const QStringList topics[] = {
        {"garden", "tomato", "compost", "harvest", "seedling", "trellis", "mulch", "pruning", "soil", "basil"},
        {"engine", "piston", "gearbox", "clutch", "exhaust", "radiator", "battery", "turbo", "axle", "brake"},
        {"planet", "orbit", "comet", "galaxy", "nebula", "telescope", "asteroid", "meteor", "eclipse", "crater"},
        {"market", "budget", "invoice", "pricing", "revenue", "customer", "contract", "supplier", "margin", "forecast"},
    };
    static const QStringList glue{"the", "and", "we", "it", "was", "that", "to", "of", "in", "so", "like", "really"};
    static const QStringList hesitations{"um", "uh", "Um,", "you", "I"};

    // A fixed seed gives every run and every size the same sequence of words, lengths, gaps and
    // speaker turns, so per-word times compare across runs; only the UUIDs and the creation time
    // differ.
    std::mt19937 random(20240611u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const Speaker speakers[] = {Speaker::host(), Speaker::participant(1)};

    Transcript transcript{QUuid::createUuid(), {}, {speakers[0], speakers[1]}, "en", QDateTime::currentDateTimeUtc()};
    double t = 0.5;
    int speaker = 0;
    TranscriptSegment segment;
    for (int i = 0; i < wordCount; ++i) {
        const QStringList& topic = topics[(i / 400) % 4];
        const double roll = unit(random);
        // One roll picks the word class: below 0.06 a hesitation (6 %), below 0.4 a glue word (34
        // %), otherwise a topic word (60 %). int(unit * size) stays in 0..size-1 because the
        // distribution never returns 1.0.
        QString text = roll < 0.06   ? hesitations[int(unit(random) * hesitations.size())]
                       : roll < 0.4  ? glue[int(unit(random) * glue.size())]
                                     : topic[int(unit(random) * topic.size())];
        if (unit(random) < 0.01)
            text += QLatin1Char('?');
        // Word lengths run 0.1–0.45 s and average 0.275 s. Together with the mean gap of 0.1 · 0.6
        // + 0.9 · 0.04 ≈ 0.096 s, each word takes about 0.37 s.
        const double length = 0.1 + unit(random) * 0.35;
        // The condition draws one number and the chosen branch draws another. In 10 % of cases
        // there is a pause of 0.3–0.9 s, otherwise a gap of up to 0.08 s.
        const double gap = unit(random) < 0.1 ? 0.3 + unit(random) * 0.6 : unit(random) * 0.08;
        // Each word has a 4 % chance of handing the turn to the other speaker, inside a segment as
        // well.
        if (unit(random) < 0.04)
            speaker = 1 - speaker;
        if (segment.words.empty()) {
            segment.id = QUuid::createUuid();
            segment.startTime = t;
        }
        segment.words.push_back({QUuid::createUuid(), text, t, t + length, 0.9f, speakers[speaker], WordTag::content});
        segment.endTime = t + length;
        t += length + gap;
        // A segment closes at 20 words or at the last word, so only the final segment can be
        // shorter. A count of zero yields no segments.
        if (segment.words.size() == 20 || i + 1 == wordCount) {
            transcript.segments.push_back(std::move(segment));
            segment = {};
        }
    }
    return transcript;
}

struct Figures {
    double nsPerWord = 0;
    double msPerRun = 0;
    size_t clips = 0;
    size_t ranges = 0;
};

// The fastest of several runs of what the pipeline and the exporter do with a transcript.
Figures measure(const Transcript& input, int runs)
{
    const std::vector<RecordingMarker> markers{{QUuid::createUuid(), 60, "Intro"}, {QUuid::createUuid(), 900, "Key point"}};
    Figures figures;
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The loop at 84 writes the tagged words back by position, so it relies on analyze
        // returning exactly one word per input word, in the same order as allWords().
        const auto tagged = DisfluencyAnalyzer::analyze(input.allWords());
        // The copy keeps input untagged, so every run starts from the same transcript.
        Transcript transcript = input;
        size_t next = 0;
        for (auto& segment : transcript.segments)
            for (auto& word : segment.words)
                word = tagged[next++];
        const auto ranges = DisfluencyAnalyzer::removalRanges(tagged, DisfluencyRemovalLevel::aggressive);
        const auto clips = ClipExtractor::extractClips(transcript, SessionMode::group, markers, transcript.duration());
        // The timed span covers tagging, the copy, removal ranges and clip extraction. Keeping the
        // minimum reduces scheduling noise.
        best = std::min(best, timer.nsecsElapsed());
        figures.clips = clips.size();
        figures.ranges = ranges.size();
    }
    const int words = input.wordCount();
    figures.nsPerWord = double(best) / words;
    figures.msPerRun = double(best) / 1e6;
    return figures;
}

int analyzeBench(const QStringList&)
{
    struct Size {
        int words;
        const char* key;
        int runs;
    };
    // Runs shrink as size grows, so each size does a similar amount of work: 200k, 300k and 500k
    // words in total.
    const Size sizes[] = {{1000, "1k", 200}, {10000, "10k", 30}, {100000, "100k", 5}};
    QList<QPair<QString, QString>> report;
    double perWord1k = 0;
    double perWord100k = 0;
    for (const auto& size : sizes) {
        const Transcript transcript = syntheticTranscript(size.words);
        // The warm-up result is discarded, so first-call costs don't count in the timed runs.
        measure(transcript, 1); // warm-up
        const Figures f = measure(transcript, size.runs);
        Log::line(Fmt::c("analyze %6d words (%.0f s): %.3f ms, %.0f ns/word, %zu removal ranges, %zu clips",
                         size.words, transcript.duration(), f.msPerRun, f.nsPerWord, f.ranges, f.clips));
        report.append({QStringLiteral("ns_per_word_%1").arg(size.key), Fmt::c("%.0f", f.nsPerWord)});
        if (size.words == 10000)
            report.append({QStringLiteral("ms_10k"), Fmt::c("%.2f", f.msPerRun)});
        if (size.words == 1000)
            perWord1k = f.nsPerWord;
        if (size.words == 100000)
            perWord100k = f.nsPerWord;
    }
    // For example, 50 ns/word at 1k and 60 ns/word at 100k give growth=1.20.
    report.append({QStringLiteral("growth"), Fmt::c("%.2f", perWord100k / perWord1k)});
    Bench::report(QStringLiteral("analyze"), report);
    return 0;
}

} // namespace

// Construction at static initialisation adds "analyze" to Bench::registry() before main runs.
static Bench::Registration registration(QStringLiteral("analyze"), analyzeBench);
