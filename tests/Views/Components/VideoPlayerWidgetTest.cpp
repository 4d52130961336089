#include "Views/Components/PlayerControls.h"
#include "Views/Components/VideoFrameView.h"
#include "Views/Components/VideoPlayerWidget.h"
#include "Platform/Media/SyncedPlayer.h"
#include "Utilities/Log.h"
#include "Views/Recordings/VideoPlayerView.h"

#include "support/ClipMediaFixtures.h"
#include "support/PulseNullSink.h"
#include "support/ScreenWindow.h"
#include "support/PlayerGestures.h"
#include "support/TestEnvironment.h"

#include <QAudioOutput>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>

namespace {

const std::vector<QColor> kBars{Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow, Qt::white, QColor(40, 40, 40)};

// A still of eight full-height bars, one per colour.
QImage barsImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    const int bar = width / int(kBars.size());
    for (size_t i = 0; i < kBars.size(); ++i)
        p.fillRect(int(i) * bar, 0, bar, height, kBars[i]);
    return image;
}

struct Encoding {
    const char* name;
    int width;
    int height;
    const char* matrix; // FFmpeg's colour matrix name, written into the stream
    const char* range;  // "tv" (16–235) or "pc" (0–255)
};

class VideoPlayerWidgetColours : public ::testing::TestWithParam<Encoding> {};

// The picture painted by the shared movie player holds the recording's colours, whichever
// colour matrix and range the stream declares.
TEST_P(VideoPlayerWidgetColours, PaintedBarsMatchTheSource)
{
    const Encoding& e = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString still = dir.filePath("bars.png");
    const QString movie = dir.filePath("bars.mp4");
    ASSERT_TRUE(barsImage(e.width, e.height).save(still));
    const QString matrix = QString::fromLatin1(e.matrix);
    ASSERT_TRUE(clipmedia::ffmpeg({"-loop", "1", "-framerate", "30", "-i", still, "-t", "1", "-vf",
                                   QStringLiteral("scale=out_color_matrix=%1:out_range=%2,format=yuv420p")
                                       .arg(matrix, QString::fromLatin1(e.range)),
                                   "-colorspace", matrix == "bt601" ? "smpte170m" : matrix, "-color_range", e.range,
                                   "-c:v", "libx264", "-preset", "ultrafast", movie}));

    VideoPlayerWidget player;
    player.resize(e.width / 2 + 40, e.height / 2 + 80);
    player.show();
    player.setSource(movie);
    player.play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return player.frameView()->frameCount() > 0; }, 10000));
    player.pause();
    testsupport::spin(100);

    VideoFrameView* view = player.frameView();
    const QImage painted = view->grab().toImage();
    if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
        player.grab().save(QString::fromUtf8(out) + "/movie-player-colours-" + e.name + ".png");
    const QRectF frame = view->frameRect();
    ASSERT_FALSE(frame.isEmpty());
    const double bar = frame.width() / double(kBars.size());
    for (size_t i = 0; i < kBars.size(); ++i) {
        const QPoint centre(int(frame.left() + bar * (double(i) + 0.5)), int(frame.center().y()));
        const QColor got = painted.pixelColor(centre * painted.devicePixelRatio());
        const QColor& want = kBars[i];
        const int off = std::max({std::abs(got.red() - want.red()), std::abs(got.green() - want.green()),
                                  std::abs(got.blue() - want.blue())});
        EXPECT_LE(off, 8) << e.name << " bar " << i << ": painted " << got.name().toStdString() << ", source "
                          << want.name().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoPlayerWidgetColours,
                         ::testing::Values(Encoding{"hd_bt709_limited", 1280, 720, "bt709", "tv"},
                                           Encoding{"sd_bt601_limited", 640, 480, "bt601", "tv"},
                                           Encoding{"hd_bt709_full", 1280, 720, "bt709", "pc"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The player as the post-recording screen shows it, heard through a private null sink.
class VideoPlayerWidgetControls : public testsupport::WithPulseNullSink<> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server->isRunning()) << "no sound server";
        ASSERT_TRUE(dir.isValid());
        movie = dir.filePath("video.mp4");
        // A steady tone for the whole movie.
        ASSERT_TRUE(clipmedia::makeCounterMovie(movie, 10, 320, 240));
        testsupport::resetPlayerLoudness();
    }
    void TearDown() override
    {
        player.reset();
        testsupport::resetPlayerLoudness();
    }
    void open()
    {
        testsupport::loadTheme();
        player = std::make_unique<VideoPlayerWidget>();
        player->resize(640, 420);
        player->show();
        player->setSource(movie);
        ASSERT_TRUE(testsupport::waitUntil([&] { return player->duration() > 9.0; }, 10000));
    }
    QTemporaryDir dir;
    QString movie;
    std::unique_ptr<VideoPlayerWidget> player;
};

TEST_F(VideoPlayerWidgetControls, AClickOnTheSeekBarLandsWhereItIsPressedAndADragStillScrubs)
{
    open();
    // Paused on the first picture, as a user who stopped to look.
    player->pause();
    ASSERT_TRUE(testsupport::waitUntil([&] { return player->frameView()->frameCount() > 0; }, 10000));
    for (const testsupport::SeekGesture& c : testsupport::kSeekGestures) {
        testsupport::perform(player->seekBar(), c);
        const double want = c.to * player->duration();
        EXPECT_TRUE(testsupport::waitUntil([&] { return std::abs(player->position() - want) < 0.4; }, 5000))
            << c.name << ": at " << player->position() << " s, wanted about " << want;
    }
    // Playing, a click moves playback there too (back, so playing on cannot pass for it).
    player->play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return player->isPlaying() && player->position() > 6.0; }, 10000));
    testsupport::clickSliderAt(player->seekBar(), 0.2);
    EXPECT_TRUE(testsupport::waitUntil([&] { return player->position() > 1.6 && player->position() < 4.0; }, 5000))
        << player->position();
}

// Held or pressed, the arrow keys step through the movie from where the bar stands, as in the
// library's player.
TEST_F(VideoPlayerWidgetControls, ArrowKeysOnTheSeekBarStepFromWhereItStandsHeldOrPressed)
{
    movie = dir.filePath("long.mp4");
    ASSERT_TRUE(clipmedia::makeCounterMovie(movie, 60, 320, 240));
    open();
    player->pause();
    ASSERT_TRUE(testsupport::waitUntil([&] { return player->frameView()->frameCount() > 0; }, 10000));
    const testsupport::PlayerFace face{
        player->seekBar(), player->timeLabel(), player->playButton(), [&] { return player->isPlaying(); },
        [&] { return clipmedia::readCounter(player->frameView()->image().convertToFormat(QImage::Format_Grayscale8)); },
        player->duration(), 30};
    for (const testsupport::HeldKeyCase& c : testsupport::kHeldKeyCases)
        testsupport::expectHeldKeySeeks(face, c);
    if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
        player->grab().save(QString::fromUtf8(out) + "/movie-player-arrow-keys.png");
}

// Once the movie has come to its end, played there or stepped there while paused, a seek shows
// the picture at its target, as it does before the end.
TEST_F(VideoPlayerWidgetControls, AfterTheEndASeekShowsThePictureAtItsTarget)
{
    movie = dir.filePath("short.mp4");
    constexpr double kLength = 10;
    constexpr int kFps = 30;
    // Picture only: the end comes with the last frame, not when a busy sound server has played out.
    ASSERT_TRUE(clipmedia::makeCounterVideo(movie, kLength, 320, 240, kFps));
    open();
    const auto shownFrame = [&] {
        return clipmedia::readCounter(player->frameView()->image().convertToFormat(QImage::Format_Grayscale8));
    };
    const int lastFrame = int(kLength * kFps) - 1;
    struct Case {
        const char* name;
        bool playToEnd; // else Right held to the end while paused
        bool click;     // a click in the middle of the bar, else one press of Left
    };
    const Case cases[] = {
        {"played to the end, then a click in the middle", true, true},
        {"played to the end, then Left", true, false},
        {"Right held to the end while paused, then a click in the middle", false, true},
        {"Right held to the end while paused, then Left", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player->pause();
        testsupport::clickSliderAt(player->seekBar(), 0.25);
        ASSERT_TRUE(testsupport::waitUntil([&] { return std::abs(shownFrame() - kLength / 4 * kFps) < 15; }, 10000))
            << "frame " << shownFrame() << " after a click at a quarter";
        if (c.playToEnd) {
            player->playButton()->click();
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return player->player()->mediaStatus() == QMediaPlayer::EndOfMedia; }, 20000))
                << "frame " << shownFrame() << ", at " << player->position() << " s";
            // Frames may have been dropped on the way there.
            EXPECT_GE(shownFrame(), lastFrame - 15);
        } else {
            testsupport::holdKey(player->seekBar(), Qt::Key_Right, 3, 30, [](int) {});
            ASSERT_TRUE(testsupport::waitUntil([&] { return shownFrame() >= lastFrame - 2; }, 10000))
                << "frame " << shownFrame() << " at the end";
        }
        EXPECT_FALSE(player->isPlaying());

        double want = 0;
        if (c.click) {
            testsupport::clickSliderAt(player->seekBar(), 0.5);
            want = kLength / 2;
        } else {
            player->seekBar()->setFocus();
            QTest::keyClick(player->seekBar(), Qt::Key_Left);
            want = kLength - testsupport::kArrowStepSeconds;
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return std::abs(shownFrame() - want * kFps) <= 3; }, 10000))
            << "frame " << shownFrame() << " shown, wanted about " << want * kFps << "; the bar at "
            << player->seekBar()->value() << " ms";
        EXPECT_NEAR(player->position(), want, 0.2);
        EXPECT_FALSE(player->isPlaying());
        if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
            player->grab().save(QString::fromUtf8(out) + "/movie-player-seek-after-end-" + (c.playToEnd ? "played" : "held")
                                + (c.click ? "-click" : "-left") + ".png");

        // Play goes on from there.
        player->playButton()->click();
        EXPECT_TRUE(testsupport::waitUntil([&] { return shownFrame() > want * kFps + 6; }, 10000))
            << "frame " << shownFrame() << " after Play";
        EXPECT_LT(shownFrame(), lastFrame - 2);
    }
}

// A take as the recorder writes it (1-second fragments, its sound running past the last frame),
// whole or cut short by a full disk: the player reads the picture's length, as the library's
// player does; a step to the very end while paused shows the last frame, and so does playing to
// the end of a take cut short.
TEST_F(VideoPlayerWidgetControls, ATakeReadsItsPicturesLengthAndItsEndShowsTheLastFrame)
{
    constexpr int kFps = 30;
    const QString whole = dir.filePath("take.mp4");
    ASSERT_TRUE(clipmedia::makeCounterTake(whole, 14, 0.05, true, 320, 240, kFps));
    const QString cut = dir.filePath("cut.mp4");
    ASSERT_TRUE(clipmedia::makeCounterTake(cut, 14, 0.05, false, 320, 240, kFps));
    QFile cutFile(cut);
    ASSERT_TRUE(cutFile.resize(cutFile.size() * 6 / 10)); // the disk ran full there
    struct Case {
        const char* name;
        QString path;
        bool stepToTheEnd; // paused, one Right from 3 s before the end; else played there
    };
    const Case cases[] = {{"whole", whole, true}, {"cut short", cut, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the file holds: its frames, each carrying its number.
        const std::vector<clipmedia::Frame> frames = clipmedia::decodeFrames(c.path);
        ASSERT_GT(frames.size(), size_t(2 * kFps));
        const int lastFrame = int(frames.size()) - 1;
        const double length = double(frames.size()) / kFps;
        const QString lengthText = Fmt::duration(length);

        VideoPlayerView library(c.path, std::nullopt);
        library.resize(640, 420);
        library.show();
        ASSERT_TRUE(testsupport::waitUntil([&] { return library.player() && library.player()->isReady(); }, 10000));
        EXPECT_EQ(library.timeLabel()->text(), "0:00 / " + lengthText);

        movie = c.path;
        testsupport::loadTheme();
        player = std::make_unique<VideoPlayerWidget>();
        player->resize(640, 420);
        player->show();
        player->setSource(movie);
        player->pause();
        ASSERT_TRUE(testsupport::waitUntil([&] { return player->duration() > 0 && player->frameView()->frameCount() > 0; }, 10000));
        EXPECT_TRUE(testsupport::waitUntil([&] { return player->timeLabel()->text() == "0:00 / " + lengthText; }, 10000))
            << player->timeLabel()->text().toStdString() << ", the library's " << library.timeLabel()->text().toStdString();
        EXPECT_NEAR(player->duration(), length, 0.05);

        const auto shownFrame = [&] {
            return clipmedia::readCounter(player->frameView()->image().convertToFormat(QImage::Format_Grayscale8));
        };
        if (c.stepToTheEnd) {
            // Paused a little before the end, one Right goes to the end (the step is clamped there).
            testsupport::clickSliderAt(player->seekBar(), (length - 3) / length);
            ASSERT_TRUE(testsupport::waitUntil([&] { return std::abs(shownFrame() - (length - 3) * kFps) < 15; }, 10000))
                << "frame " << shownFrame();
            player->seekBar()->setFocus();
            QTest::keyClick(player->seekBar(), Qt::Key_Right);
        } else {
            player->play();
            ASSERT_TRUE(testsupport::waitUntil([&] { return !player->isPlaying(); }, 30000))
                << "frame " << shownFrame() << ", " << player->timeLabel()->text().toStdString();
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return shownFrame() == lastFrame; }, 10000))
            << "frame " << shownFrame() << " shown at the end, the last is " << lastFrame << "; "
            << player->timeLabel()->text().toStdString();
        EXPECT_EQ(player->timeLabel()->text(), lengthText + " / " + lengthText);
        EXPECT_FALSE(player->isPlaying());
        if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
            player->grab().save(QString::fromUtf8(out) + "/movie-player-take-end-" + QString(c.name).replace(' ', '-') + ".png");
        player.reset();
    }
}

TEST_F(VideoPlayerWidgetControls, MuteAndVolumeSetWhatThePlayerPlaysAndHoldForTheNextPlayer)
{
    testsupport::SinkMonitorRecorder recorder;
    ASSERT_TRUE(recorder.start());
    open();
    ASSERT_TRUE(player->muteButton()->isVisible());
    ASSERT_TRUE(player->volumeSlider()->isVisible());
    EXPECT_EQ(player->volumeSlider()->value(), 100);
    EXPECT_EQ(player->muteButton()->toolTip(), "Mute");
    player->play();
    const double full = recorder.heardOver(1000);
    EXPECT_GT(full, 0.03);

    player->volumeSlider()->setValue(50);
    const double half = recorder.heardOver(1000);
    EXPECT_LT(half, full * 0.5);
    EXPECT_GT(half, full * 0.02);

    QTest::mouseClick(player->muteButton(), Qt::LeftButton);
    EXPECT_EQ(player->muteButton()->toolTip(), "Unmute");
    EXPECT_LT(recorder.heardOver(1000), 0.002);
    if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
        player->grab().save(QString::fromUtf8(out) + "/movie-player-muted.png");

    // The next player opened in this run starts muted at the same level; unmuting gives that level.
    player.reset();
    open();
    EXPECT_EQ(player->volumeSlider()->value(), 50);
    EXPECT_EQ(player->muteButton()->toolTip(), "Unmute");
    player->play();
    EXPECT_LT(recorder.heardOver(800), 0.002);
    QTest::mouseClick(player->muteButton(), Qt::LeftButton);
    EXPECT_NEAR(recorder.heardOver(800), half, half * 0.25);

    // A view that hides the controls (and drives the player itself) keeps full, unmuted sound:
    // nothing there could undo a mute made elsewhere.
    QTest::mouseClick(player->muteButton(), Qt::LeftButton);
    player->setControlsVisible(false);
    EXPECT_FALSE(player->audioOutput()->isMuted());
    EXPECT_FLOAT_EQ(player->audioOutput()->volume(), 1.0f);
    player->setControlsVisible(true);
    EXPECT_TRUE(player->audioOutput()->isMuted());
    recorder.stop();
}

} // namespace
