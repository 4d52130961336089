/*
 * Plays a PlaybackPlan through one GStreamer pipeline. The movie goes through decodebin; its video
 * is converted to BGRx and pulled from an appsink as QImages. The sound, either the movie's own
 * track or a separate file, runs through a volume element to the first audio sink that opens. Pads
 * are linked as decodebin exposes them, and a stream whose own start is not timeline 0 gets a pad
 * offset and a probe that shifts seeks. load must come first. The first ASYNC_DONE marks the
 * player ready and seeks to 0; play, pause and seek then drive the pipeline state. Position is
 * read from the sinks, and answers from before the latest seek's segment are ignored.
 */
#include "Platform/Media/SyncedPlayer.h"

#include "Platform/Capture/GstSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QFile>
#include <algorithm>
#include <cmath>

namespace {
// Returns null when the factory is not installed; callers check for it.
GstElement* make(const char* factory, const char* name = nullptr)
{
    return gst_element_factory_make(factory, name);
}

// The first sink that opens: the sound server's, else any the system offers, else a clocked
// stand-in so playback still runs in real time without a sound device.
GstElement* openAudioSink(QString* name)
{
    // Reaching READY means the sink could open its device. A sink that opens is set back to NULL
    // and returned unparented, so the pipeline drives its state later; one that fails is released.
    for (const char* factory : {"pulsesink", "autoaudiosink"}) {
        GstElement* sink = make(factory);
        if (!sink)
            continue;
        if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) {
            gst_element_set_state(sink, GST_STATE_NULL);
            *name = QString::fromLatin1(factory);
            return sink;
        }
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
    }
    // With sync on, the fakesink consumes buffers at clock pace, so the picture still keeps real
    // time.
    GstElement* sink = make("fakesink");
    g_object_set(sink, "sync", TRUE, nullptr);
    *name = QStringLiteral("fakesink");
    return sink;
}

GstClockTime toClock(double seconds)
{
    // Negative times become 0. Example: 1.5 s gives 1500000000 ns.
    return GstClockTime(std::llround(std::max(seconds, 0.0) * GST_SECOND));
}

// Checks every element before adding any, so a missing factory adds nothing. A failed link returns
// false with the elements already in the bin.
bool addChain(GstElement* bin, std::initializer_list<GstElement*> chain)
{
    for (GstElement* e : chain)
        if (!e)
            return false;
    for (GstElement* e : chain)
        gst_bin_add(GST_BIN(bin), e);
    GstElement* previous = nullptr;
    for (GstElement* e : chain) {
        if (previous && !gst_element_link(previous, e))
            return false;
        previous = e;
    }
    return true;
}
} // namespace

SyncedPlayer::SyncedPlayer(QObject* parent) : QObject(parent)
{
    GstSupport::ensureInitialized();
    // Emits positionChanged every 100 ms, only while play has started the timer.
    m_tick.setInterval(100);
    connect(&m_tick, &QTimer::timeout, this, [this] { emit positionChanged(position()); });
}

SyncedPlayer::~SyncedPlayer()
{
    teardown();
}

// The pipeline goes to NULL before it is released, so its streaming threads stop calling back into
// this object. The flags and sequence numbers are reset so the next load starts clean.
void SyncedPlayer::teardown()
{
    m_tick.stop();
    if (!m_pipeline)
        return;
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    GstSupport::Ref<GstBus> bus(gst_element_get_bus(m_pipeline));
    GstSupport::clearBusHandler(bus.get());
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_videoIn = m_audioIn = m_videoSink = m_audioSink = m_gain = nullptr;
    m_ready = m_playing = m_atEnd = false;
    m_videoLinked = m_audioLinked = m_soundEnded = false;
    m_seekSeqnum = m_videoSegment = m_audioSegment = GST_SEQNUM_INVALID;
}

void SyncedPlayer::load(const PlaybackPlan& plan)
{
    // Each load starts from nothing. A failure below emits failed and leaves a partial pipeline
    // for the next teardown.
    teardown();
    m_plan = plan;
    m_pipeline = gst_pipeline_new("recording-player");

    GstElement* movieSource = make("filesrc");
    GstElement* movieDecoder = make("decodebin");
    if (!movieSource || !movieDecoder) {
        emit failed(QStringLiteral("GStreamer elements are missing"));
        return;
    }
    g_object_set(movieSource, "location", QFile::encodeName(plan.moviePath).constData(), nullptr);
    addChain(m_pipeline, {movieSource, movieDecoder});
    // pad-added fires on a streaming thread with a raw `this`, so the pipeline must be torn down
    // before this object goes; the destructor does that.
    g_signal_connect(movieDecoder, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                         static_cast<SyncedPlayer*>(self)->onPadAdded(pad, true);
                     }),
                     this);
    // Returning false for audio caps makes decodebin expose that stream still encoded; onPadAdded
    // then sends it to a fakesink.
    if (plan.sound != PlaybackPlan::Sound::movie) {
        // The movie's own sound is not played: it is demuxed and dropped, never decoded.
        g_signal_connect(movieDecoder, "autoplug-continue",
                         G_CALLBACK(+[](GstElement*, GstPad*, GstCaps* caps, gpointer) -> gboolean {
                             return !(caps && gst_caps_get_size(caps)
                                      && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/"));
                         }),
                         nullptr);
    }

    if (plan.hasVideo) {
        GstElement* queue = make("queue");
        GstElement* convert = make("videoconvert");
        GstElement* filter = make("capsfilter");
        GstElement* sink = make("appsink");
        // BGRx has the same byte layout as QImage::Format_RGB32 on little-endian machines, which
        // deliver relies on.
        GstSupport::CapsRef caps(gst_caps_from_string("video/x-raw,format=BGRx"));
        if (filter)
            g_object_set(filter, "caps", caps.get(), nullptr);
        if (!addChain(m_pipeline, {queue, convert, filter, sink})) {
            emit failed(QStringLiteral("The picture chain could not be built"));
            return;
        }
        // Sync renders each frame at its clock time; max-buffers bounds the queue at the sink;
        // with last-sample off the sink keeps no extra reference to a frame.
        g_object_set(sink, "sync", TRUE, "max-buffers", 2u, "enable-last-sample", FALSE, nullptr);
        GstAppSinkCallbacks callbacks{};
        // Preroll frames are delivered too, so a paused pipeline shows the frame at its position
        // after load or a seek.
        callbacks.new_preroll = [](GstAppSink* appsink, gpointer self) {
            GstSample* sample = gst_app_sink_pull_preroll(appsink);
            static_cast<SyncedPlayer*>(self)->deliver(sample);
            return GST_FLOW_OK;
        };
        callbacks.new_sample = [](GstAppSink* appsink, gpointer self) {
            GstSample* sample = gst_app_sink_pull_sample(appsink);
            static_cast<SyncedPlayer*>(self)->deliver(sample);
            return GST_FLOW_OK;
        };
        // Queued to this object's thread. finish pauses the whole pipeline, which also stops any
        // sound still running.
        callbacks.eos = [](GstAppSink*, gpointer self) {
            // The picture has ended: sound that runs on is cut here.
            QMetaObject::invokeMethod(static_cast<SyncedPlayer*>(self), &SyncedPlayer::finish, Qt::QueuedConnection);
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        GstSupport::Ref<GstPad> sinkPad(gst_element_get_static_pad(sink, "sink"));
        // Records the sequence number of each segment reaching the picture sink, which
        // sinkPosition compares with the latest seek.
        gst_pad_add_probe(sinkPad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &SyncedPlayer::noteSegment, &m_videoSegment, nullptr);
        m_videoIn = queue;
        m_videoSink = sink;
    }

    if (plan.sound != PlaybackPlan::Sound::none) {
        GstElement* queue = make("queue");
        GstElement* convert = make("audioconvert");
        GstElement* resample = make("audioresample");
        m_gain = make("volume");
        // The sink's name is kept because start and audioLatency treat pulsesink specially.
        m_audioSink = openAudioSink(&m_audioSinkName);
        if (!addChain(m_pipeline, {queue, convert, resample, m_gain, m_audioSink})) {
            emit failed(QStringLiteral("The sound chain could not be built"));
            return;
        }
        m_audioIn = queue;
        // Applies a volume or mute set before load, when m_gain did not exist yet.
        applyVolume();
        GstSupport::Ref<GstPad> sinkPad(gst_element_get_static_pad(m_audioSink, "sink"));
        // Flush events are watched too, so that FLUSH_STOP can clear m_soundEnded.
        gst_pad_add_probe(sinkPad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          &SyncedPlayer::watchSoundEnd, this, nullptr);
        gst_pad_add_probe(sinkPad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &SyncedPlayer::noteSegment, &m_audioSegment, nullptr);
        // The separate file gets its own decodebin feeding the same sound chain.
        if (plan.sound == PlaybackPlan::Sound::separate) {
            GstElement* source = make("filesrc");
            GstElement* decoder = make("decodebin");
            g_object_set(source, "location", QFile::encodeName(plan.audioPath).constData(), nullptr);
            addChain(m_pipeline, {source, decoder});
            g_signal_connect(decoder, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                                 static_cast<SyncedPlayer*>(self)->onPadAdded(pad, false);
                             }),
                             this);
        }
    }

    GstSupport::Ref<GstBus> bus(gst_element_get_bus(m_pipeline));
    GstSupport::setBusHandler(bus.get(), this, [this](GstMessage* message) { onBusMessage(message); });
    // PAUSED prerolls; completion arrives on the bus as ASYNC_DONE.
    if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        emit failed(QStringLiteral("The recording could not be opened"));
}

// Runs on a streaming thread. The atomic exchange ensures that only the movie's first video pad
// reaches m_videoIn.
void SyncedPlayer::onPadAdded(GstPad* pad, bool fromMovie)
{
    GstSupport::CapsRef caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    // Caps may not be set yet, so they are queried. Without caps the name is empty, and the pad
    // goes to a fakesink.
    const gchar* media = caps && gst_caps_get_size(caps.get()) ? gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)) : "";
    const bool isVideo = g_str_has_prefix(media, "video/");
    const bool isAudio = g_str_has_prefix(media, "audio/");
    GstElement* target = nullptr;
    double offset = 0;
    if (fromMovie && isVideo && m_videoIn && !m_videoLinked.exchange(true)) {
        target = m_videoIn;
        offset = m_plan.videoStart;
    } else if (isAudio && m_audioIn && !m_audioLinked.load()
               && (fromMovie == (m_plan.sound == PlaybackPlan::Sound::movie))) {
        // Sound is taken only from the source the plan chose: the movie's pads when sound is
        // movie, the separate decoder's otherwise. Only the first such pad is linked.
        m_audioLinked = true;
        target = m_audioIn;
        // A separate file always plays from its own 0.
        offset = fromMovie ? m_plan.movieAudioStart : 0;
    }
    // An unlinked pad would stop decodebin; sync and async are off so this sink neither waits on
    // the clock nor holds up preroll.
    if (!target) {
        // A stream nobody plays still has to be consumed.
        GstElement* sink = make("fakesink");
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(m_pipeline), sink);
        gst_element_sync_state_with_parent(sink);
        target = sink;
    }
    if (offset > 0) {
        // This stream is played from its own start: its times run `offset` ahead of the
        // playback timeline, both for the buffers coming down and for seeks going up.
        gst_pad_set_offset(pad, -gint64(toClock(offset)));
        // The probe owns a heap copy of the shift, deleted by the destroy notify. Example:
        // videoStart 1.2 shows the frame at movie time 1.2 s at playback 0, and turns a 3 s seek
        // into 4.2 s upstream.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &SyncedPlayer::shiftSeek,
                          new GstClockTime(toClock(offset)), [](gpointer data) { delete static_cast<GstClockTime*>(data); });
    }
    GstSupport::Ref<GstPad> sinkPad(gst_element_get_static_pad(target, "sink"));
    gst_pad_link(pad, sinkPad.get());
}

GstPadProbeReturn SyncedPlayer::shiftSeek(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_SEEK)
        return GST_PAD_PROBE_OK;
    gdouble rate = 1;
    GstFormat format = GST_FORMAT_UNDEFINED;
    GstSeekFlags flags = GST_SEEK_FLAG_NONE;
    GstSeekType startType = GST_SEEK_TYPE_NONE, stopType = GST_SEEK_TYPE_NONE;
    gint64 start = 0, stop = 0;
    // Only TIME seeks are shifted; others pass unchanged.
    gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
    if (format != GST_FORMAT_TIME)
        return GST_PAD_PROBE_OK;
    const auto shift = gint64(*static_cast<GstClockTime*>(data));
    // Only SET positions move; a stop of -1 (none) is left as it is.
    GstEvent* shifted = gst_event_new_seek(rate, format, flags, startType, startType == GST_SEEK_TYPE_SET ? start + shift : start,
                                           stopType, stopType == GST_SEEK_TYPE_SET && stop >= 0 ? stop + shift : stop);
    // The sequence number is kept so the segment this seek produces still matches m_seekSeqnum.
    gst_event_set_seqnum(shifted, gst_event_get_seqnum(event));
    gst_event_unref(event);
    // The original event is released and replaced in place, so only the shifted seek goes
    // upstream.
    GST_PAD_PROBE_INFO_DATA(info) = shifted;
    return GST_PAD_PROBE_OK;
}

// After the sound's EOS, position falls back to the picture sink. The next flushing seek's
// FLUSH_STOP clears the flag.
GstPadProbeReturn SyncedPlayer::watchSoundEnd(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_EOS)
        static_cast<SyncedPlayer*>(self)->m_soundEnded = true;
    else if (event && GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)
        static_cast<SyncedPlayer*>(self)->m_soundEnded = false;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn SyncedPlayer::noteSegment(GstPad*, GstPadProbeInfo* info, gpointer seqnum)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT)
        *static_cast<std::atomic<guint32>*>(seqnum) = gst_event_get_seqnum(event);
    return GST_PAD_PROBE_OK;
}

// Called on the appsink's streaming thread and takes ownership of the sample, which is released
// before returning.
void SyncedPlayer::deliver(GstSample* sample)
{
    if (!sample)
        return;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    QImage image;
    double time = 0;
    if (caps && buffer && gst_video_info_from_caps(&info, caps)) {
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
            // Copied because the mapped memory is invalid after unmap.
            image = QImage(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_WIDTH(&frame),
                           GST_VIDEO_FRAME_HEIGHT(&frame), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                           QImage::Format_RGB32)
                        .copy();
            gst_video_frame_unmap(&frame);
        }
        const GstSegment* segment = gst_sample_get_segment(sample);
        if (GST_BUFFER_PTS_IS_VALID(buffer) && segment) {
            // Stream time is in the movie's own time, so videoStart is subtracted. Example: 3.7 s
            // with videoStart 1.2 gives 2.5 s; without a valid timestamp the time stays 0.
            const guint64 streamTime = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            if (streamTime != GST_CLOCK_TIME_NONE)
                time = double(streamTime) / GST_SECOND - m_plan.videoStart;
        }
    }
    gst_sample_unref(sample);
    if (image.isNull())
        return;
    // The image is captured by value and frameReady is emitted on this object's thread.
    QMetaObject::invokeMethod(
        this, [this, image, time] { emit frameReady(image, time); }, Qt::QueuedConnection);
}

void SyncedPlayer::onBusMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
        // Only the preroll after load counts. The seek to 0 puts the stop at the picture's length
        // from the start.
        if (!m_ready) {
            m_ready = true;
            applySeek(0);
            emit readyChanged();
        }
        break;
    case GST_MESSAGE_EOS:
        finish();
        break;
    case GST_MESSAGE_ERROR:
        emit failed(GstSupport::messageText(message));
        break;
    default:
        break;
    }
}

// A flushing, accurate seek. With video, the stop is the picture's length, so longer sound ends
// with it. Example: length 10, seek 4 gives start 4e9 ns and stop 1e10 ns.
void SyncedPlayer::applySeek(double seconds)
{
    if (!m_pipeline)
        return;
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    // The picture sets the end: longer sound is cut there.
    const bool cut = m_plan.hasVideo && m_plan.length > 0;
    GstEvent* seek = gst_event_new_seek(1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, gint64(toClock(seconds)),
                                        cut ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                                        cut ? gint64(toClock(m_plan.length)) : gint64(GST_CLOCK_TIME_NONE));
    // Noted before it is sent: its segment may reach the sinks before sending returns.
    m_seekTarget = seconds;
    m_seekSeqnum = gst_event_get_seqnum(seek);
    // On failure no segment will come, so the sequence number is cleared and sinkPosition does not
    // wait for one.
    if (!gst_element_send_event(m_pipeline, seek))
        m_seekSeqnum = GST_SEQNUM_INVALID;
}

// Both the appsink's EOS and the bus EOS call this, and m_atEnd makes the second call do nothing.
void SyncedPlayer::finish()
{
    if (!m_pipeline || m_atEnd)
        return;
    m_atEnd = true;
    gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    m_tick.stop();
    if (m_playing) {
        m_playing = false;
        emit playingChanged(false);
    }
    emit positionChanged(duration());
    emit ended();
}

void SyncedPlayer::play()
{
    if (!m_pipeline || m_playing)
        return;
    // Playing again after the end restarts from 0.
    const double from = m_atEnd ? 0 : position();
    m_atEnd = false;
    start(from);
    m_playing = true;
    m_tick.start();
    emit playingChanged(true);
}

void SyncedPlayer::start(double from)
{
    if (m_audioSink && m_audioSinkName == QLatin1String("pulsesink")) {
        // A paused sound stream's clock does not hold still: a stream just opened runs on while
        // paused, so playing from it would first write that much silence and hold the picture
        // back as long, and one that has played can come back with its clock off. A fresh
        // stream, flushed to where playback stands, starts at once every time.
        gst_element_set_state(m_audioSink, GST_STATE_READY);
        gst_element_sync_state_with_parent(m_audioSink);
    }
    applySeek(from);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

void SyncedPlayer::pause()
{
    if (!m_pipeline || !m_playing)
        return;
    gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    m_playing = false;
    m_tick.stop();
    emit playingChanged(false);
    emit positionChanged(position());
}

void SyncedPlayer::seek(double seconds)
{
    // A non-finite value becomes 0, and the target is clamped to the duration. Example: 12 with a
    // duration of 10 gives 10.
    const double target = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, std::max(duration(), 0.0));
    m_atEnd = false;
    if (m_playing) {
        // A flushing seek in a playing pipeline can leave the sound stream's clock stopped and
        // the picture held on the first frame: start afresh from the target instead.
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        start(target);
    } else {
        applySeek(target);
    }
    emit positionChanged(target);
}

double SyncedPlayer::position() const
{
    if (!m_pipeline)
        return 0;
    if (m_atEnd)
        return duration();
    // The sinks themselves say what has been heard and seen; the pipeline would answer with the
    // furthest stream, which may only have been read ahead.
    double seconds = -1;
    // Sound is asked first unless it has ended; sinkPosition returns -1 when it has no answer.
    if (m_audioSink && !m_soundEnded)
        seconds = sinkPosition(m_audioSink, m_plan.sound == PlaybackPlan::Sound::movie ? m_plan.movieAudioStart : 0,
                               m_audioSegment);
    if (seconds < 0 && m_videoSink)
        seconds = sinkPosition(m_videoSink, m_plan.videoStart, m_videoSegment);
    if (seconds < 0)
        seconds = m_seekSeqnum != GST_SEQNUM_INVALID ? m_seekTarget : 0;
    return duration() > 0 ? std::clamp(seconds, 0.0, duration()) : std::max(seconds, 0.0);
}

double SyncedPlayer::sinkPosition(GstElement* sink, double offset, const std::atomic<guint32>& segment) const
{
    // Read once so the check uses one value. Until the latest seek's segment reaches this sink,
    // its answer is stale and -1 is returned.
    const guint32 seek = m_seekSeqnum;
    if (seek != GST_SEQNUM_INVALID && segment != seek)
        return -1;
    gint64 position = 0;
    if (!gst_element_query_position(sink, GST_FORMAT_TIME, &position) || position < 0)
        return -1;
    // Sinks answer in their stream's own time, which runs `offset` ahead of the timeline.
    return double(position) / GST_SECOND - offset;
}

double SyncedPlayer::audioLatency() const
{
    // Only pulsesink is asked; any other sink reports 0. The minimum latency is returned in
    // seconds.
    if (!m_audioSink || m_audioSinkName != QLatin1String("pulsesink"))
        return 0;
    // What the sink reports beyond what its clock already accounts for.
    GstQuery* query = gst_query_new_latency();
    double latency = 0;
    if (gst_element_query(m_audioSink, query)) {
        gboolean live = FALSE;
        GstClockTime min = 0, max = 0;
        gst_query_parse_latency(query, &live, &min, &max);
        latency = double(min) / GST_SECOND;
    }
    gst_query_unref(query);
    return latency;
}

void SyncedPlayer::setVolume(double volume)
{
    // NaN or infinity become full volume; the rest is clamped to 0..1.
    m_volume = std::clamp(std::isfinite(volume) ? volume : 1.0, 0.0, 1.0);
    applyVolume();
}

void SyncedPlayer::setMuted(bool muted)
{
    m_muted = muted;
    applyVolume();
}

void SyncedPlayer::applyVolume()
{
    // m_gain is null before load; the kept values are applied there.
    if (m_gain)
        g_object_set(m_gain, "volume", m_volume, "mute", gboolean(m_muted), nullptr);
}
