#pragma once

#include <QCache>
#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QThreadPool>

// The shared memory and disk cache of recording thumbnails, and the frame choice that makes
// them: five frames spread over the movie, scored by the largest face and by sharpness.
// Images are QImage (usable on any thread); turn them into QPixmap on the GUI thread only.
class ThumbnailCache {
public:
    static ThumbnailCache& shared();

    // The movie's cached thumbnail, else one made from it; a null image when none can be made.
    // Work runs on the cache's pool; requests for a movie already being made share that work.
    static QCoro::Task<QImage> generateThumbnail(const QString& moviePath);

    // Memory, then disk. An entry stored before `notBefore` (when valid) counts as missing.
    QImage image(const QString& key, const QDateTime& notBefore = {});
    // Stores in memory at once and writes the JPEG file in the background.
    void setImage(const QImage& image, const QString& key);

    static QString keyFor(const QString& moviePath) { return moviePath + QStringLiteral(":v2"); }
    // "Velmarinth/Thumbnails/<16 hex digits>.jpg", named by a 64-bit hash of the key.
    static QString diskPath(const QString& key);
    static quint64 keyHash(const QString& key);

    // Frame score: largest face (confidence·30 + min(area·200, 50) + centredness·10) + sharpness·10.
    static double scoreFrame(const QImage& frame);
    // Edge strength at the centre of a copy at most 200 wide, 0…1.
    static double sharpnessScore(const QImage& frame);

    bool inMemory(const QString& key);
    // Waits for the background JPEG writes (tests and shutdown).
    void waitForWrites();
    // Forgets the memory entries (the files stay).
    void clearMemory();

private:
    ThumbnailCache();
    static QImage make(const QString& moviePath);
    static QImage produce(const QString& moviePath);

    struct Entry {
        QImage image;
        QDateTime storedAt;
    };
    QMutex m_mutex;
    QCache<QString, Entry> m_memory;
    QHash<QString, QFuture<QImage>> m_inFlight;
    QThreadPool m_makers;
    int m_requestCount = 0; // under m_mutex
    QThreadPool m_writers;
};
