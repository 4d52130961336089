/*
 * Exercises CameraHub against a synthetic camera: one hub per device, several consumer branches
 * sharing one camera pipeline, and immediate and draining detach. It also covers keeping a failing
 * branch from stopping the others, restarting on a format change, refusing unusable branches or
 * devices, and per-branch frame counts. Each test attaches GStreamer bins, mostly AppSinkBranch
 * wrapped in FrameCounter. It then polls with testsupport::waitUntil, because frames and detach
 * callbacks arrive asynchronously. Tests detach their branches at the end so the hub can stop.
 */
#include "Platform/Capture/AppSinkBranch.h"
#include "Platform/Capture/CameraHub.h"
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>
#include <atomic>
#include <gst/video/video.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {
// Set during static initialisation, so the variable is already in the environment before any test
// body queries the device monitor.
const bool syntheticDevices = qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");

// Counts frames and remembers the width of the last one.
struct FrameCounter {
    // Atomics because the sample callback runs on a streaming thread while the test thread reads
    // the counts.
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    AppSinkBranch branch{[this](GstSample* sample) {
        GstVideoInfo info;
        // The width comes from the sample's caps; if they cannot be read, the frame is still
        // counted and width keeps its previous value.
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
            width = GST_VIDEO_INFO_WIDTH(&info);
        ++frames;
    }};
    GstElement* element() const { return branch.element(); }
    bool waitForMore(int count)
    {
        // The target is relative to the count at the time of the call, so each wait needs fresh
        // frames; waitUntil is given a limit of 10000.
        const int target = frames + count;
        return testsupport::waitUntil([&] { return frames >= target; }, 10000);
    }
};

CaptureDevicePtr testCamera()
{
    DeviceMonitor& monitor = DeviceMonitor::shared();
    // devices() is called before device(), as in every lookup in these tests, so cameras are
    // listed before one is picked by id.
    monitor.devices(CaptureDevice::Kind::camera);
    return monitor.device(SyntheticDevices::cameraID);
}

CaptureFormat formatOfHeight(const CaptureDevicePtr& camera, int height)
{
    for (const CaptureFormat& f : camera->formats())
        if (f.height == height)
            return f;
    // An empty format is returned when no format has that height.
    return {};
}

GstElement* bin(const char* description)
{
    GError* error = nullptr;
    // TRUE makes ghost pads for the unlinked pads, so the parsed bin can be attached to the hub as
    // one element.
    GstElement* element = gst_parse_bin_from_description(description, TRUE, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    return element;
}

// Sets a light format for the test and puts the camera back afterwards.
class CameraHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera = testCamera();
        ASSERT_TRUE(camera);
        // The 480-line format; the tests expect 640-pixel-wide frames from it.
        camera->setActiveFormat(formatOfHeight(camera, 480));
        hub = CameraHub::forCamera(camera);
    }
    CaptureDevicePtr camera;
    std::shared_ptr<CameraHub> hub;
};
} // namespace

TEST_F(CameraHubTest, OneHubPerCamera)
{
    // forCamera returns the same shared hub for the same device, and a new hub is idle until a
    // branch attaches.
    EXPECT_EQ(CameraHub::forCamera(camera), hub);
    EXPECT_FALSE(hub->isRunning());
}

TEST_F(CameraHubTest, TwoConsumersShareTheCameraAndOneLeavesWithoutStoppingTheOther)
{
    FrameCounter preview;
    FrameCounter second;
    // The first attach starts the camera pipeline.
    ASSERT_TRUE(hub->attach(preview.element()));
    EXPECT_TRUE(hub->isRunning());
    ASSERT_TRUE(hub->attach(second.element()));
    EXPECT_EQ(hub->branchCount(), 2);
    ASSERT_TRUE(preview.waitForMore(5));
    ASSERT_TRUE(second.waitForMore(5));
    EXPECT_EQ(preview.width, 640);
    EXPECT_EQ(second.width, 640);

    bool detached = false;
    // The detach callback fires asynchronously, so the test waits for it before checking the
    // branch count.
    hub->detach(second.element(), CameraHub::DetachMode::immediate, [&] { detached = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return detached; }));
    EXPECT_EQ(hub->branchCount(), 1);
    // After detach, the second counter must stop growing while the preview still gets five more
    // frames.
    const int secondFrames = second.frames;
    ASSERT_TRUE(preview.waitForMore(5));
    EXPECT_TRUE(hub->isRunning());
    EXPECT_EQ(second.frames, secondFrames);

    // It can come back while the other keeps running.
    ASSERT_TRUE(hub->attach(second.element()));
    ASSERT_TRUE(second.waitForMore(3));

    hub->detach(second.element());
    hub->detach(preview.element());
    // Detaching the last branch stops the hub, which again happens asynchronously.
    ASSERT_TRUE(testsupport::waitUntil([&] { return hub->branchCount() == 0 && !hub->isRunning(); }));
}

TEST_F(CameraHubTest, DrainingDetachFinalisesAMuxedFileWhileThePreviewGoesOn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("branch.mp4");
    FrameCounter preview;
    ASSERT_TRUE(hub->attach(preview.element()));
    // A recording branch: H.264 encoding into an MP4 muxer that writes to the temporary file.
    const QByteArray description =
        "x264enc speed-preset=ultrafast tune=zerolatency ! mp4mux ! filesink location=" + path.toUtf8();
    GstElement* recorder = bin(description.constData());
    ASSERT_TRUE(hub->attach(recorder));
    ASSERT_TRUE(preview.waitForMore(20));

    bool drained = false;
    // Draining must finish, and its callback fire, while the preview keeps receiving frames
    // afterwards.
    hub->detach(recorder, CameraHub::DetachMode::drain, [&] { drained = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return drained; }, 10000));
    ASSERT_TRUE(preview.waitForMore(5));

    // A file without its index cannot be opened; a drained one can.
    AVFormatContext* context = nullptr;
    // Opening with libavformat and finding one 640-wide stream with a positive duration shows the
    // file was finalised.
    ASSERT_EQ(avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    ASSERT_EQ(context->nb_streams, 1u);
    EXPECT_EQ(context->streams[0]->codecpar->width, 640);
    EXPECT_GT(context->duration, 0);
    avformat_close_input(&context);
    hub->detach(preview.element());
}

TEST_F(CameraHubTest, AFailingBranchIsDetachedAloneAndTheCameraKeepsRunning)
{
    FrameCounter preview;
    ASSERT_TRUE(hub->attach(preview.element()));
    // identity raises an error after five buffers, which makes a branch that fails by itself.
    GstElement* failing = bin("identity error-after=5 ! fakesink");
    QString failure;
    QObject::connect(hub.get(), &CameraHub::branchFailed, hub.get(), [&](GstElement* branch, const QString& message) {
        if (branch == failing)
            failure = message;
    });
    ASSERT_TRUE(hub->attach(failing));
    // On failure the hub emits branchFailed and detaches only that branch; the preview goes on and
    // the branch count drops back to one.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !failure.isEmpty(); }));
    EXPECT_FALSE(hub->isAttached(failing));
    ASSERT_TRUE(preview.waitForMore(10));
    EXPECT_TRUE(hub->isRunning());
    EXPECT_EQ(hub->branchCount(), 1);
    hub->detach(preview.element());
}

TEST_F(CameraHubTest, ErrorsAFailedBranchStillPostsDoNotStopTheCamera)
{
    // A muxer behind a full disk's file: the file's error, then its muxer's, both on their way.
    FrameCounter preview;
    ASSERT_TRUE(hub->attach(preview.element()));
    // Two named identities in one bin act as the two elements that each post an error.
    GstElement* failing = bin("identity name=first ! identity name=second ! fakesink");
    int failures = 0;
    QObject::connect(hub.get(), &CameraHub::branchFailed, hub.get(), [&](GstElement* branch, const QString&) {
        failures += branch == failing;
    });
    bool cameraFailed = false;
    QObject::connect(hub.get(), &CameraHub::failed, hub.get(), [&] { cameraFailed = true; });
    ASSERT_TRUE(hub->attach(failing));
    ASSERT_TRUE(preview.waitForMore(3));
    // Errors are posted by hand from both inner elements. Both belong to one branch, so
    // branchFailed must come exactly once and the camera's failed signal never.
    for (const char* name : {"first", "second"}) {
        GstElement* element = gst_bin_get_by_name(GST_BIN(failing), name);
        GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_MUX, "Could not multiplex stream.");
        gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, "injected"));
        g_error_free(error);
        gst_object_unref(element);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return failures == 1; }));
    ASSERT_TRUE(preview.waitForMore(10));
    EXPECT_FALSE(cameraFailed);
    EXPECT_TRUE(hub->isRunning());
    EXPECT_EQ(hub->branchCount(), 1);
    hub->detach(preview.element());
}

TEST_F(CameraHubTest, ChangingTheActiveFormatRestartsTheHubWithTheNewCaps)
{
    FrameCounter preview;
    ASSERT_TRUE(hub->attach(preview.element()));
    ASSERT_TRUE(preview.waitForMore(3));
    EXPECT_EQ(preview.width, 640);
    // Switching to the 720-line format must restart the hub with the new caps and keep the branch
    // attached, so the width goes from 640 to 1280.
    camera->setActiveFormat(formatOfHeight(camera, 720));
    ASSERT_TRUE(testsupport::waitUntil([&] { return preview.width == 1280; }));
    EXPECT_TRUE(hub->isRunning());
    EXPECT_TRUE(hub->isAttached(preview.element()));
    EXPECT_EQ(hub->runningFormat().height, 720);
    hub->detach(preview.element());
}

TEST_F(CameraHubTest, RefusesABranchThatCannotTakeRawFramesAndACameraThatIsGone)
{
    // An appsink that only takes RGB cannot take the hub's raw frames, so attach fails and the hub
    // does not start.
    GstCaps* rgb = gst_caps_from_string("video/x-raw, format=(string)RGB");
    AppSinkBranch wrongFormat([](GstSample*) {}, rgb);
    gst_caps_unref(rgb);
    EXPECT_FALSE(hub->attach(wrongFormat.element()));
    EXPECT_EQ(hub->branchCount(), 0);
    EXPECT_FALSE(hub->isRunning());

    // A camera is added, looked up and then removed, leaving a device that reports itself
    // disconnected. Its hub refuses to attach and records an error message.
    const QString id = SyntheticDevices::addCamera("Short-lived", SyntheticDevices::defaultCameraCaps());
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    CaptureDevicePtr gone = DeviceMonitor::shared().device(id);
    ASSERT_TRUE(gone);
    SyntheticDevices::remove(id);
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    ASSERT_FALSE(gone->isConnected());
    auto goneHub = CameraHub::forCamera(gone);
    FrameCounter frames;
    EXPECT_FALSE(goneHub->attach(frames.element()));
    EXPECT_FALSE(goneHub->lastError().isEmpty());
    EXPECT_EQ(goneHub->branchCount(), 0);
}

TEST_F(CameraHubTest, FramesDroppedInFrontOfABranchThatFellBehindAreCounted)
{
    // One branch takes 100 ms a frame (a third of the camera's 30 a second), the other keeps up.
    std::atomic<int> slowFrames{0};
    // g_usleep blocks the thread that delivers to this branch, so frames back up in front of it.
    AppSinkBranch slow([&](GstSample*) {
        g_usleep(100000);
        ++slowFrames;
    });
    FrameCounter fast;
    ASSERT_TRUE(hub->attach(slow.element()));
    ASSERT_TRUE(hub->attach(fast.element()));
    // The counts are shared pointers and stay readable after the branches are detached; a null
    // element has no counts.
    const std::shared_ptr<const CameraHub::FrameCounts> slowCounts = hub->frameCounts(slow.element());
    const std::shared_ptr<const CameraHub::FrameCounts> fastCounts = hub->frameCounts(fast.element());
    ASSERT_TRUE(slowCounts && fastCounts);
    EXPECT_FALSE(hub->frameCounts(nullptr));
    // spin lets frames flow for a while before both branches are drained.
    testsupport::spin(2500);

    // Drained: what is still queued reaches the branch, so only the dropped frames are missing.
    bool slowOut = false;
    bool fastOut = false;
    hub->detach(slow.element(), CameraHub::DetachMode::drain, [&] { slowOut = true; });
    hub->detach(fast.element(), CameraHub::DetachMode::drain, [&] { fastOut = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return slowOut && fastOut; }, 10000));

    // The fast branch drops none and is handed every frame it received. The slow one drops at
    // least 25, and draining cuts off none.
    EXPECT_EQ(fastCounts->dropped(), 0u);
    EXPECT_GE(fastCounts->received, 60u);
    EXPECT_EQ(fastCounts->delivered, fastCounts->received);
    EXPECT_GE(slowCounts->dropped(), 25u);
    EXPECT_EQ(slowCounts->cutOff, 0u);
    // Every frame offered either reached the slow consumer or was counted as dropped (the appsink
    // may hold a couple back).
    EXPECT_NEAR(double(slowFrames + slowCounts->dropped()), double(slowCounts->received), 3);
}
