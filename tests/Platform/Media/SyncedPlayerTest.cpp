#include "Platform/Media/PlaybackPlan.h"
#include "Platform/Media/SyncedPlayer.h"

#include "support/ClipMediaFixtures.h"
#include "support/PulseNullSink.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace {

// A counter movie with its own continuous 440 Hz AAC sound, so the movie's sound is easy to
// tell apart from the WAV's short 1 kHz bursts.
bool makeMovieWithTone(const QString& path, double seconds)
{
    return clipmedia::ffmpeg(
        {"-f", "lavfi", "-i", QStringLiteral("color=c=gray:s=320x240:r=30:d=%1").arg(seconds), "-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), "-vf",
         "geq=lum='if(lt(Y,40),if(mod(floor(N/pow(2,floor(X/20))),2),235,16),128)':cb=128:cr=128", "-c:v", "libx264",
         "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-shortest", path});
}

class PlaybackPlanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        movie = dir.filePath("host/video.mp4");
        QDir().mkpath(dir.filePath("host"));
        ASSERT_TRUE(makeMovieWithTone(movie, 3));
    }
    QString beside(const QString& name) const { return dir.filePath("host/" + name); }
    QTemporaryDir dir;
    QString movie;
};

TEST_F(PlaybackPlanTest, SoundSourceFollowsTheCompanionAndGivenFileRules)
{
    // No file given and no companion: the movie's own sound.
    PlaybackPlan plan = PlaybackPlan::make(movie, std::nullopt);
    EXPECT_TRUE(plan.hasVideo);
    EXPECT_EQ(plan.sound, PlaybackPlan::Sound::movie);
    EXPECT_NEAR(plan.length, 3.0, 0.05);

    ASSERT_TRUE(clipmedia::makeToneWav(beside("audio-pcm-48k.wav"), 2, {}));
    plan = PlaybackPlan::make(movie, std::nullopt);
    EXPECT_EQ(plan.sound, PlaybackPlan::Sound::separate);
    EXPECT_EQ(plan.audioPath, beside("audio-pcm-48k.wav"));
    EXPECT_NEAR(plan.audioLength, 2.0, 0.01); // shorter than the picture: the rest is silent

    ASSERT_TRUE(clipmedia::makeToneWav(beside("audio-pcm.wav"), 13, {}));
    plan = PlaybackPlan::make(movie, std::nullopt);
    EXPECT_EQ(plan.audioPath, beside("audio-pcm.wav"));
    EXPECT_NEAR(plan.audioLength, plan.length, 1e-9); // longer than the picture: cut

    // A given file that is missing: the movie's sound, the companions are not tried.
    plan = PlaybackPlan::make(movie, beside("gone.wav"));
    EXPECT_EQ(plan.sound, PlaybackPlan::Sound::movie);

    // A given file without an audio track: silence, not the movie's sound.
    const QString picture = beside("picture-only.mp4");
    ASSERT_TRUE(clipmedia::makeCounterVideo(picture, 1));
    plan = PlaybackPlan::make(movie, picture);
    EXPECT_EQ(plan.sound, PlaybackPlan::Sound::none);
    EXPECT_TRUE(plan.hasVideo);

    // A file without a video track plays as it is.
    plan = PlaybackPlan::make(beside("audio-pcm.wav"), std::nullopt);
    EXPECT_FALSE(plan.hasVideo);
    EXPECT_EQ(plan.sound, PlaybackPlan::Sound::movie);
}

TEST_F(PlaybackPlanTest, UnusableMovieDurationTakesThePictureFromItsTrackStart)
{
    // A track starting 25 hours in makes the movie longer than a day.
    const QString late = beside("late.mp4");
    ASSERT_TRUE(clipmedia::ffmpeg({"-i", movie, "-c", "copy", "-output_ts_offset", "90000", late}));
    PlaybackPlan plan = PlaybackPlan::make(late, std::nullopt);
    EXPECT_TRUE(plan.hasVideo);
    EXPECT_NEAR(plan.videoStart, 90000, 0.1);
    EXPECT_NEAR(plan.movieAudioStart, 90000, 0.1);
    EXPECT_NEAR(plan.length, 3, 0.05);
    // An ordinary movie plays from time zero.
    plan = PlaybackPlan::make(movie, std::nullopt);
    EXPECT_EQ(plan.videoStart, 0);
    EXPECT_EQ(plan.movieAudioStart, 0);
}

class SyncedPlayerTest : public testsupport::WithPulseNullSink<> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server->isRunning()) << "no sound server";
        ASSERT_TRUE(dir.isValid());
    }

    struct Run {
        std::map<int, int64_t> firstShown; // counter → monotonic ns it was handed over
        std::vector<int64_t> onsets;
        std::shared_ptr<testsupport::SinkMonitorRecorder> recorder;
        int64_t endedNs = -1;
        QString sink;
        double latency = 0;
    };

    Run playThrough(const QString& movie, const QString& wav, int timeoutMs)
    {
        Run run;
        SyncedPlayer player;
        QObject::connect(&player, &SyncedPlayer::frameReady, [&](const QImage& frame, double) {
            const int n = clipmedia::readCounter(frame.convertToFormat(QImage::Format_Grayscale8));
            if (n >= 0 && !run.firstShown.count(n))
                run.firstShown[n] = testsupport::monotonicNs();
        });
        QObject::connect(&player, &SyncedPlayer::ended, [&] { run.endedNs = testsupport::monotonicNs(); });
        player.load(PlaybackPlan::make(movie, wav));
        EXPECT_TRUE(testsupport::waitUntil([&] { return player.isReady(); }, 10000));
        testsupport::spin(300);
        EXPECT_FALSE(player.isPlaying()); // nothing starts playback by itself
        run.recorder = std::make_shared<testsupport::SinkMonitorRecorder>();
        testsupport::SinkMonitorRecorder& recorder = *run.recorder;
        EXPECT_TRUE(recorder.start());
        player.play();
        EXPECT_TRUE(testsupport::waitUntil([&] { return run.endedNs >= 0; }, timeoutMs));
        testsupport::spin(600);
        run.sink = player.audioSinkName();
        run.latency = player.audioLatency();
        recorder.stop();
        run.onsets = recorder.burstOnsetsNs();
        return run;
    }

    QTemporaryDir dir;
};

TEST_F(SyncedPlayerTest, SeparateWavIsWhatSoundsAndItKeepsTimeWithThePicture)
{
    const QString movie = dir.filePath("video.mp4");
    const QString wav = dir.filePath("audio-pcm.wav");
    ASSERT_TRUE(makeMovieWithTone(movie, 6));
    std::vector<std::pair<double, double>> bursts;
    for (double t = 1; t < 5.5; t += 1)
        bursts.push_back({t, t + 0.15});
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 6, bursts));

    const Run run = playThrough(movie, wav, 15000);
    EXPECT_EQ(run.sink, "pulsesink");
    ASSERT_GE(run.onsets.size(), bursts.size());
    std::vector<double> offsets;
    for (size_t i = 0; i < bursts.size(); ++i) {
        const int frame = int(std::lround(bursts[i].first * 30));
        ASSERT_TRUE(run.firstShown.count(frame)) << "frame " << frame << " never shown";
        const int64_t onset = run.recorder->onsetNearest(run.firstShown.at(frame));
        offsets.push_back(std::abs(double(onset - run.firstShown.at(frame)) / 1e6 - run.latency * 1000));
        // Between bursts the sink is quiet: the movie's own 440 Hz sound does not play.
        EXPECT_LT(run.recorder->rmsBetween(onset + 300'000'000, onset + 700'000'000), 0.01) << "after burst " << i;
    }
    // One clock for both: picture and sound stay within a couple of frames of each other.
    std::sort(offsets.begin(), offsets.end());
    EXPECT_LT(offsets[offsets.size() / 2], 60.0);
}

TEST_F(SyncedPlayerTest, LongerWavIsCutWhereThePictureEnds)
{
    const QString movie = dir.filePath("video.mp4");
    const QString wav = dir.filePath("audio-pcm.wav");
    ASSERT_TRUE(makeMovieWithTone(movie, 3));
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 13, {{1.0, 1.2}, {4.0, 4.3}, {8.0, 8.3}}));
    const Run run = playThrough(movie, wav, 10000);
    ASSERT_GE(run.endedNs, 0);
    ASSERT_TRUE(run.firstShown.count(1));
    // Playback ends with the 3 s picture, long before the 13 s sound would.
    EXPECT_LT(double(run.endedNs - run.firstShown.at(1)) / 1e9, 6.0);
    ASSERT_FALSE(run.onsets.empty());
    // The bursts after the picture's end never sound.
    EXPECT_LT(run.onsets.back(), run.endedNs);
    EXPECT_LT(run.recorder->rmsBetween(run.endedNs + 300'000'000, run.endedNs + 500'000'000), 0.01);
}

TEST_F(SyncedPlayerTest, ShorterWavLeavesThePicturePlayingInSilence)
{
    const QString movie = dir.filePath("video.mp4");
    const QString wav = dir.filePath("audio-pcm.wav");
    ASSERT_TRUE(makeMovieWithTone(movie, 4));
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 1.5, {{0.5, 0.7}}));
    const Run run = playThrough(movie, wav, 10000);
    ASSERT_GE(run.endedNs, 0);
    ASSERT_FALSE(run.firstShown.empty());
    EXPECT_GE(run.firstShown.rbegin()->first, 110); // frames up to the end of the 4 s picture
    ASSERT_TRUE(run.firstShown.count(1));
    EXPECT_GT(double(run.endedNs - run.firstShown.at(1)) / 1e9, 3.5);
    ASSERT_FALSE(run.onsets.empty());
    // After the sound's 1.5 s, the picture goes on in silence.
    EXPECT_LT(run.onsets.back(), run.firstShown.at(1) + 1'500'000'000);
    ASSERT_TRUE(run.firstShown.count(60));
    EXPECT_LT(run.recorder->rmsBetween(run.firstShown.at(60), run.endedNs), 0.01);
}

TEST_F(SyncedPlayerTest, SeekWhilePausedShowsTheFrameThere)
{
    const QString movie = dir.filePath("video.mp4");
    ASSERT_TRUE(makeMovieWithTone(movie, 4));
    SyncedPlayer player;
    int shown = -1;
    QObject::connect(&player, &SyncedPlayer::frameReady, [&](const QImage& frame, double) {
        shown = clipmedia::readCounter(frame.convertToFormat(QImage::Format_Grayscale8));
    });
    player.load(PlaybackPlan::make(movie, std::nullopt));
    ASSERT_TRUE(testsupport::waitUntil([&] { return player.isReady() && shown == 0; }, 10000));
    player.seek(2.5);
    EXPECT_TRUE(testsupport::waitUntil([&] { return shown == 75; }, 5000)) << shown;
    EXPECT_NEAR(player.position(), 2.5, 0.05);
    EXPECT_FALSE(player.isPlaying());
}

// Until a seek lands, the position is its target, never the 0 a flushed sink answers; then it is
// playback's own again, whichever sound plays.
TEST_F(SyncedPlayerTest, PositionIsASeeksTargetUntilItLandsThenFollowsPlayback)
{
    const QString toned = dir.filePath("toned.mp4");
    const QString silent = dir.filePath("silent.mp4");
    // Not beside the movies, where it would be their companion sound.
    QDir().mkpath(dir.filePath("sound"));
    const QString wav = dir.filePath("sound/audio-pcm.wav");
    ASSERT_TRUE(makeMovieWithTone(toned, 6));
    ASSERT_TRUE(clipmedia::makeCounterVideo(silent, 6));
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 6, {{1.0, 1.1}}));
    struct Case {
        const char* name;
        QString movie;
        std::optional<QString> audio;
        PlaybackPlan::Sound sound;
    };
    for (const Case& c : {Case{"separate WAV", toned, wav, PlaybackPlan::Sound::separate},
                          Case{"the movie's own sound", toned, std::nullopt, PlaybackPlan::Sound::movie},
                          Case{"no sound", silent, std::nullopt, PlaybackPlan::Sound::none}}) {
        SyncedPlayer player;
        int shown = -1;
        QObject::connect(&player, &SyncedPlayer::frameReady, [&](const QImage& frame, double) {
            shown = clipmedia::readCounter(frame.convertToFormat(QImage::Format_Grayscale8));
        });
        const PlaybackPlan plan = PlaybackPlan::make(c.movie, c.audio);
        ASSERT_EQ(plan.sound, c.sound) << c.name;
        player.load(plan);
        ASSERT_TRUE(testsupport::waitUntil([&] { return player.isReady() && shown == 0; }, 10000)) << c.name;

        // Paused, then playing: every reading until the picture is there is the target.
        double lowest = 1e9;
        const auto landsAt = [&](int frame) {
            return testsupport::waitUntil([&] {
                lowest = std::min(lowest, player.position());
                return shown >= frame && shown < frame + 30;
            }, 10000);
        };
        player.seek(2.0);
        EXPECT_TRUE(landsAt(60)) << c.name << ": frame " << shown;
        EXPECT_NEAR(lowest, 2.0, 0.05) << c.name;
        EXPECT_NEAR(player.position(), 2.0, 0.05) << c.name;
        player.play();
        EXPECT_TRUE(testsupport::waitUntil([&] { return shown >= 90; }, 10000)) << c.name << ": frame " << shown;
        EXPECT_GT(player.position(), 2.8) << c.name;
        lowest = 1e9;
        player.seek(1.0);
        EXPECT_TRUE(landsAt(40)) << c.name << ": frame " << shown;
        EXPECT_GE(lowest, 0.99) << c.name;
        // And from there the time moves with the picture.
        EXPECT_TRUE(testsupport::waitUntil([&] { return player.position() > 1.6 && shown >= 45; }, 10000))
            << c.name << ": at " << player.position() << " s, frame " << shown;
        player.pause();
    }
}

} // namespace
