// velmarinth-bench record [--seconds N] [--resolution WxH]
//
// A recording from a synthetic camera (WxH at 30 fps, default 1920x1080) and the synthetic
// microphone through the real RecordingEngine, against the same encode done by a bare
// gst-launch-1.0 pipeline (same source, encoder settings, AAC track, muxer and a 24-bit WAV).
//   frames, expected, dropped   frames in "video.mp4" against the camera frames that came in
//                               between the first and the last recorded one
//   offset_ms                   start offset between "video.mp4" and "audio-pcm.wav"
//   cpu_s_per_s, bare_*         CPU seconds per second of recording, after one second of warm-up
//   ratio                       cpu_s_per_s / bare_cpu_s_per_s
#include "Bench.h"

#include "Platform/Capture/CameraHub.h"
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Services/Recording/RecordingEngine.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system time of another process, from /proc/<pid>/stat.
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
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Video packets and the video stream's start (seconds) of an MP4.
bool readMovie(const QString& path, qint64* frames, double* videoStart)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) != 0)
        return false;
    const bool ok = avformat_find_stream_info(context, nullptr) >= 0;
    const int video = ok ? av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    *frames = 0;
    if (video >= 0) {
        const AVStream* stream = context->streams[video];
        *videoStart = stream->start_time == AV_NOPTS_VALUE ? 0 : double(stream->start_time) * av_q2d(stream->time_base);
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(context, packet) >= 0) {
            *frames += packet->stream_index == video ? 1 : 0;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&context);
    return video >= 0;
}

// Capture times of every frame the camera's hub produced.
struct FrameLog {
    std::mutex mutex;
    std::vector<qint64> times;
    qint64 countBetween(qint64 first, qint64 last)
    {
        std::lock_guard guard(mutex);
        return std::count_if(times.begin(), times.end(), [&](qint64 t) { return t >= first && t <= last; });
    }
};

GstPadProbeReturn logFrame(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* log = static_cast<FrameLog*>(data);
    std::lock_guard guard(log->mutex);
    log->times.push_back(qint64(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info))));
    return GST_PAD_PROBE_OK;
}

struct Result {
    bool ok = false;
    qint64 frames = 0;
    qint64 expected = 0;
    double offsetMs = 0;
    double cpuPerSecond = 0;
};

Result recordWithEngine(const CaptureDevicePtr& camera, const CaptureDevicePtr& microphone, int seconds)
{
    Result result;
    RecordingEngine::Options options;
    options.hevcDecodeSupported = [] { return false; };
    RecordingEngine engine(nullptr, options);
    engine.startRecording(camera, microphone, QStringLiteral("Bench"), QStringLiteral("Bench"), QStringLiteral("host"));
    FrameLog frames;
    auto hub = CameraHub::forCamera(camera);
    GstElement* tee = gst_bin_get_by_name(GST_BIN(hub->pipeline()), "tee");
    GstPad* teeSink = gst_element_get_static_pad(tee, "sink");
    const gulong probe = gst_pad_add_probe(teeSink, GST_PAD_PROBE_TYPE_BUFFER, logFrame, &frames, nullptr);

    wait(1000);
    const double cpuBefore = ownCpuSeconds();
    QElapsedTimer window;
    window.start();
    wait(seconds * 1000);
    result.cpuPerSecond = (ownCpuSeconds() - cpuBefore) / (double(window.nsecsElapsed()) / 1e9);

    const std::optional<RecordingTrack> track = QCoro::waitFor(engine.stopRecording());
    gst_pad_remove_probe(teeSink, probe);
    gst_object_unref(teeSink);
    gst_object_unref(tee);
    double videoStart = 0;
    if (!track || !readMovie(track->videoURL, &result.frames, &videoStart))
        return result;
    const RecordingSession::CaptureTimes times = engine.movieCaptureTimes();
    result.expected = frames.countBetween(times.firstFrame, times.lastFrame);
    // Where "video.mp4" puts its time zero on the capture timeline, against "audio-pcm.wav".
    const double movieZero = double(times.firstFrame) / 1e9 - videoStart;
    const double wavZero = double(engine.audioFileCaptureStart()) / 1e9;
    result.offsetMs = std::abs(movieZero - wavZero) * 1000;
    result.ok = engine.lastError().isEmpty() && engine.audioFileCaptureStart() >= 0;
    return result;
}

QString barePipeline(QSize size, qint64 bitRate, const QString& folder)
{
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

Result recordBare(QSize size, int seconds)
{
    Result result;
    QTemporaryDir folder;
    const qint64 bitRate = RecordingEngine::videoSettings(size.width(), size.height(), false).averageBitRate;
    QProcess process;
    process.start(QStringLiteral("gst-launch-1.0"),
                  QStringList{QStringLiteral("-q")} + barePipeline(size, bitRate, folder.path()).split(' '));
    if (!process.waitForStarted(5000))
        return result;
    QThread::msleep(1000);
    const double cpuBefore = processCpuSeconds(process.processId());
    QElapsedTimer window;
    window.start();
    QThread::msleep(ulong(seconds) * 1000);
    result.cpuPerSecond = (processCpuSeconds(process.processId()) - cpuBefore) / (double(window.nsecsElapsed()) / 1e9);
    result.ok = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(5000);
    return result;
}

int recordBench(const QStringList& args)
{
    int seconds = 10;
    QSize size(1920, 1080);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            seconds = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--resolution")
            size = QSize(args[i + 1].section('x', 0, 0).toInt(), args[i + 1].section('x', 1, 1).toInt());
    }
    if (size.isEmpty()) {
        Log::line(QStringLiteral("record: error=bad-resolution"));
        return 1;
    }
    qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");
    const QString key = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    const QString cameraID = SyntheticDevices::addCamera(
        QStringLiteral("Bench Camera"),
        QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=30/1").arg(size.width()).arg(size.height()));
    DeviceMonitor& monitor = DeviceMonitor::shared();
    monitor.devices(CaptureDevice::Kind::camera);
    monitor.devices(CaptureDevice::Kind::microphone);
    const CaptureDevicePtr camera = monitor.device(cameraID);
    const CaptureDevicePtr microphone = monitor.device(SyntheticDevices::microphoneID);
    if (!camera || !microphone) {
        Log::line(QStringLiteral("record: error=no-synthetic-devices"));
        return 1;
    }
    Settings::setValue(QStringLiteral("DeviceManager.lastResolutionID"), key);

    const Result ours = recordWithEngine(camera, microphone, seconds);
    const Result bare = recordBare(size, seconds);
    if (!ours.ok || !bare.ok || bare.cpuPerSecond <= 0) {
        Log::line(QStringLiteral("record: error=%1").arg(ours.ok ? "gst-launch-failed" : "recording-failed"));
        return 1;
    }
    const qint64 dropped = std::max<qint64>(0, ours.expected - ours.frames);
    Log::line(Fmt::c("RecordingEngine %s: %lld of %lld frames (%lld dropped), start offset %.1f ms, %.3f CPU s per s",
                     key.toUtf8().constData(), qlonglong(ours.frames), qlonglong(ours.expected), qlonglong(dropped),
                     ours.offsetMs, ours.cpuPerSecond));
    Log::line(Fmt::c("gst-launch-1.0 (same source, encode, AAC, mux and WAV): %.3f CPU s per s", bare.cpuPerSecond));
    Bench::report(QStringLiteral("record"), {{"frames", QString::number(ours.frames)},
                                              {"expected", QString::number(ours.expected)},
                                              {"dropped", QString::number(dropped)},
                                              {"offset_ms", Fmt::c("%.1f", ours.offsetMs)},
                                              {"cpu_s_per_s", Fmt::c("%.3f", ours.cpuPerSecond)},
                                              {"bare_cpu_s_per_s", Fmt::c("%.3f", bare.cpuPerSecond)},
                                              {"ratio", Fmt::c("%.2f", ours.cpuPerSecond / bare.cpuPerSecond)}});
    return 0;
}

const Bench::Registration registration(QStringLiteral("record"), recordBench);

} // namespace
