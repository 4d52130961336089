#pragma once

#include "HttpServer.h"
#include "Services/Transport/SignalingMessage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <optional>

// A scripted session backend on 127.0.0.1 for the signaling and session tests: the relay
// credentials route answers what the test sets, and "/signal" accepts WebSockets, records what
// they send and lets the test send, close or cut them.
class SignalingTestBackend : public QObject {
public:
    SignalingTestBackend()
        : m_webSockets(new QWebSocketServer(QStringLiteral("test"), QWebSocketServer::NonSecureMode, this))
    {
        m_http.route("GET", QStringLiteral("/api/turn-credentials"), [this](const HttpServer::Request&) {
            ++turnRequests;
            return turnReply;
        });
        m_http.upgrade(QStringLiteral("/signal"), [this](QTcpSocket* socket) { m_webSockets->handleConnection(socket); });
        connect(m_webSockets, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = m_webSockets->nextPendingConnection()) {
                requestUrls.append(socket->requestUrl());
                sockets.append(socket);
                connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) { frames.append(text); });
                connect(socket, &QWebSocket::disconnected, this, [this, socket] { closeCodes.append(socket->closeCode()); });
            }
        });
        m_http.listen(QHostAddress::LocalHost, 0);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_http.port()); }
    QWebSocket* socket(int i = 0) const { return i < sockets.size() ? sockets[i].data() : nullptr; }

    // The decoded messages of one type that clients sent.
    QList<SignalingMessage> sent(SignalingMessage::MessageType type) const
    {
        QList<SignalingMessage> list;
        for (const QString& frame : frames)
            if (const auto m = SignalingMessage::decode(frame.toUtf8()); m && m->type() == type)
                list.append(*m);
        return list;
    }

    HttpServer::Response turnReply = HttpServer::Response::json(200, QJsonObject{{"iceServers", QJsonArray()}});
    int turnRequests = 0;
    QList<QUrl> requestUrls;
    QList<QPointer<QWebSocket>> sockets;
    QStringList frames;
    QList<QWebSocketProtocol::CloseCode> closeCodes;

private:
    HttpServer m_http;
    QWebSocketServer* m_webSockets;
};
