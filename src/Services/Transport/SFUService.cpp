/*
 * Only the constructor does any work here: it calls RTCInitializeSSL when the service is built.
 * The destructor is defaulted, and every call-control operation ignores its arguments, so no
 * property or signal of the service ever changes.
 */
#include "Services/Transport/SFUService.h"

SFUService::SFUService(QObject* parent) : QObject(parent) { RTCInitializeSSL(); }

SFUService::~SFUService() = default;

// The wire protocol with a forwarding server is not defined yet: these do nothing.
void SFUService::connect(const QString&, const QString&, const QString&, bool, const std::optional<QString>&,
                         const std::optional<QString>&)
{
}
// No socket or transport was ever opened, so there is nothing to tear down.
void SFUService::disconnect() {}
void SFUService::startLocalMedia(const CaptureDevicePtr&, const CaptureDevicePtr&) {}
void SFUService::setMicEnabled(bool) {}
void SFUService::setCameraEnabled(bool) {}
void SFUService::muteParticipant(const QString&) {}
void SFUService::unmuteParticipant(const QString&) {}
void SFUService::spotlightParticipant(const QString&) {}
void SFUService::removeSpotlight() {}
void SFUService::removeParticipant(const QString&) {}
void SFUService::signalRecordingStart() {}
void SFUService::signalRecordingStop() {}
