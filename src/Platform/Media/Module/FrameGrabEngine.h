/*
 * Declares the frame grabber engine that reads one file through FFmpeg. Construction opens the
 * file and its video decoder; each frameAt call then seeks, decodes and scales one picture,
 * reusing one scaler context across calls.
 */
#pragma once

#include "Platform/Media/FrameGrabber.h"
#include "Platform/Media/Module/FFmpeg.h"

class FrameGrabEngine final : public FrameGrabber::Engine {
public:
    explicit FrameGrabEngine(const QString& path);
    ~FrameGrabEngine() override;

    double duration() const override;
    int rotation() const override { return m_rotation; }
    std::optional<QImage> frameAt(double seconds, QSize maxSize, double tolerance) override;

private:
    QImage convert(const AVFrame* frame, QSize maxSize);

    FFmpeg::InputPtr m_input;
    FFmpeg::CodecPtr m_decoder;
    AVStream* m_stream = nullptr;
    int m_rotation = 0;
    struct SwsContext* m_scaler = nullptr;
};
