/*
 * Helpers shared by the benchmarks. They read CPU time for this process (getrusage) and for others
 * (/proc), count video packets in a movie with libavformat, and record buffer timestamps at a
 * camera pipeline's "tee" sink through a GStreamer pad probe. They also time a reference
 * gst-launch-1.0 recording and start a local backend process, taking its URL from its output.
 * FrameLog's probe appends on the streaming thread while its readers run elsewhere, and one mutex
 * guards both. LocalBackend's base() and pageStatus need a successful start() first.
 */
#include "BenchSupport.h"

#include "Bench.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Services/Recording/RecordingEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Bench {

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QString text = QString::fromLatin1(stat.readAll());
    // Fields after the command name (which may hold spaces): state is field 3, utime 14, stime 15.
    const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // Ticks are converted to seconds: for example, 250 ticks at 100 ticks per second give 2.5 s.
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

void wait(int ms)
{
    // Unlike a thread sleep, this local loop keeps delivering timers, signals and network replies
    // until the single-shot quits it.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool readMovie(const QString& path, qint64* frames, double* videoStart)
{
    AVFormatContext* context = nullptr;
    // If opening fails, neither output is written.
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) != 0)
        return false;
    const bool ok = avformat_find_stream_info(context, nullptr) >= 0;
    const int video = ok ? av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    *frames = 0;
    if (video >= 0) {
        const AVStream* stream = context->streams[video];
        *videoStart = stream->start_time == AV_NOPTS_VALUE ? 0 : double(stream->start_time) * av_q2d(stream->time_base);
        AVPacket* packet = av_packet_alloc();
        // Counts demuxed packets of the video stream, not decoded frames. Each packet is
        // unreferenced so the single allocated packet can be reused.
        while (av_read_frame(context, packet) >= 0) {
            *frames += packet->stream_index == video ? 1 : 0;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&context);
    return video >= 0;
}

// Called on the streaming thread for every buffer reaching the pad. It records the presentation
// timestamp and lets the buffer pass unchanged.
GstPadProbeReturn logFrame(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* log = static_cast<FrameLog*>(data);
    std::lock_guard guard(log->m_mutex);
    log->m_times.push_back(qint64(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info))));
    return GST_PAD_PROBE_OK;
}

FrameLog::FrameLog(const std::shared_ptr<CameraHub>& hub)
{
    // When no element is named "tee", there is no probe and every count stays 0. The reference
    // taken here is released in the destructor.
    m_tee = gst_bin_get_by_name(GST_BIN(hub->pipeline()), "tee");
    if (!m_tee)
        return;
    m_pad = gst_element_get_static_pad(m_tee, "sink");
    // `this` is the probe's user data, so the probe must be gone before the object is.
    m_probe = gst_pad_add_probe(m_pad, GST_PAD_PROBE_TYPE_BUFFER, logFrame, this, nullptr);
}

FrameLog::~FrameLog()
{
    if (m_pad) {
        // Removing the probe first stops callbacks before the pad reference and then m_times go
        // away.
        gst_pad_remove_probe(m_pad, m_probe);
        gst_object_unref(m_pad);
    }
    if (m_tee)
        gst_object_unref(m_tee);
}

qint64 FrameLog::countBetween(qint64 first, qint64 last)
{
    std::lock_guard guard(m_mutex);
    // Both bounds are inclusive and in buffer PTS units (GStreamer clock time, nanoseconds). It
    // scans every logged time.
    return std::count_if(m_times.begin(), m_times.end(), [&](qint64 t) { return t >= first && t <= last; });
}

qint64 FrameLog::count()
{
    std::lock_guard guard(m_mutex);
    return qint64(m_times.size());
}

namespace {
QString barePipeline(QSize size, qint64 bitRate, const QString& folder)
{
    // The description is later split on single spaces, so no property value in it may contain a
    // space.
    return SyntheticDevices::cameraSourceDescription()
           + QStringLiteral(" ! video/x-raw,format=I420,width=%1,height=%2,framerate=30/1"
                            " ! queue leaky=downstream max-size-buffers=0 max-size-bytes=0 max-size-time=500000000"
                            " ! x264enc bitrate=%3 speed-preset=ultrafast tune=zerolatency key-int-max=60 ! h264parse"
                            " ! mp4mux fragment-duration=1000 fragment-mode=first-moov-then-finalise name=mux"
                            " ! filesink location=%4/bare.mp4"
                            " audiotestsrc is-live=true wave=sine freq=440 volume=0.2 ! audio/x-raw,rate=48000,channels=1"
                            " ! tee name=t ! queue ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1"
                            " ! avenc_aac bitrate=256000 ! mux."
                            " t. ! queue ! audioconvert ! audio/x-raw,format=S24LE ! wavenc ! filesink location=%4/bare.wav")
        .arg(size.width())
        .arg(size.height())
        .arg(bitRate / 1000)
        .arg(folder);
}
} // namespace

double bareRecordingCpuPerSecond(QSize size, int seconds)
{
    QTemporaryDir folder;
    // The engine's average bitrate in bit/s; the pipeline passes it to x264enc divided by 1000,
    // since x264enc takes kbit/s.
    const qint64 bitRate = RecordingEngine::videoSettings(size.width(), size.height(), false).averageBitRate;
    QProcess process;
    process.start(QStringLiteral("gst-launch-1.0"),
                  QStringList{QStringLiteral("-q")} + barePipeline(size, bitRate, folder.path()).split(' '));
    if (!process.waitForStarted(5000))
        return -1;
    QThread::msleep(1000);
    const double cpuBefore = processCpuSeconds(process.processId());
    QElapsedTimer window;
    window.start();
    QThread::msleep(ulong(seconds) * 1000);
    // CPU seconds over wall seconds of the window: for example, 1.5 s of CPU in 10 s gives 0.15.
    const double cpu = (processCpuSeconds(process.processId()) - cpuBefore) / (double(window.nsecsElapsed()) / 1e9);
    // Checked before the kill, so a pipeline that exited during the window reports -1 rather than
    // a low figure.
    const bool ran = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(5000);
    return ran ? cpu : -1;
}

bool LocalBackend::start()
{
    // Merging the channels lets the banner be found whichever stream the backend prints it on.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // With port 0 the backend picks a free port, which is learned only from the "listening on"
    // banner.
    m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velmarinth-devbackend"),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), m_data.path(),
                     QStringLiteral("--quiet")});
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    // Output builds up across polls, because one readAll may return only part of the banner line.
    QByteArray banner;
    spinUntil(
        [&] {
            banner += m_process.readAll();
            const auto match = listening.match(QString::fromUtf8(banner));
            if (match.hasMatch())
                m_base = match.captured(1);
            // Polling stops once the banner appears or the process exits; otherwise it gives up
            // after 10 s.
            return match.hasMatch() || m_process.state() == QProcess::NotRunning;
        },
        10000);
    return !m_base.isEmpty();
}

LocalBackend::~LocalBackend()
{
    m_process.terminate();
    m_process.waitForFinished(5000);
}

QJsonObject LocalBackend::pageStatus(const QString& session, const QString& participant)
{
    QNetworkRequest request(QUrl(m_base + QStringLiteral("/join/") + session + QStringLiteral("/status")));
    std::unique_ptr<QNetworkReply> reply(m_network.get(request));
    // The event loop must run for the reply to finish. On a time-out, whatever has arrived is
    // parsed, and a missing or unparsable body gives an empty object.
    spinUntil([&] { return reply->isFinished(); }, 5000);
    // The status document is one object keyed by participant; an absent participant gives an empty
    // object.
    return QJsonDocument::fromJson(reply->readAll()).object().value(participant).toObject();
}

} // namespace Bench
