// velmarinth-bench session [--seconds N]
//
// The session screen in the real window recording 1080p30 from a synthetic camera and the
// synthetic microphone for N seconds (20): first solo, then in a group call with a headless
// Chromium guest through velmarinth-devbackend (the call's camera keeps running while
// recording). Everything runs inside a loopback-only network namespace. The baseline is the bare
// gst-launch-1.0 recording of `velmarinth-bench record`.
//   cores                      processors this run could use
//   dropped, group_dropped     camera frames between the first and the last recorded frame that
//                              are missing from "video.mp4" (solo, group)
//   offset_ms                  start offset between "video.mp4" and "audio-pcm.wav" (solo)
//   cpu_ms_per_frame, group_*  this process's CPU time per camera frame while recording
//   bare_cpu_ms_per_frame      the bare recording's CPU time per frame (30 per second)
//   ratio                      cpu_ms_per_frame / bare_cpu_ms_per_frame (solo)
#include "Bench.h"
#include "BenchSupport.h"

#include "App/AppState.h"
#include "App/VelmarinthApp.h"
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Platform/WebRTC/BrowserPeer.h"
#include "Platform/WebRTC/NetworkIsolation.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Recording/RecordingEngine.h"
#include "Services/Transport/SessionManager.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "Views/ContentView.h"
#include "Views/Session/SessionView.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// The time allowed for the screen's ready condition, which in a group call covers the guest
// joining and the call connecting.
constexpr int connectTimeoutMs = 30000;

struct Run {
    bool ok = false;
    QString error;
    qint64 frames = 0;
    qint64 expected = 0;
    double offsetMs = 0;
    double cpuMsPerFrame = 0;
    // Clamped at zero in case the movie holds more frames than were counted.
    qint64 dropped() const { return std::max<qint64>(0, expected - frames); }
};

// One recording through the screen: the record control, N seconds, the record control again,
// and the figures of the hand-over. `ready` holds once the screen may start (the call is up).
Run recordThroughTheScreen(AppState& state, ContentView& window, const Studio& studio, SessionMode mode,
                           int seconds, const std::function<bool(SessionView*)>& ready)
{
    Run run;
    state.joinSession(studio, QStringLiteral("Bench"), mode);
    // QPointer becomes null once the screen is destroyed, which happens when the app moves to
    // another screen; each check of `view` below relies on this.
    QPointer<SessionView> view = qobject_cast<SessionView*>(window.currentPage());
    if (!view) {
        run.error = QStringLiteral("no-session-screen");
        return run;
    }
    // Polls `ready` until it holds or the timeout passes; in a group call, `ready` itself opens
    // the guest on its first call.
    if (!Bench::spinUntil([&] { return ready(view); }, connectTimeoutMs)) {
        run.error = QStringLiteral("guest-not-connected");
        return run;
    }
    view->handleRecordToggle();
    // The toggle may start recording asynchronously, so the state is polled instead of assumed.
    if (!Bench::spinUntil([&] { return view && view->isRecording(); }, 10000)) {
        run.error = QStringLiteral("recording-did-not-start");
        return run;
    }
    // Counts the selected camera's frames from here on; frames are matched against the engine's
    // first and last frame times after the stop.
    Bench::FrameLog frames(CameraHub::forCamera(state.deviceManager()->selectedCamera()));
    // One second of warm-up before CPU time and frames are sampled over the same window.
    Bench::wait(1000);
    const double cpuBefore = Bench::ownCpuSeconds();
    const qint64 framesBefore = frames.count();
    Bench::wait(seconds * 1000);
    const double cpu = Bench::ownCpuSeconds() - cpuBefore;
    const qint64 framesSeen = frames.count() - framesBefore;

    // The engine's figures as the screen hands over, before it goes.
    RecordingSession::CaptureTimes times;
    // Stays -1 if the hand-over signal never arrives, and the ok check below treats that as no
    // audio file.
    qint64 audioStart = -1;
    QString lastError;
    // The engine belongs to the session screen, which goes away when the app switches to
    // post-recording; this slot reads its figures while the screen is still alive at the change.
    const QMetaObject::Connection handOver = QObject::connect(&state, &AppState::currentScreenChanged, [&] {
        if (!view)
            return;
        times = view->recordingEngine()->movieCaptureTimes();
        audioStart = view->recordingEngine()->audioFileCaptureStart();
        lastError = view->recordingEngine()->lastError();
    });
    view->handleRecordToggle();
    // The stop is complete once the current screen is PostRecording, whose track names the movie.
    const bool handedOver =
        Bench::spinUntil([&] { return state.currentScreen().as<AppScreen::PostRecording>() != nullptr; }, 15000);
    // Disconnected so that later screen changes, such as leaveSession below, cannot write to
    // locals that are about to go out of scope.
    QObject::disconnect(handOver);
    if (!handedOver) {
        run.error = QStringLiteral("no-hand-over");
        return run;
    }
    const RecordingTrack track = state.currentScreen().as<AppScreen::PostRecording>()->track;
    double videoStart = 0;
    if (!Bench::readMovie(track.videoURL, &run.frames, &videoStart)) {
        run.error = QStringLiteral("unreadable-movie");
        return run;
    }
    run.expected = frames.countBetween(times.firstFrame, times.lastFrame);
    const double movieZero = double(times.firstFrame) / 1e9 - videoStart;
    // Same sum as the record bench: movie zero on the capture timeline against the WAV's start,
    // both converted from nanoseconds to seconds.
    run.offsetMs = std::abs(movieZero - double(audioStart) / 1e9) * 1000;
    // For example, 3.0 CPU seconds over 600 camera frames gives 5 ms per frame; with no frames
    // seen the figure stays 0.
    run.cpuMsPerFrame = framesSeen > 0 ? cpu * 1000 / double(framesSeen) : 0;
    run.ok = lastError.isEmpty() && audioStart >= 0;
    // A writer error takes precedence; otherwise the only remaining cause is a missing audio
    // start.
    if (!run.ok)
        run.error = lastError.isEmpty() ? QStringLiteral("no-audio-file") : QStringLiteral("writer-failed");
    state.leaveSession();
    // Gives the event loop time to finish leaving before the next run joins.
    Bench::wait(200);
    return run;
}

// Logs the error under the "session" prefix and returns exit code 1.
int fail(const QString& error)
{
    Log::line(QStringLiteral("session: error=") + error);
    return 1;
}

int sessionBench(const QStringList& args)
{
    // The group call opens ICE: the whole run goes inside a private network namespace with only loopback.
    if (!NetworkIsolation::isIsolatedChild() && !NetworkIsolation::isLoopbackOnly()) {
        // The parent starts this same executable again with "session" and the original arguments
        // inside the namespace, and returns the child's exit code; a negative code means the child
        // could not be started.
        QString error;
        const int code = NetworkIsolation::runIsolated(QCoreApplication::applicationFilePath(),
                                                       QStringList{QStringLiteral("session")} + args, &error);
        if (code < 0)
            std::fprintf(stderr, "session: %s\n", qPrintable(error));
        return code < 0 ? 1 : code;
    }
    QString error;
    // Only the child prepares the namespace; a process already on a loopback-only network skips
    // both branches.
    if (NetworkIsolation::isIsolatedChild() && !NetworkIsolation::prepareChild(&error))
        return fail(QStringLiteral("isolation"));
    int seconds = 20;
    // Only `--seconds` is read, with at least one second.
    if (const qsizetype i = args.indexOf(QStringLiteral("--seconds")); i >= 0 && i + 1 < args.size())
        seconds = std::max(1, args[i + 1].toInt());

    qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");
    const QSize size(1920, 1080);
    const QString cameraID = SyntheticDevices::addCamera(
        QStringLiteral("Bench Camera"), QStringLiteral("video/x-raw,format=I420,width=1920,height=1080,framerate=30/1"));
    Settings::setValue(QStringLiteral("DeviceManager.lastResolutionID"), QStringLiteral("1920x1080"));
    // The recordings go here, and the directory is removed when it goes out of scope at the end of
    // this function.
    QTemporaryDir recordings;
    Settings::setValue(QStringLiteral("recordingsFolder"), recordings.path());

    Bench::LocalBackend backend;
    if (!backend.start())
        return fail(QStringLiteral("devbackend-did-not-start"));
    Settings::setValue(QStringLiteral("api_base_url"), backend.base());
    const QUrl base(backend.base());
    // Both the app setting and these environment variables point at the local backend's host and
    // port.
    qputenv("BACKEND_HOST", base.host().toUtf8());
    qputenv("BACKEND_PORT", QByteArray::number(base.port()));

    AppState state;
    std::unique_ptr<ContentView> window(static_cast<ContentView*>(VelmarinthApp::createWindow(&state)));
    // The unique_ptr owns the window, so closing it must not delete it as well.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setTransitionDuration(0);
    ScreenOptions options;
    // Shortens the screen's countdown and session timings so they do not stretch the measured run.
    options.countdownTickMs = 1;
    options.recording.hardwareHevcEncoder = [] { return QString(); };
    options.session.pollIntervalMs = 50;
    options.session.offerDelayMs = 100;
    // ICE is offered only the loopback address, the one network the namespace has.
    options.session.webRTC.iceLocalAddresses = {QStringLiteral("127.0.0.1")};
    window->setScreenOptions(options);
    window->show();
    DeviceManager* devices = state.deviceManager();
    devices->refreshDevices();
    // Picks the camera added above by its ID; the microphone check relies on the device manager
    // having chosen one after the refresh.
    devices->setSelectedCamera(DeviceMonitor::shared().device(cameraID));
    if (!devices->selectedCamera() || !devices->selectedMicrophone())
        return fail(QStringLiteral("no-synthetic-devices"));

    const Studio studio{Uuid::make(), QStringLiteral("Bench"), QStringLiteral("bench"), 0, std::nullopt, SessionMode::solo};
    // Solo has no call to wait for, so `ready` holds at once.
    const Run solo = recordThroughTheScreen(state, *window, studio, SessionMode::solo, seconds, [](SessionView*) { return true; });
    if (!solo.ok)
        return fail(QStringLiteral("solo-") + solo.error);
    Log::line(Fmt::c("session screen, solo: %lld of %lld frames (%lld dropped), start offset %.1f ms, %.2f ms CPU per frame",
                     qlonglong(solo.frames), qlonglong(solo.expected), qlonglong(solo.dropped()), solo.offsetMs,
                     solo.cpuMsPerFrame));

    Run group;
    // Without Chromium the group run is skipped; the bench still succeeds and reports its group
    // fields as "n/a".
    if (BrowserPeer::executable().isEmpty()) {
        group.error = QStringLiteral("chromium-not-installed");
    } else {
        state.startSession(studio, QStringLiteral("Bench"), SessionMode::group);
        // Waits for the session start to complete before recordThroughTheScreen joins it in group
        // mode.
        QCoro::waitFor(state.lastStartSession());
        BrowserPeer guest;
        bool opened = false;
        // Opens the guest on the invite link only once; the call is ready when WebRTC is connected
        // and a remote video track has arrived.
        group = recordThroughTheScreen(state, *window, studio, SessionMode::group, seconds, [&](SessionView* view) {
            if (!opened) {
                opened = guest.start(QUrl(view->inviteLink()));
                if (!opened)
                    return false;
            }
            WebRTCService* service = view->sessionManager()->webRTCService();
            return view->sessionManager()->webRTCState() == WebRTCConnectionState::connected
                && service->remoteVideoTrack() != nullptr;
        });
    }
    if (group.ok)
        Log::line(Fmt::c("session screen, group call: %lld of %lld frames (%lld dropped), %.2f ms CPU per frame",
                         qlonglong(group.frames), qlonglong(group.expected), qlonglong(group.dropped()),
                         group.cpuMsPerFrame));
    else
        Log::line(QStringLiteral("session screen, group call: not measured (") + group.error + QStringLiteral(")"));
    // The window and its session are destroyed before the bare recording runs.
    window.reset();

    const double bareCpuPerSecond = Bench::bareRecordingCpuPerSecond(size, seconds);
    if (bareCpuPerSecond <= 0)
        return fail(QStringLiteral("gst-launch-failed"));
    // Turns CPU seconds per second into milliseconds per frame at 30 frames per second: for
    // example, 0.6 gives 20 ms.
    const double bareMsPerFrame = bareCpuPerSecond * 1000 / 30;
    Log::line(Fmt::c("gst-launch-1.0 (same source, encode, AAC, mux and WAV): %.2f ms CPU per frame", bareMsPerFrame));

    // The ratio uses the solo run only; group figures read "n/a" when that run did not succeed.
    Bench::report(QStringLiteral("session"),
                  {{"cores", QString::number(QThread::idealThreadCount())},
                   {"dropped", QString::number(solo.dropped())},
                   {"group_dropped", group.ok ? QString::number(group.dropped()) : QStringLiteral("n/a")},
                   {"offset_ms", Fmt::c("%.1f", solo.offsetMs)},
                   {"cpu_ms_per_frame", Fmt::c("%.2f", solo.cpuMsPerFrame)},
                   {"group_cpu_ms_per_frame", group.ok ? Fmt::c("%.2f", group.cpuMsPerFrame) : QStringLiteral("n/a")},
                   {"bare_cpu_ms_per_frame", Fmt::c("%.2f", bareMsPerFrame)},
                   {"seconds", QString::number(seconds)},
                   {"ratio", Fmt::c("%.2f", solo.cpuMsPerFrame / bareMsPerFrame)}});
    return 0;
}

// Registers the bench under "session" during static initialisation.
const Bench::Registration registration(QStringLiteral("session"), sessionBench);

} // namespace
