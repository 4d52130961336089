#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// Resumable uploads kept on disk: "<dir>/<id>.part" holds the accepted bytes (its length
// is the resume point) and "<dir>/<id>.json" the upload's record. Bytes are flushed to
// disk before a chunk is acknowledged, so nothing accepted is lost when the process dies.
class UploadStore {
public:
    struct Upload {
        QString id;
        QString sessionId;
        QString participantId;
        QString filename;
        QString contentType;
        QString gcsPath;
        qint64 totalSize = 0;
        qint64 storedBytes = 0;
        qint64 receivedBytes = 0; // every chunk byte that arrived, duplicates and refusals included
        int puts = 0;
        qint64 created = 0; // ms since the epoch; orders the listing
        QByteArray tokenHash; // SHA-256 of the URL's secret
        QString sha256; // of the stored object, once complete (computed on demand)
        bool complete() const { return storedBytes == totalSize; }
        QJsonObject toJson() const;
    };
    struct ChunkResult {
        int status; // 201 completed now, 200 already complete, 308 incomplete, 409 gap, 500 write failure
        qint64 storedBytes;
    };

    explicit UploadStore(const QString& dir);
    QString dir() const { return m_dir; }

    // A new upload and the secret that its URL carries.
    std::pair<Upload, QByteArray> create(const QString& sessionId, const QString& participantId, const QString& filename,
                                         const QString& contentType, qint64 totalSize);
    // The upload when the id exists and the token is its secret.
    Upload* find(const QString& id, const QByteArray& token);
    // Stores the bytes [first, first + data.size()) of the object; bytes it already holds
    // are skipped, a chunk that would leave a gap is refused.
    ChunkResult putChunk(Upload& upload, qint64 first, const QByteArray& data);
    QList<Upload> all();

private:
    QString partPath(const QString& id) const;
    QString recordPath(const QString& id) const;
    bool saveRecord(const Upload& upload) const;
    void load();

    QString m_dir;
    QMap<QString, Upload> m_uploads;
};
