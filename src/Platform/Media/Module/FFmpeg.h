#pragma once

#include "Platform/Media/MediaError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <QString>
#include <memory>

// Small owning wrappers and error text for the FFmpeg libraries.
namespace FFmpeg {

// The library's text for an AVERROR code.
QString errorText(int code);

struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct GraphDeleter {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct OutputDeleter {
    void operator()(AVFormatContext* c) const
    {
        if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

// A local path as FFmpeg's "file:" URL, so no part of the name is read as another protocol.
QByteArray fileURL(const QString& path);

FramePtr makeFrame();
PacketPtr makePacket();

// Opens a media file and reads its stream information; throws Error.
InputPtr openInput(const QString& path);

// Index of the first stream of the given type (cover pictures excluded), or -1.
int firstStream(const AVFormatContext* input, AVMediaType type);

// Opens a decoder for one stream; throws Error.
CodecPtr openDecoder(const AVStream* stream);

// Clockwise rotation in degrees (0, 90, 180, 270) that makes the stream's picture upright.
int uprightRotation(const AVStream* stream);

// The stream's start in seconds (0 when unknown), so times can be made to start at 0.
double startSeconds(const AVStream* stream);

} // namespace FFmpeg
