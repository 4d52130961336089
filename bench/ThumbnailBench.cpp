// velmarinth-bench thumbnail [--minutes N]
// A cold thumbnail (no memory entry, no file; the movie already in the page cache) of a
// 1080p H.264 movie with a key frame every 2 s, against five sequential
// `ffmpeg -ss T -i movie -an -frames:v 1 -vf scale=480:270 out.jpg` runs at the same five
// times. Also reported: a disk hit and a memory hit. ratio = ours / ffmpeg (cold).
#include "Bench.h"

#include "Services/Library/ThumbnailCache.h"
#include "support/ClipMediaFixtures.h"
#include "support/CoroutineWait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

namespace {

QString fixed(double value, const char* format = "%.1f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
}

double timeGenerate(const QString& movie, bool* ok)
{
    QElapsedTimer timer;
    timer.start();
    const QImage image = awaitTask(ThumbnailCache::generateThumbnail(movie));
    *ok = !image.isNull();
    return double(timer.nsecsElapsed()) / 1e6;
}

int run(const QStringList& args)
{
    double minutes = 10;
    const int at = int(args.indexOf(QStringLiteral("--minutes")));
    if (at >= 0 && at + 1 < args.size())
        minutes = std::max(0.5, args.at(at + 1).toDouble());
    const double seconds = minutes * 60;
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("video.mp4"));
    if (!clipmedia::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=1920x1080:r=30:d=%1").arg(seconds), "-c:v",
                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "60", movie})) {
        std::fprintf(stderr, "thumbnail: movie could not be made\n");
        return 1;
    }
    {
        // Into the page cache for both sides.
        QFile file(movie);
        if (file.open(QIODevice::ReadOnly))
            while (!file.read(1 << 20).isEmpty()) {
            }
    }
    ThumbnailCache& cache = ThumbnailCache::shared();
    const QString key = ThumbnailCache::keyFor(movie);
    // Best of three cold runs each, alternating.
    double ours = 1e12, theirs = 1e12;
    for (int round = 0; round < 3; ++round) {
        cache.waitForWrites();
        cache.clearMemory();
        QFile::remove(ThumbnailCache::diskPath(key));
        bool ok = false;
        ours = std::min(ours, timeGenerate(movie, &ok));
        if (!ok) {
            std::fprintf(stderr, "thumbnail: no picture\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        for (const double fraction : {0.1, 0.2, 0.4, 0.6, 0.8}) {
            clipmedia::ffmpeg({"-ss", fixed(seconds * fraction, "%.3f"), "-i", movie, "-an", "-frames:v", "1", "-vf",
                               "scale=480:270", dir.filePath(QStringLiteral("out.jpg"))});
        }
        theirs = std::min(theirs, double(timer.nsecsElapsed()) / 1e6);
    }
    cache.waitForWrites();
    cache.clearMemory();
    bool ok = false;
    const double disk = timeGenerate(movie, &ok);
    const double memory = timeGenerate(movie, &ok);
    std::printf("ffmpeg five runs: %.1f ms; disk hit %.2f ms; memory hit %.3f ms\n", theirs, disk, memory);
    Bench::report(QStringLiteral("thumbnail"), {{QStringLiteral("cold_ms"), fixed(ours)},
                                                {QStringLiteral("ffmpeg_ms"), fixed(theirs)},
                                                {QStringLiteral("disk_ms"), fixed(disk, "%.2f")},
                                                {QStringLiteral("memory_ms"), fixed(memory, "%.3f")},
                                                {QStringLiteral("ratio"), fixed(ours / theirs, "%.2f")}});
    return 0;
}

Bench::Registration registration(QStringLiteral("thumbnail"), run);

} // namespace
