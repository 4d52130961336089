/*
 * Checks how CaptureFormatSelection maps a width-by-height key to a camera format. It covers which
 * format findFormat picks among those of one size, and that configureSessionPreset changes the
 * active format only when there is a match. It also covers what happens for a camera that has been
 * unplugged. Cameras are synthetic devices added with chosen caps and looked up through the device
 * monitor.
 */
#include "Platform/Capture/CaptureFormatSelection.h"
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {
const bool syntheticDevices = qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");

// Each call adds a new synthetic camera with the given caps and returns its device once the
// monitor has listed cameras.
CaptureDevicePtr plugCamera(const QString& caps)
{
    const QString id = SyntheticDevices::addCamera("Format Camera", caps);
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    return DeviceMonitor::shared().device(id);
}

QString describe(const std::optional<CaptureFormat>& f)
{
    return f ? QStringLiteral("%1 %2x%3@%4").arg(f->pixelFormat).arg(f->width).arg(f->height).arg(f->maxFrameRate())
             : QStringLiteral("none");
}
} // namespace

TEST(CaptureFormatSelectionTest, FindFormatTakesTheExactSizeAtTheHighestRate)
{
    // Three 1920x1080 formats, two of them at 60; a 1280x720 format whose 0/1 rate gives no rate
    // range; and a portrait 720x1280.
    const CaptureDevicePtr camera = plugCamera(
        "video/x-raw, format=(string)YUY2, width=(int)1920, height=(int)1080, framerate=(fraction)30/1; "
        "video/x-raw, format=(string)NV12, width=(int)1920, height=(int)1080, framerate=(fraction)60/1; "
        "video/x-raw, format=(string)I420, width=(int)1920, height=(int)1080, framerate=(fraction)60/1; "
        "video/x-raw, format=(string)I420, width=(int)1280, height=(int)720, framerate=(fraction)0/1; "
        "video/x-raw, format=(string)I420, width=(int)720, height=(int)1280, framerate=(fraction)30/1");
    ASSERT_TRUE(camera);
    const struct {
        QString key;
        QString expected;
    } cases[] = {
        {"1920x1080", "NV12 1920x1080@60"}, // the first of two equal rates
        {"720x1280", "I420 720x1280@30"},
        {"1280x720", "none"},                // no frame-rate range
        {"1366x768", "none"},
        {"", "none"},
        {"1920X1080", "none"},
    };
    // Keys must match exactly, with a lower-case x; an empty key, an unknown size or a size with
    // only rate-less formats gives none.
    for (const auto& c : cases)
        EXPECT_EQ(describe(CaptureFormatSelection::findFormat(c.key, camera)), c.expected) << c.key.toStdString();
}

TEST(CaptureFormatSelectionTest, ConfigureSessionPresetSetsTheActiveFormatOnlyForAMatch)
{
    const CaptureDevicePtr camera = plugCamera(SyntheticDevices::defaultCameraCaps());
    ASSERT_TRUE(camera);
    const CaptureFormat initial = camera->activeFormat();

    // An empty key and an unmatched size both leave the active format untouched.
    CaptureFormatSelection::configureSessionPreset(camera, QString());
    EXPECT_EQ(camera->activeFormat(), initial);
    CaptureFormatSelection::configureSessionPreset(camera, "1366x768");
    EXPECT_EQ(camera->activeFormat(), initial);

    // On the default caps, 1920x1080 selects a format whose top rate is 60.
    CaptureFormatSelection::configureSessionPreset(camera, "1920x1080");
    EXPECT_EQ(camera->activeFormat().maxFrameRate(), 60);
    CaptureFormatSelection::configureSessionPreset(camera, "640x480");
    EXPECT_EQ(camera->activeFormat().height, 480);
}

TEST(CaptureFormatSelectionTest, AnUnpluggedCameraKeepsItsFormatAndTheReasonIsLogged)
{
    const CaptureDevicePtr camera = plugCamera(SyntheticDevices::defaultCameraCaps());
    ASSERT_TRUE(camera);
    SyntheticDevices::remove(camera->uniqueID());
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    const CaptureFormat before = camera->activeFormat();
    // The warning goes to standard output, which is captured so its prefix can be checked.
    testing::internal::CaptureStdout();
    CaptureFormatSelection::configureSessionPreset(camera, "640x480");
    const std::string out = testing::internal::GetCapturedStdout();
    // The active format of the disconnected camera stays as it was.
    EXPECT_EQ(camera->activeFormat(), before);
    EXPECT_EQ(out.rfind("⚠️ Could not set camera format: ", 0), 0u) << out;
}
