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
#include "BenchSupport.h"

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

namespace {

// Filled in by recordWithEngine; `ok` is set only at the end, after the movie has been read, so an
// early return leaves it false. The figures are then still partial.
struct Result {
    bool ok = false;
    qint64 frames = 0;
    qint64 expected = 0;
    double offsetMs = 0;
    double cpuPerSecond = 0;
};

// Records through a RecordingEngine created here, then stops it and reads the movie back. `frames`
// counts what "video.mp4" holds; `expected` counts the frames the camera hub delivered between the
// engine's first and last recorded frame.
Result recordWithEngine(const CaptureDevicePtr& camera, const CaptureDevicePtr& microphone, int seconds)
{
    Result result;
    RecordingEngine::Options options;
    options.hardwareHevcEncoder = [] { return QString(); };
    RecordingEngine engine(nullptr, options);
    engine.startRecording(camera, microphone, QStringLiteral("Bench"), QStringLiteral("Bench"), QStringLiteral("host"));
    // Started after startRecording so that it logs the hub's frames from here on; countBetween
    // below only asks about the span the engine recorded.
    Bench::FrameLog frames(CameraHub::forCamera(camera));

    // One second of warm-up, so that start-up cost stays out of the CPU figure.
    Bench::wait(1000);
    const double cpuBefore = Bench::ownCpuSeconds();
    QElapsedTimer window;
    window.start();
    Bench::wait(seconds * 1000);
    // CPU seconds divided by wall-clock seconds of the same window: for example, 5.0 CPU s over
    // 10.0 s gives 0.5.
    result.cpuPerSecond = (Bench::ownCpuSeconds() - cpuBefore) / (double(window.nsecsElapsed()) / 1e9);

    // stopRecording is a coroutine; waitFor blocks here until it yields the track, which is empty
    // when the recording produced none.
    const std::optional<RecordingTrack> track = QCoro::waitFor(engine.stopRecording());
    double videoStart = 0;
    if (!track || !Bench::readMovie(track->videoURL, &result.frames, &videoStart))
        return result;
    const RecordingSession::CaptureTimes times = engine.movieCaptureTimes();
    // Capture times are in nanoseconds, the unit implied by the divisions by 1e9 below.
    result.expected = frames.countBetween(times.firstFrame, times.lastFrame);
    // Where "video.mp4" puts its time zero on the capture timeline, against "audio-pcm.wav".
    const double movieZero = double(times.firstFrame) / 1e9 - videoStart;
    const double wavZero = double(engine.audioFileCaptureStart()) / 1e9;
    // For example, a first frame at 12.000 s with videoStart 0.040 s puts the movie's zero at
    // 11.960 s; a WAV starting at 11.950 s gives an offset of 10 ms.
    result.offsetMs = std::abs(movieZero - wavZero) * 1000;
    // A negative audio start means the engine reported no WAV start time.
    result.ok = engine.lastError().isEmpty() && engine.audioFileCaptureStart() >= 0;
    return result;
}

int recordBench(const QStringList& args)
{
    int seconds = 10;
    QSize size(1920, 1080);
    // Arguments are read in pairs, so a trailing flag with no value is ignored.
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
    // The listings' results are unused; they run before the devices are looked up by ID.
    monitor.devices(CaptureDevice::Kind::camera);
    monitor.devices(CaptureDevice::Kind::microphone);
    const CaptureDevicePtr camera = monitor.device(cameraID);
    const CaptureDevicePtr microphone = monitor.device(SyntheticDevices::microphoneID);
    if (!camera || !microphone) {
        Log::line(QStringLiteral("record: error=no-synthetic-devices"));
        return 1;
    }
    // Uses the same "WxH" form as the camera caps above, so the engine asks for the size that was
    // added.
    Settings::setValue(QStringLiteral("DeviceManager.lastResolutionID"), key);

    const Result ours = recordWithEngine(camera, microphone, seconds);
    Result bare;
    bare.cpuPerSecond = Bench::bareRecordingCpuPerSecond(size, seconds);
    bare.ok = bare.cpuPerSecond >= 0;
    // The `<= 0` test also keeps the ratio below from dividing by zero.
    if (!ours.ok || !bare.ok || bare.cpuPerSecond <= 0) {
        // When our side succeeded, the failure can only be the bare run's.
        Log::line(QStringLiteral("record: error=%1").arg(ours.ok ? "gst-launch-failed" : "recording-failed"));
        return 1;
    }
    // Clamped at zero for the case where the movie holds more frames than the log counted.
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

// Registers the bench under "record" during static initialisation.
const Bench::Registration registration(QStringLiteral("record"), recordBench);

} // namespace
