#include "support/LiveCallSupport.h"

#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "support/SyncHttp.h"

#include <QJsonDocument>
#include <QUrl>

namespace testsupport {

CaptureDevicePtr syntheticCamera()
{
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    return DeviceMonitor::shared().device(QString::fromLatin1(SyntheticDevices::cameraID));
}

CaptureDevicePtr syntheticMicrophone()
{
    DeviceMonitor::shared().devices(CaptureDevice::Kind::microphone);
    return DeviceMonitor::shared().device(QString::fromLatin1(SyntheticDevices::microphoneID));
}

SessionManager::Options loopbackSessionOptions()
{
    SessionManager::Options options;
    options.pollIntervalMs = 50;
    options.offerDelayMs = 100;
    options.webRTC.iceLocalAddresses = {QStringLiteral("127.0.0.1")};
    return options;
}

QJsonObject pageStatus(const QString& backendBaseUrl, const QString& sessionId, const QString& participant)
{
    const auto reply = httpRequest("GET", backendBaseUrl + QStringLiteral("/join/")
                                              + QString::fromLatin1(QUrl::toPercentEncoding(sessionId))
                                              + QStringLiteral("/status"));
    return QJsonDocument::fromJson(reply.body).object().value(participant).toObject();
}

} // namespace testsupport
