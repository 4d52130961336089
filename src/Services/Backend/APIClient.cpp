/*
 * Sends the session backend's three HTTP requests and decodes their JSON replies. Each call builds
 * its request from the stored or built-in base URL in makeRequest and sends it on the calling
 * thread's own network manager. It then awaits the reply in finish, which caps the body through
 * capReplyBody and finishCappedBody, turns a reply with no HTTP status into URLError and a status
 * outside the accepted range into APIError. The cap's state is a dynamic property on the reply, so
 * replyTooLarge can be asked of any reply that went through capReplyBody. The decoders throw
 * DecodingError for a body that is not a JSON object or holds entries of the wrong type.
 */
#include "Services/Backend/APIClient.h"

#include "Models/Studio.h"
#include "Utilities/Log.h"
#include "Utilities/NetworkReply.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>
#include <pwd.h>
#include <unistd.h>

// The message follows the kind: serverError reads as a server error, and the other kind,
// networkUnavailable, as an unreachable server.
APIError::APIError(Kind kind)
    : AppError(kind == Kind::serverError ? QStringLiteral("Server error") : QStringLiteral("Could not reach server")),
      m_kind(kind)
{
}

namespace APIClient {
namespace {
// Ten seconds, set as each request's transfer timeout, which Qt applies to a transfer that makes
// no progress for that long.
constexpr int timeoutMs = 10000;

QNetworkAccessManager& network()
{
    // One manager per thread: a manager may only be used from the thread that made it.
    thread_local std::unique_ptr<QNetworkAccessManager> manager;
    // Created on the first call from each thread and destroyed with that thread's storage when the
    // thread ends.
    if (!manager)
        manager = std::make_unique<QNetworkAccessManager>();
    return *manager;
}

QNetworkRequest makeRequest(const QString& path, bool json)
{
    const QUrl url(baseURL() + path, QUrl::StrictMode);
    // A relative or host-less result is refused before anything is sent, e.g. a stored base of
    // just "localhost" gives "localhost/api/sessions", which has no scheme.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw AppError(QStringLiteral("Invalid backend URL"));
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // Redirects are not followed: a 3xx reply ends the request with its status, which finish then
    // rejects as outside the accepted range.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Only the POST calls send a JSON body, so only they pass true.
    if (json)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return request;
}

// Awaits the reply; a transport failure throws URLError, a status outside [lo, hi] APIError.
QCoro::Task<QByteArray> finish(QNetworkReply* raw, int lo, int hi)
{
    // The reply is owned from here on: deleteLater runs on every exit, including each throw below
    // and a coroutine destroyed while suspended.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });
    // Attached before the await so the body is drained and counted from the first readyRead on.
    const std::shared_ptr<QByteArray> body = capReplyBody(reply.get());
    co_await NetworkReply::finished(reply.get());
    // Takes what arrived after the last readyRead was handled; the result is empty when the cap
    // was hit.
    const QByteArray data = finishCappedBody(reply.get(), body);
    // Checked before the status, so an oversized reply ends as serverError even when its status
    // was 2xx.
    if (replyTooLarge(reply.get())) {
        Log::line(QStringLiteral("[API] The reply from ") + reply->url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                  + QStringLiteral(" passed its size limit; request dropped"));
        throw APIError(APIError::Kind::serverError);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // With no status no HTTP response arrived (no connection, timeout), so Qt's error code and
    // text are passed on as they are.
    if (!status.isValid())
        throw URLError(int(reply->error()), reply->errorString());
    const int code = status.toInt();
    // Both bounds are inclusive: createSession accepts only 201, the other calls any status from
    // 200 to 299.
    if (code < lo || code > hi)
        throw APIError(APIError::Kind::serverError);
    co_return data;
}

QJsonObject objectOf(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // A parse error and a top-level array or scalar both give the same DecodingError.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw DecodingError("The data couldn't be read because it isn't in the correct format.");
    return doc.object();
}
} // namespace

namespace {
// Dynamic property set on a reply whose body passed the cap; it stays on the reply, so
// replyTooLarge still answers after the reply has finished.
constexpr const char* tooLargeProperty = "velmarinthReplyTooLarge";

void refuse(QNetworkReply* reply, QByteArray& body)
{
    // Acts at most once per reply: the marker is set before the abort, so later readyRead or
    // downloadProgress calls find it and do nothing.
    if (replyTooLarge(reply))
        return;
    reply->setProperty(tooLargeProperty, true);
    // Bytes already taken are freed; a refused reply yields an empty body.
    body.clear();
    NetworkReply::abort(reply);
}

void take(QNetworkReply* reply, QByteArray& body, qint64 maxBytes)
{
    if (replyTooLarge(reply))
        return;
    const qint64 available = reply->bytesAvailable();
    // Compares against the room left: with maxBytes 1000 and 900 bytes held, 101 available refuses
    // the reply while 100 are read, filling the body to exactly 1000.
    if (available > maxBytes - qint64(body.size()))
        refuse(reply, body);
    else if (available > 0)
        body += reply->read(available);
}
} // namespace

std::shared_ptr<QByteArray> capReplyBody(QNetworkReply* reply, qint64 maxBytes)
{
    // Held by both lambdas below and by the caller, so it lives as long as any of them.
    auto body = std::make_shared<QByteArray>();
    // A GET's network thread then reads no further ahead than this (uploads' replies are not
    // held back by it): the body is taken here as it comes, so the reply's own buffer stays small.
    reply->setReadBufferSize(maxBytes + 64 * 1024);
    // The reply is the connection context, so both connections end when the reply is deleted.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, maxBytes] { take(reply, *body, maxBytes); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, body, maxBytes](qint64 received, qint64 total) {
        // Refuses as soon as the declared total or the running count passes the cap, before those
        // bytes are read; an unknown total is -1 and never passes.
        if (received > maxBytes || total > maxBytes)
            refuse(reply, *body);
    });
    return body;
}

QByteArray finishCappedBody(QNetworkReply* reply, const std::shared_ptr<QByteArray>& body, qint64 maxBytes)
{
    // Late bytes count against the same cap as the earlier ones.
    take(reply, *body, maxBytes);
    return replyTooLarge(reply) ? QByteArray() : *body;
}

// An unmarked reply has no such property, which converts to false.
bool replyTooLarge(const QNetworkReply* reply) { return reply->property(tooLargeProperty).toBool(); }

QString baseURL()
{
    const QString stored = Settings::string(QStringLiteral("api_base_url"));
    // Only a null string falls back; an empty stored value is returned as it is and then fails the
    // URL check in makeRequest.
    return stored.isNull() ? QString::fromLatin1(defaultBaseURL) : stored;
}

QString signalingBaseURL()
{
    QString url = baseURL();
    url.replace(QLatin1String("http://"), QLatin1String("ws://"));
    url.replace(QLatin1String("https://"), QLatin1String("wss://"));
    return url;
}

// Everything except unreserved characters is encoded, so a slash in an id becomes %2F and cannot
// add a segment; dots stay as they are.
QString pathSegment(const QString& id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }

QString hostName()
{
    QString name;
    // The first comma-separated part of the GECOS field is taken as the full name; no entry or an
    // empty first part falls back to "Host".
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_gecos)
        name = QString::fromLocal8Bit(pw->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
    return name.isEmpty() ? QStringLiteral("Host") : name;
}

CreateSessionResponse decodeCreateSessionResponse(const QByteArray& body)
{
    const QJsonObject o = objectOf(body);
    const QString id = JsonRead::string(o, "id");
    // The id becomes a URL path segment (API calls, the invite link); as a dot segment it would move the path.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw DecodingError("The session id cannot be used in a URL");
    return {id, JsonRead::string(o, "inviteCode"), JsonRead::string(o, "inviteLink"),
            JsonRead::string(o, "webInviteLink"), JsonRead::string(o, "status")};
}

std::vector<ICEServerConfig> decodeTURNCredentials(const QByteArray& body)
{
    std::vector<ICEServerConfig> servers;
    // An entry that is not an object, or a url that is not a string, fails the whole decode
    // instead of being skipped.
    for (const QJsonValue& entry : JsonRead::array(objectOf(body), "iceServers")) {
        if (!entry.isObject())
            throw DecodingError("Expected to decode an ICE server object");
        const QJsonObject o = entry.toObject();
        ICEServerConfig server;
        for (const QJsonValue& url : JsonRead::array(o, "urls")) {
            if (!url.isString())
                throw DecodingError("Expected to decode String in \"urls\"");
            server.urls << url.toString();
        }
        server.username = JsonRead::optionalString(o, "username");
        server.credential = JsonRead::optionalString(o, "credential");
        servers.push_back(server);
    }
    return servers;
}

QCoro::Task<CreateSessionResponse> createSession(QString studioId, QString name, QString mode)
{
    const QNetworkRequest request = makeRequest(QStringLiteral("/api/sessions"), true);
    // hostId is a fresh UUID on every call, so each created session is sent a new host id.
    const QJsonObject body{{"studioId", studioId},
                           {"name", name},
                           {"mode", mode},
                           {"hostId", Uuid::makeText()},
                           {"hostName", hostName()}};
    // Only 201 is accepted; any other status, 200 included, throws APIError.
    const QByteArray reply = co_await finish(
        network().post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)), 201, 201);
    co_return decodeCreateSessionResponse(reply);
}

QCoro::Task<std::vector<ICEServerConfig>> fetchTURNCredentials()
{
    const QNetworkRequest request = makeRequest(QStringLiteral("/api/turn-credentials"), false);
    const QByteArray reply = co_await finish(network().get(request), 200, 299);
    co_return decodeTURNCredentials(reply);
}

QCoro::Task<> registerTrack(QString sessionId, QString participantId, QString type, QString gcsPath, qint64 fileSize)
{
    // The id is one path segment: encoded so it cannot reach another backend path.
    const QNetworkRequest request =
        makeRequest(QStringLiteral("/api/sessions/") + pathSegment(sessionId) + QStringLiteral("/tracks"), true);
    const QJsonObject body{{"participantId", participantId}, {"type", type}, {"gcsPath", gcsPath}, {"fileSize", fileSize}};
    // The capped body is awaited and then discarded; success is any 2xx status.
    co_await finish(network().post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)), 200, 299);
}
} // namespace APIClient
