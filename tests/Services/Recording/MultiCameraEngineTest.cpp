/*
 * Checks that a fresh MultiCameraEngine reports zero sizes, time and level and empty lists, and
 * that adding a null camera, starting with null devices and adding a marker leave it idle with no
 * tracks, so stopping yields an empty result. It also drives the engine's two delegate classes
 * directly: the movie-file delegate prints an error line only when handed a message and calls its
 * callback on every finish, and the audio-sample delegate passes each sample to its callback.
 */
#include "Services/Recording/MultiCameraEngine.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST(MultiCameraEngineTest, StartsEmptyAndItsOperationsDoNothing)
{
    MultiCameraEngine engine;
    EXPECT_EQ(engine.state(), RecordingState::idle);
    EXPECT_EQ(engine.elapsedTime(), 0);
    EXPECT_TRUE(engine.tracks().isEmpty());
    EXPECT_EQ(engine.totalVideoSize(), 0);
    EXPECT_EQ(engine.audioFileSize(), 0);
    EXPECT_EQ(engine.diskSpaceRemaining(), 0);
    EXPECT_EQ(engine.audioLevel(), 0);
    EXPECT_TRUE(engine.markers().isEmpty());

    engine.addCamera(nullptr, "Primary", true);
    engine.startRecording(nullptr, "Studio", "Session");
    engine.addMarker();
    EXPECT_TRUE(engine.tracks().isEmpty());
    EXPECT_EQ(engine.state(), RecordingState::idle);
    EXPECT_TRUE(testsupport::awaitTask(engine.stopRecording()).isEmpty());
}

TEST(MultiCameraEngineTest, DelegatesReportAndForward)
{
    int finished = 0;
    const MultiCameraEngine::MovieFileDelegate delegate([&] { ++finished; });
    // Stdout is captured so the single error line can be compared exactly; the nullopt call must
    // print nothing and still count as a finish.
    testing::internal::CaptureStdout();
    delegate.fileOutputDidFinish(QStringLiteral("disk full"));
    delegate.fileOutputDidFinish(std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[MultiCameraEngine] Movie output error: disk full\n");
    EXPECT_EQ(finished, 2);

    GstSample* seen = nullptr;
    const MultiCameraEngine::AudioSampleDelegateMC samples([&](GstSample* sample) { seen = sample; });
    // A sample with no buffer, caps, segment or info is enough to check that the same pointer
    // reaches the callback; the test owns it and unrefs it afterwards.
    GstSample* sample = gst_sample_new(nullptr, nullptr, nullptr, nullptr);
    samples.captureOutput(sample);
    EXPECT_EQ(seen, sample);
    gst_sample_unref(sample);
}
