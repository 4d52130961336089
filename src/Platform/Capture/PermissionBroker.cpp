#include "Platform/Capture/PermissionBroker.h"

#include <QDir>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

PermissionBroker::PermissionBroker(QString deviceRoot)
    : m_deviceRoot(std::move(deviceRoot))
{
}

AuthorizationStatus PermissionBroker::authorizationStatus(MediaType type) const
{
    // Cameras are /dev/videoN; capture PCMs are /dev/snd/pcmC*D*c (the sound server opens those as the user).
    const QDir dir(type == MediaType::video ? m_deviceRoot : m_deviceRoot + QStringLiteral("/snd"));
    const QStringList nodes =
        dir.entryList({type == MediaType::video ? QStringLiteral("video*") : QStringLiteral("pcmC*D*c")},
                      QDir::System | QDir::Files | QDir::Hidden, QDir::Name);
    bool anyNode = false;
    for (const QString& name : nodes) {
        anyNode = true;
        const QByteArray path = dir.filePath(name).toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return AuthorizationStatus::authorized;
        }
        if (errno != EACCES && errno != EPERM)
            return AuthorizationStatus::authorized; // busy or gone: not a question of rights
    }
    return anyNode ? AuthorizationStatus::denied : AuthorizationStatus::authorized;
}
