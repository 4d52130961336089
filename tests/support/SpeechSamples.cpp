/*
 * Makes test audio files. writeTone computes a sine with the same value on every channel and
 * writes it as 24-bit PCM WAV through libsndfile, in blocks of 4096 frames. speak has espeak-ng
 * write one WAV per phrase, converts each with sox to one rate, mono and 24 bits so the pieces can
 * be joined, and pads all but the last with silence. It then joins the pieces with sox, or copies
 * the single piece. run starts each external tool and reports success only on a normal exit with
 * code 0.
 */
#include "support/SpeechSamples.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <sndfile.h>
#include <vector>

namespace SpeechSamples {
namespace {
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Tool errors reach the test log; their standard output is discarded.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // A tool still running after 120 s counts as a failure.
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
} // namespace

bool writeTone(const QString& path, double seconds, int sampleRate, int channels, double frequency, double amplitude)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    // The length is rounded to whole frames: 1.5 s at 48000 Hz gives 72000 frames.
    const sf_count_t frames = sf_count_t(std::llround(seconds * sampleRate));
    // Holds interleaved frames: frame i, channel c sits at i * channels + c.
    std::vector<float> block(size_t(4096) * size_t(channels));
    bool ok = true;
    for (sf_count_t done = 0; done < frames && ok;) {
        const sf_count_t n = std::min<sf_count_t>(4096, frames - done);
        for (sf_count_t i = 0; i < n; ++i) {
            // Time comes from the absolute frame index, so the phase runs on unbroken across block
            // boundaries.
            const double t = double(done + i) / sampleRate;
            const float v = float(amplitude * std::sin(2.0 * M_PI * frequency * t));
            for (int c = 0; c < channels; ++c)
                block[size_t(i) * size_t(channels) + size_t(c)] = v;
        }
        // A short write ends the loop, but the file is still closed below.
        ok = sf_writef_float(file, block.data(), n) == n;
        done += n;
    }
    return sf_close(file) == 0 && ok;
}

bool speak(const QString& path, const QStringList& phrases, double pauseSeconds, int sampleRate)
{
    QTemporaryDir dir;
    // An empty phrase list is refused before any tool runs.
    if (!dir.isValid() || phrases.isEmpty())
        return false;
    QStringList pieces;
    for (int i = 0; i < phrases.size(); ++i) {
        const QString piece = dir.filePath(QStringLiteral("phrase%1.wav").arg(i));
        if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), piece, phrases[i]}))
            return false;
        // Same format for every piece so sox can join them.
        const QString normalised = dir.filePath(QStringLiteral("norm%1.wav").arg(i));
        QStringList args{piece, QStringLiteral("-r"), QString::number(sampleRate), QStringLiteral("-c"),
                         QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("24"), normalised};
        // sox's "pad 0 N" adds N seconds of silence at the end; the last phrase gets none, so no
        // silence trails the file.
        if (i + 1 < phrases.size() && pauseSeconds > 0)
            args << QStringLiteral("pad") << QStringLiteral("0") << QString::number(pauseSeconds);
        if (!run(QStringLiteral("sox"), args))
            return false;
        pieces << normalised;
    }
    // QFile::copy will not overwrite an existing file, so any old target is removed first.
    QFile::remove(path);
    if (pieces.size() == 1)
        return QFile::copy(pieces.first(), path);
    // Given several inputs, sox concatenates them into the last argument, the target path.
    return run(QStringLiteral("sox"), pieces << path);
}
} // namespace SpeechSamples
