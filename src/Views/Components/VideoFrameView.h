#pragma once

#include <QImage>
#include <QWidget>

class QVideoFrame;

// Paints the latest video frame on black, fitted (or filling) and centred. Painted by us so
// overlays draw over it and grab() shows it.
class VideoFrameView : public QWidget {
    Q_OBJECT
public:
    explicit VideoFrameView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    void setVideoFrame(const QVideoFrame& frame);
    // Fill the widget (cropping) instead of fitting the whole frame.
    void setFill(bool fill);
    void setCornerRadius(qreal radius);
    void clear();

    QImage image() const { return m_image; }
    qint64 frameCount() const { return m_frameCount; }
    // Where the frame lands in the widget.
    QRectF frameRect() const;

signals:
    void frameShown();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_image;
    qint64 m_frameCount = 0;
    bool m_fill = false;
    qreal m_radius = 0;
};
