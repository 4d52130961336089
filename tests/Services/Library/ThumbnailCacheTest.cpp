/*
 * Tests ThumbnailCache: disk file names built from keys, frame scores from sharpness and detected
 * faces, choosing the best of five sampled frames, and a memory cache of 100 entries backed by
 * files on disk. It also covers renewal when a movie at the same path changes, rejection of
 * unreadable movies, rotation, and sharing of simultaneous requests. Movies are made with ffmpeg
 * through the clipmedia fixtures in a per-case temporary directory. Each case starts with the
 * memory cache cleared, and disk writes finish later, so cases call waitForWrites before they
 * inspect files.
 */
#include "Services/Library/ThumbnailCache.h"

#include "support/ClipMediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A frontal face drawn in the light-and-shade pattern a Haar cascade looks for: a lit oval
// with dark brows, eye sockets, nostrils and mouth.
QImage drawnFace(int size)
{
    QImage image(size, size, QImage::Format_RGB888);
    image.fill(QColor(40, 40, 40));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Scale from the 100-unit drawing grid to the requested size.
    const double s = size / 100.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(225, 190, 160));
    p.drawEllipse(QRectF(18 * s, 8 * s, 64 * s, 86 * s));
    p.setBrush(QColor(60, 40, 30));
    p.drawRoundedRect(QRectF(27 * s, 33 * s, 18 * s, 4 * s), 2 * s, 2 * s);
    p.drawRoundedRect(QRectF(55 * s, 33 * s, 18 * s, 4 * s), 2 * s, 2 * s);
    p.setBrush(QColor(70, 50, 45));
    p.drawEllipse(QRectF(29 * s, 40 * s, 14 * s, 8 * s));
    p.drawEllipse(QRectF(57 * s, 40 * s, 14 * s, 8 * s));
    p.setBrush(QColor(160, 120, 100));
    p.drawEllipse(QRectF(44 * s, 60 * s, 5 * s, 4 * s));
    p.drawEllipse(QRectF(51 * s, 60 * s, 5 * s, 4 * s));
    p.setBrush(QColor(120, 50, 50));
    p.drawRoundedRect(QRectF(37 * s, 71 * s, 26 * s, 7 * s), 3 * s, 3 * s);
    return image;
}

// Mean absolute difference of two same-sized pictures' grey values.
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage ga = a.convertToFormat(QImage::Format_Grayscale8);
    // b is scaled to a's size first, so pictures of different sizes still compare pixel by pixel.
    const QImage gb = b.convertToFormat(QImage::Format_Grayscale8).scaled(ga.size());
    double sum = 0;
    for (int y = 0; y < ga.height(); ++y)
        for (int x = 0; x < ga.width(); ++x)
            sum += std::abs(int(ga.constScanLine(y)[x]) - int(gb.constScanLine(y)[x]));
    // The result ranges from 0 for identical pictures to 255.
    return sum / (ga.width() * ga.height());
}

class ThumbnailCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Only the memory is cleared; files on disk stay.
        ThumbnailCache::shared().clearMemory();
    }
    // Blocks until the task delivers its image; a null image means no thumbnail.
    QImage generate(const QString& movie) { return awaitTask(ThumbnailCache::generateThumbnail(movie)); }
    QString path(const QString& name) const { return dir.filePath(name); }

    // A black/white edge through the centre, blurred everywhere except [sharpFrom, sharpTo].
    bool makeEdgeMovie(const QString& file, double seconds, double sharpFrom, double sharpTo)
    {
        // Returns whether ffmpeg succeeded. The right half is white, making a vertical edge at x =
        // 160, and the blur is off only inside the time window. "-g 30" places a keyframe every 30
        // frames.
        return clipmedia::ffmpeg(
            {"-f", "lavfi", "-i",
             QStringLiteral("color=c=black:s=320x240:r=30:d=%1").arg(seconds), "-vf",
             QStringLiteral("drawbox=x=160:y=0:w=160:h=240:color=white:t=fill,"
                            "boxblur=24:enable='not(between(t,%1,%2))'")
                 .arg(sharpFrom)
                 .arg(sharpTo),
             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", file});
    }

    QTemporaryDir dir;
};

TEST_F(ThumbnailCacheTest, FileNameIsTheKeysHashInSixteenHexDigits)
{
    // The file sits in a Thumbnails folder under the application support directory.
    EXPECT_EQ(QFileInfo(ThumbnailCache::diskPath("abc")).fileName(), "0000000000017862.jpg");
    EXPECT_EQ(QFileInfo(ThumbnailCache::diskPath("abc")).dir().path(), testsupport::appSupportDir() + "/Thumbnails");
    // Long keys wrap modulo 2^64 and still give 16 digits.
    const QString longName = QFileInfo(ThumbnailCache::diskPath(QString(500, 'z') + ":v2")).fileName();
    // 16 digits plus ".jpg".
    EXPECT_EQ(longName.size(), 16 + 4);
    // The key is the path with ":v2" appended.
    EXPECT_EQ(ThumbnailCache::keyFor("/a/video.mp4"), "/a/video.mp4:v2");
}

TEST_F(ThumbnailCacheTest, DrawnFaceIsFoundAndOutscoresASharpFacelessFrame)
{
    QImage frame(480, 270, QImage::Format_RGB888);
    frame.fill(Qt::black);
    // The face is placed near the centre of an otherwise black 480 × 270 frame.
    QPainter(&frame).drawImage(165, 60, drawnFace(150));
    const double withFace = ThumbnailCache::scoreFrame(frame);
    EXPECT_GT(withFace, 30.0);

    QImage edge(480, 270, QImage::Format_RGB888);
    edge.fill(Qt::black);
    QPainter(&edge).fillRect(240, 0, 240, 270, Qt::white);
    EXPECT_DOUBLE_EQ(ThumbnailCache::sharpnessScore(edge), 1.0);
    // A perfectly sharp frame with no face scores 10 and a flat grey frame scores 0, so the face
    // is what lifts the first frame above 30.
    EXPECT_NEAR(ThumbnailCache::scoreFrame(edge), 10.0, 1e-9);
    QImage flat(480, 270, QImage::Format_RGB888);
    flat.fill(Qt::gray);
    EXPECT_DOUBLE_EQ(ThumbnailCache::scoreFrame(flat), 0.0);
}

TEST_F(ThumbnailCacheTest, SharpestOfTheFiveFramesWins)
{
    const QString movie = path("edge.mp4");
    // A 10 s movie sharp only from 3.8 to 4.6 s, which holds the sample taken at 40 %, that is 4
    // s.
    ASSERT_TRUE(makeEdgeMovie(movie, 10, 3.8, 4.6));
    const QImage thumb = generate(movie);
    ASSERT_FALSE(thumb.isNull());
    // 320 × 240 already fits inside 480 × 270, so it keeps its size.
    EXPECT_EQ(thumb.size(), QSize(320, 240)); // fits 480×270 without enlarging
    // The 40 % frame is the only one with a hard edge at the centre.
    const QImage grey = thumb.convertToFormat(QImage::Format_Grayscale8);
    // Pixels just left and right of the edge at x = 160 must be near black and near white, which a
    // blurred frame would not give.
    EXPECT_LT(grey.pixelColor(150, 120).value(), 30);
    EXPECT_GT(grey.pixelColor(170, 120).value(), 225);
}

TEST_F(ThumbnailCacheTest, FrameWithAFaceWinsOverSharperFacelessFrames)
{
    const QString face = path("face.png");
    ASSERT_TRUE(drawnFace(150).save(face));
    const QString movie = path("face.mp4");
    // Sharp edge throughout; the face shows only around 60 % of the length.
    ASSERT_TRUE(clipmedia::ffmpeg(
        {"-f", "lavfi", "-i", "color=c=black:s=480x270:r=30:d=10", "-loop", "1", "-i", face, "-filter_complex",
         "[0]drawbox=x=240:y=0:w=240:h=270:color=white:t=fill[bg];"
         "[bg][1]overlay=x=20:y=60:enable='between(t,5.5,6.8)':shortest=1",
         "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", movie}));
    const QImage thumb = generate(movie);
    ASSERT_FALSE(thumb.isNull());
    // The winning frame as it is drawn; the tolerance of 8 leaves room for video and JPEG
    // compression.
    QImage expected(480, 270, QImage::Format_RGB888);
    expected.fill(Qt::black);
    {
        QPainter p(&expected);
        p.fillRect(240, 0, 240, 270, Qt::white);
        p.drawImage(20, 60, drawnFace(150));
    }
    EXPECT_LT(meanDifference(thumb, expected), 8.0);
}

TEST_F(ThumbnailCacheTest, StoredOnDiskAndAnsweredFromThereOnceTheMovieIsGone)
{
    const QString movie = path("counter.mp4");
    ASSERT_TRUE(clipmedia::makeCounterVideo(movie, 3));
    const QImage made = generate(movie);
    ASSERT_FALSE(made.isNull());
    // Waits for the disk write before the file is checked.
    ThumbnailCache::shared().waitForWrites();
    const QString file = ThumbnailCache::diskPath(ThumbnailCache::keyFor(movie));
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(QImage(file).size(), made.size());

    // With the movie deleted and the memory cleared, a thumbnail can only come from the disk file.
    ASSERT_TRUE(QFile::remove(movie));
    ThumbnailCache::shared().clearMemory();
    const QImage fromDisk = generate(movie);
    ASSERT_FALSE(fromDisk.isNull());
    EXPECT_LT(meanDifference(fromDisk, made), 4.0);
    // A disk hit is placed back in memory.
    EXPECT_TRUE(ThumbnailCache::shared().inMemory(ThumbnailCache::keyFor(movie)));
}

TEST_F(ThumbnailCacheTest, ANewMovieAtTheSamePathIsNotShownTheOldPicture)
{
    const QString movie = path("same.mp4");
    // A window covering the whole 4 s gives a sharp edge in every frame.
    ASSERT_TRUE(makeEdgeMovie(movie, 4, 0, 4)); // sharp edge: half black, half white
    const QImage first = generate(movie);
    ThumbnailCache::shared().waitForWrites();
    testsupport::spin(20);
    // Rewrites the file at the same path with different content, so the key is unchanged.
    ASSERT_TRUE(clipmedia::makeCounterVideo(movie, 4)); // mid grey
    const QImage second = generate(movie);
    ASSERT_FALSE(second.isNull());
    EXPECT_GT(meanDifference(first, second), 20.0);
    // Also from disk alone, after the memory has gone.
    ThumbnailCache::shared().waitForWrites();
    ThumbnailCache::shared().clearMemory();
    // The disk copy is the renewed picture, not the first one.
    EXPECT_LT(meanDifference(generate(movie), second), 4.0);
}

TEST_F(ThumbnailCacheTest, HundredFirstEntryEvictsAndTheEvictedOneComesBackFromDisk)
{
    ThumbnailCache& cache = ThumbnailCache::shared();
    QImage picture(64, 36, QImage::Format_RGB888);
    for (int i = 0; i < 101; ++i) {
        // Each entry has its own red value, i × 2, so the one read back can be identified.
        picture.fill(QColor(i * 2, 100, 50));
        cache.setImage(picture, QStringLiteral("entry-%1").arg(i));
    }
    cache.waitForWrites();
    int inMemory = 0;
    for (int i = 0; i < 101; ++i)
        inMemory += cache.inMemory(QStringLiteral("entry-%1").arg(i));
    EXPECT_EQ(inMemory, 100);
    // The oldest entry is the one evicted.
    EXPECT_FALSE(cache.inMemory("entry-0"));
    const QImage back = cache.image("entry-0");
    ASSERT_FALSE(back.isNull());
    // JPEG loss is allowed for; entry-0 had red 0.
    EXPECT_NEAR(back.pixelColor(10, 10).red(), 0, 6);
    EXPECT_TRUE(cache.inMemory("entry-0"));
}

TEST_F(ThumbnailCacheTest, UnreadableOrEmptyMoviesGiveNothingAndWriteNothing)
{
    const QString empty = path("empty.mp4");
    // A movie with no frames, or an empty file if ffmpeg cannot write one.
    ASSERT_TRUE(clipmedia::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=320x240:r=30:d=1", "-frames:v", "0", "-c:v",
                                   "libx264", empty}) || QFile(empty).open(QIODevice::WriteOnly));
    const QString junk = path("junk.mp4");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a movie");
    }
    for (const QString& movie : {empty, junk, path("missing.mp4")}) {
        EXPECT_TRUE(generate(movie).isNull()) << qPrintable(movie);
        ThumbnailCache::shared().waitForWrites();
        // A failed generation leaves no file behind.
        EXPECT_FALSE(QFileInfo::exists(ThumbnailCache::diskPath(ThumbnailCache::keyFor(movie)))) << qPrintable(movie);
    }
}

TEST_F(ThumbnailCacheTest, FileThatIsNoImageIsReplaced)
{
    const QString movie = path("counter.mp4");
    ASSERT_TRUE(clipmedia::makeCounterVideo(movie, 2));
    const QString file = ThumbnailCache::diskPath(ThumbnailCache::keyFor(movie));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A non-image file at the thumbnail path is not returned; the thumbnail is generated again
        // and written over it.
        f.write("garbage");
    }
    ASSERT_FALSE(generate(movie).isNull());
    ThumbnailCache::shared().waitForWrites();
    EXPECT_FALSE(QImage(file).isNull());
}

TEST_F(ThumbnailCacheTest, RotatedMovieGivesAnUprightPortraitPicture)
{
    const QString plain = path("plain.mp4");
    ASSERT_TRUE(clipmedia::makeCounterVideo(plain, 2, 640, 360));
    const QString rotated = path("rotated.mp4");
    ASSERT_TRUE(clipmedia::copyWithRotation(plain, rotated, 90));
    const QImage thumb = generate(rotated);
    ASSERT_FALSE(thumb.isNull());
    // 640 × 360 rotated by 90° is 360 × 640 upright; fitted to 270 high, the width is 270 × 360 /
    // 640 ≈ 151.9, so 152.
    EXPECT_EQ(thumb.size(), QSize(152, 270)); // 360×640 upright, fitted to 270 high
}

TEST_F(ThumbnailCacheTest, RequestsForOneMovieShareTheWork)
{
    const QString movie = path("shared.mp4");
    ASSERT_TRUE(clipmedia::makeCounterVideo(movie, 3));
    auto a = ThumbnailCache::generateThumbnail(movie);
    // Both requests start before either is awaited, so they overlap.
    auto b = ThumbnailCache::generateThumbnail(movie);
    const QImage first = awaitTask(std::move(a));
    const QImage second = awaitTask(std::move(b));
    ASSERT_FALSE(first.isNull());
    // One piece of work: both callers hold the same image data.
    EXPECT_EQ(first.constBits(), second.constBits());
}

} // namespace
