#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// The signaling relay at "/signal?session=<id>&participant=<host|guest>": every text frame one
// participant sends goes, unread, to the others connected to the same session. Frames that find
// nobody (the guest has not opened the page yet) are kept, in order, for the next participant
// of the other role to join.
class SignalingRelay : public QObject {
    Q_OBJECT
public:
    static constexpr int maxHeldFrames = 512;

    explicit SignalingRelay(QObject* parent = nullptr);
    // Takes over a socket whose WebSocket handshake is still unread.
    void handleConnection(QTcpSocket* socket);
    // Participants connected to a session now.
    QStringList participants(const QString& session) const;

private:
    struct Peer {
        QWebSocket* socket = nullptr;
        QString session;
        QString participant;
    };
    struct HeldFrame {
        QString from; // the sender's participant role
        QString text;
    };
    void accept(QWebSocket* socket);
    void relay(QWebSocket* from, const QString& text);

    QWebSocketServer* m_server;
    QList<Peer> m_peers;
    QMap<QString, QList<HeldFrame>> m_held;
};
