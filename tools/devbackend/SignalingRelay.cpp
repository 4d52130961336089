/*
 * Relays WebSocket text frames among the participants of a session, listing each accepted socket
 * in m_peers in join order. A WebSocketPeer's opened, textMessage and closed signals drive accept,
 * relay and left. accept checks the query, announces arrivals and hands over held frames. relay
 * forwards a frame or, when nobody else is there, holds it in m_held per session. left announces
 * departures.
 */
#include "SignalingRelay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

SignalingRelay::SignalingRelay(const RelayLimits& limits, QObject* parent) : QObject(parent), m_limits(limits) {}

bool SignalingRelay::isSameOriginOrApp(const HttpRequest& request)
{
    // A handshake with no Origin header is let in.
    if (!request.headers.contains("origin"))
        return true;
    const QUrl origin(QString::fromLatin1(request.headers.value("origin")), QUrl::StrictMode);
    const QUrl host(QStringLiteral("http://") + QString::fromLatin1(request.headers.value("host")), QUrl::StrictMode);
    const auto bare = [](const QUrl& url) {
        return url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() && url.path().isEmpty()
            && !url.hasQuery() && !url.hasFragment();
    };
    return bare(origin) && bare(host) && origin.scheme() == QLatin1String("http")
        && origin.host().compare(host.host(), Qt::CaseInsensitive) == 0 && origin.port(80) == host.port(80);
}

void SignalingRelay::handleConnection(QTcpSocket* socket)
{
    auto* peer = new WebSocketPeer(socket, m_limits.socket, this);
    connect(peer, &WebSocketPeer::opened, this, [this, peer] { accept(peer); });
    connect(peer, &WebSocketPeer::textMessage, this, [this, peer](const QByteArray& text) { relay(peer, text); });
    connect(peer, &WebSocketPeer::closed, this, [this, peer] { left(peer); });
    // The check returns 0 to let the handshake go on, or 403 to refuse it.
    peer->start([](const HttpServer::Request& request) { return isSameOriginOrApp(request) ? 0 : 403; });
}

QStringList SignalingRelay::participants(const QString& session) const
{
    QStringList list;
    for (const Peer& peer : m_peers)
        if (peer.session == session)
            list.append(peer.participant);
    return list;
}

void SignalingRelay::accept(WebSocketPeer* socket)
{
    const QByteArray path = socket->request().path;
    const QString session = QString::fromUtf8(Http::queryValue(path, "session"));
    const QString participant = QString::fromUtf8(Http::queryValue(path, "participant"));
    // A bad query is closed with code 1008 before the peer is listed, so it neither receives nor
    // sends relayed frames.
    if (session.isEmpty() || (participant != QLatin1String("host") && participant != QLatin1String("guest"))) {
        socket->close(1008, "expected session=<id>&participant=host|guest");
        return;
    }
    // Who is here already, and to them who came; a guest does not hear of guests who come after
    // it (see the header).
    for (const Peer& other : std::as_const(m_peers)) {
        if (other.session != session)
            continue;
        // Only guest-to-guest news is withheld: an earlier guest is not told of the newcomer, but
        // the newcomer still hears of the earlier guest.
        if (!bothGuests(other.participant, participant))
            other.socket->sendText(joinedMessage(participant));
        socket->sendText(joinedMessage(other.participant));
    }
    // Appending after the announcements keeps m_peers in join order, which left relies on, and
    // keeps the newcomer from hearing of itself.
    m_peers.append({socket, session, participant});

    // What the other side said before this participant arrived.
    auto held = m_held.find(session);
    if (held == m_held.end())
        return;
    Held kept;
    for (const HeldFrame& frame : std::as_const(held->frames)) {
        // Example: a host alone sent an offer and two candidates; a joining guest gets all three
        // and the entry is erased, while a second host joining gets none and they stay held.
        if (frame.from != participant) {
            socket->sendText(frame.text);
        } else {
            kept.frames.append(frame);
            kept.bytes += frame.text.size();
        }
    }
    if (kept.frames.isEmpty())
        m_held.erase(held);
    else
        *held = kept;
}

void SignalingRelay::left(WebSocketPeer* socket)
{
    const auto it = std::find_if(m_peers.cbegin(), m_peers.cend(), [socket](const Peer& p) { return p.socket == socket; });
    if (it == m_peers.cend())
        return;
    const Peer gone = *it;
    // Peers before this index joined earlier; after the erase, those at the index or later joined
    // after the gone one.
    const qsizetype position = it - m_peers.cbegin();
    m_peers.erase(it);
    for (qsizetype i = 0; i < m_peers.size(); ++i) {
        const Peer& other = m_peers.at(i);
        // A later peer heard of the gone one when it arrived; an earlier guest was never told of a
        // later guest, so it is not told that it left.
        const bool heardOfIt = i >= position || !bothGuests(other.participant, gone.participant);
        if (other.session == gone.session && heardOfIt)
            other.socket->sendText(leftMessage(gone.participant));
    }
}

bool SignalingRelay::bothGuests(const QString& a, const QString& b)
{
    return a == QLatin1String("guest") && b == QLatin1String("guest");
}

// "type" first and "payload" second, as every side of the channel writes its messages.
QByteArray SignalingRelay::joinedMessage(const QString& participant)
{
    const QByteArray payload =
        QJsonDocument(QJsonObject{{QStringLiteral("id"), participant}, {QStringLiteral("name"), participant}})
            .toJson(QJsonDocument::Compact);
    return R"({"type":"participant-joined","payload":)" + payload + '}';
}

QByteArray SignalingRelay::leftMessage(const QString& participant)
{
    const QByteArray list = QJsonDocument(QJsonArray{participant}).toJson(QJsonDocument::Compact); // ["…"]
    // The one-element array makes QJsonDocument quote and escape the name, and cutting the
    // brackets leaves a JSON string, so ["host"] gives the payload "host".
    return R"({"type":"participant-left","payload":)" + list.mid(1, list.size() - 2) + '}';
}

void SignalingRelay::relay(WebSocketPeer* from, const QByteArray& text)
{
    const auto sender = std::find_if(m_peers.cbegin(), m_peers.cend(), [from](const Peer& p) { return p.socket == from; });
    // A frame from a socket not in m_peers, such as one accept closed, is dropped.
    if (sender == m_peers.cend())
        return;
    bool delivered = false;
    for (const Peer& peer : std::as_const(m_peers)) {
        if (peer.session == sender->session && peer.socket != from) {
            peer.socket->sendText(text);
            delivered = true;
        }
    }
    if (delivered)
        return;
    Held& held = m_held[sender->session];
    held.frames.append({sender->participant, text});
    held.bytes += text.size();
    bool dropped = false;
    // Oldest frames go first until both limits hold; one frame larger than maxHeldBytes empties
    // the list, and the entry is removed below.
    while (!held.frames.isEmpty()
           && (held.frames.size() > m_limits.maxHeldFrames || held.bytes > m_limits.maxHeldBytes)) {
        held.bytes -= held.frames.takeFirst().text.size();
        dropped = true;
    }
    // held.dropping keeps the log to one line per held entry.
    if (dropped && !held.dropping && m_logger) {
        m_logger(QStringLiteral("signaling: frames held for a participant who has not joined are over the limit; "
                                "dropping the oldest"));
    }
    held.dropping |= dropped;
    if (held.frames.isEmpty())
        m_held.remove(sender->session);
}
