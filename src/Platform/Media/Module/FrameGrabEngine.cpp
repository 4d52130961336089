/*
 * Opens one media file, keeps a decoder for its first video stream, and returns single still
 * pictures on request. The constructor picks the stream, tells the demuxer to drop every other
 * stream, and opens the decoder. frameAt seeks backward to a keyframe at or before the wanted
 * time, then decodes forward until a frame is no earlier than the time minus the tolerance.
 * convert then scales that frame to RGB within the given bounds and turns it upright. The swscale
 * context made by convert is kept and reused by later calls.
 */
#include "Platform/Media/Module/FrameGrabEngine.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <QTransform>
#include <algorithm>
#include <cmath>

FrameGrabEngine::FrameGrabEngine(const QString& path) : m_input(FFmpeg::openInput(path))
{
    // A negative index means there is no video stream, and the constructor throws, so an engine
    // never exists without one.
    const int index = FFmpeg::firstStream(m_input.get(), AVMEDIA_TYPE_VIDEO);
    if (index < 0)
        throw FFmpeg::Error(QStringLiteral("No video stream"));
    m_stream = m_input->streams[index];
    // Only this stream's packets are wanted; the demuxer can skip the rest.
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        if (int(i) != index)
            m_input->streams[i]->discard = AVDISCARD_ALL;
    // The decoder is opened only after the other streams are set to discard.
    m_decoder = FFmpeg::openDecoder(m_stream);
    // Degrees that convert turns each picture by; rotation() reports the same value.
    m_rotation = FFmpeg::uprightRotation(m_stream);
}

FrameGrabEngine::~FrameGrabEngine()
{
    // m_scaler is still null when convert never ran; sws_freeContext does nothing with null.
    sws_freeContext(m_scaler);
}

// Uses the container duration (in AV_TIME_BASE units) first, then the stream's own (in its time
// base), else NaN. Example: a stream duration of 90000 at 1/90000 gives 1.0 s.
double FrameGrabEngine::duration() const
{
    if (m_input->duration != AV_NOPTS_VALUE)
        return double(m_input->duration) / AV_TIME_BASE;
    if (m_stream->duration != AV_NOPTS_VALUE)
        return double(m_stream->duration) * av_q2d(m_stream->time_base);
    return std::nan("");
}

std::optional<QImage> FrameGrabEngine::frameAt(double seconds, QSize maxSize, double tolerance)
{
    const double start = FFmpeg::startSeconds(m_stream);
    const double earliest = seconds - tolerance;
    // Converts the wanted time to stream ticks, adding the stream's start because timestamps count
    // from it. Example: seconds 2.0, start 0.5, time base 1/1000 gives target 2500.
    const auto target = int64_t(std::floor((seconds + start) / av_q2d(m_stream->time_base)));
    // The backward flag lands on a keyframe at or before the target. If that seek fails, the file
    // is sought to 0, so decoding still reaches the frame, only more slowly.
    if (av_seek_frame(m_input.get(), m_stream->index, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(m_input.get(), m_stream->index, 0, AVSEEK_FLAG_BACKWARD);
    // Drops frames buffered from before the seek, so none of them is mistaken for the result.
    avcodec_flush_buffers(m_decoder.get());

    FFmpeg::PacketPtr packet = FFmpeg::makePacket();
    FFmpeg::FramePtr frame = FFmpeg::makeFrame();
    FFmpeg::FramePtr last;
    // Set once the input has ended and a null packet has asked the decoder to hand out what it
    // still holds.
    bool draining = false;
    while (true) {
        int rc = avcodec_receive_frame(m_decoder.get(), frame.get());
        if (rc == 0) {
            const int64_t pts = frame->best_effort_timestamp;
            // A frame's time on the caller's scale; a frame without a timestamp counts as
            // `earliest` and is accepted. Example: pts 2400 at 1/1000, start 0.5 gives 1.9 s;
            // wanted 2.0 with tolerance 0.2 gives earliest 1.8, so the frame is taken.
            const double time = pts == AV_NOPTS_VALUE ? earliest : pts * av_q2d(m_stream->time_base) - start;
            if (time >= earliest - 1e-6)
                return convert(frame.get(), maxSize);
            // Cloned because `frame` is overwritten by the next receive.
            last.reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
            continue;
        }
        if (rc == AVERROR_EOF)
            break;
        // Any other decoder error ends the search, which then falls back to the last earlier
        // frame.
        if (rc != AVERROR(EAGAIN))
            break;
        if (draining)
            break;
        // A failed read (end of file or error) switches to draining and does not stop the search.
        rc = av_read_frame(m_input.get(), packet.get());
        if (rc < 0) {
            avcodec_send_packet(m_decoder.get(), nullptr);
            draining = true;
            continue;
        }
        // Packets from other streams can still arrive despite the discard setting, so they are
        // checked and dropped.
        if (packet->stream_index == m_stream->index)
            avcodec_send_packet(m_decoder.get(), packet.get());
        av_packet_unref(packet.get());
    }
    // The wanted time lies past the last frame: the last frame is the nearest one.
    if (last)
        return convert(last.get(), maxSize);
    return std::nullopt;
}

QImage FrameGrabEngine::convert(const AVFrame* frame, QSize maxSize)
{
    // At 90 or 270 degrees the bounds apply to the turned picture, while scaling works on the
    // stored size. Example: 1920x1080 at 90 degrees with a 540x960 bound gives shown 1080x1920 and
    // scale 0.5, so the output is 960x540, turned to 540x960.
    const bool sideways = m_rotation % 180 != 0;
    const int shownW = sideways ? frame->height : frame->width;
    const int shownH = sideways ? frame->width : frame->height;
    if (shownW <= 0 || shownH <= 0)
        return {};
    // Capped at 1, so a frame is never enlarged; a zero bound gives scale 0, and the outputs below
    // are clamped to 1.
    const double scale = std::min({1.0, double(maxSize.width()) / shownW, double(maxSize.height()) / shownH});
    const int outW = std::max(1, int(std::lround(frame->width * scale)));
    const int outH = std::max(1, int(std::lround(frame->height * scale)));
    // The cached context is reused while sizes and formats stay the same, and replaced otherwise;
    // it is null on failure.
    m_scaler = sws_getCachedContext(m_scaler, frame->width, frame->height, AVPixelFormat(frame->format), outW, outH,
                                    AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
    if (!m_scaler)
        return {};
    QImage image(outW, outH, QImage::Format_RGB888);
    // RGB24 is packed into one plane; the stride comes from QImage because its rows may be padded.
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(m_scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (m_rotation)
        image = image.transformed(QTransform().rotate(m_rotation));
    return image;
}
