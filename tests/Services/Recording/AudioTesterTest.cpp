/*
 * Tests the audio tester's state labels, its record-then-play cycle, what happens when no recorder
 * or player can be made, and where it keeps its temporary WAV. Each test builds a Harness, which
 * owns an AudioTester with short ticks and a playback sink that needs no sound card. The Harness
 * appends every state the tester emits through stateChanged. Tests start a test with a microphone
 * looked up through DeviceMonitor, spin the event loop with waitUntil until the last state is
 * idle, then compare the list of states and the file left on disk.
 */
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "RecordedMedia.h"
#include "Services/Recording/AudioTester.h"
#include "Utilities/AppPaths.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The list of microphones is fetched and discarded before the lookup, so the monitor has looked at
// microphones before device(id) is asked for one; with no argument the default synthetic
// microphone is looked up.
CaptureDevicePtr microphone(const QString& id = SyntheticDevices::microphoneID)
{
    DeviceMonitor::shared().devices(CaptureDevice::Kind::microphone);
    return DeviceMonitor::shared().device(id);
}

// A fast tester that plays into a sink needing no sound card, and the states it went through.
struct Harness {
    // The default sink is a fakesink with sync on, so buffers are held to the pipeline clock and
    // playback takes about as long as the sound lasts instead of finishing at once.
    explicit Harness(std::function<GstElement*()> sink = [] {
        GstElement* fake = gst_element_factory_make("fakesink", nullptr);
        g_object_set(fake, "sync", TRUE, nullptr);
        return fake;
    })
        : tester(nullptr, options(std::move(sink)))
    {
        // Every emitted state is appended, duplicates included, so the list keeps the exact order
        // in which states were emitted.
        QObject::connect(&tester, &AudioTester::stateChanged, [this] { states.append(tester.state()); });
    }
    // A 150 ms tick makes the three-step countdown take about 0.45 s of recording, which the WAV
    // length check relies on; a 20 ms playback delay keeps the gap before playback short.
    static AudioTester::Options options(std::function<GstElement*()> sink)
    {
        AudioTester::Options o;
        o.tickMs = 150;
        o.playbackDelayMs = 20;
        o.makePlaybackSink = std::move(sink);
        return o;
    }
    // True once the last state seen is idle, waiting at most 10 s; a tester that has emitted
    // nothing yet does not count as idle.
    bool waitForIdle()
    {
        return testsupport::waitUntil(
            [&] { return !states.isEmpty() && states.last() == AudioTestState::idle(); }, 10000);
    }
    AudioTester tester;
    QList<AudioTestState> states;
};

} // namespace

TEST(AudioTestStateTest, LabelsIconsAndPlaybackCountdown)
{
    EXPECT_EQ(AudioTestState::recording(3).label(), "Recording... 3s");
    EXPECT_EQ(AudioTestState::recording(3).icon(), "Microphone01");
    EXPECT_EQ(AudioTestState::playing(2).label(), "Playing back... 2s");
    EXPECT_EQ(AudioTestState::playing(2).icon(), "VolumeMax");
    EXPECT_EQ(AudioTestState::idle().label(), "Test Audio");
    EXPECT_EQ(AudioTestState::idle().icon(), "SearchSm");
    EXPECT_NE(AudioTestState::recording(2), AudioTestState::recording(3));
    EXPECT_NE(AudioTestState::recording(2), AudioTestState::playing(2));

    // Playback seconds round up to whole seconds: 2.05 gives 3, an exact 3.0 stays 3, and 0.0
    // gives 0.
    EXPECT_EQ(AudioTester::playbackSeconds(2.05), 3);
    EXPECT_EQ(AudioTester::playbackSeconds(3.0), 3);
    EXPECT_EQ(AudioTester::playbackSeconds(0.0), 0);
}

TEST(AudioTesterTest, RecordsPlaysBackAndDeletesItsFile)
{
    Harness h;
    const QString file = h.tester.tempURL();
    EXPECT_EQ(QFileInfo(file).fileName(), "velmarinth_audio_test.wav");
    h.tester.startTest(microphone());
    // A second start during the test changes nothing.
    h.tester.startTest(microphone());
    // The phase turns to playing only after recording ends, so the WAV is complete here and can be
    // inspected before the tester deletes it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return h.tester.state().phase == AudioTestState::Phase::playing; }, 5000));
    // The recording is 16-bit mono at 48 kHz and lasts about three ticks.
    const WavInfo wav = inspectWav(file);
    EXPECT_TRUE(wav.pcm16);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 48000);
    EXPECT_NEAR(wav.seconds(), 0.45, 0.2);
    ASSERT_TRUE(h.waitForIdle());
    // Three ticks count down recording 3, 2, 1; about 0.45 s of playback shows as one second, then
    // idle follows. The second startTest added nothing to this list.
    const QList<AudioTestState> expected{AudioTestState::recording(3), AudioTestState::recording(2),
                                         AudioTestState::recording(1), AudioTestState::playing(1),
                                         AudioTestState::idle()};
    EXPECT_EQ(h.states, expected);
    // Reaching idle removes the temporary WAV.
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(AudioTesterTest, EndsAtOnceWhenRecorderOrPlayerCannotBeMade)
{
    // A microphone that went away: no recorder.
    const QString gone = SyntheticDevices::addMicrophone("Gone");
    const CaptureDevicePtr unplugged = microphone(gone);
    ASSERT_TRUE(unplugged);
    SyntheticDevices::remove(gone);
    // Removal is noticed asynchronously, so the test waits until the handle reports disconnected
    // before starting.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !unplugged->isConnected(); }, 5000));
    Harness noRecorder;
    noRecorder.tester.startTest(unplugged);
    // With no recorder the only state is idle, and it is already there when startTest returns,
    // without any wait.
    EXPECT_EQ(noRecorder.states, QList<AudioTestState>{AudioTestState::idle()});

    // No playback sink: the test ends after the recording, without playing.
    Harness noPlayer([]() -> GstElement* { return nullptr; });
    // The harness's sink maker returns null, so no player can be made after the recording.
    noPlayer.tester.startTest(microphone());
    ASSERT_TRUE(noPlayer.waitForIdle());
    // Three recording states plus idle make four; recording(1) in third place shows that no
    // playing state came between it and idle.
    EXPECT_EQ(noPlayer.states.size(), 4);
    EXPECT_EQ(noPlayer.states[2], AudioTestState::recording(1));
}

TEST(AudioTesterTest, TestFileStaysInAPrivateFolder)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime.isEmpty());
    // With XDG_RUNTIME_DIR set, the default folder is that directory.
    EXPECT_EQ(AudioTester::defaultFolder(), QString::fromLocal8Bit(runtime));
    // Unsetting the variable selects the fallback; it is restored at once so later tests still see
    // it.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = AudioTester::defaultFolder();
    qputenv("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(fallback, AppPaths::cachesDir());
    // The fallback folder must grant no read to group or others and no write to others.
    EXPECT_EQ(QFileInfo(fallback).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    EXPECT_FALSE(AudioTester().tempURL().startsWith("/tmp/velmarinth"));
}
