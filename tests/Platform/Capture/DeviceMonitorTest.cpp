/*
 * Checks the shared capture-device monitor against synthetic devices: the fixed camera and
 * microphone with their formats, the name order of the camera list, and hot-plug signals. The
 * environment variable is set during static initialisation, so the monitor that shared() returns
 * sees it on first use. All tests share that one monitor, so cameras added by one test stay listed
 * for later ones. For that reason the helpers and the signal filters look devices up by unique ID
 * rather than by position.
 */
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {
// The test devices; set before main() so the binary also runs outside CTest.
const bool syntheticDevices = qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");

// Linear search that returns the first device whose unique ID matches, or null when none does;
// tests use the null result to assert that a device is absent.
CaptureDevicePtr findById(const QList<CaptureDevicePtr>& devices, const QString& id)
{
    for (const CaptureDevicePtr& device : devices)
        if (device->uniqueID() == id)
            return device;
    return nullptr;
}

// Collects display names in the monitor's own order, so the sorting test can compare them against
// a sorted copy.
QStringList names(const QList<CaptureDevicePtr>& devices)
{
    QStringList result;
    for (const CaptureDevicePtr& device : devices)
        result.append(device->localizedName());
    return result;
}
} // namespace

TEST(DeviceMonitorTest, ListsTheSyntheticCameraAndMicrophoneWithTheirFormats)
{
    DeviceMonitor& monitor = DeviceMonitor::shared();
    const CaptureDevicePtr camera = findById(monitor.devices(CaptureDevice::Kind::camera), SyntheticDevices::cameraID);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->localizedName(), "Test Camera");
    EXPECT_TRUE(camera->isCamera());
    QStringList formats;
    // Each format becomes width x height @ maximum frame rate, e.g. 1920, 1080 and 30 give
    // "1920x1080@30", so the whole list can be compared in order at once.
    for (const CaptureFormat& f : camera->formats())
        formats.append(QStringLiteral("%1x%2@%3").arg(f.width).arg(f.height).arg(f.maxFrameRate()));
    EXPECT_EQ(formats, QStringList({"1920x1080@30", "1920x1080@60", "1280x720@30", "640x480@30"}));

    const CaptureDevicePtr microphone =
        findById(monitor.devices(CaptureDevice::Kind::microphone), SyntheticDevices::microphoneID);
    ASSERT_TRUE(microphone);
    EXPECT_EQ(microphone->localizedName(), "Test Microphone");
    ASSERT_EQ(microphone->formats().size(), 2);
    EXPECT_EQ(microphone->formats()[0].sampleRate, 48000);
    EXPECT_EQ(microphone->formats()[0].bitsPerChannel, 16);
    EXPECT_EQ(microphone->formats()[1].bitsPerChannel, 24);
    EXPECT_EQ(microphone->formats()[1].channelCount, 1);

    // Cameras are not microphones and the other way round.
    EXPECT_FALSE(findById(monitor.devices(CaptureDevice::Kind::camera), SyntheticDevices::microphoneID));
}

TEST(DeviceMonitorTest, DevicesAreSortedByNameSoTheFirstIsDeterministic)
{
    DeviceMonitor& monitor = DeviceMonitor::shared();
    const QString caps = QStringLiteral("video/x-raw, format=(string)I420, width=(int)640, height=(int)480, framerate=(fraction)30/1");
    SyntheticDevices::addCamera("zulu cam", caps);
    SyntheticDevices::addCamera("Alpha Cam", caps);
    SyntheticDevices::addCamera("beta cam", caps);
    const QStringList listed = names(monitor.devices(CaptureDevice::Kind::camera));
    QStringList sorted = listed;
    // The comparison ignores case: a plain comparison would put "Test Camera" before "beta cam"
    // because capitals sort first, whereas the monitor is expected to list Alpha, beta, Test,
    // zulu.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(listed, sorted);
    EXPECT_LT(listed.indexOf("Alpha Cam"), listed.indexOf("beta cam"));
    EXPECT_LT(listed.indexOf("beta cam"), listed.indexOf("Test Camera"));
    EXPECT_LT(listed.indexOf("Test Camera"), listed.indexOf("zulu cam"));
}

TEST(DeviceMonitorTest, HotPlugIsAnnouncedAndTheDeviceKeepsItsIdentityAndFormat)
{
    DeviceMonitor& monitor = DeviceMonitor::shared();
    monitor.devices(CaptureDevice::Kind::camera); // started
    QList<CaptureDevicePtr> connected;
    QList<CaptureDevicePtr> disconnected;
    // Both connections are tied to this local object, so they end with the test and the lambdas
    // never touch these locals afterwards.
    QObject context;
    const QString id = QStringLiteral("synthetic:plugged");
    // Filtering by ID ignores devices that earlier tests added to or removed from the same shared
    // monitor.
    QObject::connect(&monitor, &DeviceMonitor::deviceWasConnected, &context, [&](const CaptureDevicePtr& d) {
        if (d->uniqueID() == id)
            connected.append(d);
    });
    QObject::connect(&monitor, &DeviceMonitor::deviceWasDisconnected, &context, [&](const CaptureDevicePtr& d) {
        if (d->uniqueID() == id)
            disconnected.append(d);
    });
    const QString caps = SyntheticDevices::defaultCameraCaps();

    EXPECT_EQ(SyntheticDevices::addCamera("Plugged Camera", caps, id), id);
    ASSERT_TRUE(testsupport::waitUntil([&] { return connected.size() == 1; }));
    CaptureDevicePtr device = connected.first();
    EXPECT_EQ(device->uniqueID(), id);
    EXPECT_TRUE(findById(monitor.devices(CaptureDevice::Kind::camera), id));
    EXPECT_EQ(device->activeFormat(), device->formats().first()); // a camera starts at its first format
    // The re-plug check later expects index 2 to be 720 pixels high, so this choice can be seen
    // after reconnection.
    device->setActiveFormat(device->formats()[2]);

    ASSERT_TRUE(SyntheticDevices::remove(id));
    ASSERT_TRUE(testsupport::waitUntil([&] { return disconnected.size() == 1; }));
    EXPECT_EQ(disconnected.first(), device);
    EXPECT_FALSE(device->isConnected());
    EXPECT_FALSE(findById(monitor.devices(CaptureDevice::Kind::camera), id));
    // Once disconnected, the kept object refuses work: it gives no source element and no
    // configuration lock, and it states a reason.
    EXPECT_EQ(device->createSourceElement(), nullptr);
    QString reason;
    EXPECT_FALSE(device->lockForConfiguration(&reason));
    EXPECT_FALSE(reason.isEmpty());

    // Plugged in again: the same object, still at the format chosen during this run.
    SyntheticDevices::addCamera("Plugged Camera", caps, id);
    ASSERT_TRUE(testsupport::waitUntil([&] { return connected.size() == 2; }));
    EXPECT_EQ(connected.last(), device);
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(device->activeFormat().height, 720);
    // Lookup by ID returns the very object that was handed out before the unplug.
    EXPECT_EQ(monitor.device(id), device);
}
