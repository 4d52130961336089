#include "HttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

HttpServer::Response HttpServer::Response::json(int status, const QJsonValue& value)
{
    const QJsonDocument doc = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return {status, {{"Content-Type", "application/json"}}, doc.toJson(QJsonDocument::Compact)};
}

HttpServer::Response HttpServer::Response::text(int status, const QByteArray& text)
{
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, text};
}

HttpServer::HttpServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            m_connections.insert(socket, {});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                if (m_connections.remove(socket))
                    socket->deleteLater();
            });
        }
    });
}

bool HttpServer::listen(const QHostAddress& address, quint16 port) { return m_server->listen(address, port); }
quint16 HttpServer::port() const { return m_server->serverPort(); }
QString HttpServer::errorString() const { return m_server->errorString(); }

void HttpServer::route(const QByteArray& method, const QString& pattern, Handler handler)
{
    m_routes.append({method.toUpper(), pattern.split(QLatin1Char('/')), std::move(handler)});
}

void HttpServer::upgrade(const QString& path, UpgradeHandler handler) { m_upgrades.insert(path, std::move(handler)); }

bool HttpServer::handOver(QTcpSocket* socket)
{
    // Look at the first request without consuming it: an upgrade route reads it itself.
    QByteArray peeked = socket->peek(socket->bytesAvailable());
    HttpRequest head;
    const Http::Parse parsed = Http::takeRequest(peeked, head, maxBodyBytes);
    if (parsed == Http::Parse::incomplete)
        return false;
    m_connections[socket].started = true;
    const QString path = QString::fromUtf8(Http::pathOnly(head.path));
    if (parsed == Http::Parse::malformed || parsed == Http::Parse::tooLarge
        || head.headers.value("upgrade").isEmpty() || !m_upgrades.contains(path))
        return false;
    if (m_logger)
        m_logger(QString::fromUtf8(head.method) + QStringLiteral(" ") + path + QStringLiteral(" upgrade"));
    m_connections.remove(socket);
    socket->disconnect(this);
    m_upgrades.value(path)(socket);
    return true;
}

void HttpServer::onReadyRead(QTcpSocket* socket)
{
    if (!m_connections.contains(socket))
        return;
    if (!m_connections[socket].started) {
        if (handOver(socket) || !m_connections.contains(socket) || !m_connections[socket].started)
            return;
    }
    Connection& connection = m_connections[socket];
    connection.buffer += socket->readAll();
    while (!connection.busy) {
        Request request;
        const Http::Parse parsed = Http::takeRequest(connection.buffer, request, maxBodyBytes);
        if (parsed == Http::Parse::headOnly && !connection.continued
            && request.headers.value("expect").toLower() == "100-continue") {
            connection.continued = true;
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (parsed == Http::Parse::malformed || parsed == Http::Parse::tooLarge) {
            const int status = parsed == Http::Parse::tooLarge ? 413 : 400;
            socket->write(Http::responseHead(status, {}, 0, true));
            socket->disconnectFromHost();
            return;
        }
        if (parsed != Http::Parse::complete)
            return;
        connection.continued = false;

        const bool v6 = socket->localAddress().protocol() == QAbstractSocket::IPv6Protocol;
        const QString host = socket->localAddress().toString();
        request.origin = QStringLiteral("http://") + (v6 ? QStringLiteral("[") + host + QStringLiteral("]") : host)
            + QStringLiteral(":") + QString::number(socket->localPort());
        const Response response = dispatch(request);
        if (response.delayMs > 0) {
            connection.busy = true;
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(response.delayMs, this, [this, guard, request, response] {
                if (!guard || !m_connections.contains(guard))
                    return;
                m_connections[guard].busy = false;
                if (send(guard, request, response))
                    onReadyRead(guard);
            });
            return;
        }
        if (!send(socket, request, response))
            return;
    }
}

bool HttpServer::send(QTcpSocket* socket, const Request& request, const Response& response)
{
    if (m_logger)
        m_logger(QString::fromUtf8(request.method) + QStringLiteral(" ") + QString::fromUtf8(Http::pathOnly(request.path))
                 + QStringLiteral(" ") + QString::number(response.status));
    // A refused upgrade leaves the client nothing to say on this connection.
    const bool close = request.headers.value("connection").toLower() == "close" || request.headers.contains("upgrade");
    socket->write(Http::responseHead(response.status, response.headers, response.body.size(), close));
    socket->write(response.body);
    if (close)
        socket->disconnectFromHost();
    return !close;
}

HttpServer::Response HttpServer::dispatch(Request& request)
{
    const QStringList segments = QString::fromUtf8(Http::pathOnly(request.path)).split(QLatin1Char('/'));
    for (const Route& route : std::as_const(m_routes)) {
        if (route.segments.size() != segments.size())
            continue;
        QMap<QString, QString> params;
        bool match = true;
        for (qsizetype i = 0; i < segments.size() && match; ++i) {
            const QString& want = route.segments[i];
            if (want.startsWith(QLatin1Char('{')) && want.endsWith(QLatin1Char('}'))) {
                const QString value = QUrl::fromPercentEncoding(segments[i].toUtf8());
                match = !value.isEmpty();
                params.insert(want.mid(1, want.size() - 2), value);
            } else {
                match = want == segments[i];
            }
        }
        if (!match || route.method != request.method.toUpper())
            continue;
        request.params = params;
        return route.handler(request);
    }
    return Response::text(404, "not found");
}
