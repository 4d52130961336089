/*
 * Serves the session, track and upload routes of the local backend from one HttpServer, on which
 * LiveLink also installs its part. Sessions and track registrations live only in in-memory maps,
 * while upload state and bytes go through UploadStore under the data directory's "uploads" folder.
 * Each handler parses its body with jsonObject, checks required non-empty strings with hasStrings
 * and sizes with byteCount, and answers 400 with a short reason when any check fails. Uploading
 * takes two steps: POST resumable-url creates an upload and returns a URL carrying its id and
 * token. PUT on that URL then stores one chunk, or, with an empty body, reports progress.
 */
#include "DevBackend.h"

#include "LiveLink.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

namespace {
using Response = HttpServer::Response;

// Gives nothing both for malformed JSON and for valid JSON that is an array or a scalar, so
// callers only ever see objects.
std::optional<QJsonObject> jsonObject(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Each key must hold a JSON string that is not empty, so a missing key, a number or "" all fail.
bool hasStrings(const QJsonObject& o, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (!o.value(QLatin1String(key)).isString() || o.value(QLatin1String(key)).toString().isEmpty())
            return false;
    return true;
}

// A JSON number that is a whole, non-negative byte count.
std::optional<qint64> byteCount(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Comparing the integer back with the double rejects fractions such as 12.5. The -1 fallback
    // lets anything toInteger can't convert fail the n < 0 test.
    const qint64 n = value.toInteger(-1);
    if (n < 0 || double(n) != d)
        return std::nullopt;
    return n;
}

Response badRequest(const char* why) { return Response::text(400, why); }

QString randomCode()
{
    // The alphabet has 32 characters, and sizeof counts the terminating null too, hence the - 1 in
    // the bound.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString code;
    for (int i = 0; i < 8; ++i)
        code += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return code;
}

// Where the storage stands, as a resumable-upload reply.
Response progressReply(int status, const UploadStore::Upload& upload)
{
    // Example: 1000 stored bytes give "Range: bytes=0-999". With nothing stored, or for 200 and
    // 201, no Range is sent.
    Response response = Response::json(status, upload.toJson());
    if ((status == 308 || status == 409) && upload.storedBytes > 0)
        response.headers.append({"Range", "bytes=0-" + QByteArray::number(upload.storedBytes - 1)});
    return response;
}
} // namespace

DevBackend::DevBackend(const QString& dataDir, QObject* parent) : DevBackend(dataDir, DevBackendOptions{}, parent) {}

// m_server is declared before m_liveLink, so the server exists when LiveLink is given it. Both are
// children of this object.
DevBackend::DevBackend(const QString& dataDir, const DevBackendOptions& options, QObject* parent)
    : QObject(parent), m_server(new HttpServer(options.http, this)),
      m_liveLink(new LiveLink(*m_server, options.relay, this)),
      m_uploads(dataDir + QStringLiteral("/uploads"))
{
    addSessionRoutes();
    addUploadRoutes();
}

void DevBackend::addSessionRoutes()
{
    m_server->route("POST", QStringLiteral("/api/sessions"), [this](const HttpServer::Request& request) {
        const auto body = jsonObject(request.body);
        if (!body || !hasStrings(*body, {"studioId", "name", "mode"}))
            return badRequest("expected studioId, name and mode");
        // The uppercased UUID without braces is the session id and also goes into both invite
        // links.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QJsonObject session = *body;
        session.insert("id", id);
        session.insert("inviteCode", randomCode());
        session.insert("inviteLink", QStringLiteral("velmarinth://join/") + id);
        // request.origin is the address the client reached, so the web link points back at this
        // same server.
        session.insert("webInviteLink", request.origin + QStringLiteral("/join/") + id);
        session.insert("status", QStringLiteral("waiting"));
        m_sessions.insert(id, session);
        return Response::json(201, session);
    });

    m_server->route("GET", QStringLiteral("/api/turn-credentials"), [](const HttpServer::Request&) {
        // No relay here: peers on this machine reach each other directly.
        return Response::json(200, QJsonObject{{"iceServers", QJsonArray()}});
    });

    // Registrations are kept for any session id: a host whose session creation failed
    // uploads under a locally made id.
    m_server->route("POST", QStringLiteral("/api/sessions/{id}/tracks"), [this](const HttpServer::Request& request) {
        const auto body = jsonObject(request.body);
        // fileSize must be a whole, non-negative number; a fraction or a string is refused here.
        if (!body || !hasStrings(*body, {"participantId", "type", "gcsPath"}) || !byteCount(body->value("fileSize")))
            return badRequest("expected participantId, type, gcsPath and fileSize");
        const QString type = body->value("type").toString();
        if (type != QLatin1String("video") && type != QLatin1String("audio"))
            return badRequest("type must be video or audio");
        QJsonObject track = *body;
        track.insert("sessionId", request.params.value("id"));
        // operator[] creates an empty list for an unseen id, so any id is accepted. The stored
        // track is the body plus the path's id, which replaces any sessionId in the body.
        m_tracks[request.params.value("id")].append(track);
        return Response::json(201, track);
    });

    m_server->route("GET", QStringLiteral("/api/sessions/{id}/tracks"), [this](const HttpServer::Request& request) {
        // An id with no registrations gives an empty array.
        return Response::json(200, m_tracks.value(request.params.value("id")));
    });
}

void DevBackend::addUploadRoutes()
{
    m_server->route("POST", QStringLiteral("/api/uploads/resumable-url"), [this](const HttpServer::Request& request) {
        const auto body = jsonObject(request.body);
        // The size is only read when the body parsed. One combined check gives the same message
        // whatever is missing.
        const auto size = body ? byteCount(body->value("fileSize")) : std::nullopt;
        if (!body || !hasStrings(*body, {"sessionId", "participantId", "filename", "contentType"}) || !size)
            return badRequest("expected sessionId, participantId, filename, contentType and fileSize");
        const auto [upload, token] =
            m_uploads.create(body->value("sessionId").toString(), body->value("participantId").toString(),
                             body->value("filename").toString(), body->value("contentType").toString(), *size);
        // The PUT route reads the token back from this query with Http::queryValue, and find needs
        // both id and token to match.
        const QString url = request.origin + QStringLiteral("/upload/") + upload.id + QStringLiteral("?token=")
            + QString::fromLatin1(token);
        return Response::json(200, QJsonObject{{"uploadUrl", url}, {"gcsPath", upload.gcsPath}});
    });

    m_server->route("PUT", QStringLiteral("/upload/{id}"), [this](const HttpServer::Request& request) {
        UploadStore::Upload* upload =
            m_uploads.find(request.params.value("id"), Http::queryValue(request.path, "token"));
        if (!upload)
            return Response::text(404, "no such upload");

        static const QRegularExpression chunkRange(QStringLiteral("^bytes (\\d{1,18})-(\\d{1,18})/(\\d{1,18})$"));
        static const QRegularExpression statusRange(QStringLiteral("^bytes \\*/(\\d{1,18})$"));
        const QString header = QString::fromLatin1(request.headers.value("content-range"));
        // A status query needs an empty body. With a body, the header falls through to chunkRange,
        // which cannot match "*", and the answer is 400.
        if (const auto status = statusRange.match(header); status.hasMatch() && request.body.isEmpty()) {
            if (status.captured(1).toLongLong() != upload->totalSize)
                return badRequest("total size differs from the upload's");
            // Answers 200 once every byte is stored, else 308 with the Range stored so far.
            return progressReply(upload->complete() ? 200 : 308, *upload);
        }
        const auto range = chunkRange.match(header);
        if (!range.hasMatch())
            return badRequest("expected Content-Range: bytes first-last/total");
        const qint64 first = range.captured(1).toLongLong();
        const qint64 last = range.captured(2).toLongLong();
        if (range.captured(3).toLongLong() != upload->totalSize)
            return badRequest("total size differs from the upload's");
        // Example with totalSize 100: "bytes 0-49/100" with 50 body bytes passes, while "bytes
        // 50-100/100" fails because last reaches the total.
        if (last < first || last >= upload->totalSize || last - first + 1 != request.body.size())
            return badRequest("Content-Range does not match the body");
        const UploadStore::ChunkResult result = m_uploads.putChunk(*upload, first, request.body);
        // Statuses other than 500 go to progressReply unchanged, so its 308/409 Range rule
        // applies.
        if (result.status == 500)
            return Response::text(500, "could not store the chunk");
        Response response = progressReply(result.status, *upload);
        // The delay is set after putChunk, so the bytes are already stored while the reply waits.
        response.delayMs = m_chunkDelayMs;
        return response;
    });

    m_server->route("GET", QStringLiteral("/api/uploads"), [this](const HttpServer::Request&) {
        QJsonArray list;
        // Lists every upload, complete or not, in the order UploadStore::all gives them.
        for (const UploadStore::Upload& upload : m_uploads.all())
            list.append(upload.toJson());
        return Response::json(200, list);
    });
}
