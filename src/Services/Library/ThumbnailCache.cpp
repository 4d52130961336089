/*
 * Keeps movie thumbnails in a 100-entry memory cache guarded by one mutex, and as JPEG files named
 * by a hash of the key, and makes missing thumbnails on a two-thread pool. generateThumbnail gives
 * callers asking for the same key one shared future. The job runs produce, which accepts a cached
 * picture only if it is not older than the movie file; otherwise it calls make to score sampled
 * frames and setImage to store the winner. setImage fills memory at once and hands encoding and
 * writing to a single low-priority writer thread, so files are written one at a time.
 */
#include "Services/Library/ThumbnailCache.h"

#include "Platform/Media/FrameGrabber.h"
#include "Platform/Media/MediaModule.h"
#include "Utilities/AppPaths.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr QSize kMaxSize(480, 270);
constexpr double kTolerance = 0.5;
constexpr int kJpegQuality = 80;
} // namespace

// Returns one process-wide instance that is never deleted. The post routine registered on first
// use runs during application teardown: it drops queued thumbnail jobs, then waits for running
// jobs and every pending file write.
ThumbnailCache& ThumbnailCache::shared()
{
    static ThumbnailCache* instance = [] {
        auto* cache = new ThumbnailCache();
        // Work still running when the program ends would meet the media libraries' statics being
        // torn down: queued grabs are dropped and running ones finish while the application goes.
        qAddPostRoutine([] {
            ThumbnailCache& self = shared();
            self.m_makers.clear();
            self.m_makers.waitForDone();
            self.m_writers.waitForDone();
        });
        return cache;
    }();
    return *instance;
}

// A cost limit of 100, with insert's default cost of 1, holds at most 100 entries, and the cache
// deletes each Entry it evicts. Two makers allow two decodes at once, and a single writer keeps
// disk writes serial.
ThumbnailCache::ThumbnailCache() : m_memory(100)
{
    m_makers.setMaxThreadCount(2);
    m_writers.setMaxThreadCount(1);
    m_writers.setThreadPriority(QThread::LowPriority);
}

// Polynomial hash over the key's UTF-8 bytes, wrapping modulo 2^64. For the key "ab", h becomes
// 97, then 97·31+98 = 3105, which diskPath names 0000000000000c21.jpg.
quint64 ThumbnailCache::keyHash(const QString& key)
{
    quint64 h = 0;
    for (const char byte : key.toUtf8())
        h = h * 31 + quint64(static_cast<unsigned char>(byte));
    return h;
}

QString ThumbnailCache::diskPath(const QString& key)
{
    static const QString dir = [] {
        const QString path = AppPaths::appSupportDir() + QStringLiteral("/Thumbnails");
        QDir().mkpath(path);
        return path;
    }();
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.jpg", static_cast<unsigned long long>(keyHash(key)));
    return dir + QLatin1Char('/') + QString::fromLatin1(name);
}

QImage ThumbnailCache::image(const QString& key, const QDateTime& notBefore)
{
    {
        QMutexLocker lock(&m_mutex);
        // The Entry pointer is valid only until the next insert, so the image is copied out while
        // the lock is still held.
        if (const Entry* entry = m_memory.object(key)) {
            if (!notBefore.isValid() || entry->storedAt >= notBefore)
                return entry->image;
        }
    }
    const QString path = diskPath(key);
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // A picture made before the movie was last written belongs to an older movie at that path.
    const QDateTime storedAt = info.lastModified();
    if (notBefore.isValid() && storedAt < notBefore)
        return {};
    QImage loaded(path);
    if (loaded.isNull())
        return {};
    loaded = loaded.convertToFormat(QImage::Format_RGB888);
    QMutexLocker lock(&m_mutex);
    // The memory entry keeps the file's modification time, not the load time, so a later check
    // against a newer movie still rejects it.
    m_memory.insert(key, new Entry{loaded, storedAt});
    return loaded;
}

void ThumbnailCache::setImage(const QImage& image, const QString& key)
{
    {
        QMutexLocker lock(&m_mutex);
        // Stamped with the current time, so any movie written before this call counts as older
        // than its picture.
        m_memory.insert(key, new Entry{image, QDateTime::currentDateTimeUtc()});
    }
    const QString path = diskPath(key);
    m_writers.start([image, path] {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", kJpegQuality))
            return;
        // A picture that could not be stored is made again next time.
        (void)AppPaths::writeFileWhole(path, jpeg);
    });
}

bool ThumbnailCache::inMemory(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    return m_memory.contains(key);
}

void ThumbnailCache::waitForWrites()
{
    m_writers.waitForDone();
}

void ThumbnailCache::clearMemory()
{
    QMutexLocker lock(&m_mutex);
    m_memory.clear();
}

QCoro::Task<QImage> ThumbnailCache::generateThumbnail(const QString& moviePath)
{
    ThumbnailCache& cache = shared();
    const QString key = keyFor(moviePath);
    QFuture<QImage> future;
    {
        QMutexLocker lock(&cache.m_mutex);
        // A key already listed is being made, so this caller awaits the same future instead of
        // starting a second decode.
        auto it = cache.m_inFlight.find(key);
        if (it != cache.m_inFlight.end()) {
            future = *it;
        } else {
            // The job removes itself under this lock, so it cannot finish before it is listed.
            // Newer requests go first: while a grid scrolls, the cards now in view are served
            // before those that have already left it.
            cache.m_requestCount = cache.m_requestCount == std::numeric_limits<int>::max() ? 0 : cache.m_requestCount + 1;
            future = QtConcurrent::task([moviePath, key] {
                         QImage result = produce(moviePath);
                         ThumbnailCache& owner = shared();
                         QMutexLocker done(&owner.m_mutex);
                         owner.m_inFlight.remove(key);
                         return result;
                     })
                         .onThreadPool(cache.m_makers)
                         .withPriority(cache.m_requestCount)
                         .spawn();
            cache.m_inFlight.insert(key, future);
        }
    }
    QImage result = co_await future;
    co_return result;
}

QImage ThumbnailCache::produce(const QString& moviePath)
{
    const QString key = keyFor(moviePath);
    const QFileInfo movie(moviePath);
    // A missing movie gives an invalid time, which makes image() accept any stored picture for the
    // key.
    const QDateTime written = movie.exists() ? movie.lastModified() : QDateTime();
    QImage cached = shared().image(key, written);
    if (!cached.isNull())
        return cached;
    QImage made = make(moviePath);
    if (!made.isNull())
        shared().setImage(made, key);
    return made;
}

QImage ThumbnailCache::make(const QString& moviePath)
{
    // Any FFmpeg::Error thrown while grabbing ends in a null image instead of leaving this
    // function.
    try {
        FrameGrabber grabber(moviePath);
        const double d = grabber.duration();
        // A non-finite or non-positive duration gives a null image without any sampling.
        if (!std::isfinite(d) || d <= 0)
            return {};
        QImage best;
        double bestScore = -1;
        // A 100 s movie is probed at 10, 20, 40, 60 and 80 s. The highest-scoring frame wins, and
        // on a tie the earlier frame is kept.
        for (const double fraction : {0.1, 0.2, 0.4, 0.6, 0.8}) {
            std::optional<QImage> frame = grabber.frameAt(d * fraction, kMaxSize, kTolerance);
            if (!frame || frame->isNull())
                continue;
            const double score = scoreFrame(*frame);
            if (score > bestScore) {
                bestScore = score;
                best = *frame;
            }
        }
        if (!best.isNull())
            return best;
        // When no sampled frame decodes, the frame at 1 s and then the one at 0 s are tried, and
        // the first that decodes is returned.
        for (const double fallback : {1.0, 0.0}) {
            std::optional<QImage> frame = grabber.frameAt(fallback, kMaxSize, kTolerance);
            if (frame && !frame->isNull())
                return *frame;
        }
    } catch (const FFmpeg::Error&) {
    }
    return {};
}

double ThumbnailCache::scoreFrame(const QImage& frame)
{
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
    double faceScore = 0;
    const std::vector<QRectF> faces = MediaModule::get().detectFaces(rgb);
    const QRectF* largest = nullptr;
    for (const QRectF& face : faces)
        if (!largest || face.width() * face.height() > largest->width() * largest->height())
            largest = &face;
    if (largest) {
        // A Haar cascade reports no confidence; a detection counts as certain.
        const double confidence = 1.0;
        const double area = largest->width() * largest->height();
        const double midX = largest->x() + largest->width() / 2;
        const double midY = largest->y() + largest->height() / 2;
        const double centredness = 1 - (std::abs(midX - 0.5) + std::abs(midY - 0.5));
        // A 0.2×0.3 face centred at (0.5, 0.5) scores 30 + min(0.06·200, 50) + 1·10 = 52. The area
        // term stops growing at an area of 0.25. The centredness term treats face coordinates as
        // fractions of the picture.
        faceScore = confidence * 30 + std::min(area * 200, 50.0) + centredness * 10;
    }
    return faceScore + sharpnessScore(rgb) * 10;
}

double ThumbnailCache::sharpnessScore(const QImage& frame)
{
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
    // A picture without pixels gets the middle value 0.5 instead of being measured.
    if (rgb.width() <= 0 || rgb.height() <= 0)
        return 0.5;
    return MediaModule::get().centreSharpness(rgb);
}
