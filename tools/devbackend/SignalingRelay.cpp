#include "SignalingRelay.h"

#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

SignalingRelay::SignalingRelay(QObject* parent)
    : QObject(parent), m_server(new QWebSocketServer(QStringLiteral("velmarinth-devbackend"),
                                                     QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_server->nextPendingConnection())
            accept(socket);
    });
}

void SignalingRelay::handleConnection(QTcpSocket* socket) { m_server->handleConnection(socket); }

QStringList SignalingRelay::participants(const QString& session) const
{
    QStringList list;
    for (const Peer& peer : m_peers)
        if (peer.session == session)
            list.append(peer.participant);
    return list;
}

void SignalingRelay::accept(QWebSocket* socket)
{
    const QUrlQuery query(socket->requestUrl());
    const QString session = query.queryItemValue(QStringLiteral("session"), QUrl::FullyDecoded);
    const QString participant = query.queryItemValue(QStringLiteral("participant"), QUrl::FullyDecoded);
    if (session.isEmpty() || (participant != QLatin1String("host") && participant != QLatin1String("guest"))) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                      QStringLiteral("expected session=<id>&participant=host|guest"));
        socket->deleteLater();
        return;
    }
    m_peers.append({socket, session, participant});
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) { relay(socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        m_peers.removeIf([socket](const Peer& peer) { return peer.socket == socket; });
        socket->deleteLater();
    });

    // What the other side said before this participant arrived.
    QList<HeldFrame>& held = m_held[session];
    QList<HeldFrame> kept;
    for (const HeldFrame& frame : std::as_const(held)) {
        if (frame.from != participant)
            socket->sendTextMessage(frame.text);
        else
            kept.append(frame);
    }
    held = kept;
    if (held.isEmpty())
        m_held.remove(session);
}

void SignalingRelay::relay(QWebSocket* from, const QString& text)
{
    const auto sender = std::find_if(m_peers.cbegin(), m_peers.cend(), [from](const Peer& p) { return p.socket == from; });
    if (sender == m_peers.cend())
        return;
    bool delivered = false;
    for (const Peer& peer : std::as_const(m_peers)) {
        if (peer.session == sender->session && peer.socket != from) {
            peer.socket->sendTextMessage(text);
            delivered = true;
        }
    }
    if (!delivered) {
        QList<HeldFrame>& held = m_held[sender->session];
        if (held.size() < maxHeldFrames)
            held.append({sender->participant, text});
    }
}
