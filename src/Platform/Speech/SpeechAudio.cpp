#include "Platform/Speech/SpeechAudio.h"

#include "Utilities/AppError.h"

#include <QFile>
#include <memory>
#include <samplerate.h>
#include <sndfile.h>

namespace SpeechAudio {
namespace {
[[noreturn]] void fail(const QString& path, const QString& reason)
{
    throw AppError(QStringLiteral("Could not read audio file \"%1\": %2").arg(path, reason));
}
[[noreturn]] void fail(const QString& path, const char* reason) { fail(path, QString::fromUtf8(reason)); }


// libsndfile reads a WAV whose data chunk runs past the end of the file as far as it goes,
// so a file cut short would pass for a shorter (or silent) recording.
void checkWavIsWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return; // libsndfile gives the reason
    const QByteArray riff = file.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        return;
    const auto le32 = [](const QByteArray& b, int at) {
        return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
               quint32(quint8(b[at + 3])) << 24;
    };
    const qint64 size = file.size();
    while (true) {
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8)
            return;
        const quint32 length = le32(chunk, 4);
        const qint64 body = file.pos();
        if (chunk.startsWith("data")) {
            // 0 and 0xFFFFFFFF stand for "unknown" in files written as a stream.
            if (length != 0 && length != 0xFFFFFFFFu && qint64(length) > size - body)
                fail(path, QStringLiteral("truncated: its header gives %1 bytes of sound, the file holds %2")
                               .arg(length)
                               .arg(size - body));
            return;
        }
        if (!file.seek(body + qint64(length) + (length & 1)))
            return;
    }
}
} // namespace

std::vector<float> load(const QString& path)
{
    checkWavIsWhole(path);
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info),
                                                     sf_close);
    if (!file)
        fail(path, sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1)
        fail(path, "unsupported audio format");

    const double ratio = double(sampleRate) / double(info.samplerate);
    std::unique_ptr<SRC_STATE, SRC_STATE* (*)(SRC_STATE*)> resampler(nullptr, src_delete);
    if (info.samplerate != sampleRate) {
        int error = 0;
        // Band-limited to 80 % of the 8 kHz Nyquist, ample for speech, and about twice
        // as fast as the medium converter: resampling must not add to recognition time.
        resampler.reset(src_new(SRC_SINC_FASTEST, 1, &error));
        if (!resampler)
            fail(path, src_strerror(error));
    }

    constexpr sf_count_t blockFrames = 65536;
    const int channels = info.channels;
    std::vector<float> interleaved(size_t(blockFrames) * size_t(channels));
    std::vector<float> mono(static_cast<size_t>(blockFrames));
    std::vector<float> converted(size_t(double(blockFrames) * ratio) + 64);
    std::vector<float> out;
    if (info.frames > 0)
        out.reserve(size_t(double(info.frames) * ratio) + 64);

    bool endOfInput = false;
    sf_count_t framesRead = 0;
    while (!endOfInput) {
        const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), blockFrames);
        if (got < 0 || sf_error(file.get()) != SF_ERR_NO_ERROR)
            fail(path, sf_strerror(file.get()));
        endOfInput = got < blockFrames;
        framesRead += got;
        // Fewer frames than the header gave: the file lost its end while it was read.
        if (endOfInput && info.frames > 0 && framesRead < info.frames)
            fail(path, QStringLiteral("truncated: its header gives %1 frames, only %2 could be read")
                           .arg(qint64(info.frames))
                           .arg(qint64(framesRead)));
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += interleaved[size_t(i) * size_t(channels) + size_t(c)];
            mono[size_t(i)] = sum / float(channels);
        }
        if (!resampler) {
            out.insert(out.end(), mono.begin(), mono.begin() + got);
            continue;
        }
        // Feed the block; at the end keep draining until the filter has nothing left.
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = long(got);
        data.src_ratio = ratio;
        data.end_of_input = endOfInput ? 1 : 0;
        do {
            data.data_out = converted.data();
            data.output_frames = long(converted.size());
            if (const int error = src_process(resampler.get(), &data))
                fail(path, src_strerror(error));
            out.insert(out.end(), converted.begin(), converted.begin() + data.output_frames_gen);
            data.data_in += data.input_frames_used;
            data.input_frames -= data.input_frames_used;
        } while (data.input_frames > 0 || (endOfInput && data.output_frames_gen > 0));
    }
    // A take that never got a sample (a header alone) is not a silent recording.
    if (framesRead == 0)
        fail(path, "it holds no sound");
    return out;
}

double duration(const QString& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return 0;
    sf_close(file);
    return info.samplerate > 0 && info.frames > 0 ? double(info.frames) / double(info.samplerate) : 0.0;
}
} // namespace SpeechAudio
