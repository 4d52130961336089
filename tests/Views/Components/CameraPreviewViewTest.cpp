/*
 * Tests the camera preview against a synthetic test camera. A `Preview` shows the view, records
 * every callback it fires, and waits on its frame counter, while helper functions send native
 * pinch, wheel and mouse events straight to the widget. Pixel checks grab the whole widget and ask
 * whether a point shows the background colour or picture. Each fixture test starts with a stored
 * 640x480 resolution key, and tests that need another resolution store it before showing the view.
 */
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Utilities/Settings.h"
#include "Views/Components/CameraPreviewView.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {
// Set during static initialisation, so the variable is in place before any test reaches
// `DeviceMonitor`.
const bool syntheticDevices = qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");
const QString kResolutionKey = "DeviceManager.lastResolutionID";

CaptureDevicePtr testCamera()
{
    // The camera list is queried before the synthetic camera is looked up by its ID.
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    return DeviceMonitor::shared().device(SyntheticDevices::cameraID);
}

// Matches the preview's empty background colour within 2 per channel, so bands, pans and corners
// can be told apart from picture.
bool isBackground(QRgb pixel)
{
    return std::abs(qRed(pixel) - 18) <= 2 && std::abs(qGreen(pixel) - 20) <= 2 && std::abs(qBlue(pixel) - 31) <= 2;
}

QRgb pixelAt(QWidget& view, int x, int y) { return view.grab().toImage().pixel(x, y); }

// A shown preview of the test camera; `animationMs` 0 applies zoom and pan at once.
struct Preview {
    // The callbacks only count or append, so each test can assert how often and with which values
    // the view reported changes.
    explicit Preview(int animationMs = 0, QSize size = {320, 240})
        : view(nullptr, animationMs)
    {
        view.onSessionStarted = [this] { ++sessionsStarted; };
        view.onZoomChanged = [this](double z) { zooms.append(z); };
        view.onPanChanged = [this](QPointF p) { pans.append(p); };
        view.onResetZoomPan = [this] { ++resets; };
        view.resize(size);
    }
    void showWith(const CaptureDevicePtr& camera, const QString& tag = {})
    {
        view.show();
        view.updateCamera(camera, tag);
    }
    // The target is counted from the current number of frames, so the wait is for new frames. It
    // gives up after 10000 ms.
    bool waitForFrames(int count)
    {
        const quint64 target = view.framesReceived() + quint64(count);
        return testsupport::waitUntil([&] { return view.framesReceived() >= target; }, 10000);
    }
    CameraPreviewView view;
    int sessionsStarted = 0;
    QList<double> zooms;
    QList<QPointF> pans;
    int resets = 0;
};

void send(QWidget& view, QEvent& event) { QApplication::sendEvent(&view, &event); }

// Sends one gesture: begin, one zoom event per step carrying that step's value, then end, all at
// the same point.
void pinch(QWidget& view, QList<qreal> steps)
{
    const auto* device = QPointingDevice::primaryPointingDevice();
    QNativeGestureEvent begin(Qt::BeginNativeGesture, device, 2, {10, 10}, {10, 10}, {10, 10}, 0, {});
    send(view, begin);
    for (qreal step : steps) {
        QNativeGestureEvent zoom(Qt::ZoomNativeGesture, device, 2, {10, 10}, {10, 10}, {10, 10}, step, {});
        send(view, zoom);
    }
    QNativeGestureEvent end(Qt::EndNativeGesture, device, 2, {10, 10}, {10, 10}, {10, 10}, 0, {});
    send(view, end);
}

void wheel(QWidget& view, QPoint pixelDelta, QPoint angleDelta)
{
    // `pixelDelta` stands for a touchpad and `angleDelta` for a mouse wheel, and a test may set
    // either one alone.
    QWheelEvent event({10, 10}, {10, 10}, pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    send(view, event);
}

void mouse(QWidget& view, QEvent::Type type, QPointF at, Qt::MouseButtons buttons = Qt::LeftButton)
{
    QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    send(view, event);
}

class CameraPreviewViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each fixture test starts with a 640x480 key, which the first test checks as the camera's
        // active height of 480.
        camera = testCamera();
        ASSERT_TRUE(camera);
        Settings::setValue(kResolutionKey, "640x480");
    }
    CaptureDevicePtr camera;
};
} // namespace

TEST_F(CameraPreviewViewTest, ShowsMovingFramesOfTheCamera)
{
    Preview preview;
    preview.showWith(camera);
    ASSERT_TRUE(preview.waitForFrames(3));
    EXPECT_TRUE(preview.view.isRunning());
    EXPECT_EQ(preview.view.currentDeviceId(), camera->uniqueID());
    EXPECT_EQ(preview.view.currentResolutionTag(), "640x480");
    EXPECT_EQ(camera->activeFormat().height, 480); // configured from the stored key
    EXPECT_EQ(preview.sessionsStarted, 1);

    QImage first;
    // Frames may arrive before anything is painted, so the test polls until the centre stops
    // showing background. Only then does it wait for the picture to change.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        first = preview.view.grab().toImage();
        return !isBackground(first.pixel(160, 120));
    }));
    ASSERT_TRUE(preview.waitForFrames(5));
    EXPECT_TRUE(testsupport::waitUntil([&] { return preview.view.grab().toImage() != first; }));
}

TEST_F(CameraPreviewViewTest, AViewWithoutLayoutWaitsWithItsCamera)
{
    Preview preview;
    // The view has never been shown, so no session starts and no device is recorded. Showing the
    // view later starts the session with the camera it was already given.
    preview.view.updateCamera(camera, {});
    testsupport::spin(50);
    EXPECT_EQ(preview.view.currentDeviceId(), "");
    EXPECT_EQ(preview.sessionsStarted, 0);
    preview.view.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return preview.sessionsStarted == 1; }));
    EXPECT_EQ(preview.view.currentDeviceId(), camera->uniqueID());
    EXPECT_TRUE(preview.waitForFrames(3));
}

TEST_F(CameraPreviewViewTest, RebuildsOnlyForANewCameraOrAChangedResolution)
{
    Preview preview;
    preview.showWith(camera);
    ASSERT_TRUE(preview.waitForFrames(3));
    ASSERT_TRUE(testsupport::waitUntil([&] { return preview.sessionsStarted == 1; }));

    // Passing the same camera with an empty tag or the unchanged tag leaves `sessionsStarted` at
    // 1.
    preview.view.updateCamera(camera, {});
    preview.view.updateCamera(camera, "640x480");
    testsupport::spin(50);
    EXPECT_EQ(preview.sessionsStarted, 1);

    // The device manager stores the key before it publishes the tag; the rebuild reads the key.
    Settings::setValue(kResolutionKey, "1280x720");
    preview.view.updateCamera(camera, "1280x720");
    ASSERT_TRUE(testsupport::waitUntil([&] { return preview.sessionsStarted == 2; }));
    EXPECT_EQ(preview.view.currentResolutionTag(), "1280x720");
    EXPECT_EQ(camera->activeFormat().height, 720);
    EXPECT_TRUE(preview.waitForFrames(3));

    // A null camera stops the session, clears the ID and tag, and the view falls back to
    // background.
    preview.view.updateCamera(nullptr, {});
    EXPECT_EQ(preview.view.currentDeviceId(), "");
    EXPECT_EQ(preview.view.currentResolutionTag(), "");
    EXPECT_FALSE(preview.view.isRunning());
    EXPECT_TRUE(isBackground(pixelAt(preview.view, 160, 120)));
}

TEST_F(CameraPreviewViewTest, ZoomAndPanMoveThePicture)
{
    Settings::setValue(kResolutionKey, "1280x720");
    Preview preview; // 320 × 240: a 16:9 picture leaves 30 px bands above and below
    preview.showWith(camera);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !isBackground(pixelAt(preview.view, 160, 120)); }));
    EXPECT_TRUE(isBackground(pixelAt(preview.view, 160, 10)));

    // A 16:9 picture at 320x180 doubled to 640x360 is taller than the 240-pixel view, so the bands
    // are covered at the top and bottom.
    preview.view.updateZoomPan(2, {0, 0});
    EXPECT_FALSE(isBackground(pixelAt(preview.view, 160, 10)));
    EXPECT_FALSE(isBackground(pixelAt(preview.view, 160, 230)));

    // A positive y moves the picture up: 45 points at zoom 2 is 90 pixels.
    preview.view.updateZoomPan(2, {0, 45});
    // At zoom 2 the picture spans y -60 to 300. Moving it up 90 pixels gives -150 to 210, so y 230
    // falls below it.
    EXPECT_FALSE(isBackground(pixelAt(preview.view, 160, 10)));
    EXPECT_TRUE(isBackground(pixelAt(preview.view, 160, 230)));
}

TEST_F(CameraPreviewViewTest, TransformChangesAreAnimated)
{
    Settings::setValue(kResolutionKey, "1280x720");
    Preview preview(100);
    preview.showWith(camera);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !isBackground(pixelAt(preview.view, 160, 120)); }));
    preview.view.updateZoomPan(2, {0, 0});
    // With a 100 ms animation the first grab still shows the band. The test then polls until the
    // band is covered.
    EXPECT_TRUE(isBackground(pixelAt(preview.view, 160, 10))); // not there yet
    EXPECT_TRUE(testsupport::waitUntil([&] { return !isBackground(pixelAt(preview.view, 160, 10)); }));
}

TEST(CameraPreviewGestureTest, PinchScalesTheZoomAtItsStartWithinOneToFour)
{
    Preview preview;
    // Every case starts from zoom 2, because the view keeps the zoom given to `updateZoomPan` and
    // only reports pinches through `onZoomChanged`.
    preview.view.updateZoomPan(2, {});
    const struct {
        QList<qreal> steps;
        double zoom;
    } cases[] = {{{0.5}, 3}, {{2.0}, 4}, {{-0.8}, 1}, {{0.25, 0.25}, 3}};
    for (const auto& c : cases) {
        preview.zooms.clear();
        pinch(preview.view, c.steps);
        ASSERT_EQ(preview.zooms.size(), c.steps.size());
        EXPECT_DOUBLE_EQ(preview.zooms.last(), c.zoom);
    }
}

TEST(CameraPreviewGestureTest, ScrollStepsFinerOnTouchpadsAndReportsOnlyChanges)
{
    Preview preview;
    preview.view.updateZoomPan(1, {});
    // A touchpad's 10 pixels give +0.1, which reports 1.1. The wheel's 120 gives +0.05, which
    // reports 1.05. The -10 pixels would take zoom 1 to 0.9, which is held at 1 and is unchanged
    // from the current zoom, so it is not reported.
    wheel(preview.view, {0, 10}, {0, 30});
    wheel(preview.view, {0, -10}, {0, -30});
    wheel(preview.view, {}, {0, 120});
    EXPECT_EQ(preview.zooms.size(), 2);
    EXPECT_DOUBLE_EQ(preview.zooms.value(0), 1.1);
    EXPECT_DOUBLE_EQ(preview.zooms.value(1), 1.05);
    preview.view.updateZoomPan(3.9, {});
    // 3.9 + 0.5 = 4.4, which is held at 4.
    wheel(preview.view, {0, 50}, {});
    EXPECT_DOUBLE_EQ(preview.zooms.last(), 4);
}

TEST(CameraPreviewGestureTest, DragPansOnlyWhenZoomedAndDoubleClickResets)
{
    Preview preview;
    preview.view.updateZoomPan(2, {0, 0});
    mouse(preview.view, QEvent::MouseButtonPress, {100, 100});
    mouse(preview.view, QEvent::MouseMove, {130, 120});
    mouse(preview.view, QEvent::MouseButtonRelease, {130, 120}, Qt::NoButton);
    ASSERT_EQ(preview.pans.size(), 1);
    // A drag of (30, 20) at zoom 2 gives (15, -10). The distance is halved by the zoom and y is
    // reversed, so that a positive y moves the picture up.
    EXPECT_EQ(preview.pans.first(), QPointF(15, -10));

    // At zoom 1 nothing is reported and the translation keeps growing until the view is zoomed.
    preview.pans.clear();
    preview.view.updateZoomPan(1, {0, 0});
    mouse(preview.view, QEvent::MouseButtonPress, {100, 100});
    mouse(preview.view, QEvent::MouseMove, {120, 110});
    EXPECT_TRUE(preview.pans.isEmpty());
    preview.view.updateZoomPan(2, {0, 0});
    mouse(preview.view, QEvent::MouseMove, {140, 130});
    ASSERT_EQ(preview.pans.size(), 1);
    // The whole drag from (100, 100) to (140, 130), which is (40, 30), is divided by 2 and y is
    // reversed.
    EXPECT_EQ(preview.pans.first(), QPointF(20, -15));
    mouse(preview.view, QEvent::MouseButtonRelease, {140, 130}, Qt::NoButton);

    mouse(preview.view, QEvent::MouseButtonDblClick, {50, 50});
    EXPECT_EQ(preview.resets, 1);
}

TEST(CameraPreviewCornerTest, CornersFollowTheRadius)
{
    CameraPreviewView view;
    view.resize(120, 90);
    // Outside the card is the window's own colour, far from the card's whatever theme is loaded.
    QPalette outside = view.palette();
    // The magenta window colour keeps a corner outside the rounded card from matching the
    // background.
    outside.setColor(QPalette::Window, Qt::magenta);
    view.setPalette(outside);
    // With the default radius of 12, pixel (0, 0) falls outside the card and (12, 12) inside it.
    // Radius 4 moves the inner point to (3, 3), and radius 0 makes (0, 0) part of the card.
    EXPECT_EQ(view.cornerRadius(), 12);
    EXPECT_FALSE(isBackground(view.grab().toImage().pixel(0, 0))) << "rounded: the corner is outside the card";
    EXPECT_TRUE(isBackground(view.grab().toImage().pixel(12, 12)));
    view.setCornerRadius(4);
    EXPECT_FALSE(isBackground(view.grab().toImage().pixel(0, 0)));
    EXPECT_TRUE(isBackground(view.grab().toImage().pixel(3, 3)));
    view.setCornerRadius(0);
    EXPECT_TRUE(isBackground(view.grab().toImage().pixel(0, 0)));
}

// Pictures of odd sizes, shrunk in one pass or two: the last row carries the picture like the row
// above it (no missing last row), and the last column is picture, not unconverted padding.
TEST_F(CameraPreviewViewTest, OddSizedPicturesAreConvertedToTheirLastRowAndColumn)
{
    for (const QSize size : {QSize(203, 151), QSize(601, 337), QSize(41, 31)}) {
        SCOPED_TRACE(qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        Preview preview(0, size);
        // Stretching the picture and using square corners lets the outermost row and column of the
        // view be checked as picture.
        preview.view.videoGravity = CameraPreviewView::VideoGravity::resize;
        preview.view.setCornerRadius(0);
        preview.showWith(camera);
        ASSERT_TRUE(preview.waitForFrames(3));
        QImage image;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            image = preview.view.grab().toImage();
            return !isBackground(image.pixel(size.width() / 2, size.height() / 2));
        }));
        // The tolerance of 48 per channel lets neighbouring rows of a moving test picture differ
        // while still catching a row that is missing or left blank.
        const auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) <= 48 && std::abs(qGreen(a) - qGreen(b)) <= 48
                && std::abs(qBlue(a) - qBlue(b)) <= 48;
        };
        const int w = image.width();
        const int h = image.height();
        int rowAlike = 0;
        for (int x = 0; x < w; ++x)
            rowAlike += near(image.pixel(x, h - 1), image.pixel(x, h - 2)) ? 1 : 0;
        // At least 90% of the last row must be like the row above it. For a width of 203 that is
        // 182 pixels.
        EXPECT_GE(rowAlike, w * 9 / 10);
        // The top of the test picture's right edge is a bright bar.
        for (int y = 0; y < h / 4; ++y) {
            const QRgb pixel = image.pixel(w - 1, y);
            ASSERT_FALSE(isBackground(pixel)) << y;
            // A summed brightness above 200 rules out a dark, unconverted column, which
            // `isBackground` alone would not catch.
            ASSERT_GT(qRed(pixel) + qGreen(pixel) + qBlue(pixel), 200) << y;
        }
    }
}
