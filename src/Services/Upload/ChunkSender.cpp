/*
 * Runs one HTTP/1.1 PUT at a time over a socket that it keeps open between requests. put builds
 * the request head, reuses the open socket when its origin matches the URL or opens a new one, and
 * then suspends until finished is emitted. From there the socket's signals drive the request:
 * sendRequest writes the head and body once the socket is connected (or encrypted), onReadyRead
 * parses the reply, and onDisconnected and onSocketError turn closes and errors into a result.
 * Either complete or fail ends the request; both clear m_busy and stop the idle timer. Every byte
 * read or written restarts that timer, and if it runs out the request fails with a timeout.
 */
#include "Services/Upload/ChunkSender.h"

#include "Services/Backend/APIClient.h"
#include "Utilities/Log.h"

#include <QNetworkReply>
#include <QSslSocket>
#include <QTcpSocket>
#include <QCoroSignal>

namespace {
const QString replyTooLarge = QStringLiteral("Reply too large");

QString originOf(const QUrl& url)
{
    return url.scheme() + QStringLiteral("://") + url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

// Transport failures carry the network layer's codes, like every other request of the app.
int networkErrorCode(QAbstractSocket::SocketError error)
{
    // Any socket error not listed here, NetworkError included, becomes UnknownNetworkError.
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::NetworkError: return QNetworkReply::UnknownNetworkError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}
} // namespace

ChunkSender::ChunkSender(QObject* parent) : QObject(parent)
{
    // The timer is single-shot and is restarted on progress, so it measures time since the last
    // progress rather than total duration. On expiry the socket is dropped first, which cuts its
    // signals so they cannot end the request a second time.
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        dropConnection();
        fail(QNetworkReply::TimeoutError, QStringLiteral("Operation timed out"));
    });
}

ChunkSender::~ChunkSender()
{
    // abort only acts while a request is in flight; dropConnection also releases a kept idle
    // socket.
    abort();
    dropConnection();
}

QCoro::Task<HttpResponse> ChunkSender::put(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                           int timeoutMs)
{
    const bool tls = url.scheme() == QLatin1String("https");
    // A call made while another request runs is refused, not queued. The same goes for any scheme
    // other than http or https, and for a URL without a host.
    if (m_busy || (!tls && url.scheme() != QLatin1String("http")) || url.host().isEmpty())
        throw URLError(QNetworkReply::ProtocolUnknownError, QStringLiteral("Unsupported URL"));

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    m_head = "PUT " + target + " HTTP/1.1\r\nHost: " + url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1()
        + "\r\n";
    for (const auto& [name, value] : headers)
        m_head += name + ": " + value + "\r\n";
    // Content-Length is always written, after the caller's headers, which go out as given; an
    // empty body sends "Content-Length: 0".
    m_head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    m_body = body;
    m_url = url;
    m_busy = true;
    // Clears what the last request left behind: the one-retry allowance, and the result and error
    // that put reads after finished.
    m_retried = false;
    m_response.reset();
    m_error.reset();
    m_idle.setInterval(timeoutMs);
    m_idle.start();

    // The sender may be deleted while put is suspended; this guard detects that after the resume.
    QPointer<ChunkSender> self(this);
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState && m_origin == originOf(url)) {
        m_reused = true;
        sendRequest();
    } else {
        openConnection();
    }
    // Resumes on the first emission of finished, which both complete and fail emit.
    co_await qCoro(this, &ChunkSender::finished);
    if (!self)
        throw URLError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    // Drops the body copy once the request has ended, so the chunk is not held until the next put.
    m_body.clear();
    if (m_error)
        throw URLError(m_error->first, m_error->second);
    co_return *m_response;
}

void ChunkSender::abort()
{
    if (!m_busy)
        return;
    dropConnection();
    fail(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

void ChunkSender::openConnection()
{
    // Any previous socket is released first, so only one connection exists at a time. Clearing
    // m_reused means a close before any reply counts as a real failure, not as a stale kept
    // connection.
    dropConnection();
    m_reused = false;
    m_origin = originOf(m_url);
    const bool tls = m_url.scheme() == QLatin1String("https");
    const quint16 port = quint16(m_url.port(tls ? 443 : 80));
    if (tls) {
        auto* socket = new QSslSocket(this);
        m_socket = socket;
        // Over TLS, the request goes out only after the handshake, and encrypted bytes written
        // also count as progress.
        connect(socket, &QSslSocket::encrypted, this, &ChunkSender::sendRequest);
        connect(socket, &QSslSocket::encryptedBytesWritten, &m_idle, qOverload<>(&QTimer::start));
        socket->connectToHostEncrypted(m_url.host(), port);
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QAbstractSocket::connected, this, &ChunkSender::sendRequest);
        m_socket->connectToHost(m_url.host(), port);
    }
    // Each write restarts the idle timer here, and onReadyRead restarts it on each read. A slow
    // transfer that keeps moving therefore never times out.
    connect(m_socket, &QIODevice::bytesWritten, &m_idle, qOverload<>(&QTimer::start));
    connect(m_socket, &QIODevice::readyRead, this, &ChunkSender::onReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, this, &ChunkSender::onDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &ChunkSender::onSocketError);
}

void ChunkSender::sendRequest()
{
    // A new request's reply is parsed from an empty buffer. Head and body are both queued at once,
    // so the socket sends the whole chunk without waiting per block.
    m_buffer.clear();
    m_idle.start();
    m_socket->write(m_head);
    m_socket->write(m_body);
}

void ChunkSender::onReadyRead()
{
    m_buffer += m_socket->readAll();
    if (!m_busy) {
        // Nothing is expected on an idle connection: do not reuse it.
        dropConnection();
        return;
    }
    m_idle.start();
    for (;;) {
        HttpResponse response;
        // Takes one full reply off the front of the buffer; an incomplete result waits for more
        // bytes.
        const Http::Parse parsed = Http::takeResponse(m_buffer, response, Http::maxReplyBodyBytes, false);
        if (parsed == Http::Parse::incomplete)
            return;
        if (parsed == Http::Parse::tooLarge) {
            failTooLarge();
            return;
        }
        if (parsed != Http::Parse::complete) {
            // Not an HTTP reply: reported as a reply without status.
            dropConnection();
            complete(HttpResponse{});
            return;
        }
        // An interim reply is skipped, and the loop then parses whatever follows it in the same
        // buffer.
        if (response.status >= 100 && response.status < 200)
            continue; // interim ("100 Continue")
        // A reply before the whole body went out leaves the connection in an unknown state.
        if (!response.keepsConnection() || m_socket->bytesToWrite() > 0)
            dropConnection();
        // Unless the connection was dropped just above, the socket stays open for the next put to
        // the same origin.
        complete(std::move(response));
        return;
    }
}

void ChunkSender::onDisconnected()
{
    // A kept idle connection that closes is not an error; it is just forgotten.
    if (!m_busy) {
        dropConnection();
        return;
    }
    m_buffer += m_socket->readAll();
    // Bytes that arrived along with the close may hold a reply whose body ends at the close.
    // Anything else, including an interim status alone, completes with status 0.
    if (!m_buffer.isEmpty()) {
        HttpResponse response;
        const Http::Parse parsed = Http::takeResponse(m_buffer, response, Http::maxReplyBodyBytes, true);
        if (parsed == Http::Parse::tooLarge) {
            failTooLarge();
            return;
        }
        dropConnection();
        complete(parsed == Http::Parse::complete && response.status >= 200 ? std::move(response) : HttpResponse{});
        return;
    }
    // A kept connection the server had already let go: once more on a fresh one.
    const bool retry = m_reused && !m_retried;
    dropConnection();
    if (retry) {
        // At most one retry per request: m_retried stays set, and openConnection clears m_reused,
        // so a second close fails the request.
        m_retried = true;
        openConnection();
        return;
    }
    fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
}

void ChunkSender::onSocketError()
{
    // A close is handled when the socket reports it disconnected.
    if (!m_busy || !m_socket || m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    // The code and text are read before dropConnection hands the socket to deleteLater.
    const int code = networkErrorCode(m_socket->error());
    const QString description = m_socket->errorString();
    dropConnection();
    fail(code, description);
}

void ChunkSender::fail(int code, const QString& description)
{
    // A request ends only once, so a late error after complete or after an earlier fail does
    // nothing.
    if (!m_busy)
        return;
    m_busy = false;
    m_idle.stop();
    m_error = {code, description};
    emit finished();
}

void ChunkSender::failTooLarge()
{
    Log::line(QStringLiteral("[Upload] The reply from ") + m_origin
              + QStringLiteral(" passed its size limit (head, line or body); connection closed"));
    // The partial reply is discarded. The connection is dropped as well, since the rest of that
    // reply would still arrive on it.
    m_buffer.clear();
    dropConnection();
    fail(QNetworkReply::ProtocolFailure, replyTooLarge);
}

void ChunkSender::complete(HttpResponse response)
{
    // complete does not check m_busy itself; each of its callers checks it first.
    m_busy = false;
    m_idle.stop();
    m_response = std::move(response);
    emit finished();
}

void ChunkSender::dropConnection()
{
    if (!m_socket)
        return;
    // m_socket is cleared and every link from the socket to this sender and to the timer is cut
    // before abort. The signals that abort may emit then reach nothing. Deletion is deferred
    // because this may run inside one of the socket's own signal handlers.
    QAbstractSocket* socket = m_socket;
    m_socket = nullptr;
    m_origin.clear();
    disconnect(socket, nullptr, this, nullptr);
    disconnect(socket, nullptr, &m_idle, nullptr);
    socket->abort();
    socket->deleteLater();
}
