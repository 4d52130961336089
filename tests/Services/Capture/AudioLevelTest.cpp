/*
 * Tests the audio level path in three layers. extractRMS reads raw sample buffers under a stream
 * description made of a float flag and a bit width. levelFromRMS turns an RMS into a capped
 * display level. DeviceManager's monitoring emits audioLevelChanged as buffers from a synthetic
 * microphone arrive. The environment variable is set during static initialisation, so the device
 * layer sees synthetic devices before any test builds a manager. Waiting is done by spinning the
 * event loop through the testsupport helpers.
 */
#include "Platform/Capture/SyntheticDevices.h"
#include "Services/Capture/AudioLevelDelegate.h"
#include "Services/Capture/DeviceManager.h"
#include "Utilities/Settings.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {
// Evaluated during static initialisation, before any test body runs; the bool only exists to force
// the call.
const bool syntheticDevices = qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");
using Description = AudioLevelDelegate::StreamDescription;

// Copies the samples byte for byte in host order, so the buffer holds exactly the in-memory layout
// that extractRMS reads.
template <typename T>
std::vector<unsigned char> bytesOf(const std::vector<T>& samples)
{
    // Size is in bytes: sample count times sample width.
    std::vector<unsigned char> bytes(samples.size() * sizeof(T));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::optional<float> rms(const std::vector<unsigned char>& bytes, Description d)
{
    // The length passed is in bytes, not samples.
    return AudioLevelDelegate::extractRMS(bytes.data(), qsizetype(bytes.size()), d);
}

PermissionBroker broker()
{
    // Static so the directory, and the path every broker is given, stays valid for the whole run.
    static QTemporaryDir root;
    return PermissionBroker(root.path());
}

CaptureDevicePtr microphone(DeviceManager& manager, const QString& id)
{
    for (const CaptureDevicePtr& d : manager.microphones())
        if (d->uniqueID() == id)
            return d;
    // No listed microphone has the id.
    return nullptr;
}
} // namespace

TEST(AudioLevelDelegateTest, RmsReadsEachSampleLayoutAsStored)
{
    // Float buffers are read whole: a loud tail beyond 1024 samples counts.
    std::vector<float> floats(2048, 0.0f);
    std::fill(floats.begin() + 1024, floats.end(), 1.0f);
    // Only the silent first 1024 floats are passed, so the RMS is 0.
    EXPECT_FLOAT_EQ(*rms(bytesOf(std::vector<float>(floats.begin(), floats.begin() + 1024)), {true, 32}), 0.0f);
    // All 2048 floats, half of them 1.0: mean square 0.5, RMS sqrt(0.5) ≈ 0.707.
    EXPECT_FLOAT_EQ(*rms(bytesOf(floats), {true, 32}), std::sqrt(0.5f));

    // Integer buffers look at their first 1024 samples only.
    std::vector<qint16> shorts(2048, 0);
    std::fill(shorts.begin() + 1024, shorts.end(), qint16(32767));
    // The full-scale samples sit past index 1024, outside the part that is read, so the level is
    // 0.
    EXPECT_FLOAT_EQ(*rms(bytesOf(shorts), {false, 16}), 0.0f);
    // 32767 read as a 16-bit sample normalises to exactly 1.
    EXPECT_FLOAT_EQ(*rms(bytesOf(std::vector<qint16>(50, 32767)), {false, 16}), 1.0f);
    std::vector<qint32> ints(4, std::numeric_limits<qint32>::min());
    // Four samples of the most negative 32-bit value each square to 1 after normalising, so the
    // RMS is 1.
    EXPECT_FLOAT_EQ(*rms(bytesOf(ints), {false, 32}), 1.0f);

    // Anything else is read as 16-bit samples, 24-bit included.
    const std::vector<unsigned char> threeBytes = {0xff, 0x7f, 0x00, 0xff, 0x7f, 0x00};
    // Little-endian 16-bit samples 0x7fff, 0xff00, 0x007f.
    const float a = 1.0f, b = -256.0f / 32767.0f, c = 127.0f / 32767.0f;
    // Mean of the three squared, normalised samples, then the square root.
    const float expected = std::sqrt((a * a + b * b + c * c) / 3.0f);
    EXPECT_FLOAT_EQ(*rms(threeBytes, {false, 24}), expected);

    // Shorter than one sample: no level.
    EXPECT_FALSE(rms({0x01}, {false, 16}).has_value());
    EXPECT_FALSE(rms({0x01, 0x02, 0x03}, {true, 32}).has_value());
    EXPECT_FALSE(rms({0x01, 0x02, 0x03}, {false, 32}).has_value());
    // A null pointer gives no level even with a nonzero byte count.
    EXPECT_FALSE(AudioLevelDelegate::extractRMS(nullptr, 8, {true, 32}).has_value());
    // Unlike extractRMS, the float helper answers zero samples with 0 rather than with no value.
    EXPECT_EQ(AudioLevelDelegate::rmsFromFloats(nullptr, 0), 0.0f);
}

TEST(AudioLevelDelegateTest, LevelIsThreeTimesTheRmsCapped)
{
    const struct {
        float rms;
        float level;
    } cases[] = {{0.1f, 0.3f}, {0.2f, 0.6f}, {1.0f / 3.0f, 1.0f}, {0.9f, 1.0f}, {0.0f, 0.0f}, {-1.0f, 0.0f}, {NAN, 0.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(AudioLevelDelegate::levelFromRMS(c.rms), c.level) << c.rms;
}

TEST(AudioLevelMonitorTest, ALoudMicrophoneRaisesTheLevelByTheSmoothingRule)
{
    auto manager = std::make_unique<DeviceManager>(nullptr, broker());
    // The microphone is registered with the synthetic layer; the manager lists it only after a
    // refresh.
    const QString id = SyntheticDevices::addMicrophone("Loud Microphone", {}, 1.0);
    manager->refreshDevices();
    manager->setSelectedMicrophone(microphone(*manager, id));
    ASSERT_TRUE(manager->selectedMicrophone());
    QList<float> levels;
    // The manager is the context object, so Qt drops the connection when the manager is destroyed
    // at the end of the test.
    QObject::connect(manager.get(), &DeviceManager::audioLevelChanged, manager.get(),
                     [&] { levels.append(manager->audioLevel()); });
    manager->startAudioMonitoring();
    ASSERT_TRUE(testsupport::waitUntil([&] { return levels.size() >= 4; }));
    // The restart drops the level to 0 first; every buffer is clamped to 1 and smoothed 0.3/0.7.
    EXPECT_EQ(levels[0], 0.0f);
    // First buffer: 1 × 0.3 + 0 × 0.7 = 0.3.
    EXPECT_EQ(levels[1], 0.3f);
    // Second buffer: 0.3 + 0.3 × 0.7 = 0.51.
    EXPECT_EQ(levels[2], 1.0f * 0.3f + 0.3f * 0.7f);
    EXPECT_EQ(levels[3], 1.0f * 0.3f + levels[2] * 0.7f);

    manager->stopAudioMonitoring();
    // Stopping resets the level to 0 straight away.
    EXPECT_EQ(manager->audioLevel(), 0.0f);
    const qsizetype count = levels.size();
    testsupport::spin(200);
    EXPECT_EQ(levels.size(), count); // nothing arrives after the stop
}

TEST(AudioLevelMonitorTest, TheTestToneMovesTheLevelAndARestartBeginsAgainAtZero)
{
    // Clears any stored microphone so the constructor's own choice does not depend on earlier
    // tests.
    Settings::remove("DeviceManager.lastMicrophoneID");
    auto manager = std::make_unique<DeviceManager>(nullptr, broker());
    manager->setSelectedMicrophone(microphone(*manager, SyntheticDevices::microphoneID));
    manager->startAudioMonitoring();
    // A level above 0.3 shows the tone's buffers are flowing.
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->audioLevel() > 0.3f; }));
    // A second start with a microphone selected restarts monitoring, so the level is back at 0
    // before any new buffer arrives.
    manager->startAudioMonitoring();
    EXPECT_EQ(manager->audioLevel(), 0.0f);
    // 0.2 × sine: RMS 0.1414, level 0.424.
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::abs(manager->audioLevel() - 0.424f) < 0.01f; }));

    manager->setSelectedMicrophone(nullptr);
    // With no microphone selected the start call changes nothing, so the level keeps the tone's
    // value after 100 ms.
    manager->startAudioMonitoring(); // ignored: the running monitor goes on
    testsupport::spin(100);
    EXPECT_GT(manager->audioLevel(), 0.3f);
}
