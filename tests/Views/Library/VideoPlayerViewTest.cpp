// The recording player as a user meets it, heard through a private null sink: Play starts
// picture and sound at once however long it sat paused, the time shown is the time heard, and
// the volume slider and mute change what the sink plays.
#include "Platform/Media/SyncedPlayer.h"
#include "Utilities/Log.h"
#include "Views/Components/PlayerControls.h"
#include "Views/Components/VideoFrameView.h"
#include "Views/Components/VideoPlayerWidget.h"
#include "Views/Recordings/VideoPlayerView.h"

#include "support/ClipMediaFixtures.h"
#include "support/PulseNullSink.h"
#include "support/PlayerGestures.h"
#include "support/TestEnvironment.h"

#include <QAudioOutput>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int kFps = 30;

class VideoPlayerViewTest : public testsupport::WithPulseNullSink<> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server->isRunning()) << "no sound server";
        ASSERT_TRUE(dir.isValid());
        movie = dir.filePath("video.mp4");
        wav = dir.filePath("audio-pcm.wav");
        testsupport::resetPlayerLoudness();
    }
    void TearDown() override
    {
        view.reset();
        testsupport::resetPlayerLoudness();
    }

    // Opens the player on the files, shown, and waits until its first frame is painted.
    void open()
    {
        view = std::make_unique<VideoPlayerView>(movie, wav);
        view->resize(640, 420);
        view->show();
        QObject::connect(view->frameView(), &VideoFrameView::framePainted, [this] {
            const int n = clipmedia::readCounter(view->frameView()->image().convertToFormat(QImage::Format_Grayscale8));
            if (n < 0)
                return;
            painted = n;
            if (!firstPainted.count(n))
                firstPainted[n] = testsupport::monotonicNs();
            if (onPaint)
                onPaint(n);
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return player() && player()->isReady() && painted == 0; }, 10000));
    }
    SyncedPlayer* player() const { return view ? view->player() : nullptr; }
    int64_t clickPlay()
    {
        const int64_t at = testsupport::monotonicNs();
        QTest::mouseClick(view->playButton(), Qt::LeftButton);
        return at;
    }
    // The first monotonic time after `from` at which frame `n` or a later one was painted.
    int64_t paintedFrom(int n, int64_t from) const
    {
        int64_t best = -1;
        for (const auto& [frame, at] : firstPainted)
            if (frame >= n && at >= from && (best < 0 || at < best))
                best = at;
        return best;
    }
    // The monitor stamps each of its blocks as a whole, so a sound that starts right after `from`
    // can read up to a block early; the bursts stand a second apart, so the window cannot reach
    // the one before.
    static int64_t firstOnsetAfter(const testsupport::SinkMonitorRecorder& recorder, int64_t from)
    {
        constexpr int64_t kMonitorBlockNs = 50'000'000;
        for (int64_t onset : recorder.burstOnsetsNs())
            if (onset >= from - kMonitorBlockNs)
                return onset;
        return -1;
    }
    static double ms(int64_t ns) { return double(ns) / 1e6; }
    // What the sink played over the next `ms`, leaving its own delay behind.
    QTemporaryDir dir;
    QString movie;
    QString wav;
    std::unique_ptr<VideoPlayerView> view;
    std::map<int, int64_t> firstPainted;
    int painted = -1;
    std::function<void(int)> onPaint;
};

TEST_F(VideoPlayerViewTest, PlayAfterSittingPausedStartsPictureAndSoundAtOnceAndSoDoResumeAndSeek)
{
    // A burst at the start of every second; the movie has a sound track of its own that is not played.
    ASSERT_TRUE(clipmedia::makeCounterMovie(movie, 12, 320, 240, kFps));
    std::vector<std::pair<double, double>> bursts;
    for (int s = 0; s < 12; ++s)
        bursts.push_back({double(s), s + 0.1});
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 12, bursts));
    open();
    testsupport::SinkMonitorRecorder recorder;
    ASSERT_TRUE(recorder.start());
    testsupport::spin(3000); // a user looks at the first frame for a while

    // A bound that a start held back by the 3 s spent paused cannot meet, with room for a
    // machine busy with other tests (the benchmark measures how fast it really is).
    constexpr double kBoundMs = 1500;
    const int64_t play = clickPlay();
    ASSERT_TRUE(player()->isPlaying());
    ASSERT_TRUE(testsupport::waitUntil([&] { return painted >= 45; }, 6000)) << painted;
    const int64_t sound = firstOnsetAfter(recorder, play);
    ASSERT_GE(sound, 0);
    EXPECT_LT(ms(sound - play), kBoundMs) << "first burst heard";
    EXPECT_LT(ms(paintedFrom(1, play) - play), kBoundMs) << "picture moves";

    // Paused for 3 s, resumed: the next burst comes when the picture reaches it.
    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    ASSERT_FALSE(player()->isPlaying());
    testsupport::spin(3000);
    const double pausedAt = player()->position();
    const int next = int(std::ceil(pausedAt + 0.05));
    const int64_t resume = clickPlay();
    ASSERT_TRUE(testsupport::waitUntil([&] { return painted >= next * kFps + 10; }, 6000)) << painted;
    const int64_t resumedSound = firstOnsetAfter(recorder, resume);
    ASSERT_GE(resumedSound, 0);
    EXPECT_LT(ms(resumedSound - resume) - (next - pausedAt) * 1000, kBoundMs) << "burst after resuming at " << pausedAt;
    EXPECT_LT(ms(paintedFrom(int(pausedAt * kFps) + 2, resume) - resume), kBoundMs) << "picture after resuming";

    // A seek while playing, as a drag of the seek bar ends, lands on a burst.
    const double target = 8.0;
    QSlider* bar = view->seekBar();
    const int64_t seek = testsupport::monotonicNs();
    bar->setSliderDown(true);
    bar->setValue(int(std::lround(target / player()->duration() * bar->maximum())));
    bar->setSliderDown(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return painted >= 8 * kFps + 15 && painted < 11 * kFps; }, 6000)) << painted;
    const int64_t seekSound = firstOnsetAfter(recorder, seek);
    ASSERT_GE(seekSound, 0);
    EXPECT_LT(ms(seekSound - seek), kBoundMs) << "burst after the seek";
    const int64_t seekPicture = paintedFrom(int(target * kFps), seek);
    ASSERT_GE(seekPicture, 0);
    EXPECT_LT(ms(seekPicture - seek), kBoundMs) << "picture after the seek";
    // And the burst is heard with its frame.
    EXPECT_LT(std::abs(ms(seekSound - seekPicture)), 100.0);

    // Paused, moved back to 3 s and left there for 3 s: Play again starts at once.
    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    bar->setSliderDown(true);
    bar->setValue(int(std::lround(3.0 / player()->duration() * bar->maximum())));
    bar->setSliderDown(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return painted == 3 * kFps; }, 5000)) << painted;
    testsupport::spin(3000);
    const int64_t replay = clickPlay();
    ASSERT_TRUE(testsupport::waitUntil([&] { return painted >= 3 * kFps + 15 && painted < 6 * kFps; }, 6000)) << painted;
    const int64_t replaySound = firstOnsetAfter(recorder, replay);
    ASSERT_GE(replaySound, 0);
    EXPECT_LT(ms(replaySound - replay), kBoundMs) << "burst after seeking while paused";
    EXPECT_LT(ms(paintedFrom(3 * kFps + 1, replay) - replay), kBoundMs) << "picture after seeking while paused";
}

TEST_F(VideoPlayerViewTest, TimeShownIsTheTimeOfThePaintedFrame)
{
    // The movie's own sound track is read ahead of the picture but never played; the WAV ends
    // after 2 s, and the picture goes on in silence.
    ASSERT_TRUE(clipmedia::makeCounterMovie(movie, 8, 320, 240, kFps));
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 2, {{1.0, 1.1}}));
    open();
    // Read from the sink's monitor, as the other player tests do: a null sink nobody reads
    // starts its streams in long, late blocks that no sound card shows.
    testsupport::SinkMonitorRecorder recorder;
    ASSERT_TRUE(recorder.start());
    EXPECT_EQ(view->timeLabel()->text(), "0:00 / 0:08");
    struct Seen {
        double frameTime;
        double barTime;
        QString label;
    };
    std::vector<Seen> seen;
    onPaint = [&](int n) {
        const QSlider* bar = view->seekBar();
        seen.push_back({double(n) / kFps, player()->duration() * bar->value() / bar->maximum(), view->timeLabel()->text()});
    };
    clickPlay();
    ASSERT_TRUE(testsupport::waitUntil([&] { return painted >= int(3.5 * kFps); }, 8000)) << painted;
    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    onPaint = nullptr;
    ASSERT_GT(seen.size(), 60u);
    // A busy machine may keep the window from painting for a moment; the rest must agree.
    std::vector<double> barOff;
    int labelWrong = 0;
    for (const Seen& s : seen) {
        if (s.frameTime < 0.3)
            continue; // the first frames come before the first tick
        barOff.push_back(std::abs(s.barTime - s.frameTime));
        // The label counts whole seconds: it may turn within a few frames of the picture.
        const QString early = Fmt::duration(s.frameTime + 0.15) + " / 0:08";
        const QString late = Fmt::duration(std::max(0.0, s.frameTime - 0.15)) + " / 0:08";
        if (s.label != early && s.label != late) {
            ++labelWrong;
            std::printf("label %s at frame time %.3f\n", qPrintable(s.label), s.frameTime);
        }
    }
    EXPECT_LE(labelWrong, 2);
    ASSERT_GT(barOff.size(), 50u);
    std::sort(barOff.begin(), barOff.end());
    EXPECT_LT(barOff[barOff.size() / 2], 0.05) << "seek bar, median";
    EXPECT_LT(barOff[barOff.size() * 95 / 100], 0.1) << "seek bar, 95th percentile";
    EXPECT_LT(barOff.back(), 0.5) << "seek bar, worst";
    // Paused, the label keeps the paused frame's time.
    testsupport::spin(300);
    EXPECT_NEAR(player()->position(), double(painted) / kFps, 0.1);
}

TEST_F(VideoPlayerViewTest, VolumeAndMuteChangeWhatTheSinkPlaysAndAreKeptForTheNextPlayer)
{
    // One steady 1 kHz tone for the whole recording.
    ASSERT_TRUE(clipmedia::makeCounterMovie(movie, 10, 320, 240, kFps));
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 10, {{0.0, 10.0}}));
    open();
    EXPECT_EQ(view->volumeSlider()->value(), 100);
    testsupport::SinkMonitorRecorder recorder;
    ASSERT_TRUE(recorder.start());
    const auto levelOver = [&](int ms) { return recorder.heardOver(ms); };
    clickPlay();
    const double full = levelOver(1000);
    EXPECT_GT(full, 0.3);

    view->volumeSlider()->setValue(50);
    const double half = levelOver(1000);
    if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
        view->grab().save(QString::fromUtf8(out) + "/recording-player-volume.png");
    EXPECT_LT(half, full * 0.5);
    EXPECT_GT(half, full * 0.02);

    QTest::mouseClick(view->muteButton(), Qt::LeftButton);
    EXPECT_EQ(view->muteButton()->toolTip(), "Unmute");
    EXPECT_LT(levelOver(1000), 0.002);

    // The next player opened while the app runs starts where this one was left.
    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    view.reset();
    firstPainted.clear();
    painted = -1;
    open();
    EXPECT_EQ(view->volumeSlider()->value(), 50);
    EXPECT_EQ(view->muteButton()->toolTip(), "Unmute");
    clickPlay();
    EXPECT_LT(levelOver(800), 0.002);
    QTest::mouseClick(view->muteButton(), Qt::LeftButton);
    EXPECT_NEAR(levelOver(800), half, half * 0.25);
    view->volumeSlider()->setValue(100);
    EXPECT_NEAR(levelOver(800), full, full * 0.15);
    recorder.stop();
}

TEST_F(VideoPlayerViewTest, AClickOnTheSeekBarLandsWhereItIsPressedAndADragStillScrubs)
{
    ASSERT_TRUE(clipmedia::makeCounterMovie(movie, 10, 320, 240, kFps));
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 10, {{1.0, 1.1}}));
    open();
    for (const testsupport::SeekGesture& c : testsupport::kSeekGestures) {
        testsupport::perform(view->seekBar(), c);
        const int want = int(c.to * player()->duration() * kFps);
        // The picture shown is the one the click asked for.
        EXPECT_TRUE(testsupport::waitUntil([&] { return std::abs(painted - want) < 12; }, 5000))
            << c.name << ": frame " << painted << " shown, wanted about " << want;
        EXPECT_NEAR(player()->position(), c.to * player()->duration(), 0.4) << c.name;
    }
    // Playing, a click moves playback there too (back, so playing on cannot pass for it).
    clickPlay();
    ASSERT_TRUE(testsupport::waitUntil([&] { return painted > 6 * kFps; }, 10000)) << painted;
    testsupport::clickSliderAt(view->seekBar(), 0.2);
    EXPECT_TRUE(testsupport::waitUntil([&] { return painted >= 2 * kFps - 12 && painted < 4 * kFps; }, 5000)) << painted;
}

// Held or pressed, the arrow keys step through the recording from where the bar stands: the
// bar, the time and the picture go the key's way and never back to the start.
TEST_F(VideoPlayerViewTest, ArrowKeysOnTheSeekBarStepFromWhereItStandsHeldOrPressed)
{
    ASSERT_TRUE(clipmedia::makeCounterMovie(movie, 60, 320, 240, kFps));
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 60, {{1.0, 1.1}}));
    open();
    const testsupport::PlayerFace face{view->seekBar(), view->timeLabel(), view->playButton(),
                                       [&] { return player()->isPlaying(); }, [&] { return painted; },
                                       player()->duration(), kFps};
    for (const testsupport::HeldKeyCase& c : testsupport::kHeldKeyCases)
        testsupport::expectHeldKeySeeks(face, c);
    if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
        view->grab().save(QString::fromUtf8(out) + "/recording-player-arrow-keys.png");
}

// The post-recording player and the library's share one level for the run, both ways.
TEST_F(VideoPlayerViewTest, ALevelSetInOnePlayerHoldsInTheOther)
{
    ASSERT_TRUE(clipmedia::makeCounterMovie(movie, 10, 320, 240, kFps));
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 10, {{0.0, 10.0}}));
    testsupport::SinkMonitorRecorder recorder;
    ASSERT_TRUE(recorder.start());
    const auto levelOver = [&](int ms) { return recorder.heardOver(ms); };

    // Full level, heard in the library player, to compare with.
    open();
    clickPlay();
    const double full = levelOver(800);
    EXPECT_GT(full, 0.3);
    view.reset();

    // Lowered and muted in the movie player.
    auto movies = std::make_unique<VideoPlayerWidget>();
    movies->show();
    movies->volumeSlider()->setValue(40);
    QTest::mouseClick(movies->muteButton(), Qt::LeftButton);
    movies.reset();

    firstPainted.clear();
    painted = -1;
    open();
    EXPECT_EQ(view->volumeSlider()->value(), 40);
    EXPECT_EQ(view->muteButton()->toolTip(), "Unmute");
    clickPlay();
    EXPECT_LT(levelOver(800), 0.002);
    QTest::mouseClick(view->muteButton(), Qt::LeftButton);
    const double lowered = levelOver(800);
    EXPECT_LT(lowered, full * 0.5);
    EXPECT_GT(lowered, full * 0.02);

    // Raised here, it holds in the next movie player.
    view->volumeSlider()->setValue(80);
    view.reset();
    movies = std::make_unique<VideoPlayerWidget>();
    movies->show();
    EXPECT_EQ(movies->volumeSlider()->value(), 80);
    EXPECT_EQ(movies->muteButton()->toolTip(), "Mute");
    EXPECT_FALSE(movies->audioOutput()->isMuted());
    EXPECT_FLOAT_EQ(movies->audioOutput()->volume(), PlayerLoudness::shared().volume());
    EXPECT_LT(movies->audioOutput()->volume(), 1.0f);
    recorder.stop();
}

TEST_F(VideoPlayerViewTest, PlayButtonOffersPlayAgainAtTheEnd)
{
    ASSERT_TRUE(clipmedia::makeCounterMovie(movie, 2, 320, 240, kFps));
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 2, {{0.5, 0.6}}));
    open();
    EXPECT_EQ(view->playButton()->toolTip(), "Play");
    clickPlay();
    EXPECT_EQ(view->playButton()->toolTip(), "Pause");
    bool ended = false;
    QObject::connect(player(), &SyncedPlayer::ended, [&] { ended = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return ended; }, 8000));
    testsupport::spin(200);
    EXPECT_FALSE(player()->isPlaying());
    EXPECT_EQ(view->playButton()->toolTip(), "Play");
    EXPECT_EQ(view->timeLabel()->text(), "0:02 / 0:02");
    // Play again starts over from the beginning.
    firstPainted.clear();
    const int64_t again = clickPlay();
    EXPECT_EQ(view->playButton()->toolTip(), "Pause");
    ASSERT_TRUE(testsupport::waitUntil([&] { return painted >= 20 && painted < 50; }, 5000)) << painted;
    EXPECT_GE(paintedFrom(0, again), 0);
}

} // namespace
