// velmarinth-bench capture [--seconds N] [--size WxH]
//
// The camera hub's preview branch at 1920×1080@30 from a synthetic camera, against a bare
// `gst-launch-1.0 <same source> ! <same caps> ! fakesink` of the same caps.
//   fps, lost, cpu_ms_per_frame   the preview branch: the hub delivering frames to the preview's
//                                 appsink (what the preview view receives), without drawing
//   bare_*                        the gst-launch pipeline
//   ratio                         cpu_ms_per_frame / bare_cpu_ms_per_frame
//   view_*                        the same with a shown preview view (offscreen) converting and
//                                 drawing every frame at --size; drawing has no counterpart in
//                                 the bare pipeline, so it is reported apart (view_ratio)
#include "Bench.h"

#include "Platform/Capture/AppSinkBranch.h"
#include "Platform/Capture/CameraHub.h"
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"
#include "Views/Components/CameraPreviewView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU time of every thread of another process, from the scheduler's nanosecond counters.
double childCpuSeconds(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + "/schedstat");
        if (file.open(QIODevice::ReadOnly))
            total += QString::fromLatin1(file.readAll()).section(' ', 0, 0).toDouble() / 1e9;
    }
    return total;
}

// Runs the event loop (sleeping while idle, as the app does) for `ms`.
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Measurement {
    double seconds = 0;
    double cpu = 0;
    quint64 frames = 0;
    qint64 lost = 0;
    double fps() const { return double(frames) / seconds; }
    double cpuMsPerFrame() const { return cpu * 1000 / double(frames); }
};

// Measures one window while the camera's hub runs: frames entering the tee against frames
// `delivered()` reports, and this process' CPU time.
Measurement measureWindow(const CaptureDevicePtr& camera, const std::function<quint64()>& delivered, int warmupMs,
                          int windowMs)
{
    std::atomic<quint64> produced{0};
    auto hub = CameraHub::forCamera(camera);
    GstElement* tee = gst_bin_get_by_name(GST_BIN(hub->pipeline()), "tee");
    GstPad* teeSink = gst_element_get_static_pad(tee, "sink");
    const gulong probe = gst_pad_add_probe(
        teeSink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            ++*static_cast<std::atomic<quint64>*>(data);
            return GST_PAD_PROBE_OK;
        },
        &produced, nullptr);

    runEventLoop(warmupMs);
    Measurement m;
    const quint64 deliveredBefore = delivered();
    const quint64 producedBefore = produced;
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    runEventLoop(windowMs);
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.cpu = processCpuSeconds() - cpuBefore;
    m.frames = delivered() - deliveredBefore;
    // Up to two frames may be on their way through the branch at either end of the window.
    const qint64 missing = qint64(produced - producedBefore) - qint64(m.frames);
    m.lost = missing > 2 ? missing : 0;

    gst_pad_remove_probe(teeSink, probe);
    gst_object_unref(teeSink);
    gst_object_unref(tee);
    return m;
}

// The preview branch alone: what the preview view's appsink does with a frame (keep the newest).
Measurement measureBranch(const CaptureDevicePtr& camera, int warmupMs, int windowMs)
{
    std::mutex mutex;
    GstSample* latest = nullptr;
    GstCaps* i420 = gst_caps_from_string("video/x-raw, format=(string)I420");
    AppSinkBranch branch(
        [&](GstSample* sample) {
            std::lock_guard guard(mutex);
            if (latest)
                gst_sample_unref(latest);
            latest = gst_sample_ref(sample);
        },
        i420);
    gst_caps_unref(i420);
    auto hub = CameraHub::forCamera(camera);
    hub->attach(branch.element());
    const Measurement m = measureWindow(camera, [&] { return branch.sampleCount(); }, warmupMs, windowMs);
    branch.disconnect();
    hub->detach(branch.element());
    runEventLoop(200);
    if (latest)
        gst_sample_unref(latest);
    return m;
}

// A shown preview view drawing every frame.
Measurement measureView(const CaptureDevicePtr& camera, QSize size, int warmupMs, int windowMs)
{
    Settings::setValue(QStringLiteral("DeviceManager.lastResolutionID"), QStringLiteral("1920x1080"));
    CameraPreviewView view;
    view.resize(size);
    view.show();
    view.updateView(camera);
    const Measurement m = measureWindow(camera, [&] { return view.framesReceived(); }, warmupMs, windowMs);
    view.updateCamera(nullptr, {});
    runEventLoop(200);
    return m;
}

Measurement measureBare(const QString& caps, int warmupMs, int windowMs, bool* ok)
{
    Measurement m;
    QProcess process;
    QStringList args{QStringLiteral("-q")};
    args += SyntheticDevices::cameraSourceDescription().split(' ');
    args += {QStringLiteral("!"), caps, QStringLiteral("!"), QStringLiteral("fakesink")};
    process.start(QStringLiteral("gst-launch-1.0"), args);
    *ok = process.waitForStarted(5000);
    if (!*ok)
        return m;
    QThread::msleep(warmupMs);
    const double cpuBefore = childCpuSeconds(process.processId());
    QElapsedTimer timer;
    timer.start();
    QThread::msleep(windowMs);
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.cpu = childCpuSeconds(process.processId()) - cpuBefore;
    *ok = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(5000);
    // A live source paces itself and fakesink takes everything: frames = rate × time.
    m.frames = quint64(m.seconds * 30.0 + 0.5);
    return m;
}

int captureBench(const QStringList& args)
{
    int seconds = 8;
    QSize size(800, 450);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            seconds = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--size")
            size = QSize(args[i + 1].section('x', 0, 0).toInt(), args[i + 1].section('x', 1, 1).toInt());
    }
    qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");
    const QString caps = QStringLiteral("video/x-raw,format=I420,width=1920,height=1080,framerate=30/1");
    // A camera with just this format, so the preview cannot pick a faster one of the same size.
    const QString id = SyntheticDevices::addCamera(QStringLiteral("Bench Camera"), caps);
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    const CaptureDevicePtr camera = DeviceMonitor::shared().device(id);
    if (!camera || size.isEmpty()) {
        Log::line(QStringLiteral("capture: error=%1").arg(camera ? "bad-size" : "no-synthetic-camera"));
        return 1;
    }
    const int warmupMs = 1500;
    const int windowMs = seconds * 1000;

    const Measurement branch = measureBranch(camera, warmupMs, windowMs);
    const Measurement view = measureView(camera, size, warmupMs, windowMs);
    bool bareOk = false;
    const Measurement bare = measureBare(caps, warmupMs, windowMs, &bareOk);
    if (!bareOk || branch.frames == 0 || view.frames == 0 || bare.frames == 0) {
        Log::line(QStringLiteral("capture: error=%1").arg(bareOk ? "no-frames" : "gst-launch-failed"));
        return 1;
    }
    Log::line(Fmt::c("preview branch: %.2f fps, %lld lost, %.3f ms CPU per frame", branch.fps(),
                     qlonglong(branch.lost), branch.cpuMsPerFrame()));
    Log::line(Fmt::c("preview view %dx%d (drawing every frame): %.2f fps, %lld lost, %.3f ms CPU per frame",
                     size.width(), size.height(), view.fps(), qlonglong(view.lost), view.cpuMsPerFrame()));
    Log::line(Fmt::c("gst-launch-1.0 %s ! %s ! fakesink: %.3f ms CPU per frame",
                     SyntheticDevices::cameraSourceDescription().toUtf8().constData(), caps.toUtf8().constData(),
                     bare.cpuMsPerFrame()));
    Bench::report(QStringLiteral("capture"),
                  {{"fps", Fmt::c("%.2f", branch.fps())},
                   {"lost", QString::number(branch.lost)},
                   {"cpu_ms_per_frame", Fmt::c("%.3f", branch.cpuMsPerFrame())},
                   {"bare_fps", Fmt::c("%.2f", bare.fps())},
                   {"bare_cpu_ms_per_frame", Fmt::c("%.3f", bare.cpuMsPerFrame())},
                   {"view_fps", Fmt::c("%.2f", view.fps())},
                   {"view_lost", QString::number(view.lost)},
                   {"view_cpu_ms_per_frame", Fmt::c("%.3f", view.cpuMsPerFrame())},
                   {"view_ratio", Fmt::c("%.2f", view.cpuMsPerFrame() / bare.cpuMsPerFrame())},
                   {"ratio", Fmt::c("%.2f", branch.cpuMsPerFrame() / bare.cpuMsPerFrame())}});
    return 0;
}

const Bench::Registration registration(QStringLiteral("capture"), captureBench);

} // namespace
