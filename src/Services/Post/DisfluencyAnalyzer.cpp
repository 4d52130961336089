/*
 * Tags each word as a filler, false start or repetition, and turns the tagged words into padded
 * time ranges to cut. analyze() normalises every text once into a Tagging, then runs three passes
 * in a fixed order: fillers, then false starts over words still tagged content, then repeated two-
 * and three-word phrases over the lower-cased raw texts. removalRanges() groups consecutive words
 * whose tag the level removes, pads each group and merges the results.
 */
#include "Services/Post/DisfluencyAnalyzer.h"

#include "Services/Post/WordText.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace {

const QSet<QString>& hesitationSounds()
{
    static const QSet<QString> set{"um", "uh", "uhh", "umm", "hmm", "hm", "er", "eh", "ah"};
    return set;
}

const QSet<QString>& contextualFillers()
{
    static const QSet<QString> set{"like", "right", "so", "well", "actually", "basically", "literally"};
    return set;
}

const QSet<QString>& twoWordFillers()
{
    static const QSet<QString> set{"you know", "i mean", "sort of", "kind of"};
    return set;
}

// Durations and gaps are in seconds of word times; shortFalseStartLength counts characters.
constexpr double fillerPause = 0.2;
constexpr double likePause = 0.5;
constexpr double shortContextualWord = 0.15;
constexpr double shortFalseStart = 0.2;
constexpr double quickRestart = 0.15;
constexpr qsizetype shortFalseStartLength = 3;
constexpr double removalMargin = 0.02;

// The words and their normalised texts, computed once per pass.
struct Tagging {
    std::vector<TranscriptWord>& words;
    std::vector<QString> normalized;

    explicit Tagging(std::vector<TranscriptWord>& w) : words(w)
    {
        normalized.reserve(words.size());
        for (const auto& word : words)
            normalized.push_back(WordText::normalized(word.text));
    }
    size_t size() const { return words.size(); }
    // Needs i > 0; negative when two words overlap in time.
    double gapBefore(size_t i) const { return words[i].startTime - words[i - 1].endTime; }
};

// Any one of the first four checks makes the word a filler. The previous word's tag counts, so a
// filler tagged earlier in the same left-to-right pass makes the next candidate a filler too.
bool isFillerInContext(const Tagging& t, size_t i)
{
    const QString& text = t.normalized[i];
    if (i > 0 && t.gapBefore(i) > fillerPause)
        return true;
    if (i > 0 && t.words[i - 1].tag == WordTag::filler)
        return true;
    if (i + 1 < t.size() && hesitationSounds().contains(t.normalized[i + 1]))
        return true;
    if (text == QLatin1String("like") && (i == 0 || t.gapBefore(i) > likePause))
        return true;
    // Negated so that a non-finite duration counts as not short. For example, "so" lasting 0.1 s
    // after a 0.05 s gap between content words is a filler; lasting 0.3 s it is kept.
    if (!(t.words[i].duration() < shortContextualWord))
        return false;
    return contextualFillers().contains(text);
}

void tagFillers(Tagging& t)
{
    for (size_t i = 0; i < t.size(); ++i) {
        const QString& text = t.normalized[i];
        if (hesitationSounds().contains(text)) {
            t.words[i].tag = WordTag::filler;
            continue;
        }
        if (contextualFillers().contains(text) && isFillerInContext(t, i))
            t.words[i].tag = WordTag::filler;
        // A pair such as "you know" tags both words, which also makes word i+1 the filler
        // predecessor for word i+2.
        if (i + 1 < t.size() && twoWordFillers().contains(text + QLatin1Char(' ') + t.normalized[i + 1])
            && isFillerInContext(t, i)) {
            t.words[i].tag = WordTag::filler;
            t.words[i + 1].tag = WordTag::filler;
        }
    }
}

void tagFalseStarts(Tagging& t)
{
    if (t.size() < 2)
        return;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        auto& word = t.words[i];
        if (word.tag != WordTag::content)
            continue;
        const QString& a = t.normalized[i];
        // In an exact repeat such as "the the" only the first copy is tagged, and the last word is
        // never tagged.
        if (a == t.normalized[i + 1]) {
            word.tag = WordTag::falseStart;
            continue;
        }
        // For example, a two-letter fragment of 0.1 s followed 0.05 s later by the next word is a
        // false start.
        if (word.duration() < shortFalseStart && t.gapBefore(i + 1) < quickRestart
            && WordText::characterCount(a) <= shortFalseStartLength)
            word.tag = WordTag::falseStart;
    }
}

void tagRepetitions(std::vector<TranscriptWord>& words)
{
    std::vector<QString> lower;
    lower.reserve(words.size());
    for (const auto& word : words)
        lower.push_back(word.text.toLower());

    const size_t n = words.size();
    // Each window of `length` words is compared with the window right after it. On a match, only
    // the first copy's content words are tagged and the scan jumps past it, so in "a b a b a b"
    // the first two copies are tagged and the last is kept.
    for (size_t length : {size_t(2), size_t(3)}) {
        if (n < 2 * length)
            continue;
        size_t i = 0;
        while (i + 2 * length <= n) {
            const bool same = std::equal(lower.begin() + i, lower.begin() + i + length, lower.begin() + i + length);
            if (!same) {
                ++i;
                continue;
            }
            for (size_t k = i; k < i + length; ++k)
                if (words[k].tag == WordTag::content)
                    words[k].tag = WordTag::repetition;
            i += length;
        }
    }
}

using DisfluencyAnalyzer::ClosedRange;

std::vector<ClosedRange> mergeOverlapping(std::vector<ClosedRange> ranges)
{
    if (ranges.empty())
        return {};
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const ClosedRange& a, const ClosedRange& b) { return a.lowerBound < b.lowerBound; });
    std::vector<ClosedRange> merged{ranges.front()};
    for (size_t i = 1; i < ranges.size(); ++i) {
        ClosedRange& last = merged.back();
        // Touching ranges merge too. With 0.02 s padding, runs ending at 2.00 and starting at 2.03
        // give upper 2.02 and lower 2.01, which become one range.
        if (ranges[i].lowerBound <= last.upperBound)
            last.upperBound = std::max(last.upperBound, ranges[i].upperBound);
        else
            merged.push_back(ranges[i]);
    }
    return merged;
}

} // namespace

namespace DisfluencyAnalyzer {

std::vector<TranscriptWord> analyze(std::vector<TranscriptWord> words)
{
    Tagging tagging(words);
    tagFillers(tagging);
    tagFalseStarts(tagging);
    tagRepetitions(words);
    return words;
}

std::vector<ClosedRange> removalRanges(const std::vector<TranscriptWord>& words, DisfluencyRemovalLevel level)
{
    // A level that removes no tag gives no ranges.
    const std::set<WordTag> removed = removedTags(level);
    if (removed.empty())
        return {};
    const auto removable = [&](const TranscriptWord& word) { return removed.count(word.tag) > 0; };

    std::vector<ClosedRange> ranges;
    size_t i = 0;
    while (i < words.size()) {
        if (!removable(words[i])) {
            ++i;
            continue;
        }
        size_t last = i;
        while (last + 1 < words.size() && removable(words[last + 1]))
            ++last;
        const double lower = std::max(0.0, words[i].startTime - removalMargin);
        const double upper = words[last].endTime + removalMargin;
        // Word times out of order or not finite give no valid closed range: such a run
        // is kept rather than cutting an unknown stretch.
        if (std::isfinite(words[i].startTime) && std::isfinite(upper) && lower <= upper)
            ranges.push_back({lower, upper});
        i = last + 1;
    }
    return mergeOverlapping(std::move(ranges));
}

} // namespace DisfluencyAnalyzer
