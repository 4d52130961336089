#include "Platform/DeepLinkHandoff.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <sys/socket.h>
#include <unistd.h>

namespace {
enum class Sent { taken, nobody, stranger, noAnswer };

// The socket can sit in a folder others may write to: only a peer of our own user is an instance.
bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

Sent send(const QString& name, const QString& url, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return Sent::nobody;
    if (!peerIsThisUser(socket))
        return Sent::stranger;
    // One line per launch; a plain launch sends an empty one.
    QString line = url;
    line.remove(QLatin1Char('\n'));
    socket.write(line.toUtf8() + '\n');
    // Wait for the instance to acknowledge, so the launch is not lost if we exit first.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return Sent::noAnswer;
    }
    return socket.readLine().startsWith("ok") ? Sent::taken : Sent::noAnswer;
}
} // namespace

DeepLinkHandoff::DeepLinkHandoff(QString name, QObject* parent) : QObject(parent), m_name(std::move(name)) {}

DeepLinkHandoff::~DeepLinkHandoff() = default;

QString DeepLinkHandoff::defaultName() { return QStringLiteral("velmarinth-%1").arg(getuid()); }

bool DeepLinkHandoff::forward(const QString& url, int timeoutMs) const
{
    return send(m_name, url, timeoutMs) == Sent::taken;
}

DeepLinkHandoff::Claim DeepLinkHandoff::claim(const QString& url, int timeoutMs)
{
    // Two launches at the same moment would both find nobody and the later listen would
    // replace the earlier one's socket: the look and the listen happen under one lock.
    const QString socketPath = m_name.contains(QLatin1Char('/')) ? m_name : QDir::tempPath() + QLatin1Char('/') + m_name;
    QLockFile lock(socketPath + QStringLiteral(".lock"));
    lock.tryLock(timeoutMs); // without it (a folder we cannot write) the look still happens
    switch (send(m_name, url, timeoutMs)) {
    case Sent::taken:
        return Claim::handedOff;
    case Sent::noAnswer:
        // Busy or stuck: its socket stays its own.
        return Claim::unanswered;
    case Sent::nobody:
    case Sent::stranger:
        break;
    }
    return listen() ? Claim::listening : Claim::unavailable;
}

DeepLinkHandoff::Probe DeepLinkHandoff::probe(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return Probe::nobody;
    return peerIsThisUser(socket) ? Probe::instance : Probe::stranger;
}

bool DeepLinkHandoff::listen()
{
    // Listening with user-only access renames a fresh socket over the name, even over one in
    // use: look first, and remove only a socket nobody answers on.
    switch (probe(500)) {
    case Probe::instance:
        return false;
    case Probe::nobody:
        QLocalServer::removeServer(m_name);
        break;
    case Probe::stranger:
        break; // not ours to remove; the listen below fails if it cannot replace it
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_name)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    const QString url = QString::fromUtf8(socket->readLine()).trimmed();
                    socket->write("ok\n");
                    socket->flush();
                    if (!url.isEmpty())
                        emit urlReceived(url);
                    emit activated();
                }
            });
        }
    });
    return true;
}
