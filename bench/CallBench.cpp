// velmarinth-bench call [--seconds N]
// Our host (the real SessionManager and WebRTCService on the synthetic camera and microphone)
// calling a headless Chromium guest through velmarinth-devbackend's relay, beside a Chromium
// host calling a Chromium guest through the same relay, in one run: the time from the host's
// offer to a connected ICE transport, the video frame rate the host receives over N seconds
// (10) of a 30 fps source, and our host's CPU time per second of call. Everything runs inside a
// loopback-only network namespace, so no packet leaves the machine.
#include "Bench.h"
#include "BenchSupport.h"

#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Platform/WebRTC/BrowserPeer.h"
#include "Platform/WebRTC/NetworkIsolation.h"
#include "Services/Transport/SessionManager.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"
#include "Views/Components/RemoteVideoView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr int connectTimeoutMs = 30000;
constexpr int warmUpMs = 1000;

using Backend = Bench::LocalBackend;

struct Result {
    double setupMs = -1;
    double hostFps = 0;
    double guestFps = 0;
    double cpuMsPerSecond = 0;
};

bool openPage(BrowserPeer& browser, Backend& backend, const QString& session, const QString& participant)
{
    QString url = backend.base() + QStringLiteral("/join/") + session;
    if (participant == QLatin1String("host"))
        url += QStringLiteral("?participant=host");
    QString error;
    if (!browser.start(QUrl(url), &error)) {
        std::fprintf(stderr, "call: %s\n", qPrintable(error));
        return false;
    }
    const bool open = Bench::spinUntil(
        [&] { return backend.pageStatus(session, participant).value(QStringLiteral("signaling")).toString() == "open"; },
        connectTimeoutMs);
    if (!open)
        std::fprintf(stderr, "call: the %s page did not join\n", qPrintable(participant));
    return open;
}

std::optional<Result> ourHostWithBrowserGuest(Backend& backend, int seconds)
{
    const QString session = QStringLiteral("bench-ours");
    BrowserPeer guest;
    if (!openPage(guest, backend, session, QStringLiteral("guest")))
        return std::nullopt;

    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    DeviceMonitor::shared().devices(CaptureDevice::Kind::microphone);
    const CaptureDevicePtr camera = DeviceMonitor::shared().device(QString::fromLatin1(SyntheticDevices::cameraID));
    const CaptureDevicePtr microphone = DeviceMonitor::shared().device(QString::fromLatin1(SyntheticDevices::microphoneID));

    SessionManager::Options options;
    options.webRTC.iceLocalAddresses = {QStringLiteral("127.0.0.1")};
    SessionManager host(nullptr, options);
    QElapsedTimer sinceOffer;
    qint64 setupNs = -1;
    WebRTCService* service = host.webRTCService();
    QObject::connect(service, &WebRTCService::connectionStateChanged, [&] {
        if (service->connectionState() == WebRTCConnectionState::connecting && !sinceOffer.isValid())
            sinceOffer.start(); // the offer has just been sent
        if (service->connectionState() == WebRTCConnectionState::connected && sinceOffer.isValid() && setupNs < 0)
            setupNs = sinceOffer.nsecsElapsed();
    });
    host.hostSession(session, QStringLiteral("Host"));
    host.startLocalMedia(camera, microphone);
    if (!Bench::spinUntil([&] { return setupNs >= 0 && service->remoteVideoTrack(); }, connectTimeoutMs)) {
        std::fprintf(stderr, "call: our host did not connect to the browser guest\n");
        return std::nullopt;
    }
    Result result;
    result.setupMs = setupNs / 1e6;

    // The guest's video drawn as the session screen would draw it.
    RemoteVideoView view(service->remoteVideoTrack());
    view.resize(640, 360);
    view.show();
    Bench::wait(warmUpMs);

    const quint64 frames = view.videoView()->framesShown();
    const int guestFrames = backend.pageStatus(session, QStringLiteral("guest")).value("videoFramesDecoded").toInt();
    const double cpu = Bench::ownCpuSeconds();
    QElapsedTimer window;
    window.start();
    Bench::wait(seconds * 1000);
    const double elapsed = window.nsecsElapsed() / 1e9;
    result.cpuMsPerSecond = (Bench::ownCpuSeconds() - cpu) * 1000 / elapsed;
    result.hostFps = (view.videoView()->framesShown() - frames) / elapsed;
    result.guestFps =
        (backend.pageStatus(session, QStringLiteral("guest")).value("videoFramesDecoded").toInt() - guestFrames) / elapsed;
    host.leaveSession();
    return result;
}

std::optional<Result> browserHostWithBrowserGuest(Backend& backend, int seconds)
{
    const QString session = QStringLiteral("bench-browsers");
    BrowserPeer guest;
    BrowserPeer host;
    if (!openPage(guest, backend, session, QStringLiteral("guest")) || !openPage(host, backend, session, QStringLiteral("host")))
        return std::nullopt;
    const auto hostStatus = [&] { return backend.pageStatus(session, QStringLiteral("host")); };
    if (!Bench::spinUntil([&] { return hostStatus().value("setupMs").isDouble() && hostStatus().value("videoFramesDecoded").toInt() > 0; },
                   connectTimeoutMs)) {
        std::fprintf(stderr, "call: the browser host did not connect to the browser guest\n");
        return std::nullopt;
    }
    Result result;
    result.setupMs = hostStatus().value("setupMs").toDouble();
    Bench::wait(warmUpMs);
    const int frames = hostStatus().value("videoFramesDecoded").toInt();
    const int guestFrames = backend.pageStatus(session, QStringLiteral("guest")).value("videoFramesDecoded").toInt();
    QElapsedTimer window;
    window.start();
    Bench::wait(seconds * 1000);
    const double elapsed = window.nsecsElapsed() / 1e9;
    result.hostFps = (hostStatus().value("videoFramesDecoded").toInt() - frames) / elapsed;
    result.guestFps =
        (backend.pageStatus(session, QStringLiteral("guest")).value("videoFramesDecoded").toInt() - guestFrames) / elapsed;
    return result;
}

QString number(double value) { return Fmt::c("%.1f", value); }

int run(const QStringList& args)
{
    // Calls open ICE: run inside a private network namespace that has only loopback.
    if (!NetworkIsolation::isIsolatedChild() && !NetworkIsolation::isLoopbackOnly()) {
        QString error;
        const int code = NetworkIsolation::runIsolated(QCoreApplication::applicationFilePath(),
                                                       QStringList{QStringLiteral("call")} + args, &error);
        if (code < 0)
            std::fprintf(stderr, "call: %s\n", qPrintable(error));
        return code < 0 ? 1 : code;
    }
    QString error;
    if (NetworkIsolation::isIsolatedChild() && !NetworkIsolation::prepareChild(&error)) {
        std::fprintf(stderr, "call: %s\n", qPrintable(error));
        return 1;
    }
    int seconds = 10;
    if (const qsizetype i = args.indexOf(QStringLiteral("--seconds")); i >= 0 && i + 1 < args.size())
        seconds = std::max(1, args[i + 1].toInt());
    if (BrowserPeer::executable().isEmpty()) {
        std::fprintf(stderr, "call: chromium is not installed\n");
        return 1;
    }
    qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");

    Backend backend;
    if (!backend.start()) {
        std::fprintf(stderr, "call: velmarinth-devbackend did not start\n");
        return 1;
    }
    Settings::setValue(QStringLiteral("api_base_url"), backend.base());

    const auto ours = ourHostWithBrowserGuest(backend, seconds);
    if (!ours)
        return 1;
    std::printf("ours:     setup %.1f ms, host receives %.1f fps, guest receives %.1f fps, host CPU %.0f ms/s\n",
                ours->setupMs, ours->hostFps, ours->guestFps, ours->cpuMsPerSecond);
    std::fflush(stdout);
    const auto browsers = browserHostWithBrowserGuest(backend, seconds);
    if (!browsers)
        return 1;
    std::printf("chromium: setup %.1f ms, host receives %.1f fps, guest receives %.1f fps\n", browsers->setupMs,
                browsers->hostFps, browsers->guestFps);
    std::fflush(stdout);

    Bench::report(QStringLiteral("call"), {{QStringLiteral("setup_ms"), number(ours->setupMs)},
                                           {QStringLiteral("chromium_setup_ms"), number(browsers->setupMs)},
                                           {QStringLiteral("ratio"), Fmt::c("%.2f", ours->setupMs / browsers->setupMs)},
                                           {QStringLiteral("fps"), number(ours->hostFps)},
                                           {QStringLiteral("chromium_fps"), number(browsers->hostFps)},
                                           {QStringLiteral("guest_fps"), number(ours->guestFps)},
                                           {QStringLiteral("cpu_ms_per_s"), number(ours->cpuMsPerSecond)},
                                           {QStringLiteral("seconds"), QString::number(seconds)}});
    return 0;
}

const Bench::Registration registration(QStringLiteral("call"), run);

} // namespace
