#include "Platform/DeepLinkHandoff.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

DeepLinkHandoff::DeepLinkHandoff(QString name, QObject* parent) : QObject(parent), m_name(std::move(name)) {}

DeepLinkHandoff::~DeepLinkHandoff() = default;

QString DeepLinkHandoff::defaultName() { return QStringLiteral("velmarinth-%1").arg(getuid()); }

bool DeepLinkHandoff::forward(const QString& url, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(url.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // Wait for the instance to acknowledge, so the URL is not lost if we exit first.
    return socket.waitForReadyRead(timeoutMs) && socket.readAll().startsWith("ok");
}

bool DeepLinkHandoff::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // A socket left by a crashed instance: nobody answers on it, so take it over.
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(500))
            return false;
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                const QString url = QString::fromUtf8(socket->readLine()).trimmed();
                socket->write("ok\n");
                socket->flush();
                emit urlReceived(url);
            });
        }
    });
    return true;
}
