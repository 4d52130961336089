/*
 * Attributes each transcript word to a speaker from separate audio tracks. In solo mode, or with
 * at most one track, every word goes to the host and no audio is read. Otherwise attributeSafely
 * runs on a QtConcurrent worker. It loads channel 0 of every track, then gives each word the
 * speaker whose track has the highest RMS level over the word's span. An exception there is
 * carried back in the Attribution and rethrown after the coroutine resumes.
 */
#include "Services/Post/SpeakerAnalyzer.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent>
#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <sndfile.h>

// Every kind other than bufferCreationFailed gets the unsupported-format message.
SpeakerAnalyzerError::SpeakerAnalyzerError(Kind kind)
    : AppError(kind == Kind::bufferCreationFailed ? QStringLiteral("Failed to create audio buffer")
                                                  : QStringLiteral("Unsupported audio format")),
      m_kind(kind)
{
}

namespace {

struct LoadedTrack {
    Speaker speaker;
    std::vector<float> samples;
    double sampleRate = 0;
};

// Closes the file on every exit from loadAudioSamples, including throws while reading.
struct SoundFile {
    SNDFILE* handle = nullptr;
    ~SoundFile()
    {
        if (handle)
            sf_close(handle);
    }
};

// Channel 0 of the whole file on the reader's float scale (-1 … 1), with 64-bit frame counts.
LoadedTrack loadAudioSamples(const SpeakerAudioTrack& track)
{
    SF_INFO info{};
    SoundFile file;
    file.handle = sf_open(QFile::encodeName(track.url).constData(), SFM_READ, &info);
    if (!file.handle)
        throw SpeakerAnalyzer::AudioFileError(QString::fromUtf8(sf_strerror(nullptr)));
    if (info.channels <= 0 || info.samplerate <= 0)
        throw SpeakerAnalyzerError(SpeakerAnalyzerError::Kind::unsupportedFormat);

    const sf_count_t frames = std::max<sf_count_t>(info.frames, 0);
    LoadedTrack loaded{track.speaker, {}, double(info.samplerate)};
    std::vector<float> block;
    try {
        // An oversized frame count or a failed allocation becomes bufferCreationFailed instead of
        // escaping as a standard exception.
        if (std::uint64_t(frames) > loaded.samples.max_size())
            throw std::bad_alloc();
        loaded.samples.reserve(size_t(frames));
        constexpr sf_count_t blockFrames = 65536;
        // The block holds interleaved frames: 65536 frames of a stereo file take 131072 floats.
        block.resize(size_t(blockFrames) * size_t(info.channels));
    } catch (const std::bad_alloc&) {
        throw SpeakerAnalyzerError(SpeakerAnalyzerError::Kind::bufferCreationFailed);
    } catch (const std::length_error&) {
        throw SpeakerAnalyzerError(SpeakerAnalyzerError::Kind::bufferCreationFailed);
    }

    const sf_count_t blockFrames = sf_count_t(block.size() / size_t(info.channels));
    sf_count_t remaining = frames;
    while (remaining > 0) {
        const sf_count_t read = sf_readf_float(file.handle, block.data(), std::min(blockFrames, remaining));
        // Checked before `read` is used, so a decoding error fails the track instead of leaving it
        // cut short.
        if (sf_error(file.handle) != SF_ERR_NO_ERROR)
            throw SpeakerAnalyzer::AudioFileError(QString::fromUtf8(sf_strerror(file.handle)));
        if (read <= 0)
            break; // shorter than its header says: keep what was read
        for (sf_count_t f = 0; f < read; ++f)
            loaded.samples.push_back(block[size_t(f) * size_t(info.channels)]);
        remaining -= read;
    }
    return loaded;
}

// Whole samples at `seconds`, truncated toward zero; none when not finite or outside
// the signed 64-bit range.
std::optional<qint64> sampleIndex(double seconds, double sampleRate)
{
    // For example, 1.25 s at 44100 Hz gives sample 55125; a NaN fails both comparisons below.
    const double position = std::trunc(seconds * sampleRate);
    if (!(position >= -9223372036854775808.0 && position < 9223372036854775808.0))
        return std::nullopt;
    return qint64(position);
}

float rmsEnergy(const std::vector<float>& samples, double sampleRate, double from, double to)
{
    const auto first = sampleIndex(from, sampleRate);
    const auto end = sampleIndex(to, sampleRate);
    if (!first || !end)
        return 0; // no window for such a word
    // Clamped to the loaded samples, so a word past a track's end reads as silence (0).
    const qint64 begin = std::max<qint64>(*first, 0);
    const qint64 stop = std::min<qint64>(*end, qint64(samples.size()));
    if (begin >= stop)
        return 0;
    // Summed in double. For example, samples 0.5 and -0.5 give sqrt(0.5 / 2) = 0.5.
    double sumOfSquares = 0;
    for (qint64 i = begin; i < stop; ++i)
        sumOfSquares += double(samples[size_t(i)]) * double(samples[size_t(i)]);
    return std::sqrt(float(sumOfSquares) / float(stop - begin));
}

std::vector<TranscriptWord> attributeByEnergy(std::vector<TranscriptWord> words,
                                              const std::vector<SpeakerAudioTrack>& tracks)
{
    std::vector<LoadedTrack> loaded;
    loaded.reserve(tracks.size());
    // Every track is loaded before any word is scored, so one unreadable track fails the whole
    // attribution.
    for (const auto& track : tracks)
        loaded.push_back(loadAudioSamples(track));

    for (auto& word : words) {
        Speaker best = Speaker::host();
        // Starting below any RMS level lets the first track win at once. With strict >, a tie
        // (silence included) keeps the earlier track in `tracks`.
        float bestLevel = -1;
        for (const auto& track : loaded) {
            const float level = rmsEnergy(track.samples, track.sampleRate, word.startTime, word.endTime);
            if (level > bestLevel) {
                best = track.speaker;
                bestLevel = level;
            }
        }
        word.speaker = best;
    }
    return words;
}

struct Attribution {
    std::vector<TranscriptWord> words;
    std::exception_ptr error;
};

Attribution attributeSafely(std::vector<TranscriptWord> words, std::vector<SpeakerAudioTrack> tracks)
{
    try {
        // Catches everything so that no exception leaves the worker thread; the words are empty
        // then.
        return Attribution{attributeByEnergy(std::move(words), tracks), nullptr};
    } catch (...) {
        return Attribution{{}, std::current_exception()};
    }
}

} // namespace

namespace SpeakerAnalyzer {

QCoro::Task<std::vector<TranscriptWord>> assignSpeakers(std::vector<TranscriptWord> words, SessionMode mode,
                                                        std::vector<SpeakerAudioTrack> audioTracks)
{
    if (mode == SessionMode::solo || audioTracks.size() <= 1) {
        for (auto& word : words)
            word.speaker = Speaker::host();
        co_return words;
    }
    // Named locals rather than temporaries inside the co_await expression: GCC 12 destroys
    // such temporaries twice.
    QFuture<Attribution> work = QtConcurrent::run(&attributeSafely, std::move(words), std::move(audioTracks));
    Attribution result = co_await work;
    // Rethrown where the caller awaits, with the exception's original type.
    if (result.error)
        std::rethrow_exception(result.error);
    co_return std::move(result.words);
}

} // namespace SpeakerAnalyzer
