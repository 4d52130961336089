/*
 * Builds media for tests by running the ffmpeg and gst-launch-1.0 command lines, and reads media
 * back through the FFmpeg libraries using the project's wrappers (openInput, openDecoder and the
 * owning pointer types). counterPicture draws the bar code that readCounter later reads from
 * frames returned by decodeFrames, so the bar layout in the two must agree. decodeAll is the
 * shared read loop: decodeFrames turns each video frame into 8-bit gray, and decodeAudio mixes
 * each audio frame down to mono float. burstOnsets then finds where the tones placed by
 * makeToneWav begin in those samples.
 */
#include "support/ClipMediaFixtures.h"

#include "Platform/Media/Module/FFmpeg.h"

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QProcess>
#include <cmath>
#include <cstring>
#include <functional>

namespace clipmedia {

using namespace FFmpeg;

// -y overwrites an existing output and -nostdin keeps ffmpeg from reading the terminal; its stderr
// is forwarded so errors show in the test log. A run longer than 120 s, a crash or a nonzero exit
// code all count as failure.
bool ffmpeg(const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-nostdin"), QStringLiteral("-y")}
                      + args);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

namespace {
// The frame number as 16 bars of width/16 pixels in the top 40 rows.
QString counterPicture(int width)
{
    // Rows with Y < 40 show bit floor(X / bar width) of the frame number N, as video-range white
    // (235) when set or black (16) when clear. Every other row is grey (128), and chroma is
    // neutral. For example, width 320 gives 20-pixel bars, and frame 5 (binary 101) lights x 0–19
    // and 40–59.
    return QStringLiteral("geq=lum='if(lt(Y,40),if(mod(floor(N/pow(2,floor(X/%1))),2),235,16),128)':cb=128:cr=128")
        .arg(width / 16);
}
} // namespace

bool makeCounterVideo(const QString& path, double seconds, int width, int height, int fps)
{
    const QString picture = counterPicture(width);
    // The colour source lasts `seconds`. -g fps puts a keyframe at the start of every second of
    // frames, for example every 30 frames at 30 fps.
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("color=c=gray:s=%1x%2:r=%3:d=%4").arg(width).arg(height).arg(fps).arg(seconds),
                   QStringLiteral("-vf"), picture, QStringLiteral("-c:v"), QStringLiteral("libx264"),
                   QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"),
                   QStringLiteral("yuv420p"), QStringLiteral("-g"), QString::number(fps), path});
}

bool makeCounterMovie(const QString& path, double seconds, int width, int height, int fps, int kbps)
{
    QString picture = counterPicture(width);
    QStringList rate;
    if (kbps > 0) {
        // Grain that changes every frame cannot be compressed away, yet leaves the bars readable.
        picture += QStringLiteral(",noise=c0s=30:c0f=t+u:c1s=20:c1f=t+u:c2s=20:c2f=t+u");
        // With the peak rate equal to the target and a buffer of two seconds' worth, the output
        // stays near kbps. For example, kbps 2000 gives -b:v 2000k -maxrate 2000k -bufsize 4000k.
        rate = {QStringLiteral("-b:v"), QStringLiteral("%1k").arg(kbps), QStringLiteral("-maxrate"),
                QStringLiteral("%1k").arg(kbps), QStringLiteral("-bufsize"), QStringLiteral("%1k").arg(kbps * 2)};
    }
    // Picture and tone are both `seconds` long; -shortest ends the file at whichever of the two
    // ends first.
    return ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("color=c=gray:s=%1x%2:r=%3:d=%4").arg(width).arg(height).arg(fps).arg(seconds),
                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                              QStringLiteral("-vf"), picture, QStringLiteral("-c:v"), QStringLiteral("libx264"),
                              QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"),
                              QStringLiteral("yuv420p"), QStringLiteral("-g"), QString::number(fps)}
                  + rate + QStringList{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"), path});
}

bool makeCounterTake(const QString& path, double seconds, double soundPastPicture, bool finished, int width, int height,
                     int fps)
{
    // Encoded to a stream whose length nobody knows beforehand, then written by GStreamer's mp4mux
    // in 1-second fragments, as the recorder writes a take.
    QProcess encoder;
    QProcess muxer;
    // The encoder's stdout is piped straight into the muxer's stdin.
    encoder.setStandardOutputProcess(&muxer);
    encoder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    muxer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The pipeline text is split on single spaces into arguments, which is why the path may hold
    // no space. matroskademux separates ffmpeg's Matroska stream into video and audio, and each is
    // parsed and fed to mp4mux, which cuts 1000 ms fragments.
    muxer.start(QStringLiteral("gst-launch-1.0"),
                QStringLiteral("-q fdsrc fd=0 ! matroskademux name=d d.video_0 ! queue ! h264parse ! mux. "
                               "d.audio_0 ! queue ! aacparse ! mux. mp4mux name=mux fragment-duration=1000 ! "
                               "filesink location=%1")
                    .arg(path)
                    .split(u' '));
    // Writes Matroska to stdout ("-"). The tone lasts seconds + soundPastPicture and there is no
    // -shortest, so the audio really does run past the last frame.
    encoder.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostdin"),
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("color=c=gray:s=%1x%2:r=%3:d=%4").arg(width).arg(height).arg(fps).arg(seconds), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds + soundPastPicture),
         QStringLiteral("-vf"), counterPicture(width), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
         QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"),
         QString::number(fps), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("matroska"),
         QStringLiteral("-")});
    const auto ran = [](QProcess& process) {
        return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    // The encoder is waited on first. The muxer only reaches the end of its input once the encoder
    // has exited and closed the pipe.
    const bool encoded = ran(encoder);
    // ran(muxer) is evaluated before `encoded` is tested, so the muxer is always waited on, even
    // after a failed encode.
    if (!ran(muxer) || !encoded)
        return false;
    if (finished)
        return true;
    // The muxer fills in the length of all fragments (the "mehd" box of the header) only at the
    // end; a take that never got there holds none.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // Only the first 64 KiB is searched, so a header that lies further in makes this return false.
    const QByteArray head = file.read(64 * 1024);
    const qsizetype box = head.indexOf("mehd");
    if (box < 0)
        return false;
    // box is the index of the "mehd" type field, so box + 4 is the version byte. Version 1 stores
    // the fragment duration in 8 bytes, version 0 in 4. The duration follows the version and 3
    // flag bytes, so it starts at box + 8. For example, with box 100 a version-0 duration occupies
    // bytes 108–111, which are zeroed here.
    const int lengthBytes = head.at(box + 4) == 1 ? 8 : 4;
    return file.seek(box + 8) && file.write(QByteArray(lengthBytes, '\0')) == lengthBytes;
}

bool makeToneWav(const QString& path, double seconds, const std::vector<std::pair<double, double>>& bursts, int rate,
                 int channels)
{
    QStringList gates;
    for (const auto& [from, to] : bursts)
        gates.append(QStringLiteral("between(t,%1,%2)").arg(from).arg(to));
    // Each burst adds a between() term that is 1 inside its interval, gating a 0.5-amplitude 1 kHz
    // sine. Overlapping bursts add up to amplitude 1.0. No bursts gives a factor of 0 and so
    // silence. For example, {(1,1.2),(3,3.5)} becomes "between(t,1,1.2)+between(t,3,3.5)".
    const QString expression = QStringLiteral("0.5*sin(2*PI*1000*t)*(%1)").arg(gates.isEmpty() ? QStringLiteral("0") : gates.join(u'+'));
    QStringList perChannel;
    // aevalsrc takes one expression per channel, separated by '|', so every channel carries the
    // same signal.
    for (int c = 0; c < channels; ++c)
        perChannel.append(expression);
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("aevalsrc=exprs='%1':s=%2:d=%3").arg(perChannel.join(u'|')).arg(rate).arg(seconds),
                   QStringLiteral("-c:a"), QStringLiteral("pcm_s24le"), path});
}

// Remuxes without re-encoding, creating one output stream for each input stream so that packet
// stream indices carry over unchanged.
bool copyWithRotation(const QString& from, const QString& to, int degrees)
{
    try {
        InputPtr input = openInput(from);
        AVFormatContext* raw = nullptr;
        const QByteArray name = fileURL(to);
        if (avformat_alloc_output_context2(&raw, nullptr, "mp4", name.constData()) < 0)
            return false;
        OutputPtr output(raw);
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            AVStream* stream = avformat_new_stream(output.get(), nullptr);
            avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar);
            // A zero tag lets the mp4 muxer choose its own tag instead of keeping the source's.
            stream->codecpar->codec_tag = 0;
            stream->time_base = input->streams[i]->time_base;
            if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                auto* matrix = reinterpret_cast<int32_t*>(
                    av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
                // av_display_rotation_set takes a clockwise angle, so the angle is negated to mark
                // a counterclockwise turn of `degrees`.
                av_display_rotation_set(matrix, -degrees);
            }
        }
        if (avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE) < 0
            || avformat_write_header(output.get(), nullptr) < 0)
            return false;
        PacketPtr packet = makePacket();
        while (av_read_frame(input.get(), packet.get()) >= 0) {
            const AVStream* in = input->streams[packet->stream_index];
            // avformat_write_header may change an output stream's time base, so timestamps are
            // rescaled per packet. The input byte position means nothing in the new file.
            av_packet_rescale_ts(packet.get(), in->time_base, output->streams[packet->stream_index]->time_base);
            packet->pos = -1;
            // av_interleaved_write_frame takes over the packet's data and leaves it blank, so the
            // packet is reused without an unref.
            if (av_interleaved_write_frame(output.get(), packet.get()) < 0)
                return false;
        }
        return av_write_trailer(output.get()) >= 0;
    } catch (const Error&) {
        return false;
    }
}

FileInfo probe(const QString& path)
{
    FileInfo info;
    InputPtr input = openInput(path);
    info.format = QString::fromUtf8(input->iformat->name);
    // The key exists only for demuxers that report a brand; without it majorBrand stays empty.
    if (const AVDictionaryEntry* brand = av_dict_get(input->metadata, "major_brand", nullptr, 0))
        info.majorBrand = QString::fromUtf8(brand->value);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        StreamInfo s;
        const AVMediaType type = stream->codecpar->codec_type;
        s.type = type == AVMEDIA_TYPE_VIDEO ? QStringLiteral("video")
                 : type == AVMEDIA_TYPE_AUDIO ? QStringLiteral("audio")
                                              : QStringLiteral("other");
        s.codec = QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id));
        s.codecTag = stream->codecpar->codec_tag;
        // When the stream has no duration of its own, the container's is used, counted in
        // AV_TIME_BASE units. For example, 90000 ticks at 1/30000 gives 3.0 s, and a container
        // duration of 3000000 also gives 3.0 s.
        s.duration = stream->duration != AV_NOPTS_VALUE ? double(stream->duration) * av_q2d(stream->time_base)
                                                         : double(input->duration) / AV_TIME_BASE;
        s.width = stream->codecpar->width;
        s.height = stream->codecpar->height;
        s.sampleRate = stream->codecpar->sample_rate;
        info.streams.push_back(s);
    }
    return info;
}

namespace {

// Decodes every frame of the file's first stream of `type`; false when there is none.
bool decodeAll(const QString& path, AVMediaType type, const std::function<void(const AVStream*, AVCodecContext*)>& opened,
               const std::function<void(const AVStream*, const AVFrame*)>& take)
{
    InputPtr input = openInput(path);
    const int index = firstStream(input.get(), type);
    if (index < 0)
        return false;
    const AVStream* stream = input->streams[index];
    CodecPtr decoder = openDecoder(stream);
    opened(stream, decoder.get());
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    // Pulls every frame the decoder has ready and unrefs it, so the single frame buffer can be
    // reused.
    const auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            take(stream, frame.get());
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        // Packets of other streams are dropped, but are still unreffed before the next read.
        if (packet->stream_index == index)
            avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        drain();
    }
    // A null packet puts the decoder into draining mode, so frames it still holds back come out in
    // the final drain.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return true;
}

} // namespace

std::vector<Frame> decodeFrames(const QString& path)
{
    std::vector<Frame> frames;
    SwsContext* scaler = nullptr;
    decodeAll(
        path, AVMEDIA_TYPE_VIDEO, [](const AVStream*, AVCodecContext*) {},
        [&](const AVStream* stream, const AVFrame* frame) {
            // The cached context is rebuilt only when the frame size or format changes. Output is
            // the same size in GRAY8 with point sampling, so luma values are not blended across
            // bar edges.
            scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                          frame->width, frame->height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr,
                                          nullptr);
            QImage gray(frame->width, frame->height, QImage::Format_Grayscale8);
            // GRAY8 has one plane; QImage rows may be padded, so its own stride is passed.
            uint8_t* planes[4] = {gray.bits(), nullptr, nullptr, nullptr};
            int strides[4] = {int(gray.bytesPerLine()), 0, 0, 0};
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
            frames.push_back({double(frame->best_effort_timestamp) * av_q2d(stream->time_base), gray});
        });
    // sws_freeContext accepts null, which is the case when no frame was decoded.
    sws_freeContext(scaler);
    return frames;
}

int readCounter(const QImage& gray)
{
    // Samples the centre pixel of each bar on row 20, the middle of the 40-row strip. For example,
    // at width 320 bit 3 is read at x = 70.
    const int bar = gray.width() / 16;
    int value = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const int level = qGray(gray.pixel(bit * bar + bar / 2, 20));
        // A mid level means the grey background or a smeared edge, not a bar, so the whole reading
        // is rejected. The encoded levels 16 and 235 leave wide margins on both sides of this
        // band.
        if (level > 90 && level < 160)
            return -1;
        if (level >= 160)
            value |= 1 << bit;
    }
    return value;
}

std::vector<float> decodeAudio(const QString& path, int* rate)
{
    std::vector<float> samples;
    ResamplerPtr resampler;
    bool first = true;
    decodeAll(
        path, AVMEDIA_TYPE_AUDIO,
        [&](const AVStream*, AVCodecContext* decoder) {
            *rate = decoder->sample_rate;
            // Converts from the decoder's own sample format and a default layout for its channel
            // count to mono float at the same rate, so this only mixes down and changes format.
            // When the file has no audio stream, this never runs and *rate is left unchanged.
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            AVChannelLayout layout{};
            av_channel_layout_default(&layout, decoder->ch_layout.nb_channels);
            SwrContext* raw = nullptr;
            swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, decoder->sample_rate, &layout, decoder->sample_fmt,
                                decoder->sample_rate, 0, nullptr);
            resampler.reset(raw);
            swr_init(resampler.get());
        },
        [&](const AVStream* stream, const AVFrame* frame) {
            // Silence for a stream that starts late, so indices are times from the file's start.
            if (first && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                const double t = double(frame->best_effort_timestamp) * av_q2d(stream->time_base);
                if (t > 0)
                    samples.resize(size_t(std::lround(t * *rate)), 0.0f);
            }
            first = false;
            // The 256 spare slots leave room for samples the resampler has held back from earlier
            // calls.
            std::vector<float> out(size_t(frame->nb_samples) + 256);
            uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
            // n is the number of samples per channel written; with mono output that is the number
            // of floats. A negative n (an error) adds nothing.
            const int n = swr_convert(resampler.get(), planes, int(out.size()),
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (n > 0)
                samples.insert(samples.end(), out.begin(), out.begin() + n);
        });
    return samples;
}

std::vector<double> burstOnsets(const std::vector<float>& samples, int rate, double level)
{
    std::vector<double> onsets;
    // The window is 5 ms of samples, at least 1 (240 at 48000 Hz). A partial window at the end is
    // ignored, and onset times are window starts, so they have 5 ms resolution.
    const size_t window = size_t(std::max(1, rate / 200));
    bool quiet = true;
    for (size_t start = 0; start + window <= samples.size(); start += window) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i)
            sum += double(samples[i]) * samples[i];
        const double rms = std::sqrt(sum / double(window));
        // Hysteresis: the detector re-arms only after the RMS falls below half the level, so a
        // signal hovering around `level` yields a single onset. A 0.5-amplitude sine has an RMS of
        // about 0.354, well above the default 0.1.
        if (quiet && rms > level) {
            onsets.push_back(double(start) / rate);
            quiet = false;
        } else if (rms < level / 2) {
            quiet = true;
        }
    }
    return onsets;
}

} // namespace clipmedia
