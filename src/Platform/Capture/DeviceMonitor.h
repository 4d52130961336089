#pragma once

#include "Platform/Capture/CaptureDevice.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <gst/gst.h>

// The machine's cameras and microphones, from GStreamer's device monitor (V4L2, PipeWire,
// PulseAudio, and the synthetic devices when VELMARINTH_SYNTHETIC_DEVICES=1). Hot-plug arrives
// from the monitor's bus and is announced on the GUI thread. Use from the GUI thread only.
class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    // The process-wide monitor, started on first use.
    static DeviceMonitor& shared();

    // The connected devices of a kind, sorted by display name (then id) so that "the first
    // device" does not depend on the order the providers answer in.
    QList<CaptureDevicePtr> devices(CaptureDevice::Kind kind);
    // A device seen during this run (connected or not), or nullptr.
    CaptureDevicePtr device(const QString& uniqueID) const { return m_known.value(uniqueID); }

signals:
    void deviceWasConnected(const CaptureDevicePtr& device);
    void deviceWasDisconnected(const CaptureDevicePtr& device);

private:
    DeviceMonitor();
    ~DeviceMonitor() override;
    void handleMessage(GstMessage* message);
    CaptureDevicePtr canonical(GstDevice* device);
    static bool kindOf(GstDevice* device, CaptureDevice::Kind* kind);

    GstDeviceMonitor* m_monitor = nullptr;
    QHash<QString, CaptureDevicePtr> m_known;
};
