/*
 * Checks the clip renderer, which takes a video file and a separate audio file and renders chosen
 * time ranges of them into one MP4. The checks rely on fixtures that make, probe and decode test
 * media. The tests cover a rotation tag, resampling and cutting of the audio, and the rejection of
 * files that lack a track or cannot be opened.
 */
#include "Platform/Media/ClipRenderer.h"

#include "support/ClipMediaFixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A copy: callers pass the probe's result, a temporary.
clipmedia::StreamInfo stream(const clipmedia::FileInfo& info, const QString& type)
{
    // Returns the first stream of the requested type; when there is none, the thrown exception
    // fails the test.
    for (const auto& s : info.streams)
        if (s.type == type)
            return s;
    throw std::runtime_error("no such stream");
}

} // namespace

TEST(ClipRenderer, RotatedMovieIsRenderedUpright)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain.mp4"), rotated = dir.filePath("video.mp4");
    const QString audio = dir.filePath("audio.wav"), out = dir.filePath("out.mp4");
    ASSERT_TRUE(clipmedia::makeCounterVideo(plain, 1.0));
    ASSERT_TRUE(clipmedia::copyWithRotation(plain, rotated, 90));
    ASSERT_TRUE(clipmedia::makeToneWav(audio, 1.0, {}));

    ClipRenderer renderer(rotated, audio);
    // The 320x240 source carries a 90 degree rotation, so its displayed size has width and height
    // swapped.
    EXPECT_EQ(renderer.displaySize(), QSize(240, 320));
    renderer.render({{0, 1}}, out, {});
    const auto video = stream(clipmedia::probe(out), "video");
    EXPECT_EQ(video.width, 240);
    EXPECT_EQ(video.height, 320);
    // Shown turned a quarter counterclockwise (as the ffmpeg command line shows it): the
    // bar code, all black in frame 0, runs down the left-hand edge.
    const auto frames = clipmedia::decodeFrames(out);
    ASSERT_FALSE(frames.empty());
    // A point near the left edge must be dark and one further right must fall between 90 and 160,
    // which holds only if the picture was turned.
    EXPECT_LT(qGray(frames.front().gray.pixel(20, 300)), 60);
    const int middle = qGray(frames.front().gray.pixel(225, 160));
    EXPECT_GT(middle, 90);
    EXPECT_LT(middle, 160);
}

TEST(ClipRenderer, StereoAudioAtAnotherRateIsConvertedAndCut)
{
    QTemporaryDir dir;
    const QString video = dir.filePath("video.mp4"), audio = dir.filePath("audio.wav"), out = dir.filePath("out.mp4");
    ASSERT_TRUE(clipmedia::makeCounterVideo(video, 3.0));
    ASSERT_TRUE(clipmedia::makeToneWav(audio, 3.0, {{0.5, 0.7}, {2.5, 2.7}}, 44100, 2));

    std::atomic<double> progress{0};
    // Each range is a start and a length in seconds: 0.75 + 1.0 gives 1.75 s of output, and the
    // bursts at 0.5 s and 2.5 s land at 0.25 s and 0.75 + 0.5 = 1.25 s.
    ClipRenderer(video, audio).render({{0.25, 0.75}, {2.0, 1.0}}, out, {}, &progress);
    EXPECT_EQ(progress.load(), 1.0);
    const auto info = clipmedia::probe(out);
    // The 44.1 kHz stereo input comes out at 48 kHz.
    EXPECT_EQ(stream(info, "audio").sampleRate, 48000);
    EXPECT_NEAR(stream(info, "audio").duration, 1.75, 0.03);
    int rate = 0;
    const std::vector<float> samples = clipmedia::decodeAudio(out, &rate);
    const auto onsets = clipmedia::burstOnsets(samples, rate);
    ASSERT_EQ(onsets.size(), 2u);
    EXPECT_NEAR(onsets[0], 0.25, 0.015);
    EXPECT_NEAR(onsets[1], 1.25, 0.015);
}

TEST(ClipRenderer, MissingStreamsAndUnreadableFiles)
{
    QTemporaryDir dir;
    const QString video = dir.filePath("video.mp4"), audio = dir.filePath("audio.wav");
    ASSERT_TRUE(clipmedia::makeCounterVideo(video, 1.0));
    ASSERT_TRUE(clipmedia::makeToneWav(audio, 1.0, {}));
    // One file is passed for both roles: the video file lacks an audio track here, and the WAV
    // lacks a video track in the next line.
    EXPECT_THROW(ClipRenderer(video, video), ClipRenderer::MissingTrackError);
    EXPECT_THROW(ClipRenderer(audio, audio), ClipRenderer::MissingTrackError);
    EXPECT_THROW(ClipRenderer(dir.filePath("absent.mp4"), audio), FFmpeg::Error);
    // Names are files, never protocol URLs.
    EXPECT_THROW(ClipRenderer(QStringLiteral("concat:%1|%1").arg(video), audio), FFmpeg::Error);
}
