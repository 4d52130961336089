#include "Services/Recording/RecordingSession.h"

#include "Platform/Capture/GstSupport.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

struct RecordingSession::Shared {
    std::atomic<bool> open{false};
    std::atomic<qint64> zero{-1};
    std::atomic<qint64> waitingSince{-1}; // first frame that waited for the microphone
    std::atomic<qint64> firstFrame{-1};
    std::atomic<qint64> lastFrame{-1};

    mutable std::mutex mutex;
    mutable std::condition_variable finishedWake;
    bool finished = false;
    std::function<void()> onFinished;
};

namespace {

using SharedPtr = std::shared_ptr<RecordingSession::Shared>;

void deleteShared(gpointer data) { delete static_cast<SharedPtr*>(data); }

RecordingSession::Shared& sharedOf(gpointer data) { return **static_cast<SharedPtr*>(data); }

// Sets `time` unless it is set already (-1: unset); returns its value.
qint64 setOnce(std::atomic<qint64>& time, qint64 value)
{
    qint64 unset = -1;
    time.compare_exchange_strong(unset, value);
    return time.load();
}

// The buffer's capture time while the gates are open; none when it is to be dropped.
std::optional<qint64> gatedTime(const RecordingSession::Shared& shared, GstPadProbeInfo* info)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!shared.open || !GST_BUFFER_PTS_IS_VALID(buffer))
        return std::nullopt;
    return qint64(GST_BUFFER_PTS(buffer));
}

void restamp(GstPadProbeInfo* info, qint64 zero)
{
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    const qint64 pts = qint64(GST_BUFFER_PTS(buffer));
    GST_BUFFER_PTS(buffer) = GstClockTime(std::max<qint64>(0, pts - zero));
    if (GST_BUFFER_DTS_IS_VALID(buffer))
        GST_BUFFER_DTS(buffer) = GstClockTime(std::max<qint64>(0, qint64(GST_BUFFER_DTS(buffer)) - zero));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
}

GstPadProbeReturn gateFrames(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    RecordingSession::Shared& shared = sharedOf(data);
    const std::optional<qint64> pts = gatedTime(shared, info);
    if (!pts)
        return GST_PAD_PROBE_DROP;
    qint64 zero = shared.zero;
    if (zero < 0) {
        if (*pts - setOnce(shared.waitingSince, *pts) < qint64(GST_SECOND))
            return GST_PAD_PROBE_DROP;
        zero = setOnce(shared.zero, *pts); // the microphone is silent: the frames start alone
    }
    if (*pts < zero)
        return GST_PAD_PROBE_DROP;
    setOnce(shared.firstFrame, *pts);
    shared.lastFrame = *pts;
    restamp(info, zero);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn gateSamples(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    RecordingSession::Shared& shared = sharedOf(data);
    const std::optional<qint64> pts = gatedTime(shared, info);
    if (!pts)
        return GST_PAD_PROBE_DROP;
    const qint64 zero = setOnce(shared.zero, *pts);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const qint64 duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? qint64(GST_BUFFER_DURATION(buffer)) : 0;
    if (*pts + duration <= zero)
        return GST_PAD_PROBE_DROP;
    restamp(info, zero);
    return GST_PAD_PROBE_OK;
}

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
    shared.finishedWake.notify_all();
    return GST_PAD_PROBE_OK;
}

void addProbe(GstElement* element, const char* padName, GstPadProbeType type, GstPadProbeCallback callback,
              const SharedPtr& shared)
{
    GstPad* pad = gst_element_get_static_pad(element, padName);
    gst_pad_add_probe(pad, type, callback, new SharedPtr(shared), deleteShared);
    gst_object_unref(pad);
}

GstElement* make(const char* factory, const char* name = nullptr) { return gst_element_factory_make(factory, name); }

GstElement* capsFilter(GstCaps* caps)
{
    GstElement* filter = make("capsfilter");
    if (filter)
        g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    return filter;
}

} // namespace

RecordingSession::RecordingSession(const CaptureDevicePtr& microphone, const Configuration& configuration,
                                   AppSinkBranch::Handler samples)
    : m_shared(std::make_shared<Shared>())
{
    GstSupport::ensureInitialized();
    GstCaps* pcmCaps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                           "interleaved", "rate", G_TYPE_INT, configuration.wavSampleRate,
                                           "channels", G_TYPE_INT, 1, nullptr);
    m_samples = std::make_unique<AppSinkBranch>(std::move(samples), pcmCaps);
    gst_caps_unref(pcmCaps);
    m_bin = gst_bin_new("recorder");
    gst_object_ref_sink(m_bin);
    m_status = build(microphone, configuration);
}

RecordingSession::~RecordingSession()
{
    disconnectSamples();
    if (!GST_OBJECT_PARENT(m_bin))
        gst_element_set_state(m_bin, GST_STATE_NULL);
    gst_object_unref(m_bin);
}

RecordingSession::Status RecordingSession::build(const CaptureDevicePtr& microphone, const Configuration& configuration)
{
    const bool hevc = configuration.codec == VideoCodec::hevc;
    GstElement* encoder = make(hevc ? "x265enc" : "x264enc", "videoenc");
    GstElement* parser = make(hevc ? "h265parse" : "h264parse");
    GstElement* mux = make("mp4mux", "mux");
    GstElement* file = make("filesink", "videofile");
    GstElement* audioCaps = nullptr;
    if (configuration.microphoneFormat.isValid())
        audioCaps = capsFilter(configuration.microphoneFormat.toCaps());
    else
        audioCaps = make("identity");
    GstElement* tee = make("tee", "audiotee");
    GstElement* aacQueue = make("queue");
    GstElement* aacConvert = make("audioconvert");
    GstElement* aacResample = make("audioresample");
    GstElement* aacCaps = capsFilter(gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, 48000, "channels",
                                                         G_TYPE_INT, 1, nullptr));
    GstElement* aac = make("avenc_aac", "audioenc");
    GstElement* pcmQueue = make("queue");
    GstElement* pcmConvert = make("audioconvert");
    GstElement* pcmResample = make("audioresample");
    GstElement* pcmSink = m_samples->element();
    gst_object_set_name(GST_OBJECT(pcmSink), "pcmsink");

    const QList<GstElement*> elements{encoder, parser,      mux,         file,      audioCaps,  tee,        aacQueue,
                                      aacConvert, aacResample, aacCaps, aac, pcmQueue, pcmConvert, pcmResample};
    bool complete = true;
    for (GstElement* element : elements) {
        if (element)
            gst_bin_add(GST_BIN(m_bin), element);
        else
            complete = false;
    }
    gst_bin_add(GST_BIN(m_bin), pcmSink);
    if (!complete)
        return Status::missingElement;

    m_microphone = microphone ? microphone->createSourceElement("micsrc") : nullptr;
    if (!m_microphone)
        return Status::noMicrophoneInput;
    // The hub's pipeline keeps its own clock: a clock provided by a branch would be lost with it.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(m_microphone), "provide-clock"))
        g_object_set(m_microphone, "provide-clock", FALSE, nullptr);
    gst_bin_add(GST_BIN(m_bin), m_microphone);

    const int keyInterval = std::max(1, int(std::lround(configuration.frameRate * 2)));
    const guint kbits = guint(configuration.averageBitRate / 1000);
    g_object_set(encoder, "bitrate", kbits, "key-int-max", keyInterval, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
    gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    g_object_set(mux, "fragment-duration", 1000u, nullptr);
    gst_util_set_object_arg(G_OBJECT(mux), "fragment-mode", "first-moov-then-finalise");
    g_object_set(file, "location", configuration.videoPath.toUtf8().constData(), nullptr);
    g_object_set(aac, "bitrate", 256000, nullptr);

    bool linked = gst_element_link_many(encoder, parser, nullptr) && gst_element_link_pads(parser, "src", mux, "video_%u")
                  && gst_element_link(mux, file)
                  && gst_element_link_many(m_microphone, audioCaps, tee, aacQueue, aacConvert, aacResample, aacCaps,
                                           aac, nullptr)
                  && gst_element_link_pads(aac, "src", mux, "audio_%u")
                  && gst_element_link_many(tee, pcmQueue, pcmConvert, pcmResample, pcmSink, nullptr);
    if (!linked)
        return Status::missingElement;

    GstPad* target = gst_element_get_static_pad(encoder, "sink");
    gst_element_add_pad(m_bin, gst_ghost_pad_new("sink", target));
    gst_object_unref(target);

    addProbe(encoder, "sink", GST_PAD_PROBE_TYPE_BUFFER, gateFrames, m_shared);
    addProbe(tee, "sink", GST_PAD_PROBE_TYPE_BUFFER, gateSamples, m_shared);
    addProbe(file, "sink", GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, watchMovieEnd, m_shared);
    return Status::ok;
}

void RecordingSession::startMovie() { m_shared->open = true; }

bool RecordingSession::isMovieStarted() const { return m_shared->open; }

bool RecordingSession::isMovieFinished() const
{
    std::lock_guard guard(m_shared->mutex);
    return m_shared->finished;
}

void RecordingSession::endMicrophoneStream()
{
    if (m_microphone)
        gst_element_send_event(m_microphone, gst_event_new_eos());
}

void RecordingSession::setMovieFinishedHandler(std::function<void()> handler)
{
    std::lock_guard guard(m_shared->mutex);
    m_shared->onFinished = std::move(handler);
}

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

RecordingSession::CaptureTimes RecordingSession::captureTimes() const
{
    return {m_shared->zero, m_shared->firstFrame, m_shared->lastFrame};
}
