/*
 * Measures how far a call's received picture and sound drift apart by stamping periodic marks into
 * what is sent and timing when they come back. During each 200 ms mark in every 2 s period, a
 * probe at the camera hub's tee turns pictures bright, and a probe on the matching microphone test
 * source silences its sound outside marks. On the receiving side, a Watcher on the video track
 * records each dark-to-bright change, and probes on audio outputs record each tone that follows
 * silence. Probes, the emission hook and the owner share one State through shared_ptr copies, and
 * the destructor clears its active flag to stop them. Callers construct, attach a track with
 * watch, may clear with reset, then read offsetsMs.
 */
#include "CallMarks.h"

#include "Platform/Capture/CameraHub.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gst/audio/audio.h>
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <atomic>
#include <mutex>

namespace Bench {
namespace {

// Marks start at each whole multiple of 2 s of monotonic time and last 200 ms, on both the sending
// and the measuring side.
constexpr qint64 markPeriodNs = 2000000000;
constexpr qint64 markLengthNs = 200000000;
// At a 48000 Hz output, 14400 quiet samples in a row must come before a loud sample for it to
// count as a tone.
constexpr double quietBeforeTone = 0.3; // seconds of silence before a tone counts as one

// g_get_monotonic_time gives microseconds; scaling to nanoseconds puts every recorded time on the
// same scale as the mark constants.
qint64 monotonicNs() { return g_get_monotonic_time() * 1000; }

// Example: 4.1e9 % 2e9 = 1e8 < 2e8, so it is inside a mark, while 4.3e9 is not; the -1 used for
// unknown times is never inside one.
bool inMark(qint64 t) { return t >= 0 && t % markPeriodNs < markLengthNs; }

// A running time of `element` as monotonic system time (its pipeline may run on another clock).
qint64 systemTime(GstElement* element, GstClockTime runningTime)
{
    // Without a clock the element is not running, and -1 is returned so that callers skip the
    // buffer.
    GstClock* clock = gst_element_get_clock(element);
    if (!clock)
        return -1;
    const GstClockTime now = gst_clock_get_time(clock);
    const qint64 nowNs = monotonicNs();
    gst_object_unref(clock);
    // Base time plus running time is the clock time the buffer is due, and its distance from the
    // clock's present is carried over to monotonic time. Example: base 10 s, running 3 s, clock
    // now 12.9 s, monotonic now 100 s gives 100.1 s.
    return qint64(gst_element_get_base_time(element) + runningTime) - qint64(now) + nowNs;
}

// The element a probed pad belongs to, or the bin a ghost pad stands for.
GstElement* ownerOf(GstPad* pad) { return gst_pad_get_parent_element(pad); }

} // namespace

// Shared by probes, the watcher and the owner; mutex guards pictures and tones, which are written
// from streaming threads and read by offsetsMs.
struct CallMarks::State {
    std::mutex mutex;
    std::atomic<bool> active{true};
    double microphoneVolume = 0;
    QList<qint64> pictures; // when a bright picture arrived after a dark one
    QList<qint64> tones;    // when a tone after silence plays
    std::shared_ptr<CameraHub> hub; // held, so the marked pipeline stays the camera's
    GstPad* teePad = nullptr;
    gulong teeProbe = 0;
    gulong hook = 0;
    std::shared_ptr<RTCVideoTrack> track;
    struct Watcher;
    // Owned here, but removed from the track by watch and the destructor before it can be replaced
    // or freed.
    std::unique_ptr<Watcher> watcher;
};

// Bright pictures as the receiving track hands them on.
struct CallMarks::State::Watcher : RTCVideoRenderer {
    explicit Watcher(CallMarks::State* state) : state(state) {}
    void setSize(QSize) override {}
    void renderFrame(const RTCVideoFrame* frame) override
    {
        // Only I420 pictures of at least 8x8 are checked; other buffer kinds are ignored.
        auto* i420 = dynamic_cast<RTCI420Buffer*>(frame->buffer.get());
        if (!i420 || i420->width() < 8 || i420->height() < 8)
            return;
        quint64 sum = 0;
        int samples = 0;
        // Luma is sampled at every 8th pixel of every 8th row, e.g. 80x60 = 4800 samples for
        // 640x480, and a mean above 200 counts as bright.
        for (int y = 0; y < i420->height(); y += 8)
            for (int x = 0; x < i420->width(); x += 8, ++samples)
                sum += i420->dataY()[y * i420->strideY() + x];
        const bool bright = samples > 0 && sum / samples > 200;
        // Only the dark-to-bright edge is recorded, so a mark spanning several frames yields one
        // time.
        if (bright && !wasBright) {
            std::lock_guard lock(state->mutex);
            state->pictures.append(monotonicNs());
        }
        wasBright = bright;
    }
    CallMarks::State* state;
    bool wasBright = false;
};

namespace {

using State = CallMarks::State;

// Each probe gets its own heap copy of the shared_ptr, deleted by the destroy notify when the
// probe goes away, so State lives as long as any probe.
template <typename F> void addProbe(GstPad* pad, const std::shared_ptr<State>& state, F probe, gulong* id = nullptr)
{
    const gulong added = gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER, probe, new std::shared_ptr<State>(state),
        [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
    if (id)
        *id = added;
}

State& stateOf(gpointer data) { return **static_cast<std::shared_ptr<State>*>(data); }

// The camera's pictures inside a mark turn bright (luma 235).
GstPadProbeReturn markPicture(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // Buffers pass unchanged once marks are inactive or when they have no timestamp.
    if (!stateOf(data).active || !buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstElement* element = ownerOf(pad);
    const qint64 t = element ? systemTime(element, GST_BUFFER_PTS(buffer)) : -1;
    if (element)
        gst_object_unref(element);
    // Pictures outside a mark, or whose time could not be found, pass unchanged.
    if (!inMark(t))
        return GST_PAD_PROBE_OK;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo video;
    const bool known = caps && gst_video_info_from_caps(&video, caps);
    if (caps)
        gst_caps_unref(caps);
    if (!known)
        return GST_PAD_PROBE_OK;
    // Making the buffer writable may yield a copy; storing it back into info is what sends the
    // changed copy downstream.
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &video, buffer, GST_MAP_WRITE)) {
        // Only the first plane is filled with 235; for planar YUV that is luma, so colour planes
        // keep their values.
        for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, 0); ++y)
            std::memset(static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                        235, GST_VIDEO_FRAME_COMP_WIDTH(&frame, 0));
        gst_video_frame_unmap(&frame);
    }
    return GST_PAD_PROBE_OK;
}

// The microphone's sound outside a mark is silenced.
GstPadProbeReturn markSound(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!stateOf(data).active || !buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstAudioInfo audio;
    // A rate above zero is required because it divides each frame's time below.
    const bool known = caps && gst_audio_info_from_caps(&audio, caps) && GST_AUDIO_INFO_RATE(&audio) > 0;
    if (caps)
        gst_caps_unref(caps);
    GstElement* element = ownerOf(pad);
    const qint64 start = element ? systemTime(element, GST_BUFFER_PTS(buffer)) : -1;
    if (element)
        gst_object_unref(element);
    // With an unknown format or time, the sound passes unsilenced.
    if (!known || start < 0)
        return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    const int frameBytes = GST_AUDIO_INFO_BPF(&audio);
    const gsize frames = map.size / frameBytes;
    // Each frame's time is the buffer's start plus i/rate; at 48000 Hz, frame 9600 lies 200 ms
    // after the start.
    for (gsize i = 0; i < frames; ++i)
        if (!inMark(start + qint64(i * 1e9 / GST_AUDIO_INFO_RATE(&audio))))
            std::memset(map.data + i * frameBytes, 0, frameBytes); // zero is silence in every signed format
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

// Where a sound output plays each buffer: its sink's clock time, or its arrival when it does not
// keep time.
struct Output {
    // Kept per sink pad as object data, so the quiet run carries across buffers.
    GstBaseSink* sink = nullptr; // the audio output's own sink, once found
    qint64 quiet = 0;            // samples below the threshold in a row
};

// Returns a referenced base sink the caller must unref: the element itself, or the first one found
// inside the bin, or null when none exists yet, in which case hearTone retries on later buffers.
GstBaseSink* innerSink(GstElement* element)
{
    if (GST_IS_BASE_SINK(element))
        return GST_BASE_SINK(gst_object_ref(element));
    if (!GST_IS_BIN(element))
        return nullptr;
    GstBaseSink* found = nullptr;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* child = GST_ELEMENT(g_value_get_object(&item));
        if (GST_IS_BASE_SINK(child))
            found = GST_BASE_SINK(gst_object_ref(child));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

GstPadProbeReturn hearTone(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    State& state = stateOf(data);
    if (!state.active || !buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstAudioInfo audio;
    // Only S16LE and F32LE are read; buffers in other formats are not examined.
    const bool known = caps && gst_audio_info_from_caps(&audio, caps) && GST_AUDIO_INFO_RATE(&audio) > 0
        && (GST_AUDIO_INFO_FORMAT(&audio) == GST_AUDIO_FORMAT_S16LE || GST_AUDIO_INFO_FORMAT(&audio) == GST_AUDIO_FORMAT_F32LE);
    if (caps)
        gst_caps_unref(caps);
    if (!known)
        return GST_PAD_PROBE_OK;
    // Created on the pad's first readable buffer and freed with the pad, whose destroy notify also
    // drops the held sink.
    auto* output = static_cast<Output*>(g_object_get_data(G_OBJECT(pad), "velmarinth-bench-output"));
    if (!output) {
        output = new Output;
        g_object_set_data_full(G_OBJECT(pad), "velmarinth-bench-output", output, [](gpointer o) {
            auto* out = static_cast<Output*>(o);
            if (out->sink)
                gst_object_unref(out->sink);
            delete out;
        });
    }
    GstElement* element = ownerOf(pad);
    if (!element)
        return GST_PAD_PROBE_OK;
    if (!output->sink)
        output->sink = innerSink(element);
    const int rate = GST_AUDIO_INFO_RATE(&audio);
    const int channels = GST_AUDIO_INFO_CHANNELS(&audio);
    const bool floats = GST_AUDIO_INFO_FORMAT(&audio) == GST_AUDIO_FORMAT_F32LE;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const gsize frames = map.size / GST_AUDIO_INFO_BPF(&audio);
        for (gsize i = 0; i < frames; ++i) {
            // Only the first channel of each frame is read; S16 values are scaled to the range -1
            // to 1.
            const double sample = floats ? reinterpret_cast<const float*>(map.data)[i * channels]
                                         : reinterpret_cast<const gint16*>(map.data)[i * channels] / 32768.0;
            // Samples with magnitude below 0.05 extend the quiet run.
            if (std::abs(sample) < 0.05) {
                ++output->quiet;
                continue;
            }
            // A loud sample after enough quiet is a tone onset; the reset below means the
            // following loud samples of the same tone are not recorded again.
            if (output->quiet >= quietBeforeTone * rate) {
                gboolean sync = FALSE;
                if (output->sink)
                    g_object_get(output->sink, "sync", &sync, nullptr);
                // The fallback time is arrival plus the sample's offset in the buffer, used when
                // the sink does not sync or no segment is known.
                qint64 played = monotonicNs() + qint64(i * 1e9 / rate);
                const GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
                // For a syncing sink, the running time plus the sink's latency and render delay is
                // when the sample is rendered, then moved to monotonic time.
                if (sync && event) {
                    const GstSegment* segment = nullptr;
                    gst_event_parse_segment(const_cast<GstEvent*>(event), &segment);
                    const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
                    if (GST_CLOCK_TIME_IS_VALID(running))
                        played = systemTime(element, running + gst_base_sink_get_latency(output->sink)
                                                         + gst_base_sink_get_render_delay(output->sink))
                            + qint64(i * 1e9 / rate);
                }
                if (event)
                    gst_event_unref(const_cast<GstEvent*>(event));
                std::lock_guard lock(state.mutex);
                state.tones.append(played);
            }
            output->quiet = 0;
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_object_unref(element);
    return GST_PAD_PROBE_OK;
}

// Every element added to any bin while the marks live: the marked microphone's source and every
// audio output.
gboolean onElementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer data)
{
    // values[1] is the added element; returning TRUE keeps the hook installed for later emissions.
    if (count < 2)
        return TRUE;
    const std::shared_ptr<State>& state = *static_cast<std::shared_ptr<State>*>(data);
    auto* element = GST_ELEMENT(g_value_get_object(&values[1]));
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    if (!factory)
        return TRUE;
    const char* name = GST_OBJECT_NAME(factory);
    // Only an audiotestsrc whose volume equals microphoneVolume within 1e-9 counts as the marked
    // microphone; every autoaudiosink gets a tone probe.
    if (g_str_equal(name, "audiotestsrc")) {
        double volume = 0;
        g_object_get(element, "volume", &volume, nullptr);
        if (std::abs(volume - state->microphoneVolume) < 1e-9)
            if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
                addProbe(pad, state, markSound);
                gst_object_unref(pad);
            }
    } else if (g_str_equal(name, "autoaudiosink")) {
        if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
            addProbe(pad, state, hearTone);
            gst_object_unref(pad);
        }
    }
    return TRUE;
}

} // namespace

// The emission hook fires for element-added on every bin in the process, so outputs and the
// microphone are caught whichever pipeline creates them.
CallMarks::CallMarks(const CaptureDevicePtr& camera, double microphoneVolume) : m_state(std::make_shared<State>())
{
    m_state->microphoneVolume = microphoneVolume;
    m_state->watcher = std::make_unique<State::Watcher>(m_state.get());
    // Without a hub, pipeline or element named "tee", no pictures are marked, but the hook is
    // still installed.
    m_state->hub = CameraHub::forCamera(camera);
    if (m_state->hub && m_state->hub->pipeline())
        if (GstElement* tee = gst_bin_get_by_name(GST_BIN(m_state->hub->pipeline()), "tee")) {
            m_state->teePad = gst_element_get_static_pad(tee, "sink");
            addProbe(m_state->teePad, m_state, markPicture, &m_state->teeProbe);
            gst_object_unref(tee);
        }
    m_state->hook = g_signal_add_emission_hook(g_signal_lookup("element-added", GST_TYPE_BIN), 0, onElementAdded,
                                               new std::shared_ptr<State>(m_state),
                                               [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

// Removing the hook and the tee probe frees their shared_ptr copies; probes on other pads keep
// State alive until their pads go.
CallMarks::~CallMarks()
{
    g_signal_remove_emission_hook(g_signal_lookup("element-added", GST_TYPE_BIN), m_state->hook);
    if (m_state->teePad) {
        gst_pad_remove_probe(m_state->teePad, m_state->teeProbe);
        gst_object_unref(m_state->teePad);
    }
    if (m_state->track)
        m_state->track->removeRenderer(m_state->watcher.get());
    std::lock_guard lock(m_state->mutex);
    m_state->active = false; // probes left on elements that outlive us do nothing more
}

// Moves the watcher off any previous track; a null track just detaches it.
void CallMarks::watch(const std::shared_ptr<RTCVideoTrack>& track)
{
    if (m_state->track)
        m_state->track->removeRenderer(m_state->watcher.get());
    m_state->track = track;
    if (track)
        track->addRenderer(m_state->watcher.get());
}

// Clears recorded times only; marks keep being stamped.
void CallMarks::reset()
{
    std::lock_guard lock(m_state->mutex);
    m_state->pictures.clear();
    m_state->tones.clear();
}

// Example: a picture at 10.150 s with tones at 10.020 s and 12.010 s pairs with 10.020 s, giving
// +130 ms, sound ahead of picture. Pictures with no tone within 1 s are skipped, and one tone may
// pair with several pictures.
QList<double> CallMarks::offsetsMs() const
{
    std::lock_guard lock(m_state->mutex);
    QList<double> offsets;
    for (qint64 picture : m_state->pictures) {
        // The tone of the same mark: the nearest one, within half a period.
        qint64 best = -1;
        for (qint64 tone : m_state->tones)
            if (std::abs(tone - picture) < markPeriodNs / 2 && (best < 0 || std::abs(tone - picture) < std::abs(best - picture)))
                best = tone;
        if (best >= 0)
            offsets.append((picture - best) / 1e6);
    }
    return offsets;
}

} // namespace Bench
