#include "Views/Components/VideoFrameView.h"
#include "Views/Components/VideoPlayerWidget.h"

#include "support/ClipMediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdlib>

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

} // namespace
