/*
 * Writes seeded pseudo-random files, hashes them and builds stored-queue entries for the upload
 * tests, and provides two loopback servers. ScriptedBackend puts all its handling on one
 * HttpTestServer: a route for the resumable-URL request, and a fallback that takes every PUT as a
 * storage chunk and every POST to a session's tracks path as a registration. Each request is
 * recorded before its optional hook picks the reply, so the lists and the order log fill even when
 * a hook answers with an error. RawServer works at the TCP level instead and writes its fixed
 * bytes exactly as given.
 */
#pragma once

// Shared by the upload tests: files of a given size, and a scripted upload backend +
// storage + session backend on one loopback server for replies the devbackend never gives.
#include "Utilities/Uuid.h"
#include "support/HttpTestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>

namespace uploadtest {

// Fills the file in 1 MiB blocks from a generator seeded with seed, so the same seed and size
// always give the same bytes. The last block is cut to what is left: 50 MiB + 4321 bytes takes 51
// passes, and the last pass writes 4321 bytes. Missing parent folders are made first.
inline QString writeFile(const QString& path, qint64 size, quint32 seed = 1)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QRandomGenerator rng(seed);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        // fillRange counts 32-bit words, hence the division by four.
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        file.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    return path;
}

inline QString makeFile(const QTemporaryDir& dir, const QString& name, qint64 size, quint32 seed = 1)
{
    return writeFile(dir.filePath(name), size, seed);
}

// One entry of the stored upload queue as the app writes it, for a file not yet started.
inline QVariantMap storedTask(const QString& sessionId, const QString& localPath, const QString& contentType)
{
    // totalBytes is read from the file at call time, so the file should already have its final
    // size.
    return QVariantMap{{"id", Uuid::makeText()},
                       {"sessionId", sessionId},
                       {"participantId", "host"},
                       {"localPath", localPath},
                       {"filename", QFileInfo(localPath).fileName()},
                       {"contentType", contentType},
                       {"totalBytes", QVariant::fromValue<qint64>(QFileInfo(localPath).size())},
                       {"uploadedBytes", 0},
                       {"resumableURL", ""}};
}

inline QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// One PUT as received. first, last and total stay -1 when Content-Range is absent or not of the
// form "bytes a-b/n".
struct Chunk {
    QByteArray path;
    QByteArray contentRange;
    QByteArray contentType;
    qint64 first = -1, last = -1, total = -1;
    qsizetype size = 0;
};

class ScriptedBackend {
public:
    using Reply = HttpTestServer::Reply;
    // Resumable-URL request (its JSON body) -> reply. Default: 200 with "/storage/<filename>", no gcsPath.
    std::function<Reply(const QJsonObject&)> onUrlRequest;
    // Chunk -> reply. Default: 308 until the last byte, then 200.
    std::function<Reply(const Chunk&)> onChunk;
    // Registration -> reply. Default: 201.
    std::function<Reply(const QJsonObject&)> onRegistration;

    // Requests in arrival order, appended before any hook runs.
    QList<QJsonObject> urlRequests;
    QList<Chunk> chunks;
    QList<QByteArray> registrationPaths;
    QList<QJsonObject> registrations;
    QList<QByteArray> order; // "url <filename>", "put <path> <first>", "register <type>"

    ScriptedBackend()
    {
        server.route("POST", "/api/uploads/resumable-url", [this](const HttpTestServer::Request& r) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            urlRequests.append(body);
            order.append("url " + body.value("filename").toString().toUtf8());
            if (onUrlRequest)
                return onUrlRequest(body);
            return urlReply(body.value("filename").toString());
        });
        server.setFallback([this](const HttpTestServer::Request& r) {
            if (r.method == "PUT")
                return chunk(r);
            // Registrations are matched by prefix and suffix only, so any session id in the path
            // is accepted and kept in registrationPaths.
            if (r.method == "POST" && r.path.startsWith("/api/sessions/") && r.path.endsWith("/tracks")) {
                const QJsonObject body = QJsonDocument::fromJson(r.body).object();
                registrationPaths.append(r.path);
                registrations.append(body);
                order.append("register " + body.value("type").toString().toUtf8());
                return onRegistration ? onRegistration(body) : Reply{201, {}, "{}"};
            }
            // Anything else gets 404, including a GET to a storage path.
            return Reply{404};
        });
    }

    QString baseUrl() const { return server.baseUrl(); }
    QString storageUrl(const QString& name) const { return server.baseUrl() + "/storage/" + name; }
    Reply urlReply(const QString& filename, const QString& gcsPath = {}) const
    {
        QJsonObject o{{"uploadUrl", storageUrl(filename)}};
        if (!gcsPath.isEmpty())
            o.insert("gcsPath", gcsPath);
        return HttpTestServer::json(200, QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    QList<qint64> chunkStarts() const
    {
        QList<qint64> starts;
        for (const Chunk& c : chunks)
            starts.append(c.first);
        return starts;
    }

    HttpTestServer server;

private:
    Reply chunk(const HttpTestServer::Request& r)
    {
        Chunk c;
        c.path = r.path;
        c.contentRange = r.headers.value("content-range");
        c.contentType = r.headers.value("content-type");
        c.size = r.body.size();
        // Skips the six characters of "bytes ". For "bytes 200-249/250" the parts are "200-249"
        // and "250", which gives first 200, last 249 and total 250.
        const QList<QByteArray> parts = c.contentRange.mid(6).split('/');
        if (c.contentRange.startsWith("bytes ") && parts.size() == 2) {
            c.first = parts[0].split('-').value(0).toLongLong();
            c.last = parts[0].split('-').value(1).toLongLong();
            c.total = parts[1].toLongLong();
        }
        chunks.append(c);
        order.append("put " + c.path + " " + QByteArray::number(c.first));
        if (onChunk)
            return onChunk(c);
        // The chunk that ends at the last byte gets 200 and every other chunk gets 308. With
        // "bytes 0-99/250", 100 < 250 gives 308. An unparsed range leaves -1 values, and 0 >= -1
        // gives 200.
        return Reply{c.last + 1 >= c.total ? 200 : 308};
    }
};

// A server that answers each request head with fixed bytes and then does what `after` says.
class RawServer {
public:
    enum class After { keepOpen, close };
    RawServer(QByteArray answer, After after) : m_answer(std::move(answer)), m_after(after)
    {
        // Port 0 lets the system choose a free loopback port, which url() reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_received += socket->readAll();
                // m_received and m_answered are shared by every connection. Only the first
                // complete head on any socket is answered, and later bytes from any connection are
                // still appended.
                if (m_answered || !m_received.contains("\r\n\r\n"))
                    return;
                m_answered = true; // answer as soon as the head is in, before the body
                socket->write(m_answer);
                if (m_after == After::close)
                    socket->disconnectFromHost();
            });
        });
    }
    // Only the port varies; the path and its percent-escaped query are fixed.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/storage/x?token=a%2Fb").arg(m_server.serverPort()); }
    QByteArray received() const { return m_received; }

private:
    QTcpServer m_server;
    QByteArray m_answer;
    After m_after;
    QByteArray m_received;
    bool m_answered = false;
};

} // namespace uploadtest
