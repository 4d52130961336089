#pragma once

#include "HttpServer.h"

#include <QElapsedTimer>
#include <QObject>
#include <functional>

class QTcpSocket;
class QTimer;

struct WebSocketLimits {
    // One message, fragments together; a bigger one closes the connection (1009).
    qint64 maxMessageBytes = 1024 * 1024;
    // Bytes queued for a peer that does not read; past this it is dropped.
    qint64 maxPendingWriteBytes = 8 * 1024 * 1024;
    // Silence for half of this brings a ping, silence for all of it closes the connection;
    // the handshake must arrive whole within it.
    int idleTimeoutMs = 60000;
};

// The server side of one WebSocket connection (no extensions, no subprotocols), on a socket
// whose handshake is still unread. Client frames must be masked; text messages are checked
// as UTF-8 once whole. Deletes itself once the connection is gone.
class WebSocketPeer : public QObject {
    Q_OBJECT
public:
    // 0 to go on with the handshake, or the status to refuse it with.
    using Check = std::function<int(const HttpServer::Request&)>;

    WebSocketPeer(QTcpSocket* socket, const WebSocketLimits& limits, QObject* parent = nullptr);
    // Reads what has already arrived; call once the signals are connected.
    void start(Check check);
    const HttpServer::Request& request() const { return m_request; }
    void sendText(const QByteArray& utf8);
    void close(quint16 code, const QByteArray& reason = {});

    static bool isValidUtf8(QByteArrayView bytes);

signals:
    void opened();
    void textMessage(const QByteArray& utf8);
    void closed();

private:
    enum class State { handshake, open, closing, closed };
    void onReadyRead();
    void readHandshake();
    void readFrames();
    void sendFrame(quint8 opcode, QByteArrayView payload);
    void refuse(int status, const QList<QPair<QByteArray, QByteArray>>& headers = {});
    void closeAfterWrites();
    void finish();
    void tick();

    QTcpSocket* m_socket;
    WebSocketLimits m_limits;
    Check m_check;
    HttpServer::Request m_request;
    State m_state = State::handshake;
    QByteArray m_buffer;
    QByteArray m_message;
    quint8 m_messageOpcode = 0; // of the message under way; 0 between messages
    QTimer* m_timer;
    QElapsedTimer m_since; // from the start, then from the close
    bool m_heard = false; // bytes from the peer since the last tick
    bool m_pinged = false;
};
