#include "Services/Recording/PcmAudioWriter.h"
#include "Utilities/AppError.h"
#include "support/FileSystemFaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kRate = 48000;

std::vector<float> readAll(const QString& path, SF_INFO* info = nullptr)
{
    SF_INFO sf{};
    SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_READ, &sf);
    if (!file)
        return {};
    std::vector<float> samples(size_t(sf.frames * sf.channels));
    sf_readf_float(file, samples.data(), sf.frames);
    sf_close(file);
    if (info)
        *info = sf;
    return samples;
}

std::vector<float> constant(size_t count, float value) { return std::vector<float>(count, value); }

GstClockTime at(double seconds) { return GstClockTime(seconds * GST_SECOND); }

class PcmAudioWriterTest : public ::testing::Test {
protected:
    QString path() const { return dir.path() + "/audio-pcm.wav"; }
    QTemporaryDir dir;
};

} // namespace

TEST_F(PcmAudioWriterTest, PlacesBuffersByCaptureTimeFromZero)
{
    PcmAudioWriter writer(path(), kRate);
    const auto first = constant(4800, 0.5f);  // 0.1 s captured at 7 s
    const auto second = constant(4800, -0.25f); // captured 0.5 s after the first
    writer.append(first.data(), qint64(first.size()), at(7.0));
    writer.append(second.data(), qint64(second.size()), at(7.5));
    EXPECT_EQ(*writer.startTime(), at(7.0));
    ASSERT_TRUE(writer.finish());

    SF_INFO info{};
    const std::vector<float> samples = readAll(path(), &info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, kRate);
    ASSERT_EQ(samples.size(), size_t(0.6 * kRate));
    EXPECT_NEAR(samples[0], 0.5f, 1e-6);
    EXPECT_NEAR(samples[4799], 0.5f, 1e-6);
    // The gap between the buffers is silence; the second buffer starts at 0.5 s.
    EXPECT_EQ(samples[4800], 0.0f);
    EXPECT_EQ(samples[size_t(0.5 * kRate) - 1], 0.0f);
    EXPECT_NEAR(samples[size_t(0.5 * kRate)], -0.25f, 1e-6);
}

TEST_F(PcmAudioWriterTest, IgnoresJitterAndCutsOverlaps)
{
    PcmAudioWriter writer(path(), kRate);
    const auto block = constant(480, 0.1f); // 10 ms
    writer.append(block.data(), 480, at(1.0));
    writer.append(block.data(), 480, at(1.0 + 0.010 + 0.005)); // 5 ms late: jitter
    writer.append(block.data(), 480, at(1.0 + 0.010 - 0.004)); // 4 ms early: jitter
    EXPECT_EQ(writer.framesWritten(), 3 * 480);
    // Captured 30 ms before where the file stands: the first 30 ms of it are already written.
    const auto overlap = constant(4800, 0.2f);
    writer.append(overlap.data(), 4800, at(1.0 + 0.030 - 0.030));
    EXPECT_EQ(writer.framesWritten(), 3 * 480 + 4800 - 1440);
    // Buffers without a time follow on.
    writer.append(block.data(), 480, GST_CLOCK_TIME_NONE);
    EXPECT_EQ(writer.framesWritten(), 4800 + 480);
}

TEST_F(PcmAudioWriterTest, NothingIsAppendedAfterFinishing)
{
    PcmAudioWriter writer(path(), 96000);
    const auto block = constant(960, 0.3f);
    writer.append(block.data(), 960, at(0));
    EXPECT_TRUE(writer.isWriting());
    ASSERT_TRUE(writer.finish());
    EXPECT_FALSE(writer.isWriting());
    writer.append(block.data(), 960, at(0.01));
    EXPECT_TRUE(writer.finish());
    SF_INFO info{};
    EXPECT_EQ(readAll(path(), &info).size(), 960u);
    EXPECT_EQ(info.samplerate, 96000);
}

TEST_F(PcmAudioWriterTest, HeaderIsUpdatedWhileWriting)
{
    PcmAudioWriter writer(path(), kRate, 24, 2.0);
    const auto second = constant(kRate, 0.1f);
    for (int i = 0; i < 3; ++i)
        writer.append(second.data(), kRate, at(i));
    // Read while still open, as after a crash: the header covers the first two seconds at least.
    SF_INFO info{};
    const std::vector<float> samples = readAll(path(), &info);
    EXPECT_GE(info.frames, 2 * kRate);
    EXPECT_LE(info.frames, 3 * kRate);
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(readAll(path()).size(), size_t(3 * kRate));
}

TEST_F(PcmAudioWriterTest, FailuresAreReported)
{
    // A file that cannot be made names its folder and the system's reason.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
    ASSERT_TRUE(QFile::setPermissions(dir.path() + "/locked", QFileDevice::Permissions(0x5555)));
    const struct {
        QString path;
        QString failure;
    } unwritable[] = {
        {dir.path() + "/missing/audio.wav",
         "Could not write to the folder \"" + dir.path() + "/missing\": No such file or directory"},
        {dir.path() + "/locked/audio.wav",
         "Could not write to the folder \"" + dir.path() + "/locked\": Permission denied"},
        // Opens, but has no room for the header.
        {"/dev/full", "Could not write to the folder \"/dev\": No space left on device"},
    };
    for (const auto& c : unwritable) {
        testsupport::AsOrdinaryUser user;
        try {
            PcmAudioWriter writer(c.path, kRate);
            ADD_FAILURE() << "no error for " << c.path.toStdString();
        } catch (const AppError& error) {
            EXPECT_EQ(error.description().toStdString(), c.failure.toStdString());
        }
    }

    // A file size limit makes the disk "full" after about half a second.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit small{80000, limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    PcmAudioWriter writer(path(), kRate);
    const auto block = constant(4800, 0.1f);
    for (int i = 0; i < 20; ++i)
        writer.append(block.data(), 4800, at(i * 0.1));
    setrlimit(RLIMIT_FSIZE, &limit);
    EXPECT_FALSE(writer.isWriting());
    ASSERT_TRUE(writer.failure());
    // Named as a file that cannot be made is: the folder and the system's reason.
    EXPECT_EQ(writer.failure()->toStdString(),
              ("Could not write to the folder \"" + dir.path() + "\": File too large").toStdString());
    EXPECT_FALSE(writer.append(block.data(), 4800, at(2.0))) << "says it stopped";
    EXPECT_LT(writer.framesWritten(), 20 * 4800);
    EXPECT_FALSE(writer.finish());
}
