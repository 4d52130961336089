#pragma once

#include "Platform/Media/FFmpeg.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

// Still frames out of a movie's first video stream, turned upright and scaled to fit a box.
class FrameGrabber {
public:
    // Opens the movie; throws FFmpeg::Error (also when it has no video stream).
    explicit FrameGrabber(const QString& path);
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    // The container's duration in seconds; NaN when it is not known.
    double duration() const;
    // Clockwise rotation (0, 90, 180, 270) that makes the picture upright.
    int rotation() const { return m_rotation; }

    // The first frame shown at or after `seconds` − `tolerance`, found from the key frame at or
    // before `seconds`; upright, scaled to fit `maxSize` without enlarging. None when no frame decodes.
    std::optional<QImage> frameAt(double seconds, QSize maxSize, double tolerance);

private:
    QImage convert(const AVFrame* frame, QSize maxSize);

    FFmpeg::InputPtr m_input;
    FFmpeg::CodecPtr m_decoder;
    AVStream* m_stream = nullptr;
    int m_rotation = 0;
    struct SwsContext* m_scaler = nullptr;
};
