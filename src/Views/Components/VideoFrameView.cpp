/*
 * Shows one image at a time, fitted or cropped into the widget and centred on black, optionally
 * inside rounded corners. Decoded video frames go through setVideoFrame, which converts them and
 * hands them to setImage. setImage stores the image, counts it and schedules a repaint. paintEvent
 * draws whatever image is stored when it runs.
 */
#include "Views/Components/VideoFrameView.h"

#include "Platform/Media/VideoFrameImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QVideoFrame>

VideoFrameView::VideoFrameView(QWidget* parent) : QWidget(parent)
{
    // Not treated as opaque: outside the rounded clip the widget paints nothing, so what lies
    // beneath shows in the corners.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMinimumSize(16, 9);
}

VideoFrameView::~VideoFrameView() = default;

void VideoFrameView::setImage(const QImage& image)
{
    m_image = image;
    ++m_frameCount;
    update();
    emit frameShown();
}

void VideoFrameView::setVideoFrame(const QVideoFrame& frame)
{
    // An invalid frame is skipped, so the last picture stays up.
    if (!frame.isValid())
        return;
    // The converter is made on the first valid frame only.
    if (!m_converter)
        m_converter = std::make_unique<VideoFrameImage>();
    setImage(m_converter->convert(frame));
}

void VideoFrameView::setFill(bool fill)
{
    m_fill = fill;
    update();
}

void VideoFrameView::setCornerRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void VideoFrameView::clear()
{
    // The frame count is kept, and no framePainted follows until a new image arrives.
    m_image = QImage();
    update();
}

QRectF VideoFrameView::frameRect() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    QSizeF size = m_image.size();
    // A 1920×1080 image in a 400×400 widget fits to 400×225 at (0, 87.5). With fill it grows to
    // about 711×400 at about (-156, 0), and the sides are cropped.
    size.scale(QSizeF(this->size()), m_fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void VideoFrameView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.setClipPath(clip);
    }
    p.fillRect(rect(), Qt::black);
    if (!m_image.isNull()) {
        p.drawImage(frameRect(), m_image);
        emit framePainted();
    }
}
