/*
 * Renders chosen time ranges of one file's video, paired with another file's audio, into an MPEG-4
 * file with HEVC video and AAC audio. The engine's constructor opens both inputs and their
 * decoders. render drops unusable ranges, places each kept range on the output timeline, seeks
 * both inputs near the first range, builds the output, the filter graph, the encoders and the
 * resampler, then runs one loop that advances whichever side is behind. Video frames inside a
 * range get new timestamps and pass through a buffer, rotation, optional fps, optional subtitles,
 * format and sink chain to the encoder. Audio is converted to 48 kHz, and only samples inside kept
 * ranges are queued and cut into encoder frames; any failure deletes the output file.
 */
#include "Platform/Media/Module/ClipRenderEngine.h"

#include "Platform/Media/Module/FFmpeg.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QFile>
#include <cmath>
#include <cstring>

namespace {

using namespace FFmpeg;

// Output sample rate, and also the unit of audioPosition, audioWritten and sampleRanges, which are
// all counted in samples at this rate.
constexpr int kAudioRate = 48000;
// Frame times within this of a cut count as on it (timestamps are rarely exact decimals).
constexpr double kEpsilon = 1e-6;

// Turns a negative FFmpeg return code into an Error naming the step and giving the library's text;
// zero and positive codes pass through.
void check(int rc, const char* what)
{
    if (rc < 0)
        throw Error(QStringLiteral("%1: %2").arg(QString::fromUtf8(what), errorText(rc)));
}

// A filter missing from the build becomes a SetupError, while a failure to create one that exists
// becomes an Error named after the filter.
AVFilterContext* addFilter(AVFilterGraph* graph, const char* name, const char* args)
{
    const AVFilter* filter = avfilter_get_by_name(name);
    if (!filter)
        throw ClipRenderer::SetupError(QStringLiteral("The %1 filter is not available").arg(QString::fromUtf8(name)));
    AVFilterContext* context = nullptr;
    check(avfilter_graph_create_filter(&context, filter, nullptr, args, nullptr, graph), name);
    return context;
}

} // namespace

// Holds all state for the engine: the input-side fields are filled once by the constructor, and
// the rest are filled or overwritten by render and its setup steps.
struct RenderJob {
    using Range = ClipRenderer::Range;
    using Settings = ClipRenderer::Settings;
    using SetupError = ClipRenderer::SetupError;

    InputPtr videoInput;
    InputPtr audioInput;
    int videoIndex = -1;
    int audioIndex = -1;
    CodecPtr videoDecoder;
    CodecPtr audioDecoder;
    // Clockwise degrees, one of 0, 90, 180 or 270, that setUpVideo turns into transpose or flip
    // filters.
    int rotation = 0;

    // Per render.
    std::vector<Range> ranges;
    std::vector<double> offsets; // output time at which each range begins
    // Sum of the kept ranges' durations in seconds, the length of the output and the divisor for
    // progress.
    double total = 0;
    // Both pointers are optional and owned by the caller; null disables progress reports or
    // cancellation.
    std::atomic<double>* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;

    // Owns the filter contexts that source and sink point into, so those pointers are only valid
    // while graph lives.
    GraphPtr graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    CodecPtr videoEncoder;
    CodecPtr audioEncoder;
    OutputPtr output;
    AVStream* videoOut = nullptr;
    AVStream* audioOut = nullptr;
    ResamplerPtr resampler;
    FifoPtr fifo;

    // Shared by reading and encoding; decodeStep unreferences each read packet before frames are
    // taken, because encode receives into this same packet.
    PacketPtr packet;
    FramePtr frame;
    FramePtr filtered;

    // Video side.
    bool videoDone = false;
    bool videoInputEnded = false;
    // Index of the range that current video frames are tested against; it only moves forward, and
    // equal to ranges.size() means every range has passed.
    size_t videoRange = 0;
    // Last pts handed to the filter source, in the video stream's time base, kept so each new pts
    // can be forced above it.
    int64_t lastSourcePts = AV_NOPTS_VALUE;
    double videoTime = 0; // output time of the latest frame sent on
    // Zero after run means no frame fell inside any range, and render reports that instead of
    // writing a file.
    int64_t videoFrames = 0;

    // Audio side.
    bool audioDone = false;
    bool audioInputEnded = false;
    // Set by the first decoded audio frame, whose timestamp fixes audioPosition; after that the
    // position only advances by converted sample counts.
    bool audioPositioned = false;
    int64_t audioPosition = 0; // source position, in output-rate samples, of the next converted sample
    int64_t audioWritten = 0;  // samples handed to the encoder
    // Each kept range as [begin, end) source sample positions; for example, start 10 s and
    // duration 5 s give (480000, 720000).
    std::vector<std::pair<int64_t, int64_t>> sampleRanges;

    void setUpVideo(const Settings& settings);
    void setUpAudio();
    void setUpOutput(const QString& path);
    void run();
    // The output could not be written: OutputError with the system's reason.
    [[noreturn]] static void throwOutputError(int code);
    void throwIfOutputFailed();

    // A relaxed load is enough because the flag is only polled once per loop turn in run.
    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    void decodeStep(AVFormatContext* input, int index, AVCodecContext* decoder, bool& inputEnded, const bool& done,
                    void (RenderJob::*take)(AVFrame*), void (RenderJob::*finish)(), const char* reading, const char* decoding);
    void videoStep();
    void takeVideoFrame(AVFrame* decoded);
    void drainGraph();
    void finishVideo();

    void audioStep();
    void convertAudio(AVFrame* decoded);
    void resample(const AVFrame* decoded); // nullptr drains the resampler
    void encodeAudio(bool final);
    void finishAudio();

    void encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* input);
};

// Opens both inputs and their decoders once so that render can reuse them. A file without the
// wanted stream, or an audio stream reporting no channels or no sample rate, throws
// MissingTrackError.
ClipRenderEngine::ClipRenderEngine(const QString& videoPath, const QString& audioPath) : d(std::make_unique<RenderJob>())
{
    d->videoInput = openInput(videoPath);
    d->videoIndex = firstStream(d->videoInput.get(), AVMEDIA_TYPE_VIDEO);
    d->audioInput = openInput(audioPath);
    d->audioIndex = firstStream(d->audioInput.get(), AVMEDIA_TYPE_AUDIO);
    if (d->videoIndex < 0 || d->audioIndex < 0)
        throw ClipRenderer::MissingTrackError(QStringLiteral("Video or audio track not found"));
    const AVStream* audio = d->audioInput->streams[d->audioIndex];
    if (audio->codecpar->ch_layout.nb_channels < 1 || audio->codecpar->sample_rate < 1)
        throw ClipRenderer::MissingTrackError(QStringLiteral("Video or audio track not found"));
    const AVStream* video = d->videoInput->streams[d->videoIndex];
    d->rotation = FFmpeg::uprightRotation(video);
    d->videoDecoder = openDecoder(video);
    d->audioDecoder = openDecoder(audio);
}

ClipRenderEngine::~ClipRenderEngine() = default;

QSize ClipRenderEngine::displaySize() const
{
    const AVCodecParameters* par = d->videoInput->streams[d->videoIndex]->codecpar;
    // A quarter-turn rotation swaps the sides: 1920x1080 coded with rotation 90 or 270 displays as
    // 1080x1920.
    return d->rotation % 180 ? QSize(par->height, par->width) : QSize(par->width, par->height);
}

void ClipRenderEngine::render(const std::vector<Range>& ranges, const QString& outputPath, const Settings& settings,
                              std::atomic<double>* progress, const std::atomic<bool>* cancel)
{
    // Clears the per-render lists so a second render starts from empty.
    RenderJob& s = *d;
    s.ranges.clear();
    s.offsets.clear();
    s.sampleRanges.clear();
    s.total = 0;
    for (const Range& range : ranges) {
        // Skips ranges with a zero, negative or NaN duration (NaN fails the > test) and ranges
        // whose start is non-finite or negative.
        if (!(range.duration > 0) || !std::isfinite(range.start) || range.start < 0)
            continue;
        s.ranges.push_back(range);
        // Example: ranges starting at 10 s for 5 s and at 30 s for 2 s give offsets 0 and 5 and a
        // total of 7.
        s.offsets.push_back(s.total);
        s.total += range.duration;
        s.sampleRanges.emplace_back(std::llround(range.start * kAudioRate), std::llround(range.end() * kAudioRate));
    }
    // With every range rejected, nothing is rendered and no output file is created.
    if (s.ranges.empty())
        throw Error(QStringLiteral("Nothing to export"));
    s.progress = progress;
    s.cancel = cancel;
    s.packet = makePacket();
    s.frame = makeFrame();
    s.filtered = makeFrame();

    // Start both files near the first kept stretch instead of at the beginning.
    const double first = s.ranges.front().start;
    // Seeks only when the first range starts more than half a second in. A backward seek lands at
    // or before the target so decoding can reach it, and the flush drops decoder state from the
    // old position; if the seek fails, reading simply continues and early frames are discarded by
    // time.
    if (first > 0.5) {
        const AVStream* video = s.videoInput->streams[s.videoIndex];
        // Seconds to stream units with the stream's start added back; for example, 10 s with start
        // 0 and time base 1/90000 gives 900000.
        const int64_t vts = int64_t((first + startSeconds(video)) / av_q2d(video->time_base));
        if (av_seek_frame(s.videoInput.get(), s.videoIndex, vts, AVSEEK_FLAG_BACKWARD) >= 0)
            avcodec_flush_buffers(s.videoDecoder.get());
        const AVStream* audio = s.audioInput->streams[s.audioIndex];
        const int64_t ats = int64_t((first + startSeconds(audio)) / av_q2d(audio->time_base));
        if (av_seek_frame(s.audioInput.get(), s.audioIndex, ats, AVSEEK_FLAG_BACKWARD) >= 0)
            avcodec_flush_buffers(s.audioDecoder.get());
    }

    try {
        // The output must exist first, because both setup steps read its format flags and add
        // their streams to it, and the header can only be written once both streams exist.
        s.setUpOutput(outputPath);
        s.setUpVideo(settings);
        s.setUpAudio();

        AVDictionary* options = nullptr;
        // faststart makes the MP4 muxer move the index to the front of the file when the trailer
        // is written.
        av_dict_set(&options, "movflags", "+faststart", 0);
        const int rc = avformat_write_header(s.output.get(), &options);
        av_dict_free(&options);
        check(rc, "Writing the file header");

        s.run();

        if (s.videoFrames == 0)
            throw Error(QStringLiteral("No video in the chosen stretch"));
        check(av_write_trailer(s.output.get()), "Finishing the file");
        // Flushing before checking pb->error lets a failed write surface as an OutputError with
        // the system's reason rather than going unnoticed.
        avio_flush(s.output->pb);
        s.throwIfOutputFailed();
        check(avio_closep(&s.output->pb), "Closing the file");
    } catch (...) {
        // Nothing half-written stays behind, also when the caller is gone (the app quit).
        const int writeError = s.output && s.output->pb && s.output->pb->error < 0 ? s.output->pb->error : 0;
        s.output.reset();
        QFile::remove(outputPath);
        // A recorded write error replaces whatever exception was caught, so the caller sees the
        // disk's reason.
        if (writeError)
            s.throwOutputError(writeError);
        throw;
    }
    if (progress)
        progress->store(1.0);
}

void RenderJob::throwOutputError(int code)
{
    // AVUNERROR turns the negative AVERROR back into the positive system error number.
    throw ClipRenderer::OutputError(QStringLiteral("Writing the file: ") + errorText(code), AVUNERROR(code));
}

void RenderJob::throwIfOutputFailed()
{
    if (output && output->pb && output->pb->error < 0)
        throwOutputError(output->pb->error);
}

void RenderJob::setUpOutput(const QString& path)
{
    AVFormatContext* raw = nullptr;
    const QByteArray name = fileURL(path);
    // MPEG-4 whatever the file's extension says.
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", name.constData()) < 0 || !raw)
        throw SetupError(QStringLiteral("The MPEG-4 writer is not available"));
    output.reset(raw);
    // A failure to open the target file is reported as an OutputError rather than a SetupError.
    if (const int rc = avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE); rc < 0)
        throwOutputError(rc);
}

void RenderJob::setUpVideo(const Settings& settings)
{
    const AVStream* stream = videoInput->streams[videoIndex];
    const AVCodecContext* dec = videoDecoder.get();
    graph.reset(avfilter_graph_alloc());
    if (!graph)
        throw Error(errorText(AVERROR(ENOMEM)));
    // Zero lets libavfilter choose its own thread count.
    graph->nb_threads = 0;

    // avg_frame_rate is preferred and r_frame_rate is the fallback; frame_rate is only added to
    // the arguments when the chosen rate is positive.
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    AVRational sar = dec->sample_aspect_ratio.num > 0 ? dec->sample_aspect_ratio : AVRational{1, 1};
    char args[256];
    // The source takes the decoder's picture size and format and the stream's own time base, so
    // the stream-unit pts set in takeVideoFrame go in unchanged.
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", dec->width,
                  dec->height, int(dec->pix_fmt), stream->time_base.num, stream->time_base.den, sar.num, sar.den);
    if (rate.num > 0 && rate.den > 0) {
        const size_t used = std::strlen(args);
        std::snprintf(args + used, sizeof args - used, ":frame_rate=%d/%d", rate.num, rate.den);
    }
    source = addFilter(graph.get(), "buffer", args);
    std::vector<AVFilterContext*> chain{source};

    // 90 and 270 use a single transpose each way; 180 is a horizontal plus a vertical flip; any
    // other value adds no filter.
    switch (rotation) {
    case 90:
        chain.push_back(addFilter(graph.get(), "transpose", "dir=clock"));
        break;
    case 180:
        chain.push_back(addFilter(graph.get(), "hflip", nullptr));
        chain.push_back(addFilter(graph.get(), "vflip", nullptr));
        break;
    case 270:
        chain.push_back(addFilter(graph.get(), "transpose", "dir=cclock"));
        break;
    default:
        break;
    }
    if (settings.frameRate > 0) {
        // Converts the requested rate to a fraction with parts no larger than 1000000; for
        // example, 30 becomes 30/1.
        const AVRational fps = av_d2q(settings.frameRate, 1000000);
        std::snprintf(args, sizeof args, "fps=%d/%d", fps.num, fps.den);
        chain.push_back(addFilter(graph.get(), "fps", args));
    }
    if (!settings.subtitlesPath.isEmpty()) {
        // Paths go in as option values, never through a parsed filter description.
        const AVFilter* ass = avfilter_get_by_name("ass");
        if (!ass)
            throw SetupError(QStringLiteral("The ass filter is not available"));
        AVFilterContext* captions = avfilter_graph_alloc_filter(graph.get(), ass, "captions");
        if (!captions)
            throw Error(errorText(AVERROR(ENOMEM)));
        check(av_opt_set(captions, "filename", QFile::encodeName(settings.subtitlesPath).constData(), AV_OPT_SEARCH_CHILDREN),
              "Subtitles");
        if (!settings.fontsDir.isEmpty())
            check(av_opt_set(captions, "fontsdir", QFile::encodeName(settings.fontsDir).constData(), AV_OPT_SEARCH_CHILDREN),
                  "Subtitles");
        // The options are set before initialisation so the filter opens the given subtitle file
        // and fonts directory.
        check(avfilter_init_str(captions, nullptr), "Subtitles");
        chain.push_back(captions);
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(dec->pix_fmt);
    // A first component deeper than 8 bits selects 10-bit 4:2:0; everything else becomes 8-bit
    // 4:2:0.
    const bool deep = desc && desc->comp[0].depth > 8;
    chain.push_back(addFilter(graph.get(), "format", deep ? "pix_fmts=yuv420p10le" : "pix_fmts=yuv420p"));
    sink = addFilter(graph.get(), "buffersink", nullptr);
    chain.push_back(sink);
    // Links output pad 0 of each filter to input pad 0 of the next, in the order they were pushed.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        check(avfilter_link(chain[i], 0, chain[i + 1], 0), "Linking filters");
    // Configuration settles the sink's size, format, time base and rate, which the encoder setup
    // below reads.
    check(avfilter_graph_config(graph.get(), nullptr), "Setting up the picture");

    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec)
        throw SetupError(QStringLiteral("The HEVC encoder (libx265) is not available"));
    videoEncoder.reset(avcodec_alloc_context3(codec));
    if (!videoEncoder)
        throw Error(errorText(AVERROR(ENOMEM)));
    AVCodecContext* enc = videoEncoder.get();
    // The encoder takes its picture from the sink, so rotation, fps and format changes are already
    // reflected in it.
    enc->width = av_buffersink_get_w(sink);
    enc->height = av_buffersink_get_h(sink);
    enc->pix_fmt = AVPixelFormat(av_buffersink_get_format(sink));
    enc->time_base = av_buffersink_get_time_base(sink);
    const AVRational sinkRate = av_buffersink_get_frame_rate(sink);
    // Falls back to 30/1 when the sink reports no rate.
    enc->framerate = sinkRate.num > 0 ? sinkRate : AVRational{30, 1};
    enc->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink);
    // Colour metadata is copied from the decoder so the output keeps the source's colour
    // description.
    enc->color_range = dec->color_range;
    enc->color_primaries = dec->color_primaries;
    enc->color_trc = dec->color_trc;
    enc->colorspace = dec->colorspace;
    enc->chroma_sample_location = dec->chroma_sample_location;
    // 0 lets x265 choose its frame threads; the context's default of 1 serialises it.
    enc->thread_count = 0;
    // The MP4 muxer asks for global headers, so the codec puts its parameter sets into extradata.
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "crf", QByteArray::number(settings.crf).constData(), 0);
    av_dict_set(&options, "preset", settings.preset.toUtf8().constData(), 0);
    // log-level=error always comes first, and any user parameters follow after a colon.
    QByteArray params = "log-level=error";
    if (!settings.x265Params.isEmpty())
        params += ":" + settings.x265Params.toUtf8();
    av_dict_set(&options, "x265-params", params.constData(), 0);
    const int rc = avcodec_open2(enc, codec, &options);
    av_dict_free(&options);
    if (rc < 0)
        throw SetupError(QStringLiteral("The HEVC encoder could not be opened: %1").arg(errorText(rc)));

    videoOut = avformat_new_stream(output.get(), nullptr);
    if (!videoOut)
        throw Error(errorText(AVERROR(ENOMEM)));
    check(avcodec_parameters_from_context(videoOut->codecpar, enc), "Video stream");
    // The hvc1 tag is set explicitly instead of leaving the tag to the muxer.
    videoOut->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    videoOut->time_base = enc->time_base;
    videoOut->avg_frame_rate = enc->framerate;
}

void RenderJob::setUpAudio()
{
    const AVCodecContext* dec = audioDecoder.get();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        throw SetupError(QStringLiteral("The AAC encoder is not available"));
    audioEncoder.reset(avcodec_alloc_context3(codec));
    if (!audioEncoder)
        throw Error(errorText(AVERROR(ENOMEM)));
    AVCodecContext* enc = audioEncoder.get();
    // Two or more input channels are encoded as stereo, and the resampler downmixes them; for
    // example, 6 channels become 2, while mono stays mono.
    const int channels = dec->ch_layout.nb_channels >= 2 ? 2 : 1;
    av_channel_layout_default(&enc->ch_layout, channels);
    enc->sample_rate = kAudioRate;
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // 128 kbit/s per channel: 256000 for stereo, 128000 for mono.
    enc->bit_rate = 128000 * channels;
    enc->time_base = AVRational{1, kAudioRate};
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(enc, codec, nullptr);
    if (rc < 0)
        throw SetupError(QStringLiteral("The AAC encoder could not be opened: %1").arg(errorText(rc)));

    AVChannelLayout inLayout{};
    // An unspecified channel order is replaced by the default layout for that channel count, so
    // the resampler receives a known layout.
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, dec->ch_layout.nb_channels);
    else
        check(av_channel_layout_copy(&inLayout, &dec->ch_layout), "Audio layout");
    SwrContext* raw = nullptr;
    int swr = swr_alloc_set_opts2(&raw, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout, dec->sample_fmt,
                                  dec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    // The context is handed to its owner before the return code is checked, so a failed setup
    // still frees it.
    resampler.reset(raw);
    check(swr, "Audio conversion");
    check(swr_init(resampler.get()), "Audio conversion");
    // Initial capacity is four encoder frames, or 4096 samples when the encoder reports no frame
    // size.
    fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, channels, enc->frame_size > 0 ? enc->frame_size * 4 : 4096));
    if (!fifo)
        throw Error(errorText(AVERROR(ENOMEM)));

    audioOut = avformat_new_stream(output.get(), nullptr);
    if (!audioOut)
        throw Error(errorText(AVERROR(ENOMEM)));
    check(avcodec_parameters_from_context(audioOut->codecpar, enc), "Audio stream");
    audioOut->time_base = enc->time_base;
}

// Example: with videoTime 2.0 and audioWritten 48000 (1.0 s), audio is behind and gets the next
// step; a tie goes to video.
void RenderJob::run()
{
    // Advance whichever side is behind on the output timeline, so the file interleaves.
    while (!videoDone || !audioDone) {
        if (cancelled())
            throw Error(QStringLiteral("Cancelled"));
        const double audioTime = double(audioWritten) / kAudioRate;
        if (!videoDone && (audioDone || videoTime <= audioTime))
            videoStep();
        else
            audioStep();
    }
}

// Sends one frame, or nullptr to flush, and writes every packet the encoder can give. AVERROR_EOF
// on send means the encoder was already flushed, so a repeated flush does nothing.
void RenderJob::encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* input)
{
    int rc = avcodec_send_frame(encoder, input);
    if (rc == AVERROR_EOF)
        return;
    check(rc, "Encoding");
    while (true) {
        rc = avcodec_receive_packet(encoder, packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        check(rc, "Encoding");
        // Packets come out in the encoder's time base and are rescaled to the stream's, which the
        // muxer may have changed while writing the header.
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        rc = av_interleaved_write_frame(output.get(), packet.get());
        check(rc, "Writing the file");
    }
}

// Reads one packet of a file and hands each frame it decodes to take; finish runs once
// the decoder is drained. Stops early when done becomes true.
void RenderJob::decodeStep(AVFormatContext* input, int index, AVCodecContext* decoder, bool& inputEnded,
                                    const bool& done, void (RenderJob::*take)(AVFrame*), void (RenderJob::*finish)(),
                                    const char* reading, const char* decoding)
{
    // After end of file no more reads happen; the decoder gets its single null packet and is then
    // only drained.
    if (!inputEnded) {
        const int rc = av_read_frame(input, packet.get());
        if (rc == AVERROR_EOF) {
            inputEnded = true;
            check(avcodec_send_packet(decoder, nullptr), decoding);
        } else {
            check(rc, reading);
            // The file may hold other streams, and their packets are dropped unread.
            if (packet->stream_index != index) {
                av_packet_unref(packet.get());
                return;
            }
            const int sent = avcodec_send_packet(decoder, packet.get());
            av_packet_unref(packet.get());
            // A damaged packet is skipped, as players do.
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                check(sent, decoding);
        }
    }
    // done is a reference, so when take or finish sets the done flag mid-loop no further frames
    // are pulled.
    while (!done) {
        const int rc = avcodec_receive_frame(decoder, frame.get());
        if (rc == AVERROR(EAGAIN))
            return;
        if (rc == AVERROR_EOF) {
            (this->*finish)();
            return;
        }
        // A frame the decoder reports as invalid is skipped, and the loop tries for the next.
        if (rc == AVERROR_INVALIDDATA)
            continue;
        check(rc, decoding);
        (this->*take)(frame.get());
        av_frame_unref(frame.get());
    }
}

// --- video -----------------------------------------------------------------------

void RenderJob::videoStep()
{
    decodeStep(videoInput.get(), videoIndex, videoDecoder.get(), videoInputEnded, videoDone, &RenderJob::takeVideoFrame,
               &RenderJob::finishVideo, "Reading the video", "Decoding the video");
}

// Maps one decoded frame onto the output timeline, or drops it. Example: ranges at 10 s for 5 s
// and at 30 s for 2 s, and a frame at 31 s; the index moves past the first range, because 31 is at
// least 15, and out = 5 + (31 - 30) = 6 s, which is pts 540000 at time base 1/90000.
void RenderJob::takeVideoFrame(AVFrame* decoded)
{
    const AVStream* stream = videoInput->streams[videoIndex];
    // Frames without any timestamp cannot be placed and are dropped.
    if (decoded->best_effort_timestamp == AV_NOPTS_VALUE)
        return;
    const double tb = av_q2d(stream->time_base);
    const double t = double(decoded->best_effort_timestamp) * tb - startSeconds(stream);
    while (videoRange < ranges.size() && t >= ranges[videoRange].end() - kEpsilon)
        ++videoRange;
    // Once past the last range, video is finished and later frames are ignored.
    if (videoRange == ranges.size()) {
        finishVideo();
        return;
    }
    const Range& range = ranges[videoRange];
    // Drops frames before the current range: pre-roll left by the backward seek, or frames in a
    // gap between ranges.
    if (t < range.start - kEpsilon)
        return;
    // The max keeps a frame that is up to kEpsilon early from landing before the range's offset.
    const double out = offsets[videoRange] + std::max(0.0, t - range.start);
    int64_t pts = std::llround(out / tb);
    // Rounding can repeat or reverse a pts, for example where two ranges meet, so the pts is
    // forced one unit past the previous one.
    if (lastSourcePts != AV_NOPTS_VALUE && pts <= lastSourcePts)
        pts = lastSourcePts + 1;
    lastSourcePts = pts;
    decoded->pts = pts;
    // Clearing the source's frame type lets the encoder choose its own frame types.
    decoded->pict_type = AV_PICTURE_TYPE_NONE;
    // KEEP_REF gives the source its own reference, which is why decodeStep can still unreference
    // the frame afterwards.
    check(av_buffersrc_add_frame_flags(source, decoded, AV_BUFFERSRC_FLAG_KEEP_REF), "Filtering the video");
    videoTime = out;
    ++videoFrames;
    if (progress)
        progress->store(std::min(1.0, out / total), std::memory_order_relaxed);
    drainGraph();
}

// Pulls every frame the graph has ready and encodes it; EAGAIN means the graph needs more input.
void RenderJob::drainGraph()
{
    while (true) {
        const int rc = av_buffersink_get_frame(sink, filtered.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        check(rc, "Filtering the video");
        filtered->pict_type = AV_PICTURE_TYPE_NONE;
        encode(videoEncoder.get(), videoOut, filtered.get());
        av_frame_unref(filtered.get());
    }
}

// Runs at most once. It sends end of stream into the graph, drains the graph, flushes the encoder,
// and sets videoTime to total so run stops choosing video.
void RenderJob::finishVideo()
{
    if (videoDone)
        return;
    videoDone = true;
    check(av_buffersrc_add_frame_flags(source, nullptr, 0), "Filtering the video");
    drainGraph();
    encode(videoEncoder.get(), videoOut, nullptr);
    videoTime = total;
}

// --- audio -----------------------------------------------------------------------

void RenderJob::audioStep()
{
    decodeStep(audioInput.get(), audioIndex, audioDecoder.get(), audioInputEnded, audioDone, &RenderJob::convertAudio,
               &RenderJob::finishAudio, "Reading the audio", "Decoding the audio");
}

// Only the first frame's timestamp is used; every later position follows from counting converted
// samples.
void RenderJob::convertAudio(AVFrame* decoded)
{
    if (!audioPositioned) {
        const AVStream* stream = audioInput->streams[audioIndex];
        const int64_t ts = decoded->best_effort_timestamp;
        const double t = ts == AV_NOPTS_VALUE ? 0.0 : double(ts) * av_q2d(stream->time_base) - startSeconds(stream);
        audioPosition = std::llround(std::max(0.0, t) * kAudioRate);
        audioPositioned = true;
    }
    resample(decoded);
    encodeAudio(false);
    // Audio ends as soon as conversion has passed the end of the last range, without decoding the
    // rest of the file.
    if (audioPosition >= sampleRanges.back().second)
        finishAudio();
}

// Converts to planar float at 48 kHz and keeps the parts that overlap sampleRanges.
// swr_get_out_samples gives an upper bound on the output, which also covers samples the resampler
// still holds from earlier input.
void RenderJob::resample(const AVFrame* decoded)
{
    const int inputCount = decoded ? decoded->nb_samples : 0;
    const int room = swr_get_out_samples(resampler.get(), inputCount);
    check(room, "Converting the audio");
    if (room == 0)
        return;
    const int channels = audioEncoder->ch_layout.nb_channels;
    uint8_t** converted = nullptr;
    check(av_samples_alloc_array_and_samples(&converted, nullptr, channels, room, AV_SAMPLE_FMT_FLTP, 0),
          "Converting the audio");
    const int count = swr_convert(resampler.get(), converted, room,
                                  decoded ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr, inputCount);
    // Keep the converted samples that fall inside a kept stretch.
    bool written = true;
    // Example: begin 479000 and count 2048 give end 481048; against (480000, 720000) that keeps
    // 1048 samples, starting 1000 samples into the buffer.
    if (count > 0) {
        const int64_t begin = audioPosition;
        const int64_t end = begin + count;
        audioPosition = end;
        for (const auto& [keepBegin, keepEnd] : sampleRanges) {
            const int64_t from = std::max(begin, keepBegin);
            const int64_t to = std::min(end, keepEnd);
            if (from >= to)
                continue;
            std::vector<uint8_t*> planes(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c)
                planes[size_t(c)] = converted[c] + (from - begin) * int64_t(sizeof(float));
            const int n = int(to - from);
            // A short write is reported as out of memory after the buffers are freed.
            written = written && av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(planes.data()), n) == n;
        }
    }
    // Freed before the count is checked, so a conversion error does not leave the buffer
    // allocated.
    av_freep(&converted[0]);
    av_freep(&converted);
    check(count, "Converting the audio");
    if (!written)
        throw Error(errorText(AVERROR(ENOMEM)));
}

// Cuts the FIFO into encoder-sized frames; with final set, the last partial frame is sent too. pts
// counts samples already written, in the 1/48000 time base, so the kept ranges are joined with no
// gaps.
void RenderJob::encodeAudio(bool final)
{
    AVCodecContext* enc = audioEncoder.get();
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    while (av_audio_fifo_size(fifo.get()) >= frameSize || (final && av_audio_fifo_size(fifo.get()) > 0)) {
        const int n = std::min(frameSize, av_audio_fifo_size(fifo.get()));
        FramePtr out = makeFrame();
        // A short last frame is padded with silence to a full frame when the encoder cannot take
        // small last frames.
        const bool pad = n < frameSize && !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        out->nb_samples = pad ? frameSize : n;
        out->format = enc->sample_fmt;
        out->sample_rate = enc->sample_rate;
        check(av_channel_layout_copy(&out->ch_layout, &enc->ch_layout), "Audio layout");
        check(av_frame_get_buffer(out.get(), 0), "Encoding the audio");
        if (pad)
            av_samples_set_silence(out->extended_data, 0, out->nb_samples, out->ch_layout.nb_channels, enc->sample_fmt);
        if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(out->extended_data), n) < n)
            throw Error(QStringLiteral("Audio buffer underrun"));
        out->pts = audioWritten;
        audioWritten += n;
        encode(enc, audioOut, out.get());
    }
}

// Runs at most once: it drains the resampler when its held samples may still fall inside a range,
// sends everything left in the FIFO, then flushes the encoder.
void RenderJob::finishAudio()
{
    if (audioDone)
        return;
    audioDone = true;
    // Samples the resampler still holds, when they may lie inside the clip.
    if (audioPosition < sampleRanges.back().second)
        resample(nullptr);
    encodeAudio(true);
    encode(audioEncoder.get(), audioOut, nullptr);
}
