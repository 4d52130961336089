/*
 * Thin helpers around the FFmpeg libraries: each allocation or open returns an owning smart
 * pointer or throws Error with the library's message. The remaining helpers turn error codes and
 * paths into text or URLs and read a stream's start time and upright rotation.
 */
#include "Platform/Media/Module/FFmpeg.h"

#include <QFileInfo>
#include <cmath>

extern "C" {
#include <libavutil/display.h>
}

namespace FFmpeg {

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QByteArray fileURL(const QString& path)
{
    // The path is made absolute before the "file:" prefix is added.
    return QByteArrayLiteral("file:") + QFile::encodeName(QFileInfo(path).absoluteFilePath());
}

FramePtr makeFrame()
{
    FramePtr frame(av_frame_alloc());
    if (!frame)
        throw Error(errorText(AVERROR(ENOMEM)));
    return frame;
}

PacketPtr makePacket()
{
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        throw Error(errorText(AVERROR(ENOMEM)));
    return packet;
}

InputPtr openInput(const QString& path)
{
    AVFormatContext* raw = nullptr;
    const QByteArray name = fileURL(path);
    int rc = avformat_open_input(&raw, name.constData(), nullptr, nullptr);
    if (rc < 0)
        throw Error(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), errorText(rc)));
    InputPtr input(raw);
    // Probes the streams so that codec parameters, frame rates and start times are filled in
    // before the engine reads them.
    rc = avformat_find_stream_info(input.get(), nullptr);
    if (rc < 0)
        throw Error(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), errorText(rc)));
    return input;
}

int firstStream(const AVFormatContext* input, AVMediaType type)
{
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        // Streams flagged as attached pictures, such as cover art, are skipped.
        if (stream->codecpar->codec_type == type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

CodecPtr openDecoder(const AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        throw Error(QStringLiteral("No decoder for %1").arg(QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id))));
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context)
        throw Error(errorText(AVERROR(ENOMEM)));
    int rc = avcodec_parameters_to_context(context.get(), stream->codecpar);
    if (rc < 0)
        throw Error(errorText(rc));
    // Setting pkt_timebase lets the decoder work out best_effort_timestamp in the stream's units.
    context->pkt_timebase = stream->time_base;
    // Zero lets the decoder choose its own thread count.
    context->thread_count = 0;
    rc = avcodec_open2(context.get(), codec, nullptr);
    if (rc < 0)
        throw Error(errorText(rc));
    return context;
}

double startSeconds(const AVStream* stream)
{
    if (stream->start_time == AV_NOPTS_VALUE)
        return 0.0;
    return double(stream->start_time) * av_q2d(stream->time_base);
}

int uprightRotation(const AVStream* stream)
{
    const auto* matrix = reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return 0;
    const double angle = av_display_rotation_get(matrix);
    if (!std::isfinite(angle))
        return 0;
    int degrees = int(std::lround(-angle)) % 360;
    if (degrees < 0)
        degrees += 360;
    // The result is rounded to the nearest quarter turn after the angle is negated; for example,
    // angle 90 gives -90, then 270, then 270, and angle -88 gives 88, then 90.
    return (degrees + 45) / 90 % 4 * 90;
}

} // namespace FFmpeg
