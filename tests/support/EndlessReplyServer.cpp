/*
 * Serves an endless HTTP reply from a worker thread of its own. The constructor makes a context
 * object on that thread and builds the QTcpServer there, waiting until this is done, so m_port is
 * set when the constructor returns. Each accepted socket collects bytes until the request head's
 * blank line, then writes the prefix once. From then on a 40 ms timer owned by the socket keeps
 * appending filler. The destructor deletes the server and context on the same thread before
 * stopping it.
 */
#include "support/EndlessReplyServer.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

EndlessReplyServer::EndlessReplyServer(QByteArray prefix, QByteArray filler) : m_thread(std::make_unique<QThread>())
{
    // It has no parent, because an object with a parent cannot be moved to another thread; the
    // destructor deletes it explicitly.
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    m_thread->start();
    // BlockingQueuedConnection makes the constructor wait until the lambda has run on m_thread, so
    // m_server and m_port are ready before url() is called.
    QMetaObject::invokeMethod(
        m_context,
        [this, prefix, filler] {
            m_server = new QTcpServer;
            // Port 0 lets the system pick a free port; serverPort() then reports it.
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this, prefix, filler] {
                QTcpSocket* socket = m_server->nextPendingConnection();
                // The timer and readyRead lambdas share these and outlive this block; answered
                // becomes true once, when the head is complete.
                auto answered = std::make_shared<bool>(false);
                auto head = std::make_shared<QByteArray>();
                // About 100 MiB/s at most: faster than any backend on the Internet, yet a pace at
                // which a client that stops at its limit is seen to stop.
                const auto feed = [this, socket, filler] {
                    // Filler is held back while 1 MiB or more is still queued in the socket, so a
                    // client that stops reading also stops the server's buffer from growing.
                    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024) {
                        socket->write(filler);
                        // m_sent is atomic because it is written here on the server thread and
                        // read by sent() on the test's thread.
                        m_sent += filler.size();
                    }
                };
                // It is parented to the socket, so the timer goes away when the socket is deleted
                // after disconnecting.
                auto* pace = new QTimer(socket);
                QObject::connect(pace, &QTimer::timeout, socket, [answered, feed] {
                    if (*answered)
                        feed();
                });
                pace->start(40);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answered, head, prefix, feed] {
                    // Everything available is read each time, so bytes after the head are consumed
                    // and dropped instead of piling up.
                    const QByteArray bytes = socket->readAll(); // a request body is not kept
                    if (*answered)
                        return;
                    *head += bytes;
                    // The head may arrive in several pieces; nothing is answered until its closing
                    // blank line is in.
                    if (!head->contains("\r\n\r\n"))
                        return;
                    *answered = true;
                    socket->write(prefix);
                    // The first filler follows the prefix at once instead of waiting up to 40 ms
                    // for the timer.
                    feed();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            });
        },
        Qt::BlockingQueuedConnection);
}

EndlessReplyServer::~EndlessReplyServer()
{
    // The objects are deleted on the thread they live on. Sockets taken from the server are its
    // children, so they go with it.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete m_server;
            delete m_context;
        },
        Qt::BlockingQueuedConnection);
    // The thread's event loop is stopped and joined only after the objects are gone.
    m_thread->quit();
    m_thread->wait();
}

QString EndlessReplyServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

namespace testsupport {
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line looks like "VmRSS:    12345 kB". After the 6-character label, the first field is
    // kilobytes, so 12345 gives 12641280 bytes.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    // A file without a VmRSS line gives 0, as an unreadable file does.
    return 0;
}
} // namespace testsupport
