/*
 * Checks SpeechAudio::load, which reads a WAV file into mono float samples at
 * SpeechAudio::sampleRate, or throws AppError. The tests write tones with SpeechSamples and
 * measure the result by its length, RMS level and zero-crossing rate. They also cut or corrupt
 * files and compare the error text, which must start with the file's path.
 */
#include "Platform/Speech/SpeechAudio.h"
#include "Utilities/AppError.h"
#include "support/SpeechSamples.h"

#include <QFile>
#include <QtEndian>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {
// Root mean square of samples[from, to); the range must not be empty, or the division is by zero.
double rms(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

// Zero crossings per second, a plain estimate of a tone's frequency.
double crossingsPerSecond(const std::vector<float>& samples)
{
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
    // A sine crosses zero twice per cycle, hence the final halving. For example, 3 s of a 1 kHz
    // tone gives about 6000 crossings, so 6000 / 3 / 2 = 1000.
    return crossings / (double(samples.size()) / SpeechAudio::sampleRate) / 2.0;
}
} // namespace

TEST(SpeechAudio, ResamplesToSixteenKilohertzMono)
{
    struct Case {
        int rate;
        int channels;
    };
    // Longer than one read block at the higher rates, so block joins are covered.
    const double seconds = 3.0;
    // The cases cover whole and fractional rate ratios, a two-channel file that must come out as
    // one channel, an unchanged rate and a low 8000 Hz source.
    for (const Case& c : {Case{48000, 1}, Case{96000, 1}, Case{44100, 2}, Case{16000, 1}, Case{8000, 1}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channel(s)");
        QTemporaryDir dir;
        const QString path = dir.filePath("tone.wav");
        ASSERT_TRUE(SpeechSamples::writeTone(path, seconds, c.rate, c.channels, 1000.0, 0.5));

        const std::vector<float> samples = SpeechAudio::load(path);

        // A tolerance of two samples allows for rounding at the start and end when the rate
        // changes.
        EXPECT_NEAR(double(samples.size()), seconds * SpeechAudio::sampleRate, 2.0);
        // Level and pitch survive: a 1 kHz sine at amplitude 0.5 has an RMS of 0.354.
        EXPECT_NEAR(rms(samples, samples.size() / 10, samples.size() * 9 / 10), 0.5 / std::sqrt(2.0), 0.01);
        EXPECT_NEAR(crossingsPerSecond(samples), 1000.0, 5.0);
    }
}

TEST(SpeechAudio, UnreadableFilesFailWithTheReadersReason)
{
    QTemporaryDir dir;
    const QString notAudio = dir.filePath("notes.wav");
    QFile file(notAudio);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a wave file");
    file.close();
    // One path does not exist at all; the other exists but holds text, not a WAV header. Both must
    // fail with the path in the message.
    for (const QString& path : {dir.filePath("missing.wav"), notAudio}) {
        try {
            SpeechAudio::load(path);
            ADD_FAILURE() << "expected a failure for " << path.toStdString();
        } catch (const AppError& error) {
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("Could not read audio file \"%1\": ").arg(path)))
                << error.description().toStdString();
        }
    }
}

TEST(SpeechAudio, AFileHoldingLessThanItsHeaderSaysIsTruncated)
{
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.wav");
    ASSERT_TRUE(SpeechSamples::writeTone(whole, 3.0, 48000, 1, 1000.0, 0.5));
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The search stops at the first "data" in the header, and 8 more bytes skip that chunk id and
    // its 4-byte size. If "data" is missing, indexOf gives -1 and the start becomes 7, which the
    // next assertion rejects.
    const qsizetype samplesStart = bytes.indexOf("data") + 8;
    ASSERT_GT(samplesStart, 8);
    // The 4 bytes just before the samples are the little-endian sound size that the header claims.
    const quint32 claimed = qFromLittleEndian<quint32>(bytes.constData() + samplesStart - 4);
    struct Case {
        const char* name;
        qsizetype size;
    };
    // The first case keeps the header with no sound bytes at all; the second keeps half the file.
    for (const Case& c : {Case{"only its header", samplesStart}, Case{"half its sound", bytes.size() / 2}}) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("cut-%1.wav").arg(c.size));
        QFile cut(path);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(bytes.left(c.size));
        cut.close();
        try {
            SpeechAudio::load(path);
            ADD_FAILURE() << "a cut file was read";
        } catch (const AppError& error) {
            // The held size is what follows the header: 0 for the header-only cut, and half the
            // file minus the header for the other.
            EXPECT_EQ(error.description(),
                      QStringLiteral("Could not read audio file \"%1\": truncated: its header gives %2 bytes of sound, "
                                     "the file holds %3")
                          .arg(path)
                          .arg(claimed)
                          .arg(c.size - samplesStart));
        }
    }
    // The uncut file still loads to 3 s of samples, so the truncation check does not reject whole
    // files.
    EXPECT_NEAR(double(SpeechAudio::load(whole).size()), 3.0 * SpeechAudio::sampleRate, 2.0);
}
