#pragma once

#include "Utilities/HttpRequest.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <functional>

class QTcpServer;
class QTcpSocket;

// A scripted HTTP/1.1 server on 127.0.0.1 for client tests. It runs on the thread
// that made it (normally the test's GUI thread), so handlers may touch test state
// directly. Keep-alive connections and chunked request bodies are understood.
class HttpTestServer : public QObject {
    Q_OBJECT
public:
    // method, path (with query), headers (lower-case names), body.
    using Request = HttpRequest;
    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int delayMs = 0;
        bool drop = false; // close without replying
        bool hang = false; // never reply
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit HttpTestServer(QObject* parent = nullptr); // listens on 127.0.0.1, free port
    ~HttpTestServer() override;

    void route(const QByteArray& method, const QByteArray& path, Handler handler); // exact path match without query
    void setFallback(Handler handler); // default: 404
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    quint16 port() const;
    QList<Request> requests() const;
    // Connections accepted so far (keep-alive reuse shows as fewer connections than requests).
    int connectionCount() const { return m_connectionCount; }

    // Convenience for handlers; a reply held back `delayMs` stands for a slow backend.
    static Reply json(int status, const QByteArray& body, int delayMs = 0);

private:
    struct Connection {
        QByteArray buffer;
        bool busy = false; // a reply is pending (delayed or hanging)
        bool continued = false; // "100 Continue" sent for the request being read
    };
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Request& request);
    void write(QTcpSocket* socket, const Request& request, const Reply& reply);

    QTcpServer* m_server;
    QMap<QPair<QByteArray, QByteArray>, Handler> m_routes;
    Handler m_fallback;
    QList<Request> m_requests;
    QHash<QTcpSocket*, Connection> m_connections;
    int m_connectionCount = 0;
};
