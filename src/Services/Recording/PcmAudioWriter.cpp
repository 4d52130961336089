/*
 * Turns timestamped mono float buffers into a WAV through libsndfile. Each public method takes
 * m_mutex, and the private writeFrames, writeSilence and fail run under the caller's lock. append
 * measures each buffer's timestamp against the first one and turns that distance into an expected
 * frame index. It then pads with silence or drops the overlap before writeFrames writes the rest.
 * writeFrames also counts frames, refreshes the header and records the first failure; after a
 * failure every append returns false.
 */
#include "Services/Recording/PcmAudioWriter.h"

#include "Utilities/AppError.h"
#include "Utilities/AppPaths.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>

// The header interval is kept in frames: 2.0 s at 48000 Hz is 96000 frames. An interval that
// rounds to 0 becomes 1, which rewrites the header after every write.
PcmAudioWriter::PcmAudioWriter(const QString& path, int sampleRate, int bitsPerSample, double headerUpdateSeconds)
    : m_path(path)
    , m_sampleRate(sampleRate)
    , m_headerUpdateFrames(std::max<qint64>(1, qint64(std::llround(headerUpdateSeconds * sampleRate))))
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    // Any depth other than 16 gives 24-bit PCM.
    info.format = SF_FORMAT_WAV | (bitsPerSample == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    // Opened here, so a failure keeps the system's reason and names the folder.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        throw AppError(AppPaths::folderWriteError(QFileInfo(path).absolutePath(), error));
    }
    // errno is cleared first, so a value left over from an earlier call is not mistaken for
    // libsndfile's system error.
    errno = 0;
    m_file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE); // closes the descriptor, also when it fails
    if (!m_file) {
        const int error = errno;
        if (sf_error(nullptr) == SF_ERR_SYSTEM && error != 0) // the header could not be written (a full disk)
            throw AppError(AppPaths::folderWriteError(QFileInfo(path).absolutePath(), error));
        throw AppError(QString::fromUtf8(sf_strerror(nullptr)));
    }
    // Out-of-range floats clip instead of wrapping around.
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

PcmAudioWriter::~PcmAudioWriter() { finish(); }

bool PcmAudioWriter::append(const float* samples, qint64 count, GstClockTime pts)
{
    std::lock_guard guard(m_mutex);
    // Nothing is written once the file is closed or has failed. An empty buffer on a live file
    // returns true without setting the start time.
    if (!m_file || m_failure || count <= 0)
        return m_file && !m_failure;
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        if (!m_startTime)
            m_startTime = pts;
        const qint64 offset = qint64(pts) - qint64(*m_startTime);
        // Example at 48000 Hz: a buffer 0.5 s after the start is expected at frame 24000, and the
        // 20 ms tolerance is 960 frames. It gets silence first only if fewer than 23040 frames
        // were written, and it is trimmed only if more than 24960 were.
        const qint64 expected = qint64(std::llround(double(offset) * m_sampleRate / double(GST_SECOND)));
        const qint64 tolerance = jitterTolerance * m_sampleRate / qint64(GST_SECOND);
        if (expected > m_frames + tolerance) {
            if (!writeSilence(expected - m_frames))
                return false;
        } else if (expected < m_frames - tolerance) {
            const qint64 overlap = m_frames - expected;
            // A buffer that lies wholly inside what is already written is dropped and counts as
            // success.
            if (overlap >= count)
                return true;
            samples += overlap;
            count -= overlap;
        }
    } else if (!m_startTime) {
        // An untimed first buffer puts the start at 0, so later timed buffers are measured from
        // time 0.
        m_startTime = 0;
    }
    return writeFrames(samples, count);
}

bool PcmAudioWriter::append(GstSample* sample)
{
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    if (!buffer)
        return isWriting();
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return isWriting();
    // The byte size divided by sizeof(float) gives frames only because the audio is mono; a
    // trailing partial float is ignored.
    const bool writing =
        append(reinterpret_cast<const float*>(map.data), qint64(map.size / sizeof(float)), GST_BUFFER_PTS(buffer));
    gst_buffer_unmap(buffer, &map);
    return writing;
}

bool PcmAudioWriter::writeFrames(const float* samples, qint64 count)
{
    errno = 0;
    const sf_count_t written = sf_writef_float(m_file, samples, count);
    const int error = errno;
    // A short write still advances the count by the frames that did go out.
    m_frames += written;
    if (written != count) {
        // The system's reason (a full disk, a file system gone read-only) names the folder.
        if (sf_error(m_file) == SF_ERR_SYSTEM && error != 0)
            fail(AppPaths::folderWriteError(QFileInfo(m_path).absolutePath(), error));
        else
            fail(QString::fromUtf8(sf_strerror(m_file)));
        return false;
    }
    if (m_frames - m_framesAtHeaderUpdate >= m_headerUpdateFrames) {
        sf_command(m_file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        m_framesAtHeaderUpdate = m_frames;
    }
    return true;
}

bool PcmAudioWriter::writeSilence(qint64 count)
{
    static const std::array<float, 4096> zeros{};
    while (count > 0) {
        const qint64 chunk = std::min<qint64>(count, qint64(zeros.size()));
        if (!writeFrames(zeros.data(), chunk))
            return false;
        count -= chunk;
    }
    return true;
}

void PcmAudioWriter::fail(const QString& reason)
{
    // An empty reason is replaced, so failure() never holds an empty string.
    m_failure = reason.isEmpty() ? QStringLiteral("the audio file could not be written") : reason;
}

bool PcmAudioWriter::finish()
{
    std::lock_guard guard(m_mutex);
    if (m_file) {
        // A close error is recorded only when no earlier failure is, so the first reason stands.
        if (sf_close(m_file) != 0 && !m_failure)
            fail(QStringLiteral("the audio file could not be closed"));
        m_file = nullptr;
    }
    return !m_failure;
}

bool PcmAudioWriter::isWriting() const
{
    std::lock_guard guard(m_mutex);
    return m_file && !m_failure;
}

std::optional<QString> PcmAudioWriter::failure() const
{
    std::lock_guard guard(m_mutex);
    return m_failure;
}

std::optional<GstClockTime> PcmAudioWriter::startTime() const
{
    std::lock_guard guard(m_mutex);
    return m_startTime;
}

qint64 PcmAudioWriter::framesWritten() const
{
    std::lock_guard guard(m_mutex);
    return m_frames;
}

double PcmAudioWriter::secondsWritten() const
{
    std::lock_guard guard(m_mutex);
    return double(m_frames) / m_sampleRate;
}
