#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

class QVideoFrame;
class VideoFrameImage;

// Paints the latest video frame on black, fitted (or filling) and centred. Painted by us so
// overlays draw over it and grab() shows it.
class VideoFrameView : public QWidget {
    Q_OBJECT
public:
    explicit VideoFrameView(QWidget* parent = nullptr);
    ~VideoFrameView() override;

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
    // The latest frame has been drawn on screen.
    void framePainted();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_image;
    std::unique_ptr<VideoFrameImage> m_converter;
    qint64 m_frameCount = 0;
    bool m_fill = false;
    qreal m_radius = 0;
};
