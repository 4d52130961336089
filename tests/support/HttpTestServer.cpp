#include "support/HttpTestServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

namespace {
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray pathWithoutQuery(const QByteArray& path)
{
    const int q = path.indexOf('?');
    return q < 0 ? path : path.left(q);
}
} // namespace

HttpTestServer::HttpTestServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    m_fallback = [](const Request&) { return Reply{404, {}, "not found"}; };
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1");
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            m_connections.insert(socket, {});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_connections.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

HttpTestServer::~HttpTestServer() { m_server->close(); }

void HttpTestServer::route(const QByteArray& method, const QByteArray& path, Handler handler)
{
    m_routes.insert({method.toUpper(), path}, std::move(handler));
}

void HttpTestServer::setFallback(Handler handler) { m_fallback = std::move(handler); }

QString HttpTestServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

quint16 HttpTestServer::port() const { return m_server->serverPort(); }

QList<HttpTestServer::Request> HttpTestServer::requests() const { return m_requests; }

HttpTestServer::Reply HttpTestServer::json(int status, const QByteArray& body)
{
    return Reply{status, {{"Content-Type", "application/json"}}, body};
}

void HttpTestServer::onReadyRead(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->buffer += socket->readAll();
    while (!it->busy) {
        Request request;
        bool malformed = false;
        if (!takeRequest(it->buffer, request, malformed)) {
            if (malformed) {
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            }
            return;
        }
        m_requests.append(request);
        respond(socket, request);
        it = m_connections.find(socket); // the handler may have run the event loop
        if (it == m_connections.end())
            return;
    }
}

bool HttpTestServer::takeRequest(QByteArray& buffer, Request& request, bool& malformed)
{
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        malformed = buffer.size() > 64 * 1024;
        return false;
    }
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3) {
        malformed = true;
        return false;
    }
    Request parsed;
    parsed.method = requestLine[0];
    parsed.path = requestLine[1];
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon <= 0) {
            malformed = true;
            return false;
        }
        parsed.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }

    qsizetype consumed = headEnd + 4;
    if (parsed.headers.value("transfer-encoding").toLower().contains("chunked")) {
        qsizetype pos = consumed;
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            const qsizetype size = buffer.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                malformed = true;
                return false;
            }
            pos = lineEnd + 2;
            if (size == 0) {
                // Trailers (none expected) end with an empty line.
                const qsizetype end = buffer.indexOf("\r\n", pos);
                if (end < 0)
                    return false;
                consumed = end + 2;
                break;
            }
            if (buffer.size() < pos + size + 2)
                return false;
            parsed.body += buffer.mid(pos, size);
            pos += size + 2;
        }
    } else {
        bool ok = true;
        const qint64 length =
            parsed.headers.contains("content-length") ? parsed.headers.value("content-length").toLongLong(&ok) : 0;
        if (!ok || length < 0) {
            malformed = true;
            return false;
        }
        if (buffer.size() < consumed + length)
            return false;
        parsed.body = buffer.mid(consumed, length);
        consumed += length;
    }
    buffer.remove(0, consumed);
    request = std::move(parsed);
    return true;
}

void HttpTestServer::respond(QTcpSocket* socket, const Request& request)
{
    const Handler handler = m_routes.value({request.method.toUpper(), pathWithoutQuery(request.path)}, m_fallback);
    const Reply reply = handler(request);
    if (reply.drop) {
        m_connections.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (reply.hang || reply.delayMs > 0) {
        m_connections[socket].busy = true;
        if (reply.hang)
            return;
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delayMs, this, [this, guard, request, reply] {
            if (!guard || !m_connections.contains(guard))
                return;
            m_connections[guard].busy = false;
            write(guard, request, reply);
            if (guard && m_connections.contains(guard))
                onReadyRead(guard); // requests that queued up meanwhile
        });
        return;
    }
    write(socket, request, reply);
}

void HttpTestServer::write(QTcpSocket* socket, const Request& request, const Reply& reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
        hasLength |= name.toLower() == "content-length";
        out += name + ": " + value + "\r\n";
    }
    if (!hasLength)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    const bool close = request.headers.value("connection").toLower() == "close";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n" + reply.body;
    socket->write(out);
    if (close)
        socket->disconnectFromHost();
}
