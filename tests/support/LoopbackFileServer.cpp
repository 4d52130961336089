/*
 * Serves registered files over HTTP on loopback. Each socket's bytes collect until a blank line
 * ends a request head. answer then writes a head with Content-Length and "Connection: close" and
 * sends the body through a closure that reschedules itself. Each timer tick writes one pieceSize
 * chunk until the cut point or the end is reached, and then the connection closes.
 */
#include "support/LoopbackFileServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

LoopbackFileServer::LoopbackFileServer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // Each socket gets its own buffer, shared with its readyRead lambda.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                if (buffer->contains("\r\n\r\n")) {
                    const QByteArray request = *buffer;
                    // The whole buffer, head plus anything after it, goes to answer and is then
                    // cleared.
                    buffer->clear();
                    answer(socket, request);
                }
            });
        }
    });
}

bool LoopbackFileServer::listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

QUrl LoopbackFileServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void LoopbackFileServer::answer(QTcpSocket* socket, const QByteArray& request)
{
    ++m_requests;
    // "GET /a.bin HTTP/1.1" splits into method, path and version.
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() >= 2 ? QString::fromUtf8(requestLine[1]) : QString();
    // Only a GET of a served path is known; anything else is answered from the 404 File.
    const bool known = requestLine.value(0) == "GET" && m_files.contains(path);
    const File file = known ? m_files.value(path) : File{QByteArray("not found"), 404, -1, 1};

    // A status of 404 gives "HTTP/1.1 404 Error".
    QByteArray head = "HTTP/1.1 " + QByteArray::number(file.status) + (file.status == 200 ? " OK" : " Error") + "\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    head += "Content-Length: " + QByteArray::number(file.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    // A 100-byte body with cutAfter 40 sends 40 bytes; cutAfter -1, or a cutAfter above the size,
    // sends all 100.
    const qint64 limit = file.cutAfter < 0 ? file.body.size() : std::min<qint64>(file.cutAfter, file.body.size());
    auto offset = std::make_shared<qint64>(0);
    // The closure holds a shared pointer to itself so it can schedule itself again; clearing it
    // ends the cycle.
    auto sendPiece = std::make_shared<std::function<void()>>();
    QPointer<QTcpSocket> guard(socket);
    *sendPiece = [guard, file, limit, offset, sendPiece] {
        if (!guard) {
            *sendPiece = nullptr;
            return;
        }
        // A limit of 40000 sends 16384, 16384 and then 7232 bytes.
        const qint64 n = std::min<qint64>(pieceSize, limit - *offset);
        if (n > 0) {
            guard->write(file.body.constData() + *offset, n);
            *offset += n;
        }
        if (*offset >= limit) {
            guard->disconnectFromHost();
            *sendPiece = nullptr; // breaks the self-reference
            return;
        }
        // The socket is the timer's context, so deleting the socket cancels the next piece.
        QTimer::singleShot(file.pieceDelayMs, guard, *sendPiece);
    };
    // The first piece goes out on the next event-loop turn, after the head.
    QTimer::singleShot(0, socket, *sendPiece);
}
