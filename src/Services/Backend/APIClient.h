#pragma once

#include "Utilities/AppError.h"
#include "Utilities/HttpRequest.h"

#include <QString>
#include <QStringList>
#include <QCoroTask>
#include <memory>
#include <optional>
#include <vector>

class QNetworkReply;

// The session backend's failure kinds.
class APIError : public AppError {
public:
    enum class Kind { serverError, networkUnavailable };
    explicit APIError(Kind kind);
    Kind kind() const { return m_kind; }
    bool operator==(const APIError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// A transport failure (no network, refused, time-out), carried unchanged to the caller.
class URLError : public AppError {
public:
    URLError(int code, const QString& description) : AppError(description), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

struct CreateSessionResponse {
    QString id;
    QString inviteCode;
    QString inviteLink;
    QString webInviteLink;
    QString status;
};

struct ICEServerConfig {
    QStringList urls;
    std::optional<QString> username;
    std::optional<QString> credential;
    bool operator==(const ICEServerConfig&) const = default;
};

// Client of the session backend's HTTP API. Stateless; every call is one request.
namespace APIClient {
// The built-in base URL when "api_base_url" holds no string.
inline constexpr const char* defaultBaseURL = "http://localhost:8080";
QString baseURL();
QString signalingBaseURL();
// Percent-encodes an id for use as one URL path segment.
QString pathSegment(const QString& id);
// The full name of the user account, or "Host" when it is empty.
QString hostName();

QCoro::Task<CreateSessionResponse> createSession(QString studioId, QString name, QString mode);
QCoro::Task<std::vector<ICEServerConfig>> fetchTURNCredentials();
QCoro::Task<> registerTrack(QString sessionId, QString participantId, QString type, QString gcsPath, qint64 fileSize);

// Takes `reply`'s body as it arrives into the returned buffer, up to maxBytes: a body known to
// pass that (by its declared length or the bytes received) aborts the reply, and replyTooLarge()
// holds for it afterwards. Read the rest with finishCappedBody() once the reply has finished.
std::shared_ptr<QByteArray> capReplyBody(QNetworkReply* reply, qint64 maxBytes = Http::maxReplyBodyBytes);
// The whole body of a finished reply taken by capReplyBody() (empty when it was too large).
QByteArray finishCappedBody(QNetworkReply* reply, const std::shared_ptr<QByteArray>& body,
                            qint64 maxBytes = Http::maxReplyBodyBytes);
bool replyTooLarge(const QNetworkReply* reply);

// Reply decoders (throw DecodingError), shared with tests and the local backend's clients.
CreateSessionResponse decodeCreateSessionResponse(const QByteArray& body);
std::vector<ICEServerConfig> decodeTURNCredentials(const QByteArray& body);
} // namespace APIClient
