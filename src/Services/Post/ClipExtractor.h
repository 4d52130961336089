#pragma once

#include "Models/Clip.h"
#include "Models/Studio.h"
#include "Models/Transcript.h"

#include <vector>

// Proposes highlight clips from a tagged, speaker-attributed transcript: topic blocks,
// the host's markers and, in group mode, lively exchanges and question-and-answer moments.
// Stateless; safe on any thread; never fails.
namespace ClipExtractor {

// Sorted by score, highest first (stable: topic blocks, markers, exchanges, questions).
// Every suggestion has 0 <= startTime <= endTime and 0 <= score <= 1; a marker's is never empty.
// `recordingDuration` (seconds, what the recording's audio holds) bounds the window of a marker
// after the transcript's last word; a marker with no time of the recording in its window gives none.
std::vector<ClipSuggestion> extractClips(const Transcript& transcript, SessionMode mode,
                                         const std::vector<RecordingMarker>& markers, double recordingDuration);

} // namespace ClipExtractor
