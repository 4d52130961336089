/*
 * A scripted HTTP server on a loopback port that keeps a buffer and two flags for each socket and
 * parses as many requests out of each buffer as Http::takeRequest allows. Each complete request is
 * recorded and matched against the routes by upper-cased method and by path without query, falling
 * back to m_fallback. Its Reply is then written, dropped, held back or never sent. While a reply
 * is held back the connection is busy, so later requests stay in the buffer until the delayed
 * reply has gone out, which keeps replies in request order.
 */
#include "support/HttpTestServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

HttpTestServer::HttpTestServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    // Requests without a matching route get 404 "not found" until setFallback replaces this.
    m_fallback = [](const Request&) { return Reply{404, {}, "not found"}; };
    // Throws, because a server without a port could serve nothing.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1");
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // Takes every pending connection, since one newConnection signal may stand for several.
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            m_connections.insert(socket, {});
            ++m_connectionCount;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Once the socket is forgotten here, a delayed reply that fires later finds it
                // gone and does nothing.
                m_connections.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

HttpTestServer::~HttpTestServer() { m_server->close(); }

void HttpTestServer::route(const QByteArray& method, const QByteArray& path, Handler handler)
{
    // The method is upper-cased here and in respond, so "get" and "GET" hit the same route; a
    // second route for the same pair replaces the first.
    m_routes.insert({method.toUpper(), path}, std::move(handler));
}

void HttpTestServer::setFallback(Handler handler) { m_fallback = std::move(handler); }

QString HttpTestServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

quint16 HttpTestServer::port() const { return m_server->serverPort(); }

QList<HttpTestServer::Request> HttpTestServer::requests() const { return m_requests; }

HttpTestServer::Reply HttpTestServer::json(int status, const QByteArray& body, int delayMs)
{
    return Reply{status, {{"Content-Type", "application/json"}}, body, delayMs};
}

void HttpTestServer::onReadyRead(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->buffer += socket->readAll();
    // Loops so several pipelined requests from one read are each answered; a busy connection
    // leaves the rest in the buffer.
    while (!it->busy) {
        Request request;
        // The size limit is 2^31 bytes; anything larger is reported as tooLarge.
        const Http::Parse parsed = Http::takeRequest(it->buffer, request, qint64(1) << 31);
        // A client that sends "Expect: 100-continue" waits for this interim reply before its body;
        // continued limits it to one per request.
        if (parsed == Http::Parse::headOnly && !it->continued
            && request.headers.value("expect").toLower() == "100-continue") {
            it->continued = true;
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (parsed == Http::Parse::malformed || parsed == Http::Parse::tooLarge) {
            // A request that cannot be parsed gets 400 and the connection is closed, since the
            // buffer cannot be brought back in step.
            socket->write(Http::responseHead(400, {}, 0, true));
            socket->disconnectFromHost();
            return;
        }
        if (parsed != Http::Parse::complete)
            return;
        // Reset so the next request on a kept-alive connection can get its own 100 Continue.
        it->continued = false;
        m_requests.append(request);
        respond(socket, request);
        // respond may have dropped the connection, so it is looked up again before the iterator is
        // used.
        it = m_connections.find(socket);
        if (it == m_connections.end())
            return;
    }
}

void HttpTestServer::respond(QTcpSocket* socket, const Request& request)
{
    // The query is stripped before matching, so "/api/x?y=1" matches a route for "/api/x".
    const Handler handler = m_routes.value({request.method.toUpper(), Http::pathOnly(request.path)}, m_fallback);
    const Reply reply = handler(request);
    // drop takes precedence over hang and delay: the socket is aborted without a byte of reply.
    if (reply.drop) {
        m_connections.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (reply.hang || reply.delayMs > 0) {
        // Busy stops onReadyRead from parsing more on this connection; a hanging reply keeps it
        // busy for good.
        m_connections[socket].busy = true;
        if (reply.hang)
            return;
        // The socket may be deleted before the timer fires; the QPointer is null then.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delayMs, this, [this, guard, request, reply] {
            if (!guard || !m_connections.contains(guard))
                return;
            m_connections[guard].busy = false;
            write(guard, request, reply);
            // write may have closed the connection, so it is checked again before reading on.
            if (guard && m_connections.contains(guard))
                onReadyRead(guard); // requests that queued up meanwhile
        });
        return;
    }
    write(socket, request, reply);
}

void HttpTestServer::write(QTcpSocket* socket, const Request& request, const Reply& reply)
{
    // The connection is closed after the reply only when the client sent "Connection: close";
    // otherwise it is kept alive.
    const bool close = request.headers.value("connection").toLower() == "close";
    // Content-Length comes from the body size, and head and body go out in one write.
    socket->write(Http::responseHead(reply.status, reply.headers, reply.body.size(), close) + reply.body);
    if (close)
        socket->disconnectFromHost();
}
