#pragma once

#include "Platform/Capture/CaptureDevice.h"
#include "Services/Transport/SessionManager.h"

#include <QJsonObject>
#include <QList>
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

// The process groups of the browsers (BrowserPeer) this process runs now: each browser and every
// helper process it starts share one group, led by the browser.
QList<qint64> browserProcessGroups();

// Holds every process of a group stopped while it lives, as a machine that hangs: nothing goes
// out, yet the sockets stay open. They go on when it goes.
class StoppedProcessGroup {
public:
    explicit StoppedProcessGroup(qint64 group);
    ~StoppedProcessGroup();
    StoppedProcessGroup(const StoppedProcessGroup&) = delete;
    StoppedProcessGroup& operator=(const StoppedProcessGroup&) = delete;

private:
    qint64 m_group;
};
} // namespace testsupport
