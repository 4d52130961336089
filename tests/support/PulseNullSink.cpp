/*
 * Runs a private PulseAudio server with a single null sink for the tests, and records what is
 * played into it. The constructor starts the server in a temporary directory, points PULSE_SERVER
 * at its socket, waits for the socket and starts a silent keep-awake stream; the destructor puts
 * PULSE_SERVER back and stops the server. SinkMonitorRecorder captures the sink's monitor as 48
 * kHz mono floats through an appsink clocked by the GStreamer system clock, which monotonicNs()
 * also reads. It stores per-buffer anchors so that sample indices and clock times convert both
 * ways for onset and loudness queries.
 */
#include "support/PulseNullSink.h"

#include "support/ClipMediaFixtures.h"
#include "support/TestEnvironment.h"
#include "Platform/Capture/GstSupport.h"

#include <gst/app/gstappsink.h>

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>

namespace testsupport {

// The recorder's pipeline is put on this same system clock, so times read here and the times its
// buffers are stamped with can be compared directly.
int64_t monotonicNs()
{
    GstSupport::ensureInitialized();
    GstClock* clock = gst_system_clock_obtain();
    const int64_t now = int64_t(gst_clock_get_time(clock));
    gst_object_unref(clock);
    return now;
}

PulseNullSink::PulseNullSink()
{
    const QString server = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    // Without the pulseaudio program or a usable temporary directory, nothing is started.
    if (server.isEmpty() || !m_dir.isValid())
        return;
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // The runtime directory is made readable and writable by its owner only.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = runtime + QStringLiteral("/native");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and the XDG directories point into the temporary directory so the server's state stays
    // there; PULSE_SERVER is removed from the server's own environment.
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_server.setProcessEnvironment(env);
    // The server goes with this process, even when a test crashes.
    m_server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // -n skips the default setup, so only the two listed modules load: the native protocol on the
    // private socket with anonymous access, and the null sink at 48 kHz mono named sinkName().
    m_server.start(server, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                            QStringLiteral("--use-pid-file=false"), QStringLiteral("--disable-shm=true"),
                            QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
                            QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket),
                            QStringLiteral("-L"),
                            QStringLiteral("module-null-sink sink_name=%1 rate=48000 channels=1").arg(sinkName())});
    if (!m_server.waitForStarted(5000))
        return;
    m_previousServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    // The wait ends early if the server exits; the sink only counts as running if the socket
    // appeared and the server is still up.
    m_running = waitUntil([&] { return QFileInfo::exists(socket) || m_server.state() != QProcess::Running; }, 5000)
                && m_server.state() == QProcess::Running;
    // The null sink sleeps in long blocks while nothing plays; a silent stream with a short
    // latency keeps it ticking the way a sound card does, so playback starts at once.
    if (m_running) {
        GstSupport::ensureInitialized();
        // Failure to build this pipeline is not an error: m_keepAwake then stays null and nothing
        // is started.
        m_keepAwake = gst_parse_launch(QStringLiteral("audiotestsrc wave=silence is-live=true ! audio/x-raw,rate=48000,channels=1 ! "
                                                      "pulsesink device=%1 buffer-time=40000 latency-time=10000")
                                           .arg(sinkName())
                                           .toUtf8()
                                           .constData(),
                                       nullptr);
        if (m_keepAwake)
            gst_element_set_state(GST_ELEMENT(m_keepAwake), GST_STATE_PLAYING);
    }
    spin(300);
}

PulseNullSink::~PulseNullSink()
{
    // The keep-awake stream is stopped while the server still runs. The server gets 3 s after
    // terminate() before it is killed.
    if (m_keepAwake) {
        gst_element_set_state(GST_ELEMENT(m_keepAwake), GST_STATE_NULL);
        gst_object_unref(m_keepAwake);
    }
    if (m_previousServer.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", m_previousServer);
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(3000)) {
            m_server.kill();
            m_server.waitForFinished(3000);
        }
    }
}

// Samples are only ever appended. Anchors are appended in buffer order, so lookups treat them as
// sorted by index and by time. firstNs stays −1 until a buffer with a valid timestamp arrives.
struct SinkMonitorRecorder::Impl {
    GstElement* pipeline = nullptr;
    mutable QMutex mutex;
    std::vector<float> samples;
    int64_t firstNs = -1;
    // Each buffer's first sample and its monotonic time: a busy machine can drop captured
    // blocks, and counting samples alone would then put everything after a gap too early.
    std::vector<std::pair<size_t, int64_t>> anchors;

    // Starts from the last anchor at or before the index and adds the offset at 48000 Hz: with an
    // anchor (4800, T), index 5280 maps to T + 10 ms. Before any anchor it counts from firstNs.
    int64_t timeOf(size_t index) const
    {
        auto it = std::upper_bound(anchors.begin(), anchors.end(), index,
                                   [](size_t i, const std::pair<size_t, int64_t>& a) { return i < a.first; });
        if (it == anchors.begin())
            return firstNs + int64_t(index) * 1000000000 / 48000;
        --it;
        return it->second + int64_t(index - it->first) * 1000000000 / 48000;
    }
    // Takes the last anchor at or before the time, moves forward at 48000 Hz, and clamps to where
    // the next buffer begins, so a time inside a gap maps to the next block's start. With anchors
    // (0, T) and (4800, T + 200 ms), T + 150 ms gives 7200, clamped to 4800. Earlier than every
    // anchor gives 0.
    size_t indexAt(int64_t ns) const
    {
        auto it = std::upper_bound(anchors.begin(), anchors.end(), ns,
                                   [](int64_t t, const std::pair<size_t, int64_t>& a) { return t < a.second; });
        if (it == anchors.begin())
            return 0;
        --it;
        const size_t index = it->first + size_t(std::max<int64_t>(0, (ns - it->second) * 48000 / 1000000000));
        const size_t end = std::next(it) == anchors.end() ? samples.size() : std::next(it)->first;
        return std::min(index, end);
    }
};

SinkMonitorRecorder::SinkMonitorRecorder() : d(std::make_unique<Impl>())
{
    GstSupport::ensureInitialized();
}

SinkMonitorRecorder::~SinkMonitorRecorder()
{
    stop();
}

// Records the sink's monitor as F32 mono at 48 kHz; the appsink does not sync to the clock. The
// callback runs on a streaming thread and takes the mutex. Returns true once a timestamped buffer
// has arrived within 5 s. After a failure the pipeline is left for stop() to free.
bool SinkMonitorRecorder::start()
{
    GError* error = nullptr;
    const QByteArray description =
        QStringLiteral("pulsesrc device=%1.monitor buffer-time=20000 latency-time=5000 ! audioconvert ! audioresample ! "
                       "audio/x-raw,format=F32LE,channels=1,rate=48000 ! appsink name=out sync=false")
            .arg(PulseNullSink::sinkName())
            .toUtf8();
    d->pipeline = gst_parse_launch(description.constData(), &error);
    if (!d->pipeline) {
        g_clear_error(&error);
        return false;
    }
    GstClock* clock = gst_system_clock_obtain();
    // Putting the pipeline on the system clock makes buffer times comparable with monotonicNs().
    gst_pipeline_use_clock(GST_PIPELINE(d->pipeline), clock);
    gst_object_unref(clock);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(d->pipeline), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer user) {
        auto* impl = static_cast<Impl*>(user);
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            QMutexLocker lock(&impl->mutex);
            if (GST_BUFFER_PTS_IS_VALID(buffer)) {
                const GstSegment* segment = gst_sample_get_segment(sample);
                const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
                // Base time plus running time is the clock time at which the buffer was captured.
                const int64_t ns = int64_t(gst_element_get_base_time(impl->pipeline) + running);
                if (impl->firstNs < 0)
                    impl->firstNs = ns;
                // The anchor marks the index where this buffer's samples begin.
                impl->anchors.push_back({impl->samples.size(), ns});
            }
            const auto* values = reinterpret_cast<const float*>(map.data);
            impl->samples.insert(impl->samples.end(), values, values + map.size / sizeof(float));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, d.get(), nullptr);
    // The sink reference from the lookup is dropped; the pipeline still holds the element.
    gst_object_unref(sink);
    if (gst_element_set_state(d->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return false;
    return waitUntil([&] {
        QMutexLocker lock(&d->mutex);
        return d->firstNs >= 0;
    }, 5000);
}

void SinkMonitorRecorder::stop()
{
    // Does nothing when no pipeline exists; the recorded samples stay readable after stopping.
    if (!d->pipeline)
        return;
    gst_element_set_state(d->pipeline, GST_STATE_NULL);
    gst_object_unref(d->pipeline);
    d->pipeline = nullptr;
}

std::vector<float> SinkMonitorRecorder::samples() const
{
    QMutexLocker lock(&d->mutex);
    // Returns a copy taken under the lock, since the callback may still be appending.
    return d->samples;
}

int64_t SinkMonitorRecorder::firstSampleNs() const
{
    QMutexLocker lock(&d->mutex);
    return d->firstNs;
}

std::vector<int64_t> SinkMonitorRecorder::burstOnsetsNs(double level) const
{
    std::vector<int64_t> onsets;
    QMutexLocker lock(&d->mutex);
    // burstOnsets gives seconds by counting samples; each one is turned back into an index
    // (t·rate()), then into clock time through the anchors, so dropped blocks do not shift it.
    for (double t : clipmedia::burstOnsets(d->samples, rate(), level))
        onsets.push_back(d->timeOf(size_t(std::llround(t * rate()))));
    return onsets;
}

double SinkMonitorRecorder::heardOver(int ms) const
{
    // The window is timed by two monotonicNs() readings around spin(ms), taken after an earlier
    // spin(400).
    spin(400);
    const int64_t from = monotonicNs();
    spin(ms);
    return rmsBetween(from, monotonicNs());
}

double SinkMonitorRecorder::rmsBetween(int64_t fromNs, int64_t toNs) const
{
    QMutexLocker lock(&d->mutex);
    const size_t a = d->indexAt(fromNs), b = d->indexAt(toNs);
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(d->samples[i]) * d->samples[i];
    // An empty or inverted range gives 0.
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

int64_t SinkMonitorRecorder::onsetNearest(int64_t ns, double level) const
{
    // −1 when there are no onsets; on a tie, the earlier onset in the list is kept.
    int64_t best = -1;
    for (int64_t onset : burstOnsetsNs(level))
        if (best < 0 || std::llabs(onset - ns) < std::llabs(best - ns))
            best = onset;
    return best;
}

} // namespace testsupport
