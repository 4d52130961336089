#pragma once

#include <QImage>
#include <memory>

class QVideoFrame;

// Turns decoded frames into images with the stream's own colour matrix and range, the way the
// recording player's pipeline does (QVideoFrame::toImage() reads every YUV frame as BT.601).
// Keeps the conversion set up between frames of the same form. One thread at a time.
class VideoFrameImage {
public:
    VideoFrameImage();
    ~VideoFrameImage();
    VideoFrameImage(const VideoFrameImage&) = delete;
    VideoFrameImage& operator=(const VideoFrameImage&) = delete;

    QImage convert(const QVideoFrame& frame);

private:
    struct Converter;
    std::unique_ptr<Converter> m_converter;
};
