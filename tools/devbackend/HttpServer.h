#pragma once

#include "Utilities/HttpRequest.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <functional>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server for the local backend: routes by method and path pattern
// ("/api/sessions/{id}/tracks", one segment per {name}, percent-decoded), keep-alive,
// "100 Continue", and upgrade routes that take over the raw socket with the handshake
// still unread (what QWebSocketServer::handleConnection expects).
class HttpServer : public QObject {
    Q_OBJECT
public:
    struct Request : HttpRequest {
        QMap<QString, QString> params; // from the pattern's {name} segments
        QString origin; // "http://<address>:<port>" as the client reached us
    };
    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int delayMs = 0; // held back this long (later requests on the connection wait)
        static Response json(int status, const QJsonValue& value);
        static Response text(int status, const QByteArray& text);
    };
    using Handler = std::function<Response(const Request&)>;
    using UpgradeHandler = std::function<void(QTcpSocket*)>;

    static constexpr qint64 maxBodyBytes = 64 * 1024 * 1024;

    explicit HttpServer(QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const;

    void route(const QByteArray& method, const QString& pattern, Handler handler);
    void upgrade(const QString& path, UpgradeHandler handler);
    // One line per request (method, path without query, status); queries can hold secrets.
    void setLogger(std::function<void(const QString&)> logger) { m_logger = std::move(logger); }

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };
    struct Connection {
        QByteArray buffer;
        bool started = false; // first request head seen (upgrade decided)
        bool continued = false;
        bool busy = false; // a delayed response is pending
    };
    void onReadyRead(QTcpSocket* socket);
    bool handOver(QTcpSocket* socket);
    Response dispatch(Request& request);
    // Writes the response; false when the connection is closing.
    bool send(QTcpSocket* socket, const Request& request, const Response& response);

    QTcpServer* m_server;
    QList<Route> m_routes;
    QMap<QString, UpgradeHandler> m_upgrades;
    QHash<QTcpSocket*, Connection> m_connections;
    std::function<void(const QString&)> m_logger;
};
