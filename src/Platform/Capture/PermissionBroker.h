#pragma once

#include <QString>

// The capture permission states, in the platform's order.
enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// Linux asks no questions about cameras and microphones: access is authorised unless the
// device nodes exist and none of them can be opened for lack of rights. Requests answer at once.
class PermissionBroker {
public:
    enum class MediaType { video, audio };

    // `deviceRoot` is where the device nodes live ("/dev"); tests point it elsewhere.
    explicit PermissionBroker(QString deviceRoot = QStringLiteral("/dev"));

    AuthorizationStatus authorizationStatus(MediaType type) const;
    // The answer to a request: true when access is authorised.
    bool requestAccess(MediaType type) const { return authorizationStatus(type) == AuthorizationStatus::authorized; }

private:
    QString m_deviceRoot;
};
