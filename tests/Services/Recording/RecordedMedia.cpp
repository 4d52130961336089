/*
 * Reads written media files back for tests. inspectMovie opens a container with libavformat, takes
 * codec, picture size and audio format from its streams, then reads every packet to count video
 * and audio packets. inspectWav opens a file with libsndfile and copies its container type, sample
 * format, rate, channels and frame count. Both return a default info, with readable false and zero
 * counts, when the file cannot be opened.
 */
#include "RecordedMedia.h"

#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

MovieInfo inspectMovie(const QString& path)
{
    MovieInfo info;
    AVFormatContext* context = nullptr;
    // If the file does not open, the default info goes back with readable false.
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) != 0)
        return info;
    // Stream probing failed: the context is closed before returning, and the info stays
    // unreadable.
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return info;
    }
    info.readable = true;
    // The container duration is in AV_TIME_BASE units; zero or a negative value (unknown) is
    // reported as 0 seconds.
    info.duration = context->duration > 0 ? double(context->duration) / AV_TIME_BASE : 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        const AVCodecParameters* p = stream->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            // With several video streams the counts add up, but the codec and size of the last one
            // are kept.
            ++info.videoStreams;
            info.videoCodec = QString::fromUtf8(avcodec_get_name(p->codec_id));
            info.width = p->width;
            info.height = p->height;
            // The first timestamp is converted from the stream's time base to seconds; a stream
            // without one leaves videoStart at 0.
            if (stream->start_time != AV_NOPTS_VALUE)
                info.videoStart = double(stream->start_time) * av_q2d(stream->time_base);
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++info.audioStreams;
            info.audioCodec = QString::fromUtf8(avcodec_get_name(p->codec_id));
            info.audioChannels = p->ch_layout.nb_channels;
            info.audioSampleRate = p->sample_rate;
        }
    }
    AVPacket* packet = av_packet_alloc();
    // Reading to the end counts the packets actually present, which shows whether frames were lost
    // even when the header claims a duration.
    while (av_read_frame(context, packet) >= 0) {
        const AVMediaType type = context->streams[packet->stream_index]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO)
            ++info.videoPackets;
        else if (type == AVMEDIA_TYPE_AUDIO)
            ++info.audioPackets;
        // Each packet is unreferenced before the next read reuses it.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return info;
}

WavInfo inspectWav(const QString& path)
{
    WavInfo info;
    SF_INFO sf{};
    SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_READ, &sf);
    if (!file)
        return info;
    // Here readable means the container type is WAV, not merely that the file opened.
    info.readable = (sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    info.sampleRate = sf.samplerate;
    info.channels = sf.channels;
    info.pcm24 = (sf.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24;
    info.pcm16 = (sf.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    info.frames = sf.frames;
    sf_close(file);
    return info;
}
