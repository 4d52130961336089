/*
 * Maps each disfluency-removal level to the word tags it drops and to its description text, gives
 * each caption style its description, and builds an exportable clip from a suggestion. Each switch
 * names every enumerator; the empty return after it is reached only for a value outside the enum.
 */
#include "Models/Clip.h"

std::set<WordTag> removedTags(DisfluencyRemovalLevel level)
{
    // The levels nest: each one removes the previous level's tags plus one more, so aggressive
    // drops filler, falseStart and repetition.
    switch (level) {
    case DisfluencyRemovalLevel::none: return {};
    case DisfluencyRemovalLevel::fillersOnly: return {WordTag::filler};
    case DisfluencyRemovalLevel::fillersAndFalseStarts: return {WordTag::filler, WordTag::falseStart};
    case DisfluencyRemovalLevel::aggressive: return {WordTag::filler, WordTag::falseStart, WordTag::repetition};
    }
    return {};
}

QString levelDescription(DisfluencyRemovalLevel level)
{
    switch (level) {
    case DisfluencyRemovalLevel::none: return QStringLiteral("Keep all speech as recorded");
    case DisfluencyRemovalLevel::fillersOnly: return QStringLiteral("Remove um, uh, like, you know");
    case DisfluencyRemovalLevel::fillersAndFalseStarts: return QStringLiteral("Also remove false starts and corrections");
    case DisfluencyRemovalLevel::aggressive: return QStringLiteral("Remove all tagged disfluencies including repetitions");
    }
    return {};
}

QString captionStyleDescription(CaptionStyle style)
{
    switch (style) {
    case CaptionStyle::none: return QStringLiteral("No captions");
    case CaptionStyle::srt: return QStringLiteral("SubRip subtitle file");
    case CaptionStyle::vtt: return QStringLiteral("WebVTT subtitle file");
    case CaptionStyle::burnIn: return QStringLiteral("Permanently render captions into video");
    }
    return {};
}

// A fresh id is made on each call, so two clips built from the same suggestion differ. The
// suggestion's reason, score and keywords are not carried over, and the export fields keep their
// defaults.
Clip Clip::from(const ClipSuggestion& suggestion, const ExportOptions& options)
{
    Clip clip;
    clip.id = QUuid::createUuid();
    clip.title = suggestion.title;
    clip.startTime = suggestion.startTime;
    clip.endTime = suggestion.endTime;
    clip.speaker = suggestion.speaker;
    clip.exportOptions = options;
    return clip;
}
