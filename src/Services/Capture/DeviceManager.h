#pragma once

#include "Platform/Capture/CaptureDevice.h"
#include "Platform/Capture/PermissionBroker.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QCoroTask>
#include <memory>

class AudioCaptureSession;
class AudioLevelDelegate;

// The machine's cameras and microphones for the screens: device lists, the chosen camera and
// microphone (remembered across launches), the two capture permissions, hot-plug, the
// preview's zoom and pan, the capture resolution and the microphone level.
//
// Every published property emits its …Changed signal on every assignment (also of an equal
// value), and changed() right before it. Use from the GUI thread only.
class DeviceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<CaptureDevicePtr> cameras READ cameras NOTIFY camerasChanged)
    Q_PROPERTY(QList<CaptureDevicePtr> microphones READ microphones NOTIFY microphonesChanged)
    Q_PROPERTY(CaptureDevicePtr selectedCamera READ selectedCamera WRITE setSelectedCamera NOTIFY selectedCameraChanged)
    Q_PROPERTY(CaptureDevicePtr selectedMicrophone READ selectedMicrophone WRITE setSelectedMicrophone NOTIFY selectedMicrophoneChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(AuthorizationStatus cameraPermission READ cameraPermission NOTIFY cameraPermissionChanged)
    Q_PROPERTY(AuthorizationStatus microphonePermission READ microphonePermission NOTIFY microphonePermissionChanged)
    Q_PROPERTY(double zoomFactor READ zoomFactor WRITE setZoomFactor NOTIFY zoomFactorChanged)
    Q_PROPERTY(QPointF panOffset READ panOffset WRITE setPanOffset NOTIFY panOffsetChanged)
    Q_PROPERTY(QString resolutionTag READ resolutionTag NOTIFY resolutionTagChanged)

public:
    // One capture resolution of a camera: one per frame size, with the format that gives it.
    struct ResolutionOption {
        QString id; // "1920x1080"
        int width = 0;
        int height = 0;
        CaptureFormat format;
        double maxFrameRate = 0;

        // "1920 × 1080"
        QString label() const;
        // "30fps" (truncated), empty without a rate.
        QString framerateLabel() const;
        // "1080p · Best for YouTube" and the like.
        QString friendlyName() const;
        // Options are the same option when their ids are equal.
        bool operator==(const ResolutionOption& other) const { return id == other.id; }
    };

    explicit DeviceManager(QObject* parent = nullptr, PermissionBroker permissionBroker = PermissionBroker());
    ~DeviceManager() override;

    QList<CaptureDevicePtr> cameras() const { return m_cameras; }
    QList<CaptureDevicePtr> microphones() const { return m_microphones; }
    CaptureDevicePtr selectedCamera() const { return m_selectedCamera; }
    void setSelectedCamera(const CaptureDevicePtr& camera);
    CaptureDevicePtr selectedMicrophone() const { return m_selectedMicrophone; }
    void setSelectedMicrophone(const CaptureDevicePtr& microphone);
    float audioLevel() const { return m_audioLevel; }
    AuthorizationStatus cameraPermission() const { return m_cameraPermission; }
    AuthorizationStatus microphonePermission() const { return m_microphonePermission; }
    double zoomFactor() const { return m_zoomFactor; }
    void setZoomFactor(double zoom);
    QPointF panOffset() const { return m_panOffset; }
    void setPanOffset(const QPointF& pan);
    QString resolutionTag() const { return m_resolutionTag; }

    // Zoom 1, then pan (0, 0).
    void resetZoomAndPan();
    // Limits the pan so the zoomed picture still covers an area of `layerSize`.
    void clampPanOffset(const QSizeF& layerSize);

    void refreshPermissions();
    // Ask for access; refresh the permissions and, when granted, the devices; answer granted.
    QCoro::Task<bool> requestCameraPermission();
    QCoro::Task<bool> requestMicrophonePermission();
    // Rediscovers both lists and fills an empty selection (the stored id, else the first device).
    void refreshDevices();

    // The microphone level monitor: starts (or restarts) on the selected microphone; stop sets the level to 0.
    void startAudioMonitoring();
    void stopAudioMonitoring();

    // "1920 × 1080" of the camera's active format, "No camera" without one.
    QString resolutionString(const CaptureDevicePtr& camera) const;
    // "4K", "1440p", "1080p", "720p" or "SD" for the active format; "" without a camera.
    QString currentResolutionFriendly(const CaptureDevicePtr& camera) const;
    // The camera's options, largest area first: one per size, video formats with a frame-rate
    // range and a side of at least 640; of two formats of one size the strictly faster one wins.
    QList<ResolutionOption> availableResolutions(const CaptureDevicePtr& camera) const;
    // Applies the stored option when the camera offers it, else the largest.
    void autoSelectBestFormat(const CaptureDevicePtr& camera);
    // Stores the id, switches the camera to the option's format, then publishes the id as resolutionTag.
    void applyResolution(const ResolutionOption& option, const CaptureDevicePtr& camera);

signals:
    void changed();
    void camerasChanged();
    void microphonesChanged();
    void selectedCameraChanged();
    void selectedMicrophoneChanged();
    void audioLevelChanged();
    void cameraPermissionChanged();
    void microphonePermissionChanged();
    void zoomFactorChanged();
    void panOffsetChanged();
    void resolutionTagChanged();

private:
    void observeDeviceChanges();
    bool requestAccess(PermissionBroker::MediaType type);
    void subscribePersistence();
    void setCameras(const QList<CaptureDevicePtr>& cameras);
    void setMicrophones(const QList<CaptureDevicePtr>& microphones);
    void setAudioLevel(float level);
    void setCameraPermission(AuthorizationStatus status);
    void setMicrophonePermission(AuthorizationStatus status);
    void setResolutionTag(const QString& tag);
    template <typename T>
    void publish(T& field, const T& value, void (DeviceManager::*published)());

    QList<CaptureDevicePtr> m_cameras;
    QList<CaptureDevicePtr> m_microphones;
    CaptureDevicePtr m_selectedCamera;
    CaptureDevicePtr m_selectedMicrophone;
    float m_audioLevel = 0;
    AuthorizationStatus m_cameraPermission = AuthorizationStatus::notDetermined;
    AuthorizationStatus m_microphonePermission = AuthorizationStatus::notDetermined;
    double m_zoomFactor = 1;
    QPointF m_panOffset{0, 0};
    QString m_resolutionTag;

    // The level monitor's own capture (none while it is off).
    std::unique_ptr<AudioCaptureSession> m_captureSession;
    std::shared_ptr<AudioLevelDelegate> m_audioDelegate;
    quint64 m_levelGeneration = 0;

    PermissionBroker m_permissionBroker;
};

inline size_t qHash(const DeviceManager::ResolutionOption& option, size_t seed = 0) { return qHash(option.id, seed); }
