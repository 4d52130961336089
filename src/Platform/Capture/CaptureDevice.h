#pragma once

#include "Platform/Capture/CaptureFormat.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <gst/gst.h>
#include <memory>

// One camera or microphone. There is one object per device for the whole run (the device
// monitor hands out the same object again when the device is re-plugged), so the active format
// chosen during the run stays with the device.
class CaptureDevice : public QObject {
    Q_OBJECT
public:
    enum class Kind { camera, microphone };

    // Devices are made by the device monitor; `device` is the GStreamer device behind it.
    CaptureDevice(GstDevice* device, Kind kind, const QString& uniqueID);
    ~CaptureDevice() override;

    // Stable across launches (bus path, sound-server node name, …).
    QString uniqueID() const { return m_uniqueID; }
    QString localizedName() const { return m_localizedName; }
    Kind kind() const { return m_kind; }
    bool isCamera() const { return m_kind == Kind::camera; }
    // False once the device was unplugged (until it comes back).
    bool isConnected() const { return m_connected; }

    QList<CaptureFormat> formats() const { return m_formats; }
    // The format capture runs at. Cameras start with their first format.
    CaptureFormat activeFormat() const { return m_activeFormat; }
    // Set between lockForConfiguration() and unlockForConfiguration(); emits activeFormatChanged()
    // when the format differs, which restarts a running camera hub.
    void setActiveFormat(const CaptureFormat& format);
    // Fails (with a reason) when the device is no longer connected.
    bool lockForConfiguration(QString* error = nullptr);
    void unlockForConfiguration();

    // A new source element for this device (v4l2src, pulsesrc, pipewiresrc, a test source, …);
    // nullptr when the device is gone. Caller owns the floating reference.
    GstElement* createSourceElement(const char* name = nullptr) const;
    // A microphone's native sample rate: from the device properties, else a fixed caps rate, else 48000.
    double nativeSampleRate() const;

    // The stable id of a GStreamer device (see uniqueID()).
    static QString uniqueIdOf(GstDevice* device);

    // Used by the device monitor.
    GstDevice* gstDevice() const { return m_device; }
    void update(GstDevice* device);
    void setConnected(bool connected) { m_connected = connected; }

signals:
    void activeFormatChanged();

private:
    void readFormats();

    GstDevice* m_device = nullptr;
    Kind m_kind;
    QString m_uniqueID;
    QString m_localizedName;
    QList<CaptureFormat> m_formats;
    CaptureFormat m_activeFormat;
    bool m_connected = true;
};

using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;
Q_DECLARE_METATYPE(CaptureDevicePtr)
