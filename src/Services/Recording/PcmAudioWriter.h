#pragma once

#include <QString>
#include <gst/gst.h>
#include <mutex>
#include <optional>
#include <sndfile.h>

// Writes one microphone to a WAV file of signed little-endian integer PCM, mono.
//
// Samples are placed by their capture time: the first appended buffer starts the file at 0 and
// every later one sits at its distance from it, so a gap in the capture becomes silence and an
// overlap is cut (timing jitter below `jitterTolerance` is ignored). The header is rewritten
// after every `headerUpdateSeconds` of audio, so a file cut short by a crash stays readable up to
// that point. Every call takes the writer's lock; once finished, appends are ignored.
class PcmAudioWriter {
public:
    static constexpr qint64 jitterTolerance = 20 * GST_MSECOND;

    // Creates the file; throws AppError naming its folder and the system's reason when it cannot
    // (libsndfile's reason for other faults).
    PcmAudioWriter(const QString& path, int sampleRate, int bitsPerSample = 24, double headerUpdateSeconds = 2.0);
    // Finishes the file.
    ~PcmAudioWriter();
    PcmAudioWriter(const PcmAudioWriter&) = delete;
    PcmAudioWriter& operator=(const PcmAudioWriter&) = delete;

    // Mono float samples, the first one captured at `pts` (nanoseconds on any one timeline;
    // GST_CLOCK_TIME_NONE: right after the previous buffer). False once the file is finished or
    // writing failed (failure() says why: the folder and the system's reason where it gave one).
    bool append(const float* samples, qint64 count, GstClockTime pts);
    // A sample of mono F32 audio at the writer's rate.
    bool append(GstSample* sample);
    // Closes the file (idempotent). False when writing failed at some point.
    bool finish();

    // Open, not finished and not failed.
    bool isWriting() const;
    // Why writing stopped early, if it did.
    std::optional<QString> failure() const;
    // Capture time of the file's first sample; none before the first append.
    std::optional<GstClockTime> startTime() const;
    qint64 framesWritten() const;
    // The length of what was written, in seconds.
    double secondsWritten() const;
    int sampleRate() const { return m_sampleRate; }
    QString path() const { return m_path; }

private:
    bool writeFrames(const float* samples, qint64 count);
    bool writeSilence(qint64 count);
    void fail(const QString& reason);

    mutable std::mutex m_mutex;
    QString m_path;
    SNDFILE* m_file = nullptr;
    int m_sampleRate;
    qint64 m_headerUpdateFrames;
    qint64 m_framesAtHeaderUpdate = 0;
    qint64 m_frames = 0;
    std::optional<GstClockTime> m_startTime;
    std::optional<QString> m_failure;
};
