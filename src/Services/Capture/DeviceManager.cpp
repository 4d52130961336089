/*
 * Tracks the cameras and microphones, the chosen devices, the two permissions, the preview's zoom
 * and pan, the capture resolution and a live microphone level, and keeps the choices in Settings.
 * The constructor's order matters: permissions and devices are read first, then persistence is
 * wired up, then the stored resolution tag, zoom and pan are restored, and the new connections
 * store the restored zoom and pan back. Every setter goes through publish. Hot-plug refreshes and
 * levels from the capture thread are queued onto this object's thread, and the levels are smoothed
 * and filtered by a generation counter.
 */
#include "Services/Capture/DeviceManager.h"

#include "Platform/Capture/AudioCaptureSession.h"
#include "Platform/Capture/DeviceMonitor.h"
#include "Services/Capture/AudioLevelDelegate.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"

#include <QHash>
#include <QMetaObject>
#include <algorithm>

namespace {
const QString kLastCameraID = QStringLiteral("DeviceManager.lastCameraID");
const QString kLastMicrophoneID = QStringLiteral("DeviceManager.lastMicrophoneID");
const QString kLastResolutionID = QStringLiteral("DeviceManager.lastResolutionID");
const QString kZoomFactor = QStringLiteral("DeviceManager.zoomFactor");
const QString kPanOffsetX = QStringLiteral("DeviceManager.panOffsetX");
const QString kPanOffsetY = QStringLiteral("DeviceManager.panOffsetY");

// "4K", "1440p", "1080p" or "720p" when either side reaches the band, else empty.
QString sizeBand(int w, int h)
{
    // Bands are tried from the largest down and either side counts, so a portrait 1080×1920 is
    // 1080p and 2560×1080 is 1440p.
    for (const auto& [side, name] : {std::pair{3840, "4K"}, {2560, "1440p"}, {1920, "1080p"}, {1280, "720p"}})
        if (w >= side || h >= side)
            return QString::fromLatin1(name);
    return {};
}

QString sizeText(int width, int height) { return QStringLiteral("%1 \u00D7 %2").arg(width).arg(height); }

// The device whose id was stored under `key`, else the first; none for an empty list.
CaptureDevicePtr restoredChoice(const QList<CaptureDevicePtr>& devices, const QString& key)
{
    const QString stored = Settings::string(key);
    // An empty stored id, or one that no listed device has, falls back to the first device.
    if (!stored.isEmpty())
        for (const CaptureDevicePtr& device : devices)
            if (device->uniqueID() == stored)
                return device;
    return devices.isEmpty() ? nullptr : devices.first();
}
} // namespace

// ---- ResolutionOption -----------------------------------------------------------------

QString DeviceManager::ResolutionOption::label() const { return sizeText(width, height); }

QString DeviceManager::ResolutionOption::framerateLabel() const
{
    // Also rejects NaN; a rate of 29.97 is truncated to 29.
    if (!(maxFrameRate > 0))
        return {};
    return Fmt::c("%dfps", int(maxFrameRate));
}

QString DeviceManager::ResolutionOption::friendlyName() const
{
    const QString band = sizeBand(width, height);
    if (band == QLatin1String("4K"))
        return QStringLiteral("4K \u00B7 Best for TV");
    if (band == QLatin1String("1440p"))
        return QStringLiteral("1440p \u00B7 Best for monitors");
    if (band == QLatin1String("1080p"))
        return QStringLiteral("1080p \u00B7 Best for YouTube");
    if (band == QLatin1String("720p"))
        return QStringLiteral("720p \u00B7 Good for streaming");
    // Below the 720p band, 640×480 pixels or more is labelled 480p: 854×480 = 409920 qualifies,
    // while 640×360 = 230400 is SD.
    if (qint64(width) * height >= 307200)
        return QStringLiteral("480p \u00B7 Low bandwidth");
    return QStringLiteral("SD");
}

// ---- start-up and end -----------------------------------------------------------------

DeviceManager::DeviceManager(QObject* parent, PermissionBroker permissionBroker)
    : QObject(parent)
    , m_permissionBroker(std::move(permissionBroker))
{
    refreshPermissions();
    refreshDevices();
    observeDeviceChanges();
    subscribePersistence();

    // Publishes the stored id as it is, even when empty or not offered by the selected camera; the
    // camera's format is not changed here.
    setResolutionTag(Settings::string(kLastResolutionID));

    const double storedZoom = Settings::value(kZoomFactor).toDouble();
    // A missing value reads as 0 and fails the range test, so the zoom stays 1.
    if (storedZoom >= 1 && storedZoom <= 4)
        setZoomFactor(storedZoom);
    const double x = Settings::value(kPanOffsetX).toDouble();
    const double y = Settings::value(kPanOffsetY).toDouble();
    // The stored zoom decides, not the restored one.
    if (storedZoom > 1)
        setPanOffset(QPointF(x, y));
}

DeviceManager::~DeviceManager()
{
    if (m_captureSession)
        m_captureSession->stopRunning();
}

void DeviceManager::observeDeviceChanges()
{
    DeviceMonitor& monitor = DeviceMonitor::shared();
    // Deferred through the event loop instead of refreshing inside the monitor's signal.
    auto refreshLater = [this] { QMetaObject::invokeMethod(this, &DeviceManager::refreshDevices, Qt::QueuedConnection); };
    connect(&monitor, &DeviceMonitor::deviceWasConnected, this, refreshLater);
    connect(&monitor, &DeviceMonitor::deviceWasDisconnected, this, refreshLater);
}

void DeviceManager::subscribePersistence()
{
    // Written at once, on every assignment; the two ids also right now, the zoom and pan only from the next change.
    auto writeCamera = [this] {
        if (m_selectedCamera)
            Settings::setValue(kLastCameraID, m_selectedCamera->uniqueID());
    };
    auto writeMicrophone = [this] {
        if (m_selectedMicrophone)
            Settings::setValue(kLastMicrophoneID, m_selectedMicrophone->uniqueID());
    };
    connect(this, &DeviceManager::selectedCameraChanged, this, writeCamera);
    connect(this, &DeviceManager::selectedMicrophoneChanged, this, writeMicrophone);
    // The selection that refreshDevices made in the constructor was published before these
    // connections existed, so it is written here.
    writeCamera();
    writeMicrophone();
    connect(this, &DeviceManager::zoomFactorChanged, this, [this] { Settings::setValue(kZoomFactor, m_zoomFactor); });
    connect(this, &DeviceManager::panOffsetChanged, this, [this] {
        Settings::setValue(kPanOffsetX, m_panOffset.x());
        Settings::setValue(kPanOffsetY, m_panOffset.y());
    });
}

// ---- published properties -------------------------------------------------------------

// Every published property: the change is announced first, then assigned and published,
// also when the value is equal.
template <typename T>
void DeviceManager::publish(T& field, const T& value, void (DeviceManager::*published)())
{
    // Emitted before the assignment, so a receiver of changed still reads the old value.
    emit changed();
    field = value;
    emit(this->*published)();
}

void DeviceManager::setCameras(const QList<CaptureDevicePtr>& cameras) { publish(m_cameras, cameras, &DeviceManager::camerasChanged); }
void DeviceManager::setMicrophones(const QList<CaptureDevicePtr>& microphones)
{
    publish(m_microphones, microphones, &DeviceManager::microphonesChanged);
}
void DeviceManager::setSelectedCamera(const CaptureDevicePtr& camera)
{
    publish(m_selectedCamera, camera, &DeviceManager::selectedCameraChanged);
}
void DeviceManager::setSelectedMicrophone(const CaptureDevicePtr& microphone)
{
    publish(m_selectedMicrophone, microphone, &DeviceManager::selectedMicrophoneChanged);
}
void DeviceManager::setAudioLevel(float level) { publish(m_audioLevel, level, &DeviceManager::audioLevelChanged); }
void DeviceManager::setCameraPermission(AuthorizationStatus status)
{
    publish(m_cameraPermission, status, &DeviceManager::cameraPermissionChanged);
}
void DeviceManager::setMicrophonePermission(AuthorizationStatus status)
{
    publish(m_microphonePermission, status, &DeviceManager::microphonePermissionChanged);
}
void DeviceManager::setZoomFactor(double zoom) { publish(m_zoomFactor, zoom, &DeviceManager::zoomFactorChanged); }
void DeviceManager::setPanOffset(const QPointF& pan) { publish(m_panOffset, pan, &DeviceManager::panOffsetChanged); }
void DeviceManager::setResolutionTag(const QString& tag) { publish(m_resolutionTag, tag, &DeviceManager::resolutionTagChanged); }

// ---- zoom and pan ---------------------------------------------------------------------

void DeviceManager::resetZoomAndPan()
{
    setZoomFactor(1);
    setPanOffset(QPointF(0, 0));
}

void DeviceManager::clampPanOffset(const QSizeF& layerSize)
{
    const double z = m_zoomFactor;
    // Zoom at or below 1, or NaN, leaves nothing to pan, so the offset is reset.
    if (!(z > 1)) {
        setPanOffset(QPointF(0, 0));
        return;
    }
    // Largest pan per axis is (z − 1) · size / (2z): at zoom 2 on a 1000-wide layer this is 1 ×
    // 1000 / 4 = 250, so x is held in [−250, 250].
    const double mx = (z - 1) * layerSize.width() / (2 * z);
    // One publish per axis, so panOffsetChanged and its Settings write fire twice; the y step
    // reads the x just clamped.
    setPanOffset(QPointF(std::min(std::max(m_panOffset.x(), -mx), mx), m_panOffset.y()));
    const double my = (z - 1) * layerSize.height() / (2 * z);
    setPanOffset(QPointF(m_panOffset.x(), std::min(std::max(m_panOffset.y(), -my), my)));
}

// ---- permissions and devices ----------------------------------------------------------

void DeviceManager::refreshPermissions()
{
    setCameraPermission(m_permissionBroker.authorizationStatus(PermissionBroker::MediaType::video));
    setMicrophonePermission(m_permissionBroker.authorizationStatus(PermissionBroker::MediaType::audio));
}

QCoro::Task<bool> DeviceManager::requestCameraPermission() { co_return requestAccess(PermissionBroker::MediaType::video); }

QCoro::Task<bool> DeviceManager::requestMicrophonePermission()
{
    co_return requestAccess(PermissionBroker::MediaType::audio);
}

bool DeviceManager::requestAccess(PermissionBroker::MediaType type)
{
    // The broker answers at once; there is no prompt to wait for.
    const bool granted = m_permissionBroker.requestAccess(type);
    // Permissions are re-read whether or not access was granted.
    refreshPermissions();
    // Only a grant reloads the device lists and fills an empty selection.
    if (granted)
        refreshDevices();
    return granted;
}

void DeviceManager::refreshDevices()
{
    DeviceMonitor& monitor = DeviceMonitor::shared();
    setCameras(monitor.devices(CaptureDevice::Kind::camera));
    setMicrophones(monitor.devices(CaptureDevice::Kind::microphone));
    // An existing selection is kept even when it is missing from the new list; only a null
    // selection is filled.
    if (!m_selectedCamera) {
        setSelectedCamera(restoredChoice(m_cameras, kLastCameraID));
        if (m_selectedCamera)
            autoSelectBestFormat(m_selectedCamera);
    }
    if (!m_selectedMicrophone)
        setSelectedMicrophone(restoredChoice(m_microphones, kLastMicrophoneID));
}

// ---- resolutions ----------------------------------------------------------------------

QList<DeviceManager::ResolutionOption> DeviceManager::availableResolutions(const CaptureDevicePtr& camera) const
{
    if (!camera)
        return {};
    QList<ResolutionOption> options;
    // Maps each "WxH" id to its index in options, so a second format of the same size merges into
    // the first entry.
    QHash<QString, qsizetype> indexById;
    for (const CaptureFormat& format : camera->formats()) {
        if (format.mediaType != CaptureFormat::MediaType::video)
            continue;
        if (format.videoSupportedFrameRateRanges.isEmpty())
            continue;
        // Dropped only when both sides are under 640: 640×360 and 480×640 stay.
        if (format.width < 640 && format.height < 640)
            continue;
        ResolutionOption option;
        option.id = QStringLiteral("%1x%2").arg(format.width).arg(format.height);
        option.width = format.width;
        option.height = format.height;
        option.format = format;
        option.maxFrameRate = format.maxFrameRate();
        const auto existing = indexById.constFind(option.id);
        if (existing == indexById.constEnd()) {
            indexById.insert(option.id, options.size());
            options.append(option);
        } else if (option.maxFrameRate > options[*existing].maxFrameRate) {
            options[*existing] = option;
        }
    }
    // Stable, so sizes of equal area, such as 1920×1080 and 1080×1920, keep their discovery order.
    std::stable_sort(options.begin(), options.end(), [](const ResolutionOption& a, const ResolutionOption& b) {
        return qint64(a.width) * a.height > qint64(b.width) * b.height;
    });
    return options;
}

void DeviceManager::autoSelectBestFormat(const CaptureDevicePtr& camera)
{
    const QList<ResolutionOption> options = availableResolutions(camera);
    const QString stored = Settings::string(kLastResolutionID);
    if (!stored.isEmpty()) {
        for (const ResolutionOption& option : options) {
            if (option.id == stored) {
                applyResolution(option, camera);
                return;
            }
        }
    }
    // Options are sorted largest first; with none, nothing is applied and the tag is left as it
    // was.
    if (!options.isEmpty())
        applyResolution(options.first(), camera);
}

void DeviceManager::applyResolution(const ResolutionOption& option, const CaptureDevicePtr& camera)
{
    if (!camera)
        return;
    // Stored first: the preview rebuilds when the tag changes and reads the key while doing so.
    Settings::setValue(kLastResolutionID, option.id);
    // When the lock fails the format stays unchanged, yet the id is still stored and published.
    if (camera->lockForConfiguration()) {
        camera->setActiveFormat(option.format);
        camera->unlockForConfiguration();
    }
    setResolutionTag(option.id);
}

QString DeviceManager::currentResolutionFriendly(const CaptureDevicePtr& camera) const
{
    if (!camera)
        return {};
    // Same bands as friendlyName, but anything below 720p, 480p included, reads as "SD".
    const QString band = sizeBand(camera->activeFormat().width, camera->activeFormat().height);
    return band.isEmpty() ? QStringLiteral("SD") : band;
}

QString DeviceManager::resolutionString(const CaptureDevicePtr& camera) const
{
    if (!camera)
        return QStringLiteral("No camera");
    return sizeText(camera->activeFormat().width, camera->activeFormat().height);
}

// ---- level monitor --------------------------------------------------------------------

void DeviceManager::startAudioMonitoring()
{
    // Without a microphone nothing happens, and a running monitor is not stopped either.
    if (!m_selectedMicrophone)
        return;
    stopAudioMonitoring();
    // Taken after stopAudioMonitoring has already bumped the counter, so levels still queued from
    // the old delegate compare unequal and are dropped.
    const quint64 generation = ++m_levelGeneration;
    // Runs on the capture's streaming thread; only the clamped level crosses to the GUI thread.
    auto delegate = std::make_shared<AudioLevelDelegate>([this, generation](float level) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, level] {
                // Levels of an earlier monitor that arrive after it stopped are dropped.
                if (generation != m_levelGeneration || !m_captureSession)
                    return;
                // Exponential smoothing with weight 0.3 on the new reading: from 0, a steady 1.0
                // gives 0.3, then 0.51, then 0.657.
                setAudioLevel(level * 0.3f + m_audioLevel * 0.7f);
            },
            Qt::QueuedConnection);
    });
    // Requests interleaved 32-bit little-endian float samples, the layout extractRMS reads sample
    // by sample.
    GstCaps* caps = gst_caps_from_string("audio/x-raw, format=(string)F32LE, layout=(string)interleaved");
    auto session = std::make_unique<AudioCaptureSession>(
        m_selectedMicrophone, caps, [delegate](GstSample* sample) { delegate->captureOutput(sample); });
    // This function's own reference is released once the session has been built.
    gst_caps_unref(caps);
    // An invalid session is discarded; monitoring stays off with the level at 0, set by the stop
    // above.
    if (!session->isValid())
        return;
    // Stored before startRunning, so the first queued level already finds m_captureSession set.
    m_captureSession = std::move(session);
    m_audioDelegate = delegate;
    m_captureSession->startRunning();
}

void DeviceManager::stopAudioMonitoring()
{
    if (m_captureSession)
        m_captureSession->stopRunning();
    m_captureSession.reset();
    m_audioDelegate.reset();
    // Invalidates levels of the stopped session still waiting in the queue.
    ++m_levelGeneration;
    // Published even when it was already 0, as every publish is.
    setAudioLevel(0);
}
