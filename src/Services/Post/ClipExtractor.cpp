/*
 * Builds ranked clip suggestions from a transcript. extractClips first indexes every word by start
 * time. It then adds one suggestion per topic block, found where the vocabulary of adjacent word
 * windows changes, and one per recording marker. For group sessions it also adds windows with
 * frequent speaker changes and question-and-answer spans. Topic blocks are scored from
 * speaking-rate variation, the share of meaningful words, the share of non-content words and block
 * length, while markers and questions get fixed scores. Times are clamped into order, then the
 * list is sorted highest score first.
 */
#include "Services/Post/ClipExtractor.h"

#include "Services/Post/WordText.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The topic window and step are counted in content words; every other span here is in seconds.
constexpr qsizetype topicWindowSize = 40;
constexpr qsizetype topicStepSize = 20;
constexpr double boundaryThreshold = 0.6;
constexpr double rateWindow = 5.0;
constexpr double rateStep = 2.5;
constexpr double markerLead = 5.0;
constexpr double markerLength = 30.0;
constexpr double markerScore = 0.9;
constexpr double exchangeWindow = 30.0;
constexpr double exchangeStep = 15.0;
constexpr double questionScore = 0.7;

// Words left out when measuring keyword density. All entries are lower case, matching the
// toLower() lookup in keywordDensity.
const QSet<QString>& densityStopWords()
{
    static const QSet<QString> set{
        "the", "a", "an", "is", "are", "was", "were", "be", "been", "have", "has", "had", "do", "does", "did",
        "will", "would", "could", "should", "may", "might", "can", "shall", "to", "of", "in", "for", "on",
        "with", "at", "by", "from", "it", "this", "that", "and", "but", "or", "not", "no", "if", "then",
        "than", "so", "as", "just", "very", "really", "also", "about", "up", "out", "all", "there", "when",
        "what", "which", "who", "how", "i", "you", "he", "she", "we", "they", "my", "your", "his", "her",
        "our", "their", "me", "him", "us", "them"};
    return set;
}

// A shorter list used for title keywords: words such as "just" or "really", which density ignores,
// can still become keywords.
const QSet<QString>& keywordStopWords()
{
    static const QSet<QString> set{"the", "a", "an", "is", "are", "was", "were", "be", "been", "have", "has",
                                   "had", "do", "does", "did", "will", "would", "could", "should", "i", "you",
                                   "he", "she", "we", "they", "to", "of", "in", "for", "on", "with", "at",
                                   "by", "from", "it", "this", "that", "and", "but", "or", "not", "so", "as"};
    return set;
}

// Spans from the first content word's start to the last content word's end, and holds copies of
// those words.
struct TopicBlock {
    double startTime = 0;
    double endTime = 0;
    std::vector<TranscriptWord> words;
};

// All words of the transcript with a time index: positions ordered by start time (words
// without a comparable start are left out, as no time window can hold them).
struct WordIndex {
    std::vector<TranscriptWord> words;
    // byStart holds transcript positions ordered by start time, and sortedStarts holds the same
    // starts in that order so they can be binary-searched.
    std::vector<size_t> byStart;
    std::vector<double> sortedStarts;

    explicit WordIndex(std::vector<TranscriptWord> all) : words(std::move(all))
    {
        for (size_t i = 0; i < words.size(); ++i)
            if (!std::isnan(words[i].startTime))
                byStart.push_back(i);
        // The stable sort keeps transcript order among words with equal starts.
        std::stable_sort(byStart.begin(), byStart.end(),
                         [&](size_t a, size_t b) { return words[a].startTime < words[b].startTime; });
        sortedStarts.reserve(byStart.size());
        for (size_t i : byStart)
            sortedStarts.push_back(words[i].startTime);
    }

    // Positions into byStart of the words with from <= startTime < to.
    std::pair<size_t, size_t> startingIn(double from, double to) const
    {
        // Half-open window: a word starting exactly at `to` is not included.
        const auto lo = std::lower_bound(sortedStarts.begin(), sortedStarts.end(), from);
        const auto hi = std::lower_bound(lo, sortedStarts.end(), to);
        return {size_t(lo - sortedStarts.begin()), size_t(hi - sortedStarts.begin())};
    }

    // Transcript positions of the words with from <= startTime < to, in transcript order.
    std::vector<size_t> wordsStartingIn(double from, double to) const
    {
        const auto [lo, hi] = startingIn(from, to);
        std::vector<size_t> positions(byStart.begin() + qsizetype(lo), byStart.begin() + qsizetype(hi));
        // The positions come out in time order and are re-sorted only where that differs from
        // transcript order.
        if (!std::is_sorted(positions.begin(), positions.end()))
            std::sort(positions.begin(), positions.end());
        return positions;
    }
};

// Splits the content words into blocks at dips in vocabulary overlap between neighbouring windows.
std::vector<TopicBlock> segmentByTopic(const std::vector<TranscriptWord>& allWords, qsizetype windowSize,
                                       qsizetype stepSize)
{
    std::vector<const TranscriptWord*> content;
    for (const auto& word : allWords)
        if (word.tag == WordTag::content)
            content.push_back(&word);
    const qsizetype n = qsizetype(content.size());
    const auto block = [&](qsizetype from, qsizetype to) {
        TopicBlock b{content[from]->startTime, content[to - 1]->endTime, {}};
        b.words.reserve(size_t(to - from));
        for (qsizetype i = from; i < to; ++i)
            b.words.push_back(*content[i]);
        return b;
    };
    if (n == 0)
        return {};
    // Fewer content words than two windows (80 with the defaults) give one block holding them all.
    if (n < 2 * windowSize)
        return {block(0, n)};

    // Each distinct lower-cased text becomes a number, so a window is a small sorted set.
    QHash<QString, int> ids;
    std::vector<int> textIds;
    textIds.reserve(size_t(n));
    for (const TranscriptWord* word : content) {
        const QString text = word->text.toLower();
        auto found = ids.constFind(text);
        // A text seen for the first time gets the next number, which equals the count of texts
        // seen so far.
        if (found == ids.constEnd())
            found = ids.insert(text, int(ids.size()));
        textIds.push_back(*found);
    }
    const auto windowSet = [&](qsizetype from) {
        std::vector<int> set(textIds.begin() + from, textIds.begin() + from + windowSize);
        std::sort(set.begin(), set.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
        return set;
    };

    std::vector<std::pair<qsizetype, double>> similarities;
    // Each step compares the distinct texts of two adjacent windows using the Jaccard ratio,
    // recorded at the position where the windows meet. For n = 120, windowSize 40 and step 20, the
    // ratios fall at positions 40, 60 and 80.
    for (qsizetype i = 0; i + 2 * windowSize <= n; i += stepSize) {
        const auto a = windowSet(i);
        const auto b = windowSet(i + windowSize);
        std::vector<int> common;
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
        const size_t unionSize = a.size() + b.size() - common.size();
        similarities.push_back({i + windowSize, unionSize == 0 ? 0.0 : double(common.size()) / double(unionSize)});
    }

    double sum = 0;
    for (const auto& [position, similarity] : similarities)
        sum += similarity;
    // n is at least 2·windowSize here, so the first step always runs and the mean never divides by
    // zero.
    const double threshold = boundaryThreshold * (sum / double(similarities.size()));

    std::vector<qsizetype> boundaries{0};
    // Only interior ratios can mark a boundary. For ratios 0.5, 0.2 and 0.4, the mean is 0.367 and
    // the threshold is 0.22, so 0.2 is a local minimum below it, and the blocks are [0, 60) and
    // [60, 120).
    for (size_t j = 1; j + 1 < similarities.size(); ++j) {
        const double s = similarities[j].second;
        if (s < threshold && s <= similarities[j - 1].second && s <= similarities[j + 1].second)
            boundaries.push_back(similarities[j].first);
    }
    boundaries.push_back(n);

    std::vector<TopicBlock> blocks;
    for (size_t k = 0; k + 1 < boundaries.size(); ++k) {
        const qsizetype start = boundaries[k];
        const qsizetype end = std::min(boundaries[k + 1], n);
        if (start < end)
            blocks.push_back(block(start, end));
    }
    return blocks;
}

// Population standard deviation of the words-per-second rate over 5 s windows.
double speakingRateVariability(const std::vector<TranscriptWord>& words)
{
    // Needs at least 11 words and more than 5 s between the first word's start and the last word's
    // end. A 10 s span gives windows at +0, +2.5 and +5 s, which is three rates.
    if (words.size() < 11)
        return 0;
    const double first = words.front().startTime;
    const double last = words.back().endTime;
    const double span = last - first;
    // The negated comparison also rejects a NaN span.
    if (!(span > rateWindow) || !std::isfinite(span))
        return 0;

    std::vector<double> starts;
    starts.reserve(words.size());
    // NaN starts are dropped so that the sorted vector can be binary-searched.
    for (const auto& word : words)
        if (!std::isnan(word.startTime))
            starts.push_back(word.startTime);
    std::sort(starts.begin(), starts.end());

    std::vector<double> rates;
    for (double w = first; w + rateWindow <= last; w += rateStep) {
        const auto lo = std::lower_bound(starts.begin(), starts.end(), w);
        const auto hi = std::lower_bound(lo, starts.end(), w + rateWindow);
        rates.push_back(double(hi - lo) / rateWindow);
    }
    if (rates.size() < 2)
        return 0;
    const double mean = std::accumulate(rates.begin(), rates.end(), 0.0) / double(rates.size());
    double squares = 0;
    for (double rate : rates)
        squares += (rate - mean) * (rate - mean);
    return std::sqrt(squares / double(rates.size()));
}

double keywordDensity(const std::vector<TranscriptWord>& words)
{
    qsizetype meaningful = 0;
    for (const auto& word : words)
        if (!densityStopWords().contains(word.text.toLower()))
            ++meaningful;
    // The max with 1 makes an empty word list give 0 instead of dividing by zero.
    return double(meaningful) / double(std::max<qsizetype>(qsizetype(words.size()), 1));
}

// Up to five most frequent keywords; equal counts in order of first appearance.
std::vector<QString> extractKeywords(const TopicBlock& block)
{
    QHash<QString, size_t> slot;
    std::vector<std::pair<QString, int>> counts;
    for (const auto& word : block.words) {
        const QString cleaned = WordText::normalized(word.text);
        // A keyword needs at least 3 characters after normalising.
        if (WordText::characterCount(cleaned) < 3 || keywordStopWords().contains(cleaned))
            continue;
        const auto found = slot.constFind(cleaned);
        if (found != slot.constEnd()) {
            // slot maps each keyword to its place in counts, so a repeat is counted in place and
            // first-seen order is kept for the stable sort.
            ++counts[*found].second;
        } else {
            slot.insert(cleaned, counts.size());
            counts.push_back({cleaned, 1});
        }
    }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<QString> keywords;
    for (size_t i = 0; i < counts.size() && i < 5; ++i)
        keywords.push_back(counts[i].first);
    return keywords;
}

QString capitalized(const QString& text)
{
    QString result = text;
    bool wordStart = true;
    for (QChar& c : result) {
        // Capitalises after every whitespace character and lower-cases everything else: "e-mail
        // list" becomes "E-mail List".
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = c.isSpace();
    }
    return result;
}

QString generateTitle(const TopicBlock& block)
{
    const auto keywords = extractKeywords(block);
    if (keywords.empty())
        return QStringLiteral("Segment");
    QStringList parts;
    for (size_t i = 0; i < keywords.size() && i < 3; ++i)
        parts << capitalized(keywords[i]);
    return parts.join(QStringLiteral(", "));
}

double highlightScore(const TopicBlock& block, const WordIndex& index)
{
    const double v = speakingRateVariability(block.words);
    const double d = keywordDensity(block.words);

    qsizetype spanWords = 0;
    qsizetype disfluent = 0;
    // nextafter makes the block's end inclusive. A word counts when it starts inside the block and
    // ends no later than the block's end, and every word is counted, not only content words.
    const auto [lo, hi] = index.startingIn(block.startTime, std::nextafter(block.endTime, HUGE_VAL));
    for (size_t k = lo; k < hi; ++k) {
        const TranscriptWord& word = index.words[index.byStart[k]];
        if (word.endTime <= block.endTime) {
            ++spanWords;
            if (word.tag != WordTag::content)
                ++disfluent;
        }
    }

    // Rate variation adds at most 0.3, density 0.3·d and fluency up to 0.2. For example, v = 1.0,
    // d = 0.6, 2 non-content words out of 40 and a length of 45 s give 0.15 + 0.18 + 0.19 + 0.2 =
    // 0.72.
    double score = std::min(0.15 * v, 0.3) + std::min(0.3 * d, 0.3)
                   + 0.2 * (1.0 - double(disfluent) / double(std::max<qsizetype>(spanWords, 1)));
    const double length = block.endTime - block.startTime;
    // 30 to 120 s earns 0.2. The wider range of 15 to 180 s earns 0.1.
    if (length >= 30 && length <= 120)
        score += 0.2;
    else if (length >= 15 && length <= 180)
        score += 0.1;
    return std::min(score, 1.0);
}

ClipSuggestion suggestion(const QString& title, const QString& reason, double score, double start, double end,
                          std::vector<QString> keywords = {})
{
    // Each suggestion gets a new random id.
    return ClipSuggestion{QUuid::createUuid(), title, reason, score, start, end, std::nullopt, std::move(keywords)};
}

bool speakersDiffer(const std::optional<Speaker>& a, const std::optional<Speaker>& b)
{
    // One side with a speaker and one without counts as a change; two words without speakers do
    // not.
    if (a.has_value() != b.has_value())
        return true;
    return a && a->id != b->id;
}

std::vector<ClipSuggestion> multiSpeakerHighlights(const Transcript& transcript, const WordIndex& index)
{
    const auto& words = index.words;
    const double duration = transcript.duration();
    std::vector<ClipSuggestion> exchanges;
    std::vector<ClipSuggestion> questions;
    // Transcripts of 20 words or fewer give no group highlights.
    if (words.size() <= 20)
        return {};

    // A duration that is not finite has no window grid.
    if (duration >= exchangeWindow && std::isfinite(duration)) {
        // Windows start at 0 and move by 15 s while they end within the duration. A 60 s duration
        // gives windows at 0, 15 and 30 s.
        double w = 0;
        do {
            const auto window = index.wordsStartingIn(w, w + exchangeWindow);
            if (window.size() >= 6) {
                qsizetype changes = 0;
                for (size_t k = 1; k < window.size(); ++k)
                    if (speakersDiffer(words[window[k - 1]].speaker, words[window[k]].speaker))
                        ++changes;
                // For example, 3 changes among 10 words give a rate of 0.3, which passes the 0.15
                // bar and scores 0.6.
                const double rate = double(changes) / double(window.size());
                if (rate > 0.15)
                    exchanges.push_back(suggestion(QStringLiteral("Engaging Exchange"),
                                                   QStringLiteral("Rapid speaker alternation"),
                                                   std::min(2 * rate, 1.0), w, w + exchangeWindow));
            }
            w += exchangeStep;
        } while (w + exchangeWindow <= duration);
    }

    // When the words are in time order, each speaker's later words are in time order too,
    // so "first word after i by this speaker starting after t" is a binary search.
    const bool timeOrdered = index.byStart.size() == words.size()
                             && std::is_sorted(words.begin(), words.end(), [](const auto& a, const auto& b) {
                                    return a.startTime < b.startTime;
                                });
    QHash<QString, std::vector<size_t>> bySpeaker;
    if (timeOrdered)
        for (size_t i = 0; i < words.size(); ++i)
            if (words[i].speaker)
                bySpeaker[words[i].speaker->id].push_back(i);

    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const TranscriptWord& question = words[i];
        if (!question.text.endsWith(QLatin1Char('?')) || !question.speaker)
            continue;
        const double answerStart = words[i + 1].startTime;
        const double resume = answerStart + 5;
        std::optional<double> end;
        if (timeOrdered) {
            const auto& own = bySpeaker[question.speaker->id];
            // upper_bound finds the questioner's first word after position i, and partition_point
            // then skips that speaker's words starting at or before resume.
            auto it = std::upper_bound(own.begin(), own.end(), i);
            it = std::partition_point(it, own.end(), [&](size_t j) { return !(words[j].startTime > resume); });
            if (it != own.end())
                end = words[*it].startTime;
        } else {
            for (size_t j = i + 1; j < words.size(); ++j)
                if (words[j].speaker && words[j].speaker->id == question.speaker->id && words[j].startTime > resume) {
                    end = words[j].startTime;
                    break;
                }
        }
        // When the questioner never speaks again, the span ends 60 s after the answer starts, or
        // at the transcript's end if that is sooner.
        const double stop = end ? *end : std::min(duration, answerStart + 60);
        const double length = stop - question.startTime;
        // A question at 100 s, an answer starting at 103 s and the questioner resuming at 130 s
        // give a 30 s span, suggested as 98 to 130 s.
        if (length > 10 && length < 120)
            questions.push_back(suggestion(QStringLiteral("Q&A Moment"), QStringLiteral("Question and answer exchange"),
                                           questionScore, std::max(question.startTime - 2, 0.0), stop));
    }

    exchanges.insert(exchanges.end(), questions.begin(), questions.end());
    return exchanges;
}

} // namespace

namespace ClipExtractor {

std::vector<ClipSuggestion> extractClips(const Transcript& transcript, SessionMode mode,
                                         const std::vector<RecordingMarker>& markers, double recordingDuration)
{
    const WordIndex index(transcript.allWords());
    std::vector<ClipSuggestion> clips;

    // One suggestion per topic block, titled from its keywords, which are also stored with the
    // suggestion.
    for (const auto& block : segmentByTopic(index.words, topicWindowSize, topicStepSize))
        clips.push_back(suggestion(generateTitle(block), QStringLiteral("Topic segment"), highlightScore(block, index),
                                   block.startTime, block.endTime, extractKeywords(block)));

    const double duration = transcript.duration();
    for (const auto& marker : markers) {
        const double t = marker.timestamp;
        const double start = std::max(t - markerLead, 0.0);
        // Inside the transcript the window ends with it; after its last word (closing music, a
        // silent outro, no speech at all) with the recording. A marker with nothing of the
        // recording after its lead (past the end) gives no suggestion rather than an empty one.
        const double end = std::min(t + markerLength, t < duration ? duration : recordingDuration);
        if (end > start)
            clips.push_back(suggestion(marker.label, QStringLiteral("Manual marker"), markerScore, start, end));
    }

    if (mode == SessionMode::group) {
        auto highlights = multiSpeakerHighlights(transcript, index);
        clips.insert(clips.end(), highlights.begin(), highlights.end());
    }
    // soloHighlights gives nothing.

    // Times from outside the recording's timeline never reach a caller as a start below 0
    // or an end before the start.
    for (auto& clip : clips) {
        // The negated comparisons also reset NaN times.
        if (!(clip.startTime >= 0))
            clip.startTime = 0;
        if (!(clip.endTime >= clip.startTime))
            clip.endTime = clip.startTime;
    }

    // The stable sort keeps the order topic, marker, group among equal scores.
    std::stable_sort(clips.begin(), clips.end(),
                     [](const ClipSuggestion& a, const ClipSuggestion& b) { return a.score > b.score; });
    return clips;
}

} // namespace ClipExtractor
