#include "Services/Transport/SignalingClient.h"

#include "Utilities/Log.h"

#include <QTimer>
#include <QWebSocket>

struct SignalingClient::Socket {
    QPointer<QWebSocket> webSocket; // deleted once closed
    bool open = false;
    bool ended = false;     // closed, failed or given up: no frame is read any more
    QStringList pending;    // sent before the connection opened
};

namespace {
// How long a closing socket waits for the server's close reply before it is dropped.
constexpr int closeGraceMs = 5000;
// The largest message (and frame) taken from the server, as the relay's own limit.
constexpr quint64 maxMessageBytes = 1024 * 1024;
} // namespace

QString SignalingClient::errorOf(const Socket& socket)
{
    return socket.webSocket ? socket.webSocket->errorString() : QStringLiteral("The connection is closed");
}

SignalingClient::SignalingClient(QObject* parent) : QObject(parent) {}

SignalingClient::~SignalingClient()
{
    if (m_socket && m_socket->webSocket) {
        m_socket->ended = true;
        m_socket->webSocket->disconnect(this);
        m_socket->webSocket->abort();
    }
}

SignalingClientDelegate* SignalingClient::delegate() const { return liveDelegate(); }

void SignalingClient::setDelegate(SignalingClientDelegate* delegate)
{
    m_delegate = delegate;
    m_delegateObject = dynamic_cast<QObject*>(delegate);
}

SignalingClientDelegate* SignalingClient::liveDelegate() const { return m_delegateObject ? m_delegate : nullptr; }

void SignalingClient::connect(const QUrl& url)
{
    if (m_socket)
        disconnect();
    auto socket = std::make_shared<Socket>();
    socket->webSocket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    QWebSocket* ws = socket->webSocket;
    ws->setMaxAllowedIncomingFrameSize(maxMessageBytes);
    ws->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    // A message past the limit makes the socket start closing with "too much data": nothing
    // more is read, and the connection ends now rather than when the server answers the close.
    QObject::connect(ws, &QWebSocket::aboutToClose, this, [this, socket] {
        QWebSocket* closing = socket->webSocket;
        if (!closing || socket->ended || closing->closeCode() != QWebSocketProtocol::CloseCodeTooMuchData)
            return;
        ended(socket, QStringLiteral("Message too large (over 1 MiB): ") + closing->closeReason());
        QTimer::singleShot(0, closing, [closing] { closing->abort(); });
    });
    QObject::connect(ws, &QWebSocket::connected, this, [this, socket] {
        if (socket->ended)
            return;
        socket->open = true;
        const QStringList pending = std::exchange(socket->pending, {});
        for (const QString& text : pending) {
            const qint64 sent = socket->webSocket->sendTextMessage(text);
            if (sent < text.toUtf8().size())
                Log::line(QStringLiteral("[Signaling] Send error: ") + socket->webSocket->errorString());
        }
        if (socket != m_socket)
            return;
        m_isConnected = true;
        if (auto* d = liveDelegate())
            d->signalingClientDidConnect(this);
    });
    QObject::connect(ws, &QWebSocket::textMessageReceived, this,
                     [this, socket](const QString& text) { received(socket, text.toUtf8()); });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, this,
                     [this, socket](const QByteArray& bytes) { received(socket, bytes); });
    QObject::connect(ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     [this, socket](QAbstractSocket::SocketError) { ended(socket, errorOf(*socket)); });
    QObject::connect(ws, &QWebSocket::disconnected, this, [this, socket] {
        ended(socket, QString());
        if (socket->webSocket)
            socket->webSocket->deleteLater();
    });
    ws->open(url);
}

void SignalingClient::received(const std::shared_ptr<Socket>& socket, const QByteArray& bytes)
{
    if (socket->ended || socket != m_socket)
        return;
    const auto message = SignalingMessage::decode(bytes);
    if (!message)
        return;
    if (auto* d = liveDelegate())
        d->signalingClientDidReceiveMessage(this, *message);
}

void SignalingClient::ended(const std::shared_ptr<Socket>& socket, const QString& receiveError)
{
    // The end of a connection is reported once, whether the socket fails, the server closes
    // it or we do.
    if (std::exchange(socket->ended, true))
        return;
    if (!receiveError.isEmpty() && socket == m_socket)
        Log::line(QStringLiteral("[Signaling] Receive error: ") + receiveError);
    for (qsizetype i = 0; i < socket->pending.size(); ++i)
        Log::line(QStringLiteral("[Signaling] Send error: ") + errorOf(*socket));
    socket->pending.clear();
    if (socket == m_socket)
        m_isConnected = false;
    if (auto* d = liveDelegate())
        d->signalingClientDidDisconnect(this);
}

void SignalingClient::disconnect()
{
    if (const std::shared_ptr<Socket> socket = std::exchange(m_socket, nullptr)) {
        QWebSocket* ws = socket->webSocket;
        socket->pending.clear();
        if (!ws || ws->state() == QAbstractSocket::UnconnectedState) {
            // Nothing to close: the end is reported later, never from inside this call.
            QTimer::singleShot(0, this, [this, socket] { ended(socket, QString()); });
            if (ws)
                ws->deleteLater();
        } else {
            ws->close(QWebSocketProtocol::CloseCodeGoingAway);
            QTimer::singleShot(closeGraceMs, ws, [ws] { ws->abort(); });
        }
    }
    m_isConnected = false;
}

void SignalingClient::send(const SignalingMessage& message)
{
    if (!m_socket)
        return;
    const QString text = QString::fromUtf8(message.encode());
    if (m_socket->ended || !m_socket->webSocket) {
        Log::line(QStringLiteral("[Signaling] Send error: ") + errorOf(*m_socket));
        return;
    }
    if (!m_socket->open) {
        m_socket->pending.append(text);
        return;
    }
    const qint64 sent = m_socket->webSocket->sendTextMessage(text);
    if (sent < text.toUtf8().size())
        Log::line(QStringLiteral("[Signaling] Send error: ") + m_socket->webSocket->errorString());
}
