/*
 * Shows a remote video track. WebRTCVideoNSView receives frames on the rendering thread, converts
 * each I420 buffer to an RGBA image there, and queues the image to the GUI thread, which stores it
 * and repaints. Its state is split by thread: the size is behind a mutex, the rendered count is
 * atomic, and the image and shown counts are touched only by the queued update. RemoteVideoView
 * lays that view out edge to edge, registers it with the track it was made with, and unregisters
 * it on destruction.
 */
#include "Views/Components/RemoteVideoView.h"

#include <QApplication>
#include <QMetaObject>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

// m_self is the weak handle that each queued update copies, so an update can tell whether the view
// still exists.
WebRTCVideoNSView::WebRTCVideoNSView(QWidget* parent) : QWidget(parent), m_self(this)
{
    // paintEvent fills every pixel, black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

WebRTCVideoNSView::~WebRTCVideoNSView() = default;

QSize WebRTCVideoNSView::videoSize() const
{
    // The mutex is needed because setSize runs on the rendering thread.
    std::lock_guard lock(m_sizeMutex);
    return m_videoSize;
}

void WebRTCVideoNSView::setSize(QSize size)
{
    std::lock_guard lock(m_sizeMutex);
    m_videoSize = size;
}

QImage WebRTCVideoNSView::convertI420(const RTCI420Buffer& buffer)
{
    const int width = buffer.width();
    const int height = buffer.height();
    if (width <= 0 || height <= 0)
        return {};
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return {};
    // The loop writes only the colour bytes, so the alpha byte stays 255 and the premultiplied
    // format holds plain colours.
    image.fill(Qt::white); // every byte 255
    const uint8_t* yPlane = buffer.dataY();
    const uint8_t* uPlane = buffer.dataU();
    const uint8_t* vPlane = buffer.dataV();
    const auto clamp = [](float value) { return uint8_t(std::clamp(int(value), 0, 255)); };
    for (int y = 0; y < height; ++y) {
        uint8_t* out = image.scanLine(y);
        const uint8_t* yRow = yPlane + size_t(y) * size_t(buffer.strideY());
        // With 4:2:0 chroma, each U and V sample covers a 2×2 block, which is why both the row and
        // the column are halved.
        const uint8_t* uRow = uPlane + size_t(y / 2) * size_t(buffer.strideU());
        const uint8_t* vRow = vPlane + size_t(y / 2) * size_t(buffer.strideV());
        for (int x = 0; x < width; ++x) {
            const float Y = float(yRow[x]);
            const float U = float(int(uRow[x / 2]) - 128);
            const float V = float(int(vRow[x / 2]) - 128);
            // With Y 100, U 128 and V 228, the centred V of 100 gives R = 100 + 140.2 → 240; int()
            // truncates, so −3.5 becomes −3 and is clamped to 0.
            out[4 * x + 0] = clamp(V * 1.402f + Y);
            out[4 * x + 1] = clamp((Y + U * -0.344136f) + V * -0.714136f);
            out[4 * x + 2] = clamp(U * 1.772f + Y);
        }
    }
    return image;
}

void WebRTCVideoNSView::renderFrame(const RTCVideoFrame* frame)
{
    if (!frame)
        return;
    // Frames that are not I420 are dropped without being counted.
    const auto* i420 = dynamic_cast<const RTCI420Buffer*>(frame->buffer.get());
    if (!i420 || i420->width() <= 0 || i420->height() <= 0)
        return;
    QImage image = convertI420(*i420);
    if (image.isNull())
        return;
    // This is counted on the rendering thread before the frame is shown, so framesRendered() can
    // be ahead of framesShown().
    ++m_rendered;
    // Every frame gets its own update, applied in order; a view gone by then ignores it.
    QPointer<WebRTCVideoNSView> view = m_self;
    // Queuing to qApp runs the lambda on the GUI thread, so the image and the shown counts change
    // only there.
    QMetaObject::invokeMethod(
        qApp,
        [view, image = std::move(image), damaged = frame->isDamaged] {
            if (!view)
                return;
            view->m_image = image;
            ++view->m_shown;
            if (damaged)
                ++view->m_damagedShown;
            view->update();
        },
        Qt::QueuedConnection);
}

void WebRTCVideoNSView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    // Aspect fill: the image covers the view; what overflows is cropped.
    const double scale = std::max(double(width()) / m_image.width(), double(height()) / m_image.height());
    const QSizeF drawn(m_image.width() * scale, m_image.height() * scale);
    const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    painter.drawImage(target, m_image);
}

RemoteVideoView::RemoteVideoView(std::shared_ptr<RTCVideoTrack> videoTrack, QWidget* parent)
    : QWidget(parent), m_videoTrack(std::move(videoTrack)), m_view(new WebRTCVideoNSView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // With a null track, the view stays black, the coordinator stays empty, and the destructor has
    // nothing to remove.
    if (m_videoTrack) {
        m_videoTrack->addRenderer(m_view);
        m_coordinator.track = m_videoTrack;
        m_coordinator.view = m_view;
    }
}

RemoteVideoView::~RemoteVideoView()
{
    // Waits for a frame in conversion, so the view is never called once it is gone.
    if (m_coordinator.track)
        m_coordinator.track->removeRenderer(m_view);
}
