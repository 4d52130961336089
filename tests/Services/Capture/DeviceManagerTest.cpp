/*
 * Tests DeviceManager against synthetic capture devices: default selection, persistence of
 * devices, resolution, zoom and pan through Settings, building and labelling resolution options,
 * pan clamping, signal order, hot-plugging and permission requests. Each fixture case begins with
 * the manager's Settings keys removed. It ends by unplugging every device it plugged and by
 * re-adding the default synthetic camera when a case took it away, which returns the shared device
 * monitor to the same base list. Each case builds its own manager with a broker over an empty
 * temporary root, and waits for hot-plug effects by spinning the event loop.
 */
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Services/Capture/DeviceManager.h"
#include "Utilities/Settings.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Set during static initialisation, before any manager exists, so only synthetic devices are
// enumerated.
const bool syntheticDevices = qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");

// Settings keys the manager reads when it is constructed and writes when a choice changes; the
// tests inspect them directly.
const QString kCameraKey = "DeviceManager.lastCameraID";
const QString kMicrophoneKey = "DeviceManager.lastMicrophoneID";
const QString kResolutionKey = "DeviceManager.lastResolutionID";

// A device root without nodes: both permissions are authorised whatever the machine has.
PermissionBroker broker()
{
    // Static so the root path outlives every broker and manager built from it.
    static QTemporaryDir root;
    return PermissionBroker(root.path());
}

// Built without a parent; the unique_ptr alone owns the manager.
std::unique_ptr<DeviceManager> makeManager() { return std::make_unique<DeviceManager>(nullptr, broker()); }

CaptureDevicePtr byId(const QList<CaptureDevicePtr>& devices, const QString& id)
{
    // Linear search by uniqueID; returns nullptr when the id is not listed.
    for (const CaptureDevicePtr& d : devices)
        if (d->uniqueID() == id)
            return d;
    return nullptr;
}

QStringList ids(const QList<DeviceManager::ResolutionOption>& options)
{
    // Keeps the options' order, so sizes can be compared by position.
    QStringList result;
    for (const auto& o : options)
        result.append(o.id);
    return result;
}

// Fresh settings for every case; devices a case plugs in are unplugged after it.
class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Zoom and pan keys have no constants above but must be cleared too, or a stored zoom
        // would leak into the next case.
        for (const char* key : {"DeviceManager.lastCameraID", "DeviceManager.lastMicrophoneID",
                                "DeviceManager.lastResolutionID", "DeviceManager.zoomFactor",
                                "DeviceManager.panOffsetX", "DeviceManager.panOffsetY"})
            Settings::remove(key);
    }
    void TearDown() override
    {
        // as_const stops the range-for from detaching the list.
        for (const QString& id : std::as_const(plugged))
            SyntheticDevices::remove(id);
        // Re-adds the default camera only when it is missing, so it is never duplicated; one case
        // removes it on purpose.
        if (!byId(DeviceMonitor::shared().devices(CaptureDevice::Kind::camera), SyntheticDevices::cameraID))
            SyntheticDevices::addCamera("Test Camera", SyntheticDevices::defaultCameraCaps(), SyntheticDevices::cameraID);
    }
    QString plugCamera(const QString& name, const QString& caps = SyntheticDevices::defaultCameraCaps())
    {
        // The id is recorded before anything can fail, so TearDown still unplugs the device when
        // an assertion ends the case early.
        plugged.append(SyntheticDevices::addCamera(name, caps));
        return plugged.last();
    }
    QString plugMicrophone(const QString& name)
    {
        plugged.append(SyntheticDevices::addMicrophone(name));
        return plugged.last();
    }
    QStringList plugged;
};
} // namespace

TEST_F(DeviceManagerTest, FirstStartSelectsTheFirstDevicesAndStoresThemAtOnce)
{
    auto manager = makeManager();
    ASSERT_FALSE(manager->cameras().isEmpty());
    ASSERT_FALSE(manager->microphones().isEmpty());
    EXPECT_TRUE(byId(manager->cameras(), SyntheticDevices::cameraID));
    EXPECT_TRUE(byId(manager->microphones(), SyntheticDevices::microphoneID));
    // Without stored ids, the first listed device of each kind is chosen.
    EXPECT_EQ(manager->selectedCamera(), manager->cameras().first());
    EXPECT_EQ(manager->selectedMicrophone(), manager->microphones().first());
    // The choices are written to Settings during construction, not only on a later change.
    EXPECT_EQ(Settings::string(kCameraKey), manager->cameras().first()->uniqueID());
    EXPECT_EQ(Settings::string(kMicrophoneKey), manager->microphones().first()->uniqueID());
    EXPECT_EQ(manager->zoomFactor(), 1);
    EXPECT_EQ(manager->panOffset(), QPointF(0, 0));
    // The default zoom of 1 is reported without ever being written.
    EXPECT_FALSE(Settings::contains("DeviceManager.zoomFactor"));
    EXPECT_EQ(manager->cameraPermission(), AuthorizationStatus::authorized);
    EXPECT_EQ(manager->microphonePermission(), AuthorizationStatus::authorized);
    // The largest option of the first camera is applied, stored and published.
    const QString largest = manager->availableResolutions(manager->selectedCamera()).first().id;
    EXPECT_EQ(manager->resolutionTag(), largest);
    EXPECT_EQ(Settings::string(kResolutionKey), largest);
    // The display string is the tag with "x" replaced by " × ", for example "1920x1080" becomes
    // "1920 × 1080".
    EXPECT_EQ(manager->resolutionString(manager->selectedCamera()), QString(largest).replace("x", " \u00D7 "));
}

TEST_F(DeviceManagerTest, RestoresTheChoicesZoomAndPanOfTheLastRun)
{
    // The "Zz" names sort last, so the restored choice can only come from Settings, not from list
    // order.
    const QString secondCamera = plugCamera("Zz Second Camera");
    const QString secondMicrophone = plugMicrophone("Zz Second Microphone");
    {
        auto manager = makeManager();
        manager->setSelectedCamera(byId(manager->cameras(), secondCamera));
        manager->setSelectedMicrophone(byId(manager->microphones(), secondMicrophone));
        // The last option is the smallest; for the default camera caps this is 640x480, as checked
        // below.
        manager->applyResolution(manager->availableResolutions(manager->selectedCamera()).last(), manager->selectedCamera());
        manager->setZoomFactor(2.5);
        // Pan is stored as given; nothing clamps it here.
        manager->setPanOffset(QPointF(10, -4)); // beyond any clamp the screens would apply; restored as stored
    }
    auto manager = makeManager();
    ASSERT_TRUE(manager->selectedCamera());
    EXPECT_EQ(manager->selectedCamera()->uniqueID(), secondCamera);
    EXPECT_EQ(manager->selectedMicrophone()->uniqueID(), secondMicrophone);
    EXPECT_EQ(manager->resolutionTag(), "640x480");
    // Restoring the tag also sets the camera's active format.
    EXPECT_EQ(manager->selectedCamera()->activeFormat().height, 480);
    EXPECT_EQ(manager->zoomFactor(), 2.5);
    EXPECT_EQ(manager->panOffset(), QPointF(10, -4));
}

TEST_F(DeviceManagerTest, ZoomIsRestoredWithinOneToFourAndPanOnlyWhenTheStoredZoomExceedsOne)
{
    const struct {
        QVariant storedZoom;
        double zoom;
        QPointF pan;
    } cases[] = {
        {2.5, 2.5, {10, -4}}, {4.0, 4.0, {10, -4}}, {1.0, 1.0, {0, 0}},
        {0.5, 1.0, {0, 0}},   {4.5, 1.0, {10, -4}}, {QVariant(), 1.0, {0, 0}},
    };
    for (const auto& c : cases) {
        // SetUp is called by hand so every case starts from cleared keys within this single test.
        SetUp();
        if (c.storedZoom.isValid())
            Settings::setValue("DeviceManager.zoomFactor", c.storedZoom);
        // Pan is stored in every case; only the zoom rule decides whether it is restored.
        Settings::setValue("DeviceManager.panOffsetX", 10.0);
        Settings::setValue("DeviceManager.panOffsetY", -4.0);
        auto manager = makeManager();
        EXPECT_EQ(manager->zoomFactor(), c.zoom) << c.storedZoom.toDouble();
        EXPECT_EQ(manager->panOffset(), c.pan) << c.storedZoom.toDouble();
    }
}

TEST_F(DeviceManagerTest, AStoredIdOfAnAbsentDeviceFallsBackToTheFirstAndIsReplaced)
{
    // Ids of devices that are not present.
    Settings::setValue(kCameraKey, "v4l2:gone");
    Settings::setValue(kMicrophoneKey, "pulse:gone");
    auto manager = makeManager();
    EXPECT_EQ(manager->selectedCamera(), manager->cameras().first());
    // The fallback device's id replaces the stale one in Settings.
    EXPECT_EQ(Settings::string(kCameraKey), manager->cameras().first()->uniqueID());
    EXPECT_EQ(Settings::string(kMicrophoneKey), manager->microphones().first()->uniqueID());
}

TEST_F(DeviceManagerTest, TheStoredResolutionIsAppliedWhenTheCameraOffersIt)
{
    Settings::setValue(kResolutionKey, "1280x720");
    {
        auto manager = makeManager();
        EXPECT_EQ(manager->resolutionTag(), "1280x720");
        EXPECT_EQ(manager->selectedCamera()->activeFormat().height, 720);
        EXPECT_EQ(manager->currentResolutionFriendly(manager->selectedCamera()), "720p");
    }
    SetUp();
    // A size the camera does not offer falls back to the largest option, which then overwrites the
    // stored key.
    Settings::setValue(kResolutionKey, "1366x768");
    auto manager = makeManager();
    const QString largest = manager->availableResolutions(manager->selectedCamera()).first().id;
    EXPECT_EQ(manager->resolutionTag(), largest);
    EXPECT_EQ(Settings::string(kResolutionKey), largest);
}

TEST_F(DeviceManagerTest, TheKeyIsStoredBeforeTheTagIsPublished)
{
    auto manager = makeManager();
    const CaptureDevicePtr camera = manager->selectedCamera();
    const auto options = manager->availableResolutions(camera);
    ASSERT_GE(options.size(), 2);
    QStringList seen;
    // The handler captures, at the moment of the signal, the stored key, the published tag and the
    // camera's active height.
    QObject::connect(manager.get(), &DeviceManager::resolutionTagChanged, manager.get(), [&] {
        seen.append(Settings::string(kResolutionKey) + "/" + manager->resolutionTag() + "/"
                    + QString::number(camera->activeFormat().height));
    });
    manager->applyResolution(options[1], camera);
    // One emission, with the key stored, the tag set and the format applied before it.
    EXPECT_EQ(seen, QStringList({options[1].id + "/" + options[1].id + "/" + QString::number(options[1].height)}));

    // Without a camera nothing is stored or published.
    seen.clear();
    manager->applyResolution(options[0], nullptr);
    EXPECT_TRUE(seen.isEmpty());
    // The key still holds the earlier choice.
    EXPECT_EQ(Settings::string(kResolutionKey), options[1].id);
}

TEST_F(DeviceManagerTest, ClampPanOffsetKeepsTheZoomedPictureCoveringTheArea)
{
    auto manager = makeManager();
    const struct {
        double zoom;
        QPointF pan;
        QSizeF size;
        QPointF expected;
    } cases[] = {
        {2, {1000, -1000}, {1920, 1080}, {480, -270}},
        {2, {-1000, 1000}, {1920, 1080}, {-480, 270}},
        {2, {100, -20}, {1920, 1080}, {100, -20}},
        {4, {1000, 0}, {1000, 600}, {375, 0}},
        {1, {50, 50}, {1920, 1080}, {0, 0}},
    };
    for (const auto& c : cases) {
        manager->setZoomFactor(c.zoom);
        manager->setPanOffset(c.pan);
        manager->clampPanOffset(c.size);
        EXPECT_EQ(manager->panOffset(), c.expected) << c.zoom << " " << c.pan.x();
        // The clamped pan is also written back to Settings.
        EXPECT_EQ(Settings::value("DeviceManager.panOffsetX").toDouble(), c.expected.x());
        EXPECT_EQ(Settings::value("DeviceManager.panOffsetY").toDouble(), c.expected.y());
    }
    manager->resetZoomAndPan();
    EXPECT_EQ(manager->zoomFactor(), 1);
    EXPECT_EQ(manager->panOffset(), QPointF(0, 0));
    // The reset stores the zoom of 1, unlike the untouched default.
    EXPECT_EQ(Settings::value("DeviceManager.zoomFactor").toDouble(), 1);
}

TEST_F(DeviceManagerTest, EveryAssignmentPublishesAndAnnouncesTheChangeFirst)
{
    auto manager = makeManager();
    // Set before connecting, so this first assignment is not counted.
    manager->setZoomFactor(2);
    QList<double> zoomSeenByChanged;
    int zoomSignals = 0;
    QObject::connect(manager.get(), &DeviceManager::changed, manager.get(),
                     [&] { zoomSeenByChanged.append(manager->zoomFactor()); });
    QObject::connect(manager.get(), &DeviceManager::zoomFactorChanged, manager.get(), [&] { ++zoomSignals; });
    manager->setZoomFactor(2); // equal values publish too
    manager->setZoomFactor(3);
    EXPECT_EQ(zoomSignals, 2);
    // changed() is emitted before the field updates. Both handlers therefore read the value that
    // was already 2: once while 2 is assigned again, once before 3 replaces it.
    EXPECT_EQ(zoomSeenByChanged, QList<double>({2, 2})); // changed() comes before the new value

    // Choosing no camera publishes but stores nothing.
    const QString stored = Settings::string(kCameraKey);
    manager->setSelectedCamera(nullptr);
    EXPECT_EQ(Settings::string(kCameraKey), stored);
}

TEST_F(DeviceManagerTest, TheSelectedCameraStaysSelectedWhenUnplugged)
{
    // "Aa" sorts before the default camera, so the constructor selects this one.
    const QString id = plugCamera("Aa Unplugged Camera");
    auto manager = makeManager();
    ASSERT_EQ(manager->selectedCamera()->uniqueID(), id); // sorted first by name
    int listChanges = 0;
    QObject::connect(manager.get(), &DeviceManager::camerasChanged, manager.get(), [&] { ++listChanges; });
    SyntheticDevices::remove(id);
    // Waits for the list update, then checks that the device has left the list.
    ASSERT_TRUE(testsupport::waitUntil([&] { return listChanges > 0 && !byId(manager->cameras(), id); }));
    // The selection is kept as a disconnected device, and its stored id is not replaced.
    EXPECT_EQ(manager->selectedCamera()->uniqueID(), id);
    EXPECT_FALSE(manager->selectedCamera()->isConnected());
    EXPECT_EQ(Settings::string(kCameraKey), id);
}

TEST_F(DeviceManagerTest, ACameraPluggedInWhileNoneIsSelectedIsSelectedWithItsResolution)
{
    SyntheticDevices::remove(SyntheticDevices::cameraID);
    auto manager = makeManager();
    // A real camera would be selected at construction, leaving nothing to test.
    if (!manager->cameras().isEmpty())
        GTEST_SKIP() << "this machine has a camera of its own";
    EXPECT_FALSE(manager->selectedCamera());
    EXPECT_EQ(manager->resolutionTag(), "");
    // With no camera, the display string is "No camera" and the friendly name is empty.
    EXPECT_EQ(manager->resolutionString(nullptr), "No camera");
    EXPECT_EQ(manager->currentResolutionFriendly(nullptr), "");
    EXPECT_TRUE(manager->availableResolutions(nullptr).isEmpty());

    const QString id = plugCamera("Late Camera",
        "video/x-raw, format=(string)I420, width=(int)1280, height=(int)720, framerate=(fraction)30/1");
    // Hot-plugging while nothing is selected selects the new camera, applies its resolution and
    // stores its id.
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->selectedCamera() != nullptr; }));
    EXPECT_EQ(manager->selectedCamera()->uniqueID(), id);
    EXPECT_EQ(manager->resolutionTag(), "1280x720");
    EXPECT_EQ(Settings::string(kCameraKey), id);
}

TEST_F(DeviceManagerTest, PermissionRequestsAnswerAtOnceAndRefresh)
{
    auto manager = makeManager();
    // Plugged after the manager was built, so it can appear in the list only through a refresh.
    const QString id = plugCamera("Requested Camera");
    bool granted = false;
    auto task = manager->requestCameraPermission();
    // The continuation sets the flag once the request has an answer.
    task.then([&](bool answer) { granted = answer; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return granted; }));
    EXPECT_EQ(manager->cameraPermission(), AuthorizationStatus::authorized);
    EXPECT_TRUE(byId(manager->cameras(), id)); // listed by the request's refresh
}

TEST_F(DeviceManagerTest, ResolutionOptionsOnePerSizeLargestFirst)
{
    // Eight caps entries in five sizes; 320x240 and 1280x720 yield no option, and 1920x1080 comes
    // three times.
    const QString id = plugCamera("Options Camera",
        "video/x-raw, format=(string)YUY2, width=(int)1920, height=(int)1080, framerate=(fraction)30/1; "
        "video/x-raw, format=(string)I420, width=(int)1920, height=(int)1080, framerate=(fraction)60/1; "
        "video/x-raw, format=(string)NV12, width=(int)1920, height=(int)1080, framerate=(fraction)60/1; "
        "image/jpeg, width=(int)640, height=(int)480, framerate=(fraction)30000/1001; "
        "video/x-raw, format=(string)I420, width=(int)480, height=(int)640, framerate=(fraction)15/1; "
        "video/x-raw, format=(string)I420, width=(int)320, height=(int)240, framerate=(fraction)30/1; "
        "video/x-raw, format=(string)I420, width=(int)1280, height=(int)720, framerate=(fraction)0/1; "
        "video/x-raw, format=(string)I420, width=(int)2560, height=(int)1440, framerate=(fraction)24/1");
    auto manager = makeManager();
    const auto options = manager->availableResolutions(byId(manager->cameras(), id));
    // ids() is used only to count the options.
    ASSERT_EQ(ids(options).size(), 4);
    EXPECT_EQ(options[0].id, "2560x1440");
    EXPECT_EQ(options[1].id, "1920x1080");
    EXPECT_EQ(options[1].maxFrameRate, 60);
    EXPECT_EQ(options[1].format.pixelFormat, "I420"); // strictly faster replaces; an equal rate does not
    // 640x480 and 480x640 are distinct options with equal area; their order is not checked, so
    // they are compared as a set.
    EXPECT_EQ(QSet<QString>({options[2].id, options[3].id}), QSet<QString>({"640x480", "480x640"}));
    // Equality goes by id alone: an option with only the id set compares equal to the full one.
    EXPECT_EQ(options[1], DeviceManager::ResolutionOption{"1920x1080"});
}

TEST(ResolutionOptionTest, Labels)
{
    using Option = DeviceManager::ResolutionOption;
    const struct {
        int width;
        int height;
        double rate;
        QString label;
        QString framerate;
        QString friendly;
    } cases[] = {
        {3840, 2160, 30, "3840 \u00D7 2160", "30fps", "4K \u00B7 Best for TV"},
        {2160, 3840, 30, "2160 \u00D7 3840", "30fps", "4K \u00B7 Best for TV"},
        {2560, 1440, 29.97, "2560 \u00D7 1440", "29fps", "1440p \u00B7 Best for monitors"},
        {1920, 1080, 60, "1920 \u00D7 1080", "60fps", "1080p \u00B7 Best for YouTube"},
        {1080, 1920, 0, "1080 \u00D7 1920", "", "1080p \u00B7 Best for YouTube"},
        {1280, 720, 30, "1280 \u00D7 720", "30fps", "720p \u00B7 Good for streaming"},
        {640, 480, 30, "640 \u00D7 480", "30fps", "480p \u00B7 Low bandwidth"},
        {640, 360, 30, "640 \u00D7 360", "30fps", "SD"},
    };
    for (const auto& c : cases) {
        // Aggregate order is id, width, height, format and maximum frame rate.
        Option option{QStringLiteral("%1x%2").arg(c.width).arg(c.height), c.width, c.height, {}, c.rate};
        EXPECT_EQ(option.label(), c.label);
        EXPECT_EQ(option.framerateLabel(), c.framerate);
        EXPECT_EQ(option.friendlyName(), c.friendly) << c.width << "x" << c.height;
    }
}

TEST_F(DeviceManagerTest, CurrentResolutionNamesHaveNo480pStep)
{
    auto manager = makeManager();
    const CaptureDevicePtr camera = byId(manager->cameras(), SyntheticDevices::cameraID);
    const struct {
        int height;
        QString friendly;
        QString text;
    } cases[] = {{1080, "1080p", "1920 \u00D7 1080"}, {720, "720p", "1280 \u00D7 720"}, {480, "SD", "640 \u00D7 480"}};
    for (const auto& c : cases) {
        // Applies each option whose height matches the case, so the camera runs at that height
        // when the names are read.
        for (const auto& option : manager->availableResolutions(camera))
            if (option.height == c.height)
                manager->applyResolution(option, camera);
        EXPECT_EQ(manager->currentResolutionFriendly(camera), c.friendly);
        EXPECT_EQ(manager->resolutionString(camera), c.text);
    }
}
