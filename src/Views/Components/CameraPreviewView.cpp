/*
 * Shows a live camera picture with animated zoom and pan. updateCamera()/setupSession() attach an
 * AppSinkBranch to a CameraHub. Its streaming-thread callback stores the newest sample in the
 * shared FrameSlot and queues at most one frameArrived() at a time. paintEvent() converts that
 * I420 sample into an RGB image at the size it is drawn, then draws it through previewTransform()
 * using the animated shown zoom and pan. Pinch, wheel, drag and double-click only report through
 * onZoomChanged, onPanChanged and onResetZoomPan; the new values take effect when the owner calls
 * updateZoomPan() or updateView(). Session setup waits until the widget is first shown.
 */
#include "Views/Components/CameraPreviewView.h"

#include "Platform/Capture/AppSinkBranch.h"
#include "Platform/Capture/CameraHub.h"
#include "Platform/Capture/CaptureFormatSelection.h"
#include "Platform/Media/MediaModule.h"
#include "Utilities/Easing.h"
#include "Utilities/Settings.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <gst/video/video.h>
#include <mutex>

namespace {
// The same components as Theme::backgroundPrimary().
const QColor kBackground = QColor::fromRgbF(0.07f, 0.08f, 0.12f, 1.0f);
constexpr double kMinZoom = 1;
constexpr double kMaxZoom = 4;

// E.g. 5 becomes 4 and 0.5 becomes 1.
double clampZoom(double z) { return std::min(std::max(z, kMinZoom), kMaxZoom); }
} // namespace

// The newest frame, handed from the streaming thread to the GUI thread.
struct CameraPreviewView::FrameSlot {
    // Guards every field below; the streaming-thread callback and the GUI thread both take it.
    std::mutex mutex;
    // Holds one reference; each new sample replaces it and releases the old one.
    GstSample* latest = nullptr;
    // Bumped on every new sample and on clear(), so convertedFrame() can tell whether its cached
    // image still matches.
    quint64 sequence = 0;
    // Keeps at most one frameArrived() queued; samples that arrive before it runs only replace
    // latest.
    bool updatePending = false;
    CameraPreviewView* target = nullptr; // cleared (under the mutex) before the view goes away

    // The bump marks any image converted earlier as stale.
    void clear()
    {
        std::lock_guard guard(mutex);
        if (latest)
            gst_sample_unref(latest);
        latest = nullptr;
        ++sequence;
    }
    // No lock is taken: this runs once the last shared_ptr owner, view or callback, is gone.
    ~FrameSlot()
    {
        if (latest)
            gst_sample_unref(latest);
    }
};

CameraPreviewView::CameraPreviewView(QWidget* parent, int transformAnimationMs)
    : QWidget(parent)
    , m_slot(std::make_shared<FrameSlot>())
{
    m_slot->target = this;
    m_transformAnimationMs = transformAnimationMs;
    // Cleared here; setBackdrop() turns it on when a backdrop colour is set.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    m_animation = Easing::progressAnimation(this, transformAnimationMs, Easing::easeOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        // Interpolates from the values captured in applyTransform() toward the current targets,
        // which keeps a fade continuous when the targets change mid-animation.
        m_shownZoom = m_animationStartZoom + (m_currentZoom - m_animationStartZoom) * t;
        m_shownPan = m_animationStartPan + (m_currentPan - m_animationStartPan) * t;
        update();
    });
}

// Clearing target under the mutex first means a sample arriving during teardown can no longer
// queue a call on this view; tearDown() then detaches the branch, and the reference cached for
// latestFrameSize() is released.
CameraPreviewView::~CameraPreviewView()
{
    {
        std::lock_guard guard(m_slot->mutex);
        m_slot->target = nullptr;
    }
    tearDown();
    if (m_sizeCaps)
        gst_caps_unref(m_sizeCaps);
}

// ---- camera and session ---------------------------------------------------------------

void CameraPreviewView::updateView(const CaptureDevicePtr& camera, double zoomFactor, QPointF panOffset,
                                   const QString& resolutionTag)
{
    // The camera goes first, so a branch built here already exists when updateZoomPan() calls
    // applyTransform(), which does nothing without one.
    updateCamera(camera, resolutionTag);
    updateZoomPan(zoomFactor, panOffset);
}

bool CameraPreviewView::isRunning() const
{
    // True only when there is a branch and it is attached to a running hub.
    return m_hub && m_branch && m_hub->isRunning() && m_hub->isAttached(m_branch->element());
}

quint64 CameraPreviewView::framesReceived() const { return m_branch ? m_branch->sampleCount() : 0; }

void CameraPreviewView::updateCamera(const CaptureDevicePtr& camera, const QString& resolutionTag)
{
    // A null camera drops everything and clears the stored id and tag, so the next camera always
    // builds a fresh session.
    if (!camera) {
        tearDown();
        m_currentDeviceId.clear();
        m_currentResolutionTag.clear();
        return;
    }
    // An empty tag never counts as a change.
    const bool tagChanged = !resolutionTag.isEmpty() && resolutionTag != m_currentResolutionTag;
    if (m_currentDeviceId == camera->uniqueID() && m_branch && isRunning() && !tagChanged)
        return; // the gravity is read at every paint
    tearDown();
    m_currentDeviceId.clear();
    setupSession(camera);
}

void CameraPreviewView::setupSession(CaptureDevicePtr camera)
{
    if (!camera)
        return;
    // Not shown yet: the camera is remembered and layoutChanged() sets it up once showEvent() sets
    // m_hasLayer.
    if (!m_hasLayer) {
        m_pendingCamera = camera;
        return;
    }
    // The id is recorded before the connection test; if the camera is not connected no branch is
    // built, so isRunning() is false and the next updateCamera() rebuilds.
    m_currentDeviceId = camera->uniqueID();
    m_pendingCamera.reset();
    // The stored tag comes from the saved setting, not from the tag passed to updateCamera();
    // later calls compare their tag against it.
    const QString resolutionKey = Settings::string(QStringLiteral("DeviceManager.lastResolutionID"));
    m_currentResolutionTag = resolutionKey;

    if (!camera->isConnected())
        return; // no input: only the background shows; the next update tries again
    CaptureFormatSelection::configureSessionPreset(camera, resolutionKey);

    // Frames go to the slot on the streaming thread; the view repaints on the GUI thread.
    std::shared_ptr<FrameSlot> slot = m_slot;
    // I420 is the only format convertedFrame() handles. This function releases its own reference
    // once the branch has been built.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
    m_branch = std::make_unique<AppSinkBranch>(
        [slot](GstSample* sample) {
            std::lock_guard guard(slot->mutex);
            if (slot->latest)
                gst_sample_unref(slot->latest);
            slot->latest = gst_sample_ref(sample);
            ++slot->sequence;
            if (!slot->updatePending && slot->target) {
                slot->updatePending = true;
                CameraPreviewView* view = slot->target;
                QMetaObject::invokeMethod(view, [view] { view->frameArrived(); }, Qt::QueuedConnection);
            }
        },
        caps);
    gst_caps_unref(caps);
    // The failure handler below stays connected until tearDown() disconnects all of the hub's
    // signals to this view.
    m_hub = CameraHub::forCamera(camera);
    // A camera that stops (unplugged, taken by another program) leaves the background, not a frozen frame.
    connect(m_hub.get(), &CameraHub::failed, this, [this] {
        m_slot->clear();
        update();
    });

    // Now that m_branch exists, this starts the animation toward the current zoom and pan.
    applyTransform();
    // There is no Center Stage here; the setting is read and has no effect.
    (void)Settings::value(QStringLiteral("centerStageEnabled"), false).toBool();

    m_hub->attach(m_branch->element());
    // The callback is copied now and run on a later turn of the event loop; `this` as context
    // drops the call if the view is destroyed first.
    std::function<void()> started = onSessionStarted;
    QTimer::singleShot(0, this, [started] {
        if (started)
            started();
    });
}

void CameraPreviewView::tearDown()
{
    // The branch's connections are cut and it is detached from the hub before it is destroyed;
    // clearing the slot and m_image stops a stale frame from being painted.
    if (m_branch) {
        m_branch->disconnect();
        if (m_hub) {
            disconnect(m_hub.get(), nullptr, this, nullptr);
            m_hub->detach(m_branch->element());
        }
        m_branch.reset();
    }
    m_hub.reset();
    m_slot->clear();
    m_image = QImage();
    update();
}

// Clearing updatePending first lets the next sample queue another call.
void CameraPreviewView::frameArrived()
{
    {
        std::lock_guard guard(m_slot->mutex);
        m_slot->updatePending = false;
    }
    // The picture alone changes while it stays in place: what lies around it (and the widgets over
    // that) need no repaint.
    const QRectF picture = shownPicture(latestFrameSize());
    // The picture stays in place, so only its rectangle is repainted.
    if (!picture.isEmpty() && picture == m_paintedPicture)
        update(picture.toAlignedRect());
    else
        update();
}

// Parses the caps only when the sample's caps pointer changes. The reference held in m_sizeCaps
// keeps that pointer valid for the comparison. Returns an empty size when no sample is held.
QSize CameraPreviewView::latestFrameSize()
{
    std::lock_guard guard(m_slot->mutex);
    if (!m_slot->latest)
        return {};
    GstCaps* caps = gst_sample_get_caps(m_slot->latest);
    if (caps != m_sizeCaps) {
        GstVideoInfo info;
        m_frameSize = caps && gst_video_info_from_caps(&info, caps)
            ? QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info))
            : QSize();
        if (m_sizeCaps)
            gst_caps_unref(m_sizeCaps);
        m_sizeCaps = caps ? gst_caps_ref(caps) : nullptr;
    }
    return m_frameSize;
}

// The video rect after zoom and pan, cut to the widget; empty when there is no frame.
QRectF CameraPreviewView::shownPicture(const QSize& frameSize) const
{
    if (frameSize.isEmpty())
        return {};
    const QRectF bounds(rect());
    return previewTransform(m_shownZoom, m_shownPan, bounds)
        .mapRect(videoRect(frameSize, bounds, videoGravity))
        .intersected(bounds);
}

// ---- layout and transform -------------------------------------------------------------

void CameraPreviewView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Set on the first show and never cleared.
    m_hasLayer = true;
    layoutChanged();
}

void CameraPreviewView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChanged();
}

// A resize changes the centre used by previewTransform(), so the transform is reapplied; a camera
// deferred until the first show is set up here.
void CameraPreviewView::layoutChanged()
{
    applyTransform();
    if (m_hasLayer && m_pendingCamera && !m_branch)
        setupSession(m_pendingCamera);
}

void CameraPreviewView::updateZoomPan(double zoom, QPointF pan)
{
    m_currentZoom = zoom;
    m_currentPan = pan;
    applyTransform();
}

// Overrides the duration for every change made in the current turn of the event loop; one
// single-shot per batch resets it to −1, meaning the default. E.g. calling it with 0 and then
// updateZoomPan() in the same turn jumps straight to the new zoom.
void CameraPreviewView::animateNextChangesOver(int durationMs)
{
    const bool pending = m_nextChangesMs >= 0;
    m_nextChangesMs = durationMs;
    if (!pending)
        QTimer::singleShot(0, this, [this] { m_nextChangesMs = -1; });
}

// The duration used by the most recent applyTransform() that got past its no-branch check.
int CameraPreviewView::lastTransformDurationMs() const { return m_animation->duration(); }

// Without a branch nothing happens and the shown values stay. Otherwise the shown values become
// the start, so a change in the middle of an animation continues from where it is.
void CameraPreviewView::applyTransform()
{
    if (!m_branch)
        return;
    // Animated on every update, also when nothing changed (then it simply stays put).
    m_animation->stop();
    m_animationStartZoom = m_shownZoom;
    m_animationStartPan = m_shownPan;
    m_animation->setDuration(m_nextChangesMs >= 0 ? m_nextChangesMs : m_transformAnimationMs);
    if (m_animation->duration() <= 0) {
        m_shownZoom = m_currentZoom;
        m_shownPan = m_currentPan;
        update();
        return;
    }
    m_animation->start();
}

// Scales about the centre, then shifts by zoom × pan with y flipped, so a positive pan.y moves the
// picture up. Bounds 200 × 100, zoom 2, pan (10, 5): the centre (100, 50) maps to (120, 40), and
// the corner (0, 0) maps to (−80, −60).
QTransform CameraPreviewView::previewTransform(double zoom, QPointF pan, const QRectF& bounds)
{
    const QPointF c = bounds.center();
    QTransform t;
    t.translate(c.x(), c.y());
    t.translate(zoom * pan.x(), -zoom * pan.y());
    t.scale(zoom, zoom);
    t.translate(-c.x(), -c.y());
    return t;
}

// resize fills the bounds, resizeAspect fits the whole frame and any other gravity fills by
// cropping, centred in each case. A 1920 × 1080 frame in 400 × 400 fits as 400 × 225 at y 87.5, or
// fills as 711.1 × 400 at x −155.6.
QRectF CameraPreviewView::videoRect(const QSizeF& frameSize, const QRectF& bounds, VideoGravity gravity)
{
    if (frameSize.isEmpty() || gravity == VideoGravity::resize)
        return bounds;
    QSizeF size = frameSize.scaled(bounds.size(), gravity == VideoGravity::resizeAspect ? Qt::KeepAspectRatio
                                                                                       : Qt::KeepAspectRatioByExpanding);
    QRectF rect(QPointF(0, 0), size);
    rect.moveCenter(bounds.center());
    return rect;
}

// ---- drawing --------------------------------------------------------------------------

QImage CameraPreviewView::convertedFrame(const QSize& targetSize)
{
    // The sample is referenced under the lock and converted after it is released, so the streaming
    // thread is not blocked during the conversion.
    GstSample* sample = nullptr;
    quint64 sequence = 0;
    {
        std::lock_guard guard(m_slot->mutex);
        if (m_slot->latest)
            sample = gst_sample_ref(m_slot->latest);
        sequence = m_slot->sequence;
    }
    if (!sample)
        return {};
    // The same sample at the same size reuses the last image without converting.
    if (sequence == m_imageSequence && m_image.size() == targetSize) {
        gst_sample_unref(sample);
        return m_image;
    }
    GstVideoInfo info;
    GstVideoFrame frame;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (caps && buffer && gst_video_info_from_caps(&info, caps)
        && GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420
        && gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        // Scaled and converted in one pass, straight to the size it is drawn at.
        const int width = GST_VIDEO_INFO_WIDTH(&info);
        const int height = GST_VIDEO_INFO_HEIGHT(&info);
        // The scaler is created on first use and kept for later frames.
        if (!m_scaler)
            m_scaler = MediaModule::get().makePictureScaler();
        const uint8_t* planes[3];
        int strides[3];
        // I420 has three planes: Y, then U and V.
        for (int i = 0; i < 3; ++i) {
            planes[i] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i));
            strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i);
        }
        // m_imageSequence moves only when the conversion succeeds, so a failed one is tried again
        // on the next paint; samples in other formats leave m_image as it was.
        if (m_scaler->i420ToRGB32(planes, strides, QSize(width, height), targetSize, m_image))
            m_imageSequence = sequence;
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    return m_image;
}

void CameraPreviewView::setCornerRadius(qreal radius)
{
    // An equal radius skips the repaint.
    if (m_cornerRadius == radius)
        return;
    m_cornerRadius = radius;
    update();
}

void CameraPreviewView::setBackdrop(const QColor& color)
{
    m_backdrop = color;
    // With a valid backdrop every pixel is painted, by the backdrop, the background or the
    // picture, so the widget can be marked opaque.
    setAttribute(Qt::WA_OpaquePaintEvent, color.isValid());
    update();
}

void CameraPreviewView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    if (m_cornerRadius > 0)
        card.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    else
        card.addRect(QRectF(rect()));

    QImage image;
    QRectF picture;
    QTransform transform;
    const QRectF bounds(rect());
    // Frames are read only while a branch exists; after tearDown() only the background shows.
    const QSize frameSize = m_branch ? latestFrameSize() : QSize();
    if (!frameSize.isEmpty()) {
        picture = videoRect(frameSize, bounds, videoGravity);
        transform = previewTransform(m_shownZoom, m_shownPan, bounds);
        const qreal dpr = devicePixelRatioF();
        const QSizeF drawn = transform.mapRect(picture).size() * dpr;
        // The conversion size is the drawn size in device pixels, clamped to between 1 and the
        // frame size, so conversion never enlarges. A 1280 × 720 frame drawn at 400 × 225 with
        // ratio 2 converts to 800 × 450; at zoom 4 it clamps to 1280 × 720 and the painter
        // enlarges it.
        const QSize target(std::clamp(qRound(drawn.width()), 1, frameSize.width()),
                           std::clamp(qRound(drawn.height()), 1, frameSize.height()));
        image = convertedFrame(target);
    }
    const QRectF shown = image.isNull() ? QRectF() : transform.mapRect(picture).intersected(bounds);
    // Remembered so frameArrived() can repaint just this rectangle next time.
    m_paintedPicture = shown;

    // The background only where the opaque picture leaves a pixel uncovered: the pixels wholly
    // inside it, clear of the rounded corners, are painted by the picture alone.
    const qreal r = m_cornerRadius;
    // The picture stays clear of the corner arcs when it fits inside the bounds shrunk by the
    // radius either horizontally or vertically.
    const bool clearOfCorners =
        r <= 0 || bounds.adjusted(r, 0, -r, 0).contains(shown) || bounds.adjusted(0, r, 0, -r).contains(shown);
    // Only pixels wholly inside the picture: ceil on the left and top, floor on the right and
    // bottom, minus 1 because QRect is inclusive. A picture from x 10.5 to 110.5 covers pixels 11
    // to 109.
    QRect covered(QPoint(int(std::ceil(shown.left())), int(std::ceil(shown.top()))),
                  QPoint(int(std::floor(shown.right())) - 1, int(std::floor(shown.bottom())) - 1));
    if (!clearOfCorners) {
        const int inset = int(std::ceil(r));
        // Near the corners, the covered area is trimmed by the rounded-up radius on every side.
        covered &= rect().adjusted(inset, inset, -inset, -inset);
    }
    // The background is kept off the pixels the opaque picture will paint anyway.
    if (!covered.isEmpty())
        painter.setClipRegion(QRegion(rect()).subtracted(covered));
    // The backdrop matters only with rounded corners, where it fills the area outside the card.
    if (m_backdrop.isValid() && r > 0)
        painter.fillRect(rect(), m_backdrop);
    if (r > 0)
        painter.fillPath(card, kBackground);
    else
        painter.fillRect(rect(), kBackground);
    if (image.isNull())
        return;

    // A path clip is costly at frame rate: a plain rectangle does whenever the picture stays clear
    // of the rounded corners.
    if (clearOfCorners)
        painter.setClipRect(bounds);
    else
        painter.setClipPath(card);
    // The image is drawn into the untransformed video rect and the painter's transform places it;
    // smoothing is used only when the image size differs from that rect in device pixels, as it
    // does once zoomed.
    painter.setTransform(transform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform,
                          image.size() != (picture.size() * devicePixelRatioF()).toSize());
    painter.drawImage(picture, image);
}

// ---- gestures -------------------------------------------------------------------------

bool CameraPreviewView::event(QEvent* event)
{
    // Every native gesture is consumed; only pinch phases are acted on.
    if (event->type() == QEvent::NativeGesture) {
        handleMagnification(static_cast<QNativeGestureEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

// The zoom is the start zoom times (1 + total change): start 2 with steps 0.1 and 0.15 gives 2.5.
// Only onZoomChanged is called; m_currentZoom keeps its value until the owner calls back, so the
// start zoom stays put during the pinch.
void CameraPreviewView::handleMagnification(QNativeGestureEvent* event)
{
    switch (event->gestureType()) {
    case Qt::BeginNativeGesture:
        m_pinching = true;
        m_magnificationAnchorZoom = m_currentZoom;
        m_magnification = 0;
        break;
    case Qt::ZoomNativeGesture: {
        if (!m_pinching) {
            // A pinch whose begin we never saw starts here.
            m_pinching = true;
            m_magnificationAnchorZoom = m_currentZoom;
            m_magnification = 0;
        }
        // Qt reports each step's change; the pinch works on the total since it began.
        m_magnification += event->value();
        const double z = clampZoom(m_magnificationAnchorZoom * (1 + m_magnification));
        if (onZoomChanged)
            onZoomChanged(z);
        break;
    }
    case Qt::EndNativeGesture:
        m_pinching = false;
        break;
    default:
        break;
    }
}

void CameraPreviewView::wheelEvent(QWheelEvent* event)
{
    // Touchpads report precise pixel deltas; a mouse wheel reports notches, taken as one line each.
    const bool precise = !event->pixelDelta().isNull();
    // A 30 px touchpad delta adds 0.3; one mouse notch, angle 120, adds 0.05.
    const double delta = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    const double step = precise ? 0.01 : 0.05;
    const double z = clampZoom(m_currentZoom + delta * step);
    // The callback runs only when the clamped zoom differs.
    if (z != m_currentZoom && onZoomChanged)
        onZoomChanged(z);
    event->accept();
}

void CameraPreviewView::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press makes the following moves come to this widget.
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragOrigin = event->position();
    }
    event->accept();
}

void CameraPreviewView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    // Ignored at zoom 1; the translation then keeps growing until the view is zoomed.
    if (!(m_currentZoom > 1))
        return;
    // The move is divided by the zoom and its y negated to match previewTransform(); resetting the
    // origin after each move keeps the deltas incremental. At zoom 2, a move of 10 px right adds 5
    // to pan.x.
    const QPointF t = event->position() - m_dragOrigin;
    if (onPanChanged)
        onPanChanged(QPointF(m_currentPan.x() + t.x() / m_currentZoom, m_currentPan.y() - t.y() / m_currentZoom));
    m_dragOrigin = event->position();
}

void CameraPreviewView::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing any other button leaves a left-button drag running.
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

void CameraPreviewView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Ends any drag, then asks the owner to reset the zoom and pan.
    m_dragging = false;
    if (onResetZoomPan)
        onResetZoomPan();
    event->accept();
}
