#pragma once

#include "Platform/Media/MediaError.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

// Still frames out of a movie's first video stream, turned upright and scaled to fit a box.
class FrameGrabber {
public:
    // What does the decoding; made by the media module.
    class Engine {
    public:
        virtual ~Engine() = default;
        virtual double duration() const = 0;
        virtual int rotation() const = 0;
        virtual std::optional<QImage> frameAt(double seconds, QSize maxSize, double tolerance) = 0;
    };

    // Opens the movie; throws FFmpeg::Error (also when it has no video stream).
    explicit FrameGrabber(const QString& path);
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    // The container's duration in seconds; NaN when it is not known.
    double duration() const { return m_engine->duration(); }
    // Clockwise rotation (0, 90, 180, 270) that makes the picture upright.
    int rotation() const { return m_engine->rotation(); }

    // The first frame shown at or after `seconds` − `tolerance`, found from the key frame at or
    // before `seconds`; upright, scaled to fit `maxSize` without enlarging. None when no frame decodes.
    std::optional<QImage> frameAt(double seconds, QSize maxSize, double tolerance)
    {
        return m_engine->frameAt(seconds, maxSize, tolerance);
    }

private:
    std::unique_ptr<Engine> m_engine;
};
