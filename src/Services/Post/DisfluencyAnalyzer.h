#pragma once

#include "Models/Clip.h"
#include "Models/Transcript.h"

#include <vector>

// Finds disfluent words (fillers, false starts, repetitions) and the stretches of time
// to cut for a removal level. Stateless; safe on any thread; never fails.
namespace DisfluencyAnalyzer {

// A closed range of seconds on the recording's timeline, lowerBound <= upperBound.
struct ClosedRange {
    double lowerBound = 0;
    double upperBound = 0;

    bool operator==(const ClosedRange&) const = default;
};

// The same words in the same order with `tag` set: fillers, then false starts, then
// repetitions. Only `tag` changes.
std::vector<TranscriptWord> analyze(std::vector<TranscriptWord> words);

// The ranges to cut for `level` from words in time order: each maximal run of removable
// words padded by 0.02 s on both sides (never below 0), then merged. The result is sorted,
// pairwise disjoint and not touching (each lowerBound > the previous upperBound).
std::vector<ClosedRange> removalRanges(const std::vector<TranscriptWord>& words, DisfluencyRemovalLevel level);

} // namespace DisfluencyAnalyzer
