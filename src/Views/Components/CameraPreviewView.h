#pragma once

#include "Platform/Capture/CaptureDevice.h"

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QTransform>
#include <QWidget>
#include <functional>
#include <cstdint>
#include <memory>
#include <vector>

class QVariantAnimation;
class QNativeGestureEvent;
class CameraHub;
class AppSinkBranch;
class PictureScaler;
typedef struct _GstCaps GstCaps;

// The selected camera, live. Frames come from the camera's hub (a preview branch) and are drawn
// here, fitted by the video gravity, inside a dark rounded card. The view never changes its own
// zoom or pan: pinch, scroll and drag report the requested values through the callbacks, the
// owner stores (and clamps) them and hands them back with updateZoomPan(), and the view then
// animates to them. Zoom and pan affect the preview only.
//
// The pan offset is in view points with y pointing up (a positive y shows the picture moved up).
class CameraPreviewView : public QWidget {
    Q_OBJECT
public:
    enum class VideoGravity { resizeAspect, resizeAspectFill, resize };

    // `transformAnimationMs`: how long a zoom or pan change animates (ease-out).
    explicit CameraPreviewView(QWidget* parent = nullptr, int transformAnimationMs = 100);
    ~CameraPreviewView() override;

    // Called on the GUI thread. The zoom is always within 1 to 4; the pan is not clamped.
    std::function<void(double)> onZoomChanged;
    std::function<void(QPointF)> onPanChanged;
    std::function<void()> onResetZoomPan;
    // The preview's start request has returned (whether or not the camera actually runs).
    std::function<void()> onSessionStarted;
    VideoGravity videoGravity = VideoGravity::resizeAspect;

    // What the owner calls on every change of its state: the camera and resolution tag, then zoom and pan.
    void updateView(const CaptureDevicePtr& camera, double zoomFactor = 1, QPointF panOffset = {},
                    const QString& resolutionTag = {});
    // Keeps a running preview of the same camera when the tag is empty or unchanged; otherwise
    // rebuilds it, configured from the stored resolution key. No camera: the preview goes blank.
    void updateCamera(const CaptureDevicePtr& camera, const QString& resolutionTag);
    void updateZoomPan(double zoom, QPointF pan);
    // The changes handed over until control returns to the event loop animate over `durationMs`
    // (ease-out) instead of the usual time: a reset the owner makes with its own animation.
    void animateNextChangesOver(int durationMs);
    // How long the last zoom or pan change animates.
    int lastTransformDurationMs() const;

    // The card's corner radius (12 unless set; 0 draws square corners).
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_cornerRadius; }
    // What shows around the rounded corners. Set, the view paints it itself and counts as opaque,
    // so what lies under it is not painted at every frame.
    void setBackdrop(const QColor& color);

    // The camera the current preview was built for, and the stored key it was built with.
    QString currentDeviceId() const { return m_currentDeviceId; }
    QString currentResolutionTag() const { return m_currentResolutionTag; }
    bool isRunning() const;
    // Frames handed over by the camera since the preview was built.
    quint64 framesReceived() const;

    // Scale by `zoom` about the centre of `bounds`, then move by the pan in scaled coordinates.
    static QTransform previewTransform(double zoom, QPointF pan, const QRectF& bounds);
    // The picture's rectangle in `bounds` for a frame of `frameSize` under `gravity`.
    static QRectF videoRect(const QSizeF& frameSize, const QRectF& bounds, VideoGravity gravity);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct FrameSlot;

    void setupSession(CaptureDevicePtr camera); // by value: it may be handed the pending camera it clears
    void tearDown();
    void layoutChanged();
    void applyTransform();
    void handleMagnification(QNativeGestureEvent* event);
    void frameArrived();
    QImage convertedFrame(const QSize& targetSize);
    // The size of the newest frame (empty without one).
    QSize latestFrameSize();
    // Where the picture of a frame of `frameSize` lands in the view.
    QRectF shownPicture(const QSize& frameSize) const;

    std::shared_ptr<CameraHub> m_hub;
    std::unique_ptr<AppSinkBranch> m_branch;
    std::shared_ptr<FrameSlot> m_slot;
    QString m_currentDeviceId;
    QString m_currentResolutionTag;
    CaptureDevicePtr m_pendingCamera;
    bool m_hasLayer = false;
    qreal m_cornerRadius = 12;

    double m_currentZoom = 1;
    QPointF m_currentPan{0, 0};
    // What is drawn: follows the current values through the animation.
    double m_shownZoom = 1;
    QPointF m_shownPan{0, 0};
    double m_animationStartZoom = 1;
    QPointF m_animationStartPan{0, 0};
    QVariantAnimation* m_animation = nullptr;
    int m_transformAnimationMs = 100;
    int m_nextChangesMs = -1; // -1: the usual time

    double m_magnificationAnchorZoom = 1;
    double m_magnification = 0;
    bool m_pinching = false;
    bool m_dragging = false;
    QPointF m_dragOrigin;

    std::unique_ptr<PictureScaler> m_scaler; // made at the first frame
    QImage m_image;
    quint64 m_imageSequence = 0;
    // The caps the frame size was read from (held, so the pointer stays unique).
    GstCaps* m_sizeCaps = nullptr;
    QSize m_frameSize;
    // Where the last paint put the picture: a new frame of the same place repaints only that.
    QRectF m_paintedPicture;
    QColor m_backdrop;
};
