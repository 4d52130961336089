#pragma once

#include "Models/Studio.h"
#include "Models/Transcript.h"
#include "Utilities/AppError.h"

#include <QCoroTask>
#include <QString>
#include <vector>

// One participant's own audio file.
struct SpeakerAudioTrack {
    Speaker speaker;
    QString url; // local file path

    bool operator==(const SpeakerAudioTrack&) const = default;
};

class SpeakerAnalyzerError : public AppError {
public:
    enum class Kind { bufferCreationFailed, unsupportedFormat };
    explicit SpeakerAnalyzerError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Decides who spoke each word. Stateless.
namespace SpeakerAnalyzer {

// The audio reader's own failure (cannot open or read a file); its text is the reader's.
class AudioFileError : public AppError {
public:
    using AppError::AppError;
};

// The words with `speaker` set. Solo mode, or at most one track: every word gets the host
// and no file is opened. Group mode with two or more tracks: each word goes to the track
// that is loudest (RMS of channel 0) over the word's time, ties to the earlier track.
// The tracks are read off the calling thread; the task resumes on the caller's thread.
// Throws AudioFileError or SpeakerAnalyzerError; then no word is attributed.
QCoro::Task<std::vector<TranscriptWord>> assignSpeakers(std::vector<TranscriptWord> words, SessionMode mode,
                                                        std::vector<SpeakerAudioTrack> audioTracks);

} // namespace SpeakerAnalyzer
