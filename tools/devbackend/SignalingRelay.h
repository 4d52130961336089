#pragma once

#include "WebSocketPeer.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>

class QTcpSocket;

struct RelayLimits {
    // Frames kept per session for a participant who has not arrived; the oldest go first.
    int maxHeldFrames = 512;
    qint64 maxHeldBytes = 4 * 1024 * 1024;
    WebSocketLimits socket;
};

// The signaling relay at "/signal?session=<id>&participant=<host|guest>": every text frame one
// participant sends goes, unread, to the others connected to the same session. Frames that find
// nobody (the guest has not opened the page yet) are kept, in order, for the next participant
// of the other role to join. The relay itself tells the participants of a session when another
// one's socket opens ("participant-joined", also to a newcomer about those already there) or
// closes ("participant-left"), so a host can see its guest leave and come back. A guest hears
// only of the guests that were there before it, so a join page knows whether an earlier page of
// the link may be on the call. A browser is let in only from a page of this server (its Origin
// names the Host it asked for); the app sends no Origin.
class SignalingRelay : public QObject {
    Q_OBJECT
public:
    explicit SignalingRelay(const RelayLimits& limits = {}, QObject* parent = nullptr);
    // Takes over a socket whose WebSocket handshake is still unread.
    void handleConnection(QTcpSocket* socket);
    // Participants connected to a session now.
    QStringList participants(const QString& session) const;
    void setLogger(std::function<void(const QString&)> logger) { m_logger = std::move(logger); }

    // Whether a handshake's Origin is absent or names the same host and port as its Host.
    static bool isSameOriginOrApp(const HttpRequest& request);

private:
    struct Peer {
        WebSocketPeer* socket = nullptr;
        QString session;
        QString participant;
    };
    struct HeldFrame {
        QString from; // the sender's participant role
        QByteArray text;
    };
    struct Held {
        QList<HeldFrame> frames;
        qint64 bytes = 0;
        bool dropping = false; // the drop was logged
    };
    void accept(WebSocketPeer* socket);
    void relay(WebSocketPeer* from, const QByteArray& text);
    void left(WebSocketPeer* socket);
    static QByteArray joinedMessage(const QString& participant);
    static QByteArray leftMessage(const QString& participant);
    static bool bothGuests(const QString& a, const QString& b);

    RelayLimits m_limits;
    QList<Peer> m_peers;
    QMap<QString, Held> m_held;
    std::function<void(const QString&)> m_logger;
};
