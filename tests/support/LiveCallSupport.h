#pragma once

#include "Platform/Capture/CaptureDevice.h"
#include "Services/Transport/SessionManager.h"

#include <QJsonObject>
#include <QString>

// Shared pieces of the live-call tests.
namespace testsupport {
// The synthetic test camera and microphone (devices of the test process).
CaptureDevicePtr syntheticCamera();
CaptureDevicePtr syntheticMicrophone();
// Session manager options for a call on this machine: ICE on 127.0.0.1 and short intervals.
SessionManager::Options loopbackSessionOptions();
// The join page's latest report for a participant ("guest" or "host"); empty when none came yet.
QJsonObject pageStatus(const QString& backendBaseUrl, const QString& sessionId, const QString& participant);
} // namespace testsupport
