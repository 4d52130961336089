#pragma once

#include "Services/Transport/SignalingMessage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QWebSocket;
class SignalingClient;

// Told of what happens on the signaling connection, always on the GUI thread.
class SignalingClientDelegate {
public:
    virtual ~SignalingClientDelegate() = default;
    virtual void signalingClientDidReceiveMessage(SignalingClient* client, const SignalingMessage& message) = 0;
    virtual void signalingClientDidConnect(SignalingClient* client) = 0;
    virtual void signalingClientDidDisconnect(SignalingClient* client) = 0;
};

// One WebSocket connection to the backend's signaling endpoint: sends messages as text
// frames, decodes every received text or binary frame and tells the delegate. It never
// reconnects by itself. Use from the GUI thread only.
class SignalingClient : public QObject {
    Q_OBJECT
public:
    explicit SignalingClient(QObject* parent = nullptr);
    ~SignalingClient() override;

    // Held weakly; the delegate must also be a QObject.
    SignalingClientDelegate* delegate() const;
    void setDelegate(SignalingClientDelegate* delegate);

    // True from the open notification until the connection ends or disconnect().
    bool isConnected() const { return m_isConnected; }

    // Opens a connection to the ws/wss URL (a connection still open is closed first).
    // Messages sent before it is open go out once it opens.
    void connect(const QUrl& url);
    // Closes with 1001 (going away). isConnected() is false at once; the delegate hears of
    // the end when the socket reports its close.
    void disconnect();
    // Dropped when there is no connection.
    void send(const SignalingMessage& message);

private:
    struct Socket;
    static QString errorOf(const Socket& socket);
    void received(const std::shared_ptr<Socket>& socket, const QByteArray& bytes);
    void ended(const std::shared_ptr<Socket>& socket, const QString& receiveError);
    SignalingClientDelegate* liveDelegate() const;

    QPointer<QObject> m_delegateObject;
    SignalingClientDelegate* m_delegate = nullptr;
    std::shared_ptr<Socket> m_socket;
    bool m_isConnected = false;
};
