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
        // A rights check (mode and ACLs, as logind grants them) without opening the device.
        const QByteArray path = dir.filePath(name).toLocal8Bit();
        if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) == 0)
            return AuthorizationStatus::authorized;
        if (errno != EACCES && errno != EPERM && errno != EROFS)
            return AuthorizationStatus::authorized; // gone meanwhile: not a question of rights
    }
    return anyNode ? AuthorizationStatus::denied : AuthorizationStatus::authorized;
}
