/*
 * Builds the recorder's two GStreamer graphs and ties them together through one Shared block that
 * pad probes, the microphone feed's callback and the session's methods all read. buildMovie fills
 * the bin that a hub links into, and buildMicrophone fills the separate microphone pipeline. build
 * runs them in that order because the microphone feed pushes into the appsrc that buildMovie
 * makes. Probes on the frame path and on the tee drop buffers and re-stamp them against a time
 * zero that whichever side gets there first sets, once, through compare-and-swap. The end of the
 * stream at the file sink sets the finished flag under the mutex, runs the handler and wakes
 * waiters. startMicrophone is only useful after a successful build, and nothing is recorded until
 * startMovie opens the gates.
 */
#include "Services/Recording/RecordingSession.h"

#include "Platform/Capture/GstSupport.h"

#include <QObject>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <gst/app/gstappsrc.h>

// State reached from streaming threads and from the session alike. The time fields are atomics
// that hold -1 until they are set, and finished and onFinished are guarded by mutex so the flag,
// the handler call and the waiters agree.
struct RecordingSession::Shared {
    // Set by startMovie; while it is false, both gates drop every buffer.
    std::atomic<bool> open{false};
    // Running time in ns that is subtracted from every recorded buffer. It is set once, by the
    // first open microphone buffer or by a frame after a second of waiting.
    std::atomic<qint64> zero{-1};
    std::atomic<qint64> waitingSince{-1}; // first frame that waited for the microphone
    std::atomic<qint64> firstFrame{-1};
    std::atomic<qint64> lastFrame{-1};
    // Makes the appsrc's end of stream happen only once, and stops the feed from pushing after it.
    std::atomic<bool> movieAudioEnded{false};

    mutable std::mutex mutex;
    mutable std::condition_variable finishedWake;
    bool finished = false;
    std::function<void()> onFinished;
};

namespace {

using SharedPtr = std::shared_ptr<RecordingSession::Shared>;

// Destroy notify for probes. Each probe holds its own heap-allocated shared_ptr copy, so Shared
// lives as long as any pad keeps the probe.
void deleteShared(gpointer data) { delete static_cast<SharedPtr*>(data); }

// Unwraps a probe's user data back to the Shared that it keeps alive.
RecordingSession::Shared& sharedOf(gpointer data) { return **static_cast<SharedPtr*>(data); }

// Sets `time` unless it is set already (-1: unset); returns its value.
qint64 setOnce(std::atomic<qint64>& time, qint64 value)
{
    // compare_exchange writes only while the field is still -1, so callers on the frame and sample
    // threads agree on one value. The load returns the winner: a frame at 5.0 s that loses to a
    // sample at 4.9 s gets 4.9 s.
    qint64 unset = -1;
    time.compare_exchange_strong(unset, value);
    return time.load();
}

// The buffer's capture time while the gates are open; none when it is to be dropped.
std::optional<qint64> gatedTime(const RecordingSession::Shared& shared, GstPadProbeInfo* info)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // Closed gates and buffers without a timestamp both drop, so nothing untimed can set zero.
    if (!shared.open || !GST_BUFFER_PTS_IS_VALID(buffer))
        return std::nullopt;
    return qint64(GST_BUFFER_PTS(buffer));
}

void restamp(GstPadProbeInfo* info, qint64 zero)
{
    // make_writable may return a copy, so the probe's data is pointed at the returned buffer at
    // the end; otherwise the stamps would be written to a buffer that is not passed on.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    const qint64 pts = qint64(GST_BUFFER_PTS(buffer));
    // Clamped at 0. A sample that starts before zero but overlaps it, for example pts 4.98 s with
    // zero 5.0 s, is stamped 0 rather than given a negative time.
    GST_BUFFER_PTS(buffer) = GstClockTime(std::max<qint64>(0, pts - zero));
    if (GST_BUFFER_DTS_IS_VALID(buffer))
        GST_BUFFER_DTS(buffer) = GstClockTime(std::max<qint64>(0, qint64(GST_BUFFER_DTS(buffer)) - zero));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
}

// Probe on the first sink pad of the video chain. It drops frames outside the gates or before
// zero, records the first and last frame times for captureTimes, and re-stamps the rest.
GstPadProbeReturn gateFrames(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    RecordingSession::Shared& shared = sharedOf(data);
    const std::optional<qint64> pts = gatedTime(shared, info);
    if (!pts)
        return GST_PAD_PROBE_DROP;
    qint64 zero = shared.zero;
    if (zero < 0) {
        // Until the microphone sets zero, frames within one second of the first waiting frame are
        // dropped. For example, if waiting began at 10.0 s, a frame at 10.4 s drops, and one at
        // 11.0 s sets zero to 11.0 s unless a sample has set it first.
        if (*pts - setOnce(shared.waitingSince, *pts) < qint64(GST_SECOND))
            return GST_PAD_PROBE_DROP;
        zero = setOnce(shared.zero, *pts); // the microphone is silent: the frames start alone
    }
    // Zero may have come from a microphone sample later than this frame, so earlier frames are
    // dropped rather than stamped 0.
    if (*pts < zero)
        return GST_PAD_PROBE_DROP;
    // firstFrame is set only once, while lastFrame is overwritten by each frame that passes.
    setOnce(shared.firstFrame, *pts);
    shared.lastFrame = *pts;
    restamp(info, zero);
    return GST_PAD_PROBE_OK;
}

// Probe on the tee's sink pad. The first open buffer sets zero, and because the probe sits before
// the tee, the movie's sound and the raw samples get the same stamps.
GstPadProbeReturn gateSamples(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    RecordingSession::Shared& shared = sharedOf(data);
    const std::optional<qint64> pts = gatedTime(shared, info);
    if (!pts)
        return GST_PAD_PROBE_DROP;
    const qint64 zero = setOnce(shared.zero, *pts);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const qint64 duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? qint64(GST_BUFFER_DURATION(buffer)) : 0;
    // A buffer drops only when it ends at or before zero. For example, with zero 5.0 s set by a
    // frame, a 20 ms buffer at 4.99 s overlaps zero, so it passes and is stamped 0.
    if (*pts + duration <= zero)
        return GST_PAD_PROBE_DROP;
    restamp(info, zero);
    return GST_PAD_PROBE_OK;
}

// EOS at the file sink's pad follows the muxer's last output. Because the flag is checked first, a
// repeated EOS neither calls the handler again nor notifies again.
GstPadProbeReturn watchMovieEnd(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS)
        return GST_PAD_PROBE_OK;
    RecordingSession::Shared& shared = sharedOf(data);
    {
        // Called under the lock, so that once the handler is replaced no call of it is in flight.
        std::lock_guard guard(shared.mutex);
        if (shared.finished)
            return GST_PAD_PROBE_OK;
        shared.finished = true;
        if (shared.onFinished)
            shared.onFinished();
    }
    // Notified after the lock is released, so waiters do not wake up into a mutex that is still
    // held.
    shared.finishedWake.notify_all();
    return GST_PAD_PROBE_OK;
}

// Ends the movie's sound track once, however many ways it is asked to.
void endMovieAudioOnce(RecordingSession::Shared& shared, GstElement* source)
{
    // exchange returns the old flag, so only the first caller, whether endMovieAudio or the feed's
    // EOS probe, ends the appsrc. The flag also stops the feed from pushing further samples.
    if (!shared.movieAudioEnded.exchange(true))
        gst_app_src_end_of_stream(GST_APP_SRC(source));
}

void addProbe(GstElement* element, const char* padName, GstPadProbeType type, GstPadProbeCallback callback,
              const SharedPtr& shared)
{
    GstPad* pad = gst_element_get_static_pad(element, padName);
    // Each probe gets its own SharedPtr copy, which deleteShared frees when the probe goes away.
    gst_pad_add_probe(pad, type, callback, new SharedPtr(shared), deleteShared);
    gst_object_unref(pad);
}

GstElement* make(const char* factory, const char* name = nullptr) { return gst_element_factory_make(factory, name); }

// Adds the elements that were made to `bin`; false when any could not be made.
bool addAll(GstElement* bin, const QList<GstElement*>& elements)
{
    // Keeps adding after a missing element, so every element that was made ends up in the bin.
    bool complete = true;
    for (GstElement* element : elements) {
        if (element)
            gst_bin_add(GST_BIN(bin), element);
        else
            complete = false;
    }
    return complete;
}

GstElement* capsFilter(GstCaps* caps)
{
    GstElement* filter = make("capsfilter");
    if (filter)
        g_object_set(filter, "caps", caps, nullptr);
    // The caps reference is released whether or not the filter could be made, so the caller's
    // reference is consumed in every case.
    gst_caps_unref(caps);
    return filter;
}

} // namespace

// Builds everything up front and reports failure through status(). The bin and pipeline exist even
// when building fails, so the destructor can still release them.
RecordingSession::RecordingSession(const CaptureDevicePtr& microphone, const Configuration& configuration,
                                   AppSinkBranch::Handler samples)
    : m_shared(std::make_shared<Shared>())
{
    GstSupport::ensureInitialized();
    // Caps for the raw-sample branch: interleaved 32-bit float, mono, at the configured WAV rate.
    GstCaps* pcmCaps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                           "interleaved", "rate", G_TYPE_INT, configuration.wavSampleRate,
                                           "channels", G_TYPE_INT, 1, nullptr);
    m_samples = std::make_unique<AppSinkBranch>(std::move(samples), pcmCaps);
    gst_caps_unref(pcmCaps);
    m_bin = gst_bin_new("recorder");
    // ref_sink takes the floating reference, so the session still holds the bin after a hub adds
    // it to a pipeline and later removes it.
    gst_object_ref_sink(m_bin);
    m_microphonePipeline = gst_pipeline_new("recorder-microphone");
    gst_object_ref_sink(m_microphonePipeline);
    m_status = build(microphone, configuration);
}

// The microphone stops first, so no streaming thread pushes into the feed, and then the feed is
// disconnected. The bin is set to NULL only while no parent holds it, because a parent drives its
// state.
RecordingSession::~RecordingSession()
{
    stopMicrophone();
    if (m_movieAudioFeed)
        m_movieAudioFeed->disconnect();
    if (!GST_OBJECT_PARENT(m_bin))
        gst_element_set_state(m_bin, GST_STATE_NULL);
    gst_object_unref(m_bin);
    gst_object_unref(m_microphonePipeline);
}

// The movie branch is built first because the microphone feed takes a reference to m_movieAudio,
// which buildMovie creates.
RecordingSession::Status RecordingSession::build(const CaptureDevicePtr& microphone, const Configuration& configuration)
{
    const Status movie = buildMovie(configuration);
    if (movie != Status::ok)
        return movie;
    return buildMicrophone(microphone, configuration);
}

RecordingSession::Status RecordingSession::buildMovie(const Configuration& configuration)
{
    // For example, hevc with an empty hevcEncoder gives x265enc and software true, while hevc with
    // a named hardware element gives software false and puts a videoconvert in front of it.
    const bool hevc = configuration.codec == VideoCodec::hevc;
    const QByteArray encoderName = !hevc ? QByteArray("x264enc")
                                   : configuration.hevcEncoder.isEmpty() ? QByteArray("x265enc")
                                                                         : configuration.hevcEncoder.toUtf8();
    const bool software = encoderName == "x264enc" || encoderName == "x265enc";
    // A hardware encoder takes its own layout of the frames (NV12 mostly).
    GstElement* convert = software ? nullptr : make("videoconvert");
    GstElement* encoder = make(encoderName.constData(), "videoenc");
    GstElement* parser = make(hevc ? "h265parse" : "h264parse");
    GstElement* mux = make("mp4mux", "mux");
    GstElement* file = make("filesink", "videofile");
    m_movieAudio = make("appsrc", "movieaudio");
    GstElement* aacConvert = make("audioconvert");
    GstElement* aacResample = make("audioresample");
    GstElement* aacCaps = capsFilter(gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, 48000, "channels",
                                                         G_TYPE_INT, 1, nullptr));
    GstElement* aac = make("avenc_aac", "audioenc");

    QList<GstElement*> elements{encoder, parser, mux, file, m_movieAudio, aacConvert, aacResample, aacCaps, aac};
    // The converter is listed only for a hardware encoder, so its absence for software encoders is
    // not counted as a missing element.
    if (!software)
        elements.prepend(convert);
    if (!addAll(m_bin, elements))
        return Status::missingElement;

    const auto has = [](GstElement* element, const char* property) {
        return g_object_class_find_property(G_OBJECT_GET_CLASS(element), property) != nullptr;
    };
    // One keyframe every two seconds: 29.97 fps gives lround(59.94) = 60. The max keeps very low
    // frame rates at an interval of at least 1.
    const int keyInterval = std::max(1, int(std::lround(configuration.frameRate * 2)));
    // The bitrate property takes kbit/s, so 40000000 bit/s becomes 40000.
    const guint kbits = guint(configuration.averageBitRate / 1000);
    // Each property is set only when the encoder has it, because encoders name these settings
    // differently.
    if (has(encoder, "bitrate"))
        g_object_set(encoder, "bitrate", kbits, nullptr);
    if (has(encoder, "key-int-max"))
        g_object_set(encoder, "key-int-max", guint(keyInterval), nullptr);
    else if (has(encoder, "keyframe-period"))
        g_object_set(encoder, "keyframe-period", guint(keyInterval), nullptr);
    if (has(encoder, "speed-preset"))
        gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
    if (has(encoder, "tune"))
        gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    g_object_set(mux, "fragment-duration", 1000u, nullptr);
    gst_util_set_object_arg(G_OBJECT(mux), "fragment-mode", "first-moov-then-finalise");
    g_object_set(file, "location", configuration.videoPath.toUtf8().constData(), nullptr);
    g_object_set(aac, "bitrate", 256000, nullptr);
    // The sound arrives from the microphone's pipeline; a stalled movie drops its oldest sound
    // rather than hold the microphone (and with it the WAV) back.
    g_object_set(m_movieAudio, "is-live", TRUE, "format", GST_FORMAT_TIME, "block", FALSE, "max-bytes", guint64(0),
                 "max-buffers", guint64(0), "max-time", guint64(GST_SECOND), nullptr);
    gst_util_set_object_arg(G_OBJECT(m_movieAudio), "leaky-type", "downstream");

    // Frames enter at the same element that carries the frame gate, so dropped frames never reach
    // the converter or the encoder.
    GstElement* first = software ? encoder : convert;
    // The muxer's video and audio pads are requested by their template names, and the audio chain
    // is linked in one step from appsrc to encoder.
    bool linked = (software || gst_element_link(convert, encoder)) && gst_element_link(encoder, parser)
                  && gst_element_link_pads(parser, "src", mux, "video_%u") && gst_element_link(mux, file)
                  && gst_element_link_many(m_movieAudio, aacConvert, aacResample, aacCaps, aac, nullptr)
                  && gst_element_link_pads(aac, "src", mux, "audio_%u");
    if (!linked)
        return Status::missingElement;

    // The ghost pad named sink is the bin's only input and the pad a hub links to.
    GstPad* target = gst_element_get_static_pad(first, "sink");
    gst_element_add_pad(m_bin, gst_ghost_pad_new("sink", target));
    gst_object_unref(target);

    // The frame gate goes on the chain's first sink, and the end watch goes on the file sink.
    addProbe(first, "sink", GST_PAD_PROBE_TYPE_BUFFER, gateFrames, m_shared);
    addProbe(file, "sink", GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, watchMovieEnd, m_shared);
    return Status::ok;
}

RecordingSession::Status RecordingSession::buildMicrophone(const CaptureDevicePtr& microphone,
                                                           const Configuration& configuration)
{
    // Without a valid format, an identity element takes the capsfilter's place, so the device's
    // own caps pass through unchanged.
    GstElement* audioCaps = configuration.microphoneFormat.isValid() ? capsFilter(configuration.microphoneFormat.toCaps())
                                                                     : make("identity");
    GstElement* tee = make("tee", "audiotee");
    GstElement* movieQueue = make("queue");
    GstElement* pcmQueue = make("queue");
    GstElement* pcmConvert = make("audioconvert");
    GstElement* pcmResample = make("audioresample");

    // The movie's sound: every sample, as it comes, into the branch's appsrc.
    GstElement* movieAudio = GST_ELEMENT(gst_object_ref(m_movieAudio));
    std::shared_ptr<GstElement> source(movieAudio, [](GstElement* e) { gst_object_unref(e); });
    // The callback holds only a weak_ptr, so it does not keep Shared alive by itself, and it
    // pushes nothing once Shared is gone or the sound track has ended.
    std::weak_ptr<Shared> weak = m_shared;
    m_movieAudioFeed = std::make_unique<AppSinkBranch>([source, weak](GstSample* sample) {
        const std::shared_ptr<Shared> shared = weak.lock();
        if (shared && !shared->movieAudioEnded)
            gst_app_src_push_sample(GST_APP_SRC(source.get()), sample);
    });
    GstElement* movieSink = m_movieAudioFeed->element();
    GstElement* pcmSink = m_samples->element();
    gst_object_set_name(GST_OBJECT(pcmSink), "pcmsink");

    const QList<GstElement*> elements{audioCaps, tee, movieQueue, pcmQueue, pcmConvert, pcmResample};
    const bool complete = addAll(m_microphonePipeline, elements);
    gst_bin_add_many(GST_BIN(m_microphonePipeline), movieSink, pcmSink, nullptr);
    if (!complete)
        return Status::missingElement;

    // A null device and a device that cannot make a source both report noMicrophoneInput; the
    // movie branch stays built.
    m_microphone = microphone ? microphone->createSourceElement("micsrc") : nullptr;
    if (!m_microphone)
        return Status::noMicrophoneInput;
    // The pipeline runs on the hub's clock: a clock of the microphone's own would be ignored.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(m_microphone), "provide-clock"))
        g_object_set(m_microphone, "provide-clock", FALSE, nullptr);
    gst_bin_add(GST_BIN(m_microphonePipeline), m_microphone);

    // The tee's first requested pad feeds the movie's sound, and the second feeds the raw samples.
    const bool linked = gst_element_link_many(m_microphone, audioCaps, tee, movieQueue, movieSink, nullptr)
                        && gst_element_link_many(tee, pcmQueue, pcmConvert, pcmResample, pcmSink, nullptr);
    if (!linked)
        return Status::missingElement;

    // The sample gate sits before the tee, so its drops and re-stamps apply to both branches.
    addProbe(tee, "sink", GST_PAD_PROBE_TYPE_BUFFER, gateSamples, m_shared);
    // The end of the microphone's stream ends the movie's sound, after its last sample.
    GstPad* feedPad = gst_element_get_static_pad(movieSink, "sink");
    // The probe's data pairs a SharedPtr with its own appsrc reference, and the destroy notify
    // releases both. The callback captures nothing, so it converts to a plain probe callback.
    gst_pad_add_probe(
        feedPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
                auto& held = *static_cast<std::pair<SharedPtr, GstElement*>*>(data);
                endMovieAudioOnce(*held.first, held.second);
            }
            return GST_PAD_PROBE_OK;
        },
        new std::pair<SharedPtr, GstElement*>(m_shared, GST_ELEMENT(gst_object_ref(m_movieAudio))),
        [](gpointer data) {
            auto* held = static_cast<std::pair<SharedPtr, GstElement*>*>(data);
            gst_object_unref(held->second);
            delete held;
        });
    gst_object_unref(feedPad);
    return Status::ok;
}

// Returns false when the microphone is already running or no source exists.
bool RecordingSession::startMicrophone(GstElement* timeSource, QObject* receiver,
                                       std::function<void(const QString&)> failed)
{
    if (m_microphoneRunning || !m_microphone)
        return false;
    // One timeline with the frames: the hub's clock and its base time.
    if (timeSource && GST_IS_PIPELINE(timeSource)) {
        // The clock and base time are copied only from a pipeline. A start time of NONE stops this
        // pipeline from choosing its own base time when it goes to PLAYING.
        GstClock* clock = gst_pipeline_get_clock(GST_PIPELINE(timeSource));
        gst_pipeline_use_clock(GST_PIPELINE(m_microphonePipeline), clock);
        gst_object_unref(clock);
        gst_element_set_start_time(m_microphonePipeline, GST_CLOCK_TIME_NONE);
        gst_element_set_base_time(m_microphonePipeline, gst_element_get_base_time(timeSource));
    }
    GstBus* bus = gst_element_get_bus(m_microphonePipeline);
    GstSupport::setBusHandler(bus, receiver, [failed](GstMessage* message) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && failed)
            failed(GstSupport::messageText(message));
    });
    gst_object_unref(bus);
    // Marked as running before the state change, so the stopMicrophone call on failure actually
    // clears the bus handler and sets the state to NULL.
    m_microphoneRunning = true;
    if (gst_element_set_state(m_microphonePipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stopMicrophone();
        return false;
    }
    return true;
}

// Samples are disconnected before the pipeline goes to NULL, so the handler receives nothing
// during teardown.
void RecordingSession::stopMicrophone()
{
    if (!m_microphoneRunning)
        return;
    m_microphoneRunning = false;
    disconnectSamples();
    gst_element_set_state(m_microphonePipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(m_microphonePipeline);
    GstSupport::clearBusHandler(bus);
    gst_object_unref(bus);
}

void RecordingSession::endMovieAudio() { endMovieAudioOnce(*m_shared, m_movieAudio); }

void RecordingSession::startMovie() { m_shared->open = true; }

bool RecordingSession::isMovieStarted() const { return m_shared->open; }

bool RecordingSession::isMovieFinished() const
{
    std::lock_guard guard(m_shared->mutex);
    return m_shared->finished;
}

// With a running microphone, the EOS travels the pipeline and the feed's probe ends the sound
// after the last sample. Without one, the appsrc is ended directly.
void RecordingSession::endMicrophoneStream()
{
    if (m_microphone && m_microphoneRunning)
        gst_element_send_event(m_microphone, gst_event_new_eos());
    else
        endMovieAudio();
}

void RecordingSession::setMovieFinishedHandler(std::function<void()> handler)
{
    std::lock_guard guard(m_shared->mutex);
    m_shared->onFinished = std::move(handler);
}

// A deadline of forever waits on the predicate alone. Otherwise it waits for the remaining
// milliseconds, and wait_for returns the predicate, so the result is true only when the movie has
// finished.
bool RecordingSession::waitForMovieFinished(QDeadlineTimer deadline) const
{
    std::unique_lock lock(m_shared->mutex);
    const auto finished = [this] { return m_shared->finished; };
    if (deadline.isForever()) {
        m_shared->finishedWake.wait(lock, finished);
        return true;
    }
    return m_shared->finishedWake.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()), finished);
}

void RecordingSession::disconnectSamples()
{
    if (m_samples)
        m_samples->disconnect();
}

// Each field is loaded separately, so the three values may come from different moments.
RecordingSession::CaptureTimes RecordingSession::captureTimes() const
{
    return {m_shared->zero, m_shared->firstFrame, m_shared->lastFrame};
}
