#pragma once

#include "Models/Clip.h"
#include "Models/Transcript.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <vector>

// Captions of an exported clip: words grouped into short cues, written as a SubRip or
// WebVTT file, or as an ASS script that the renderer burns into the picture.
// Word times given here are already on the exported clip's timeline.
namespace CaptionWriter {

inline constexpr int maxWordsPerCue = 8;
inline constexpr double maxCueSpan = 4.0;

// One cue: consecutive words, cut when a cue holds maxWordsPerLine words or the next
// word starts more than maxDuration after the cue's first word.
std::vector<std::vector<TranscriptWord>> groupWordsForCaptions(const std::vector<TranscriptWord>& words,
                                                               int maxWordsPerLine, double maxDuration);

// "HH:MM:SS,mmm" and "HH:MM:SS.mmm", both truncated to the millisecond.
QString srtTimestamp(double seconds);
QString vttTimestamp(double seconds);

// The whole caption file for `format` (srt, or vtt for any other style); cue times are
// the word times minus clipStart.
QByteArray captionFileText(const std::vector<TranscriptWord>& words, double clipStart, CaptionStyle format);

// An ASS script drawing each cue as a translucent band near the bottom of a picture of
// `size` with the text on it, in the font family `fontFamily`.
QByteArray burnInScript(const std::vector<TranscriptWord>& words, QSize size, const QString& fontFamily);

// Cue text made safe for each format.
QString vttCueText(const QString& text);
QString assCueText(const QString& text);

} // namespace CaptionWriter
