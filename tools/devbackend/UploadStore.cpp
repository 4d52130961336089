/*
 * Keeps resumable uploads on disk and in m_uploads, keyed by id. create makes an empty part file
 * and a record and returns the secret once. find returns a pointer into m_uploads when id and
 * secret match, and putChunk takes that upload, appends the new bytes of a chunk and rewrites the
 * record. all lists uploads oldest first, hashing complete ones on first request. The constructor
 * reloads saved records, taking the part file's length as the stored count.
 */
#include "UploadStore.h"

#include "Utilities/AppPaths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <unistd.h>

namespace {
// Part and record files get read and write for their owner alone.
const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

bool isUploadId(const QString& id)
{
    // 32 lowercase hex digits, the form QUuid's Id128 gives ids in create.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(id).hasMatch();
}

bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    // Every byte is compared even after a difference, so the time taken depends only on the
    // length.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray hashOf(const QByteArray& secret) { return QCryptographicHash::hash(secret, QCryptographicHash::Sha256); }
} // namespace

QJsonObject UploadStore::Upload::toJson() const
{
    QJsonObject o{{"id", id},
                  {"sessionId", sessionId},
                  {"participantId", participantId},
                  {"filename", filename},
                  {"contentType", contentType},
                  {"gcsPath", gcsPath},
                  {"totalSize", totalSize},
                  {"storedBytes", storedBytes},
                  {"receivedBytes", receivedBytes},
                  {"puts", puts},
                  {"complete", complete()}};
    // sha256 is filled in by all, so it appears only once a listing has computed it.
    if (complete() && !sha256.isEmpty())
        o.insert("sha256", sha256);
    return o;
}

UploadStore::UploadStore(const QString& dir) : m_dir(dir)
{
    QDir().mkpath(m_dir);
    QFile::setPermissions(m_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    load();
}

QString UploadStore::partPath(const QString& id) const { return m_dir + QStringLiteral("/") + id + QStringLiteral(".part"); }
QString UploadStore::recordPath(const QString& id) const { return m_dir + QStringLiteral("/") + id + QStringLiteral(".json"); }

void UploadStore::load()
{
    const QStringList records = QDir(m_dir).entryList({QStringLiteral("*.json")}, QDir::Files);
    for (const QString& name : records) {
        // chopped(5) drops ".json".
        const QString id = name.chopped(5);
        QFile file(recordPath(id));
        if (!isUploadId(id) || !file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        Upload upload;
        upload.id = id;
        upload.sessionId = o.value("sessionId").toString();
        upload.participantId = o.value("participantId").toString();
        upload.filename = o.value("filename").toString();
        upload.contentType = o.value("contentType").toString();
        upload.gcsPath = o.value("gcsPath").toString();
        // A missing totalSize reads as -1, which skips the record below.
        upload.totalSize = o.value("totalSize").toInteger(-1);
        upload.receivedBytes = o.value("receivedBytes").toInteger();
        upload.puts = o.value("puts").toInt();
        upload.created = o.value("created").toInteger();
        upload.tokenHash = QByteArray::fromHex(o.value("tokenHash").toString().toLatin1());
        // 32 bytes is a SHA-256's size; a different size could never match in find.
        if (upload.totalSize < 0 || upload.tokenHash.size() != 32)
            continue;
        // The part file's length is the truth; bytes past the object's end are never kept.
        QFile part(partPath(id));
        // Example: totalSize 100 with a 120-byte part file gives storedBytes 100 and the file is
        // cut to 100; a missing part file gives 0.
        upload.storedBytes = std::min(part.exists() ? part.size() : 0, upload.totalSize);
        if (part.exists() && part.size() > upload.totalSize)
            part.resize(upload.totalSize);
        m_uploads.insert(id, upload);
    }
}

bool UploadStore::saveRecord(const Upload& upload) const
{
    const QJsonObject o{{"sessionId", upload.sessionId},
                        {"participantId", upload.participantId},
                        {"filename", upload.filename},
                        {"contentType", upload.contentType},
                        {"gcsPath", upload.gcsPath},
                        {"totalSize", upload.totalSize},
                        {"receivedBytes", upload.receivedBytes},
                        {"puts", upload.puts},
                        {"created", upload.created},
                        {"tokenHash", QString::fromLatin1(upload.tokenHash.toHex())}};
    // Whole or not at all: a full disk leaves the record as it was (the next chunk writes it again).
    return !AppPaths::writeFileWhole(recordPath(upload.id), QJsonDocument(o).toJson(QJsonDocument::Compact), ownerOnly);
}

std::pair<UploadStore::Upload, QByteArray> UploadStore::create(const QString& sessionId, const QString& participantId,
                                                               const QString& filename, const QString& contentType,
                                                               qint64 totalSize)
{
    QByteArray secret(32, Qt::Uninitialized);
    // Fills the 32 bytes as eight 32-bit words from the system generator.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()), secret.size() / 4);
    // The 64-character hex spelling is the token the URL carries, and it is this hex form that is
    // hashed, here and in find.
    const QByteArray token = secret.toHex();

    Upload upload;
    upload.id = QUuid::createUuid().toString(QUuid::Id128);
    upload.sessionId = sessionId;
    upload.participantId = participantId;
    upload.filename = filename;
    upload.contentType = contentType;
    // Example: session "s1", participant "p" and file "a.mp4" give "s1/p/a.mp4".
    upload.gcsPath = sessionId + QStringLiteral("/") + participantId + QStringLiteral("/") + filename;
    upload.totalSize = totalSize;
    upload.created = QDateTime::currentMSecsSinceEpoch();
    upload.tokenHash = hashOf(token);
    QFile part(partPath(upload.id));
    if (part.open(QIODevice::WriteOnly)) {
        part.setPermissions(ownerOnly);
        part.close();
    }
    saveRecord(upload);
    m_uploads.insert(upload.id, upload);
    return {upload, token};
}

UploadStore::Upload* UploadStore::find(const QString& id, const QByteArray& token)
{
    auto it = m_uploads.find(id);
    // The token is hashed first, so sameSecret compares two 32-byte digests.
    if (it == m_uploads.end() || !sameSecret(hashOf(token), it->tokenHash))
        return nullptr;
    return &*it;
}

UploadStore::ChunkResult UploadStore::putChunk(Upload& upload, qint64 first, const QByteArray& data)
{
    // These count every call, refused and duplicate chunks included.
    upload.receivedBytes += data.size();
    upload.puts += 1;
    const bool wasComplete = upload.complete();
    int status = 308;
    // Example with storedBytes 100: first 120 leaves a gap, giving 409; first 50 with 40 bytes
    // ends at 90, all held already, so nothing is written and the result is 308; first 80 with 50
    // bytes skips 20 and writes 30 at offset 100, giving 130.
    if (first > upload.storedBytes) {
        status = 409;
    } else if (!wasComplete && first + data.size() > upload.storedBytes) {
        QFile part(partPath(upload.id));
        const qint64 skip = upload.storedBytes - first;
        bool ok = part.open(QIODevice::ReadWrite) && part.seek(upload.storedBytes);
        ok = ok && part.write(data.constData() + skip, data.size() - skip) == data.size() - skip;
        // fdatasync before storedBytes moves, so a chunk is acknowledged only once its bytes are
        // on disk.
        ok = ok && part.flush() && ::fdatasync(part.handle()) == 0;
        if (ok) {
            upload.storedBytes += data.size() - skip;
        } else {
            // A partial write is cut back, so the file length stays equal to storedBytes, the
            // resume point load trusts.
            if (part.isOpen())
                part.resize(upload.storedBytes);
            status = 500;
        }
    }
    // wasComplete was taken before the write, so the chunk that completes the object gets 201 and
    // any later chunk 200.
    if (status == 308 && upload.complete())
        status = wasComplete ? 200 : 201;
    // Saved on every call, refusals included, so the counters survive a restart.
    saveRecord(upload);
    return {status, upload.storedBytes};
}

QList<UploadStore::Upload> UploadStore::all()
{
    QList<Upload> list;
    for (Upload& upload : m_uploads) {
        // The loop runs over references, so the hash is cached in m_uploads and computed once; an
        // empty object hashes no data.
        if (upload.complete() && upload.sha256.isEmpty()) {
            QFile part(partPath(upload.id));
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (upload.totalSize == 0 || (part.open(QIODevice::ReadOnly) && hash.addData(&part)))
                upload.sha256 = QString::fromLatin1(hash.result().toHex());
        }
        list.append(upload);
    }
    std::sort(list.begin(), list.end(), [](const Upload& a, const Upload& b) { return a.created < b.created; });
    return list;
}
