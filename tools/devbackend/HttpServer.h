#pragma once

#include "Utilities/HttpRequest.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <functional>

class QTcpServer;
class QTcpSocket;
class QSocketNotifier;
class QTimer;

// What one client may make the server hold, and how long it may hold a connection idle.
struct HttpLimits {
    qint64 maxBodyBytes = 64 * 1024 * 1024;
    // Request line and headers of one request, and separately its trailers.
    qsizetype maxHeadBytes = 64 * 1024;
    // Closes a connection with no request under way after this long, and one whose request
    // head has not arrived whole this long after it began.
    int idleTimeoutMs = 60000;
    // After accept() fails (out of descriptors), listening resumes after this pause.
    int acceptRetryMs = 100;
    // How long a refused connection is drained after its reply before it is dropped.
    int lingerMs = 2000;
};

// A small HTTP/1.1 server for the local backend: routes by method and path pattern
// ("/api/sessions/{id}/tracks", one segment per {name}, percent-decoded), keep-alive,
// "100 Continue", and upgrade routes that take over the raw socket with the handshake
// still unread (what QWebSocketServer::handleConnection expects).
//
// Framing is strict: request bodies by Content-Length or chunked (never both, never two
// different lengths), each connection holding at most one request's head and body, and
// anything else answered 400 (413 for a body over the cap) and closed.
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

    explicit HttpServer(QObject* parent = nullptr);
    explicit HttpServer(const HttpLimits& limits, QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const;
    const HttpLimits& limits() const { return m_limits; }

    void route(const QByteArray& method, const QString& pattern, Handler handler);
    void upgrade(const QString& path, UpgradeHandler handler);
    // One line per request (method, path without query, status); queries can hold secrets.
    void setLogger(std::function<void(const QString&)> logger) { m_logger = std::move(logger); }
    void log(const QString& line) const;

    // Parses a request head (request line and header lines, without the empty line that
    // ends it) into `request`; 0, or the status to refuse it with. Repeated header fields
    // are joined with ", "; a repeated Host is refused.
    static int parseHead(const QByteArray& head, HttpRequest& request);
    // Ends the sending side once what is queued has gone out, leaving the reading side open:
    // closing outright with unread input resets the connection, and the last reply with it.
    static void endWrites(QTcpSocket* socket);

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };
    enum class Stage { head, body, chunkSize, chunkData, chunkEnd, trailers, closing };
    struct Connection {
        QByteArray buffer; // received, not yet parsed
        Request request; // the one being read
        Stage stage = Stage::head;
        qint64 remaining = 0; // body or chunk bytes still to come
        qsizetype trailerBytes = 0; // of this request so far
        bool started = false; // first request head seen (upgrade decided)
        bool busy = false; // a delayed response is pending
        qint64 lastActivity = 0; // ms on m_clock
        qint64 headStarted = -1; // ms on m_clock when the current head began, -1 between requests
    };
    void acceptPending();
    void adopt(QTcpSocket* socket);
    void onReadyRead(QTcpSocket* socket);
    bool handOver(QTcpSocket* socket);
    // Moves the connection on with what is buffered; 0 while the request is incomplete,
    // 1 when it is complete, or the status to refuse it with.
    int advance(QTcpSocket* socket, Connection& connection);
    int startBody(Connection& connection);
    void refuse(QTcpSocket* socket, Connection& connection, int status);
    void sweep();
    Response dispatch(Request& request);
    // Writes the response; false when the connection is closing.
    bool send(QTcpSocket* socket, const Request& request, const Response& response);

    HttpLimits m_limits;
    QTcpServer* m_server;
    QSocketNotifier* m_acceptor = nullptr;
    QTimer* m_sweeper;
    QElapsedTimer m_clock;
    bool m_acceptFailing = false;
    QList<Route> m_routes;
    QMap<QString, UpgradeHandler> m_upgrades;
    QHash<QTcpSocket*, Connection> m_connections;
    std::function<void(const QString&)> m_logger;
};
