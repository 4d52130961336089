// The process ends promptly after a call: the call's camera feed stopped right before the end;
// a group call with a browser guest, recorded and ended, then the application object goes; or
// the window closed during the call. Each run is a child process (this binary again) that must
// exit with status 0 within seconds of its last step; the group call twenty times in a row.
#include "App/AppState.h"
#include "App/VelmarinthApp.h"
#include "Platform/Capture/CameraHub.h"
#include "Platform/WebRTC/BrowserPeer.h"
#include "Platform/WebRTC/RTCCameraVideoCapturer.h"
#include "Platform/WebRTC/RTCMediaStreamTrack.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Transport/SessionManager.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "Views/ContentView.h"
#include "Views/Session/SessionView.h"
#include "support/DevBackendProcess.h"
#include "support/LiveCallSupport.h"
#include "support/LoopbackNetwork.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
constexpr const char* modeVariable = "VELMARINTH_EXIT_CHILD";
constexpr const char* backendVariable = "VELMARINTH_EXIT_BACKEND";
constexpr int connectTimeoutMs = 30000;
constexpr int exitWithinMs = 5000;

void mark(const char* text)
{
    std::printf("child: %s\n", text);
    std::fflush(stdout);
}

// Starts the host's group session on `state` and brings the browser guest in; the session
// screen once the call is connected, or none.
QPointer<SessionView> connectedCall(AppState& state, ContentView& window, BrowserPeer& guest)
{
    const Studio studio{Uuid::make(), QStringLiteral("Exit"), QStringLiteral("exit"), 0, std::nullopt, SessionMode::group};
    ScreenOptions options = ScreenWindow::fastOptions();
    options.session = loopbackSessionOptions();
    window.setScreenOptions(options);
    state.deviceManager()->refreshDevices();
    state.startSession(studio, QStringLiteral("Exit"), SessionMode::group);
    auto starting = state.lastStartSession();
    awaitTask(std::move(starting));
    if (!state.activeSessionId())
        return nullptr;
    state.joinSession(studio, QStringLiteral("Exit"), SessionMode::group);
    QPointer<SessionView> view = qobject_cast<SessionView*>(window.currentPage());
    if (!view || !guest.start(QUrl(view->inviteLink())))
        return nullptr;
    if (!waitUntil([&] { return view && view->sessionManager()->webRTCState() == WebRTCConnectionState::connected; },
                   connectTimeoutMs))
        return nullptr;
    return view;
}

void prepareChild()
{
    Settings::setValue(QStringLiteral("recordingsFolder"), qEnvironmentVariable("VELMARINTH_EXIT_FOLDER"));
    Settings::setValue(QStringLiteral("DeviceManager.lastResolutionID"), QStringLiteral("640x480"));
}

// Host and guest in a call, a short recording, the hand-over, Done; then straight out.
void groupCallThenExit()
{
    prepareChild();
    ScreenWindow w(qEnvironmentVariable(backendVariable));
    BrowserPeer guest;
    QPointer<SessionView> view = connectedCall(*w.state, *w.window, guest);
    ASSERT_TRUE(view) << "the call did not connect";
    view->handleRecordToggle();
    ASSERT_TRUE(waitUntil([&] { return view && view->isRecording(); }, 10000));
    spin(1000);
    view->handleRecordToggle();
    ASSERT_TRUE(waitUntil([&] { return w.state->currentScreen().as<AppScreen::PostRecording>() != nullptr; }, 15000));
    w.state->leaveSession();
    mark("ended");
}

// The window closed during the call quits the event loop, as the application's own does.
void windowClosedDuringCall()
{
    prepareChild();
    loadTheme();
    const QString backend = qEnvironmentVariable(backendVariable);
    Settings::setValue(QStringLiteral("api_base_url"), backend);
    qputenv("BACKEND_HOST", QUrl(backend).host().toUtf8());
    qputenv("BACKEND_PORT", QByteArray::number(QUrl(backend).port()));
    auto state = std::make_unique<AppState>(AppStateIntervals{60, 60});
    QPointer<ContentView> window = static_cast<ContentView*>(VelmarinthApp::createWindow(state.get()));
    window->setTransitionDuration(0);
    window->show();
    BrowserPeer guest;
    ASSERT_TRUE(connectedCall(*state, *window, guest)) << "the call did not connect";
    QTimer::singleShot(0, window, [window] { window->close(); });
    mark("ended");
    QApplication::exec();
    delete window.data();
    state.reset();
}
// The call's camera feed stopped just before the end while the camera still runs for another
// consumer (here a sink the hub itself keeps): the feed's release is still queued when the
// application object goes, and is the camera's last holder.
void captureStoppedJustBeforeTheEnd()
{
    const CaptureDevicePtr camera = syntheticCamera();
    ASSERT_TRUE(camera);
    const QList<CaptureFormat> formats = RTCCameraVideoCapturer::supportedFormats(camera);
    ASSERT_FALSE(formats.isEmpty());
    auto source = std::make_shared<RTCVideoSource>();
    RTCCameraVideoCapturer capturer(source);
    capturer.startCapture(camera, formats.front(), 10);
    ASSERT_TRUE(waitUntil([&] { return source->framesCaptured() >= 3; }));
    std::weak_ptr<CameraHub> hub = CameraHub::forCamera(camera);
    gint children = 0;
    {
        const std::shared_ptr<CameraHub> live = hub.lock();
        ASSERT_TRUE(live->attach(gst_element_factory_make("fakesink", nullptr)));
        children = GST_BIN_NUMCHILDREN(GST_BIN(live->pipeline()));
    }
    capturer.stopCapture();
    // One pass at a time until the feed's branch is out of the pipeline: what that pass queued
    // is left unrun.
    for (int pass = 0; pass < 2000; ++pass) {
        const std::shared_ptr<CameraHub> live = hub.lock();
        if (!live || GST_BIN_NUMCHILDREN(GST_BIN(live->pipeline())) < children)
            break;
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    mark("ended");
}
} // namespace

TEST(ExitAfterCall, TheProcessEndsPromptlyAfterEachCall)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    QTemporaryDir folder;

    const auto runChild = [&](const QString& mode, int run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(modeVariable, mode);
        env.insert(backendVariable, backend.baseUrl());
        env.insert("VELMARINTH_EXIT_FOLDER", folder.filePath(QString::number(run)));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ExitAfterCall.ChildRun"});
        QByteArray output;
        QElapsedTimer sinceEnd;
        const bool ended = waitUntil(
            [&] {
                output += child.readAll();
                if (output.contains("child: ended") && !sinceEnd.isValid())
                    sinceEnd.start();
                return sinceEnd.isValid() || child.state() == QProcess::NotRunning;
            },
            90000);
        const bool exited = ended && child.waitForFinished(exitWithinMs);
        const qint64 exitMs = sinceEnd.isValid() ? sinceEnd.elapsed() : -1;
        if (!exited) {
            child.kill();
            child.waitForFinished(5000);
        }
        output += child.readAll();
        EXPECT_TRUE(sinceEnd.isValid()) << mode.toStdString() << " run " << run << ": the call did not end\n"
                                        << output.toStdString();
        EXPECT_TRUE(exited) << mode.toStdString() << " run " << run << ": still running " << exitMs << " ms after the end\n"
                            << output.right(4000).toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << mode.toStdString() << " run " << run;
        EXPECT_EQ(child.exitCode(), 0) << mode.toStdString() << " run " << run << "\n" << output.right(4000).toStdString();
        return exited && child.exitCode() == 0;
    };

    for (int run = 0; run < 3; ++run)
        if (!runChild(QStringLiteral("capture"), run))
            return;
    for (int run = 0; run < 20; ++run)
        if (!runChild(QStringLiteral("group"), run))
            return;
    for (int run = 20; run < 22; ++run)
        if (!runChild(QStringLiteral("window"), run))
            return;
}

// One run of the parent test, in its own process.
TEST(ExitAfterCall, ChildRun)
{
    const QString mode = qEnvironmentVariable(modeVariable);
    if (mode.isEmpty())
        GTEST_SKIP() << "a child of ExitAfterCall.TheProcessEndsPromptlyAfterEachCall";
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (mode == QLatin1String("capture"))
        captureStoppedJustBeforeTheEnd();
    else if (mode == QLatin1String("group"))
        groupCallThenExit();
    else
        windowClosedDuringCall();
}
