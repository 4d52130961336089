// velmarinth-bench call [--seconds N] [--delay MS] [--jitter MS] [--loss PCT] [--seed N]
// Three calls through velmarinth-devbackend's relay, one after the other in one run: our host
// (the real SessionManager and WebRTCService on the synthetic camera and microphone) with a
// headless Chromium guest ("ours"), our host with our app as the invited guest answering as
// participant "guest" ("app"), and a Chromium host with a Chromium guest ("chromium"). For each:
// the time from the host's offer to a connected ICE transport, the video each way over N seconds
// (10) of a 30 fps source, and our host's CPU time per second of call. Everything runs inside a
// loopback-only network namespace, so no packet leaves the machine.
//
// With --delay/--jitter/--loss every UDP and TCP packet in that namespace (both calls, both
// ways) is held or dropped on its way (NetImpair), except the relay's and the pages' reports. For each call and each way the video goes (h2g: the
// host's picture at the guest, g2h: the guest's at the host), over the N seconds:
//   fps       frames the receiver decoded per second (ours: frames our view showed)
//   frozen_s  the gaps over 200 ms between frames drawn, summed
//   damaged   frames shown while damaged (ours, where our receiver counts them; "na" otherwise)
//   dropped   frames the receiving browser dropped before decoding
//   lost      video packets the receiver missed
//   nack      NACKs the receiver sent; rtx: packets the sender retransmitted
//   kf_req    key-frame requests (PLI + FIR) the receiver sent; kf: key frames that followed
//             (decoded by a browser receiver, encoded by a sender towards our receiver)
//   rtx_per_nack  rtx / nack
//   kbps, kbps_min  our sender's video bitrate at the end of the window, and its lowest in it
// After the window the link goes down for 5 s (100 % loss), then comes back clean, for 15 s:
//   first_frame_s  from the link's return to the first new frame
//   full_rate_s    …to the end of the first half second that showed 80 % of the window's rate
//   kbps_after     our sender's bitrate at the end of those 15 s
// The app call also marks its guest's picture and sound together (every 2 s a bright picture and
// a tone after silence) and measures how far apart our host shows and plays them:
//   app_av_ms (median, picture minus sound: positive when the picture is late), app_av_max_ms
//   (the largest apart), app_av_marks (marks measured).
// "na" where that side does not report the figure.
#include "Bench.h"
#include "BenchSupport.h"
#include "CallMarks.h"

#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Platform/WebRTC/BrowserPeer.h"
#include "Platform/WebRTC/NetworkIsolation.h"
#include "Services/Transport/SessionManager.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"
#include "Views/Components/RemoteVideoView.h"
#include "support/NetImpair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <limits>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr int connectTimeoutMs = 30000;
constexpr int warmUpMs = 1000;
constexpr qint64 freezeGapMs = 200;
constexpr int outageMs = 5000;
constexpr int recoveryMs = 15000;
constexpr double guestMicrophoneVolume = 0.25; // tells the app guest's marked microphone apart
const double notReported = std::numeric_limits<double>::quiet_NaN();

using Backend = Bench::LocalBackend;
using testsupport::NetImpair;

// One way the video goes, over the measured window.
struct Flow {
    double fps = 0;
    double frozenSeconds = 0;
    double damaged = notReported;
    double dropped = notReported;
    double lost = notReported;
    double nacks = notReported;
    double retransmitted = notReported;
    double keyFrameRequests = notReported;
    double keyFrames = notReported;
    double kbps = notReported;
    double kbpsMin = notReported;
    double firstFrameSeconds = notReported;
    double fullRateSeconds = notReported;
    double kbpsAfter = notReported;
};

// Time from the host's offer (its connection moving to connecting) to connected.
struct SetupClock {
    explicit SetupClock(WebRTCService* service)
    {
        QObject::connect(service, &WebRTCService::connectionStateChanged, &context, [this, service] {
            if (service->connectionState() == WebRTCConnectionState::connecting && !sinceOffer.isValid())
                sinceOffer.start(); // the offer has just been sent
            if (service->connectionState() == WebRTCConnectionState::connected && sinceOffer.isValid() && ns < 0)
                ns = sinceOffer.nsecsElapsed();
        });
    }
    QObject context;
    QElapsedTimer sinceOffer;
    qint64 ns = -1;
};

struct Result {
    double setupMs = -1;
    double cpuMsPerSecond = 0;
    Flow hostToGuest;
    Flow guestToHost;
    QList<double> avOffsetsMs;
};

// Two reports of a join page: what changed between them.
struct PageWindow {
    QJsonObject first;
    QJsonObject last;
    double operator()(const char* key) const
    {
        return last.value(QLatin1String(key)).toDouble() - first.value(QLatin1String(key)).toDouble();
    }
    // The page answered a fresh offer in between: its counters started again.
    void warnIfRestarted(const char* who) const
    {
        if (first.value(QLatin1String("offerAt")) != last.value(QLatin1String("offerAt")))
            std::fprintf(stderr, "call: the %s page's connection was set up again while measured: its figures restarted\n",
                         who);
    }
};

// What a browser received, as the page reports it.
void receivedByPage(const PageWindow& page, double seconds, Flow* flow)
{
    flow->fps = page("videoFramesDecoded") / seconds;
    flow->frozenSeconds = page("frozenMs") / 1000;
    flow->dropped = page("videoFramesDropped");
    flow->lost = page("videoPacketsLost");
    flow->nacks = page("videoNackCount");
    flow->keyFrameRequests = page("videoPliCount") + page("videoFirCount");
    flow->keyFrames = page("videoKeyFramesDecoded");
}

// The SSRCs the video m-lines of a description announce, the media's own first.
QStringList videoSsrcs(const std::optional<RTCSessionDescription>& description)
{
    QStringList ssrcs;
    if (!description)
        return ssrcs;
    static const QRegularExpression ssrcLine(QStringLiteral("^a=ssrc:(\\d+)"));
    bool video = false;
    for (QString line : description->sdp.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("m=")))
            video = line.startsWith(QLatin1String("m=video"));
        else if (const auto match = ssrcLine.match(line); video && match.hasMatch() && !ssrcs.contains(match.captured(1)))
            ssrcs << match.captured(1);
    }
    return ssrcs;
}

// webrtcbin's report of one type ("inbound-rtp", "outbound-rtp") for the video: its "kind"
// cannot tell (it reads "video" for the sound too), the SSRCs of the descriptions can.
QVariantMap videoReport(const QMap<QString, QVariantMap>& reports, const QString& type, const QStringList& ssrcs)
{
    for (const QString& ssrc : ssrcs)
        for (const QVariantMap& report : reports)
            if (report.value(QStringLiteral("type")).toString() == type
                && report.value(QStringLiteral("ssrc")).toString() == ssrc)
                return report;
    return {};
}

double growth(const QVariantMap& first, const QVariantMap& last, const char* key)
{
    const QString name = QString::fromLatin1(key);
    if (!last.contains(name))
        return notReported;
    return last.value(name).toDouble() - first.value(name).toDouble();
}

void dumpReports(const char* when, const QMap<QString, QVariantMap>& reports)
{
    if (qEnvironmentVariableIsEmpty("VELMARINTH_BENCH_VERBOSE"))
        return;
    for (auto it = reports.begin(); it != reports.end(); ++it) {
        QStringList fields;
        for (auto field = it->begin(); field != it->end(); ++field)
            fields << field.key() + QLatin1Char('=') + field.value().toString();
        std::fprintf(stderr, "call: %s %s: %s\n", when, qPrintable(it.key()), qPrintable(fields.join(QLatin1Char(' '))));
    }
}

// The gaps over 200 ms between the new frames our view paints, summed from its making on (a
// picture still standing at the end counts too).
class ShownFrameGaps : public QObject {
public:
    explicit ShownFrameGaps(WebRTCVideoNSView* view) : m_view(view), m_seen(view->framesShown())
    {
        m_clock.start();
        view->installEventFilter(this);
    }
    double frozenMs() const
    {
        const qint64 still = m_clock.elapsed() - m_last;
        return m_frozenMs + (still > freezeGapMs ? still : 0);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_view->framesShown() != m_seen) {
            m_seen = m_view->framesShown();
            const qint64 now = m_clock.elapsed();
            if (now - m_last > freezeGapMs)
                m_frozenMs += now - m_last;
            m_last = now;
        }
        return false;
    }

private:
    WebRTCVideoNSView* m_view;
    quint64 m_seen;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_frozenMs = 0;
};


// Runs the event loop for `ms`, calling `each` about once a second.
void waitSampling(int ms, const std::function<void()>& each)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        Bench::wait(int(std::min<qint64>(1000, ms - timer.elapsed())));
        each();
    }
}

// Our sender's bitrate (kbit/s) through the window: its lowest, and the last.
struct BitrateWatch {
    std::function<int()> read; // bits per second now; 0 when there is no connection
    double lowest = std::numeric_limits<double>::infinity();
    double last = notReported;
    void sample()
    {
        if (const int bits = read(); bits > 0) {
            last = bits / 1000.0;
            lowest = std::min(lowest, last);
        }
    }
    void report(Flow* flow) const
    {
        flow->kbps = last;
        flow->kbpsMin = std::isinf(lowest) ? notReported : lowest;
    }
};

// One way the video goes, for the outage: what it showed so far, read as often as it allows.
struct OutageWay {
    Flow* flow;
    std::function<double()> frames;
    std::function<int()> bitrate; // our sender's, or empty
};

// The link goes down for 5 s, then comes back clean: per way, the time from its return to the
// first new frame and to the rate before (80 % of the window's, over half a second). The run's
// link is put back afterwards for the next call.
void measureOutage(NetImpair& impair, const NetImpair::Impairment& link, const QList<OutageWay>& ways)
{
    NetImpair::Impairment cut;
    cut.lossPercent = 100;
    cut.seed = link.seed;
    impair.setImpairment(cut);
    Bench::wait(outageMs);
    NetImpair::Impairment clean;
    clean.seed = link.seed;
    impair.setImpairment(clean);
    QElapsedTimer since;
    since.start();
    struct Samples {
        double before = 0;
        QList<QPair<qint64, double>> counts;
    };
    QList<Samples> samples(ways.size());
    for (int i = 0; i < ways.size(); ++i)
        samples[i].before = ways[i].frames();
    while (since.elapsed() < recoveryMs) {
        Bench::wait(50);
        const qint64 now = since.elapsed();
        for (int i = 0; i < ways.size(); ++i)
            samples[i].counts.append({now, ways[i].frames()});
    }
    for (int i = 0; i < ways.size(); ++i) {
        Flow* flow = ways[i].flow;
        const auto& counts = samples[i].counts;
        for (const auto& [at, count] : counts)
            if (count > samples[i].before) {
                flow->firstFrameSeconds = at / 1000.0;
                break;
            }
        const double wanted = 0.8 * flow->fps * 0.5;
        for (int j = 0; wanted > 0 && j < counts.size(); ++j) {
            // The count half a second earlier (before the link's return: the count then).
            double earlier = samples[i].before;
            for (int k = j; k >= 0; --k)
                if (counts[k].first <= counts[j].first - 500) {
                    earlier = counts[k].second;
                    break;
                }
            if (counts[j].first >= 500 && counts[j].second - earlier >= wanted) {
                flow->fullRateSeconds = counts[j].first / 1000.0;
                break;
            }
        }
        if (ways[i].bitrate)
            if (const int bits = ways[i].bitrate(); bits > 0)
                flow->kbpsAfter = bits / 1000.0;
    }
    impair.setImpairment(link);
}

int sentBitrate(SessionManager& side)
{
    RTCPeerConnection* connection = side.webRTCService()->peerConnection();
    return connection ? connection->videoStatistics().videoBitrate : 0;
}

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

std::optional<Result> ourHostWithBrowserGuest(Backend& backend, int seconds, NetImpair& impair, const NetImpair::Impairment& link)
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
    WebRTCService* service = host.webRTCService();
    SetupClock setup(service);
    host.hostSession(session, QStringLiteral("Host"));
    host.startLocalMedia(camera, microphone);
    if (!Bench::spinUntil([&] { return setup.ns >= 0 && service->remoteVideoTrack(); }, connectTimeoutMs)) {
        std::fprintf(stderr, "call: our host did not connect to the browser guest\n");
        return std::nullopt;
    }
    Result result;
    result.setupMs = setup.ns / 1e6;

    // The guest's video drawn as the session screen would draw it.
    RemoteVideoView view(service->remoteVideoTrack());
    view.resize(640, 360);
    view.show();
    Bench::wait(warmUpMs);

    const auto guestStatus = [&] { return backend.pageStatus(session, QStringLiteral("guest")); };
    const auto statistics = [&] {
        RTCPeerConnection* connection = service->peerConnection();
        return connection ? connection->statistics() : QMap<QString, QVariantMap>();
    };
    const RTCPeerConnection* measured = service->peerConnection();
    const QMap<QString, QVariantMap> firstStats = statistics();
    dumpReports("first", firstStats);
    PageWindow guestPage{guestStatus(), {}};
    const quint64 frames = view.videoView()->framesShown();
    const quint64 damaged = view.videoView()->damagedFramesShown();
    const double cpu = Bench::ownCpuSeconds() - impair.cpuSeconds();

    ShownFrameGaps gaps(view.videoView());
    BitrateWatch bitrate{[&] { return sentBitrate(host); }};
    QElapsedTimer window;
    window.start();
    waitSampling(seconds * 1000, [&] { bitrate.sample(); });
    const double frozenMs = gaps.frozenMs();
    const double elapsed = window.nsecsElapsed() / 1e9;
    result.cpuMsPerSecond = (Bench::ownCpuSeconds() - impair.cpuSeconds() - cpu) * 1000 / elapsed;
    guestPage.last = guestStatus();
    const QMap<QString, QVariantMap> lastStats = statistics();
    dumpReports("last", lastStats);

    guestPage.warnIfRestarted("our guest");
    if (service->peerConnection() != measured)
        std::fprintf(stderr, "call: our host's connection was set up again while measured: its figures restarted\n");
    Flow& toGuest = result.hostToGuest;
    receivedByPage(guestPage, elapsed, &toGuest);
    toGuest.retransmitted = guestPage("videoRetransmittedReceived");

    Flow& toHost = result.guestToHost;
    toHost.fps = (view.videoView()->framesShown() - frames) / elapsed;
    toHost.frozenSeconds = frozenMs / 1000;
    toHost.damaged = static_cast<double>(view.videoView()->damagedFramesShown() - damaged);
    const QStringList guestVideo =
        videoSsrcs(service->peerConnection() ? service->peerConnection()->remoteDescription() : std::nullopt);
    const QVariantMap firstIn = videoReport(firstStats, QStringLiteral("inbound-rtp"), guestVideo);
    const QVariantMap lastIn = videoReport(lastStats, QStringLiteral("inbound-rtp"), guestVideo);
    toHost.lost = growth(firstIn, lastIn, "packets-lost");
    toHost.nacks = growth(firstIn, lastIn, "nack-count");
    toHost.keyFrameRequests = growth(firstIn, lastIn, "pli-count") + growth(firstIn, lastIn, "fir-count");
    toHost.retransmitted = guestPage("sentVideoRetransmitted");
    toHost.keyFrames = guestPage("sentVideoKeyFrames");
    bitrate.report(&toGuest);

    measureOutage(impair, link,
                  {{&toGuest, [&] { return guestStatus().value("videoFramesDecoded").toDouble(); }, [&] { return sentBitrate(host); }},
                   {&toHost, [&] { return double(view.videoView()->framesShown()); }, {}}});
    host.leaveSession();
    return result;
}

// Our host with our app as the invited guest: the guest's side joins as participant "guest" and
// answers the host's offer, as the session screen does when the join link opens in the app.
std::optional<Result> ourHostWithAppGuest(Backend& backend, int seconds, NetImpair& impair, const NetImpair::Impairment& link)
{
    Q_UNUSED(backend);
    const QString session = QStringLiteral("bench-app");
    const CaptureDevicePtr camera = DeviceMonitor::shared().device(QString::fromLatin1(SyntheticDevices::cameraID));
    const CaptureDevicePtr microphone = DeviceMonitor::shared().device(QString::fromLatin1(SyntheticDevices::microphoneID));
    // The guest's own camera and microphone, so its marks reach only its picture and sound.
    const QString guestCameraID = SyntheticDevices::addCamera(QStringLiteral("Guest Camera"), SyntheticDevices::defaultCameraCaps());
    const QString guestMicrophoneID =
        SyntheticDevices::addMicrophone(QStringLiteral("Guest Microphone"), {}, guestMicrophoneVolume);
    CaptureDevicePtr guestCamera;
    CaptureDevicePtr guestMicrophone;
    Bench::spinUntil(
        [&] {
            guestCamera = DeviceMonitor::shared().device(guestCameraID);
            guestMicrophone = DeviceMonitor::shared().device(guestMicrophoneID);
            return guestCamera && guestMicrophone;
        },
        connectTimeoutMs);
    if (!camera || !microphone || !guestCamera || !guestMicrophone) {
        std::fprintf(stderr, "call: the app guest's devices did not appear\n");
        return std::nullopt;
    }
    Bench::CallMarks marks(guestCamera, guestMicrophoneVolume);

    SessionManager::Options options;
    options.webRTC.iceLocalAddresses = {QStringLiteral("127.0.0.1")};
    SessionManager guest(nullptr, options);
    SessionManager host(nullptr, options);
    WebRTCService* service = host.webRTCService();
    SetupClock setup(service);
    guest.joinSession(session, QStringLiteral("Guest"));
    guest.startLocalMedia(guestCamera, guestMicrophone);
    host.hostSession(session, QStringLiteral("Host"));
    host.startLocalMedia(camera, microphone);
    WebRTCService* guestService = guest.webRTCService();
    if (!Bench::spinUntil(
            [&] {
                return setup.ns >= 0 && service->remoteVideoTrack() && guestService->remoteVideoTrack()
                    && guestService->connectionState() == WebRTCConnectionState::connected;
            },
            connectTimeoutMs)) {
        std::fprintf(stderr, "call: our host did not connect to the app guest\n");
        return std::nullopt;
    }
    Result result;
    result.setupMs = setup.ns / 1e6;

    // Each side draws the other as the session screen would.
    RemoteVideoView hostView(service->remoteVideoTrack());
    RemoteVideoView guestView(guestService->remoteVideoTrack());
    for (RemoteVideoView* view : {&hostView, &guestView}) {
        view->resize(640, 360);
        view->show();
    }
    marks.watch(service->remoteVideoTrack());
    Bench::wait(warmUpMs);

    RTCPeerConnection* hostConnection = service->peerConnection();
    RTCPeerConnection* guestConnection = guestService->peerConnection();
    const RTCVideoStatistics hostFirst = hostConnection->videoStatistics();
    const RTCVideoStatistics guestFirst = guestConnection->videoStatistics();
    const quint64 hostShown = hostView.videoView()->framesShown();
    const quint64 guestShown = guestView.videoView()->framesShown();
    const quint64 hostDamaged = hostView.videoView()->damagedFramesShown();
    const quint64 guestDamaged = guestView.videoView()->damagedFramesShown();
    const double cpu = Bench::ownCpuSeconds() - impair.cpuSeconds();
    marks.reset();

    ShownFrameGaps hostGaps(hostView.videoView());
    ShownFrameGaps guestGaps(guestView.videoView());
    BitrateWatch hostBitrate{[&] { return sentBitrate(host); }};
    BitrateWatch guestBitrate{[&] { return sentBitrate(guest); }};
    QElapsedTimer window;
    window.start();
    waitSampling(seconds * 1000, [&] {
        hostBitrate.sample();
        guestBitrate.sample();
    });
    const double elapsed = window.nsecsElapsed() / 1e9;
    // Both sides run in this process: its CPU is both peers'.
    result.cpuMsPerSecond = (Bench::ownCpuSeconds() - impair.cpuSeconds() - cpu) * 1000 / elapsed;
    result.avOffsetsMs = marks.offsetsMs();
    if (service->peerConnection() != hostConnection || guestService->peerConnection() != guestConnection) {
        std::fprintf(stderr, "call: the app call was set up again while measured\n");
        return std::nullopt;
    }
    const RTCVideoStatistics hostLast = hostConnection->videoStatistics();
    const RTCVideoStatistics guestLast = guestConnection->videoStatistics();

    // What one side received from the other, which sent it.
    const auto fill = [&](Flow* flow, RemoteVideoView& view, quint64 shown, quint64 damaged, const ShownFrameGaps& gaps,
                          const RTCVideoStatistics& rxFirst, const RTCVideoStatistics& rxLast,
                          const RTCVideoStatistics& txFirst, const RTCVideoStatistics& txLast) {
        flow->fps = (view.videoView()->framesShown() - shown) / elapsed;
        flow->frozenSeconds = gaps.frozenMs() / 1000;
        flow->damaged = double(view.videoView()->damagedFramesShown() - damaged);
        flow->lost = double(rxLast.packetsLost - rxFirst.packetsLost);
        flow->nacks = double(rxLast.nacksSent - rxFirst.nacksSent);
        flow->retransmitted = double(txLast.retransmissionsSent - txFirst.retransmissionsSent);
        flow->keyFrameRequests = double(rxLast.keyFrameRequestsSent - rxFirst.keyFrameRequestsSent);
        flow->keyFrames = double(txLast.keyFramesSent - txFirst.keyFramesSent);
    };
    fill(&result.hostToGuest, guestView, guestShown, guestDamaged, guestGaps, guestFirst, guestLast, hostFirst, hostLast);
    fill(&result.guestToHost, hostView, hostShown, hostDamaged, hostGaps, hostFirst, hostLast, guestFirst, guestLast);
    hostBitrate.report(&result.hostToGuest);
    guestBitrate.report(&result.guestToHost);

    measureOutage(impair, link,
                  {{&result.hostToGuest, [&] { return double(guestView.videoView()->framesShown()); }, [&] { return sentBitrate(host); }},
                   {&result.guestToHost, [&] { return double(hostView.videoView()->framesShown()); }, [&] { return sentBitrate(guest); }}});
    host.leaveSession();
    guest.leaveSession();
    SyntheticDevices::remove(guestCameraID);
    SyntheticDevices::remove(guestMicrophoneID);
    return result;
}

std::optional<Result> browserHostWithBrowserGuest(Backend& backend, int seconds, NetImpair& impair, const NetImpair::Impairment& link)
{
    const QString session = QStringLiteral("bench-browsers");
    BrowserPeer guest;
    BrowserPeer host;
    if (!openPage(guest, backend, session, QStringLiteral("guest")) || !openPage(host, backend, session, QStringLiteral("host")))
        return std::nullopt;
    const auto hostStatus = [&] { return backend.pageStatus(session, QStringLiteral("host")); };
    const auto guestStatus = [&] { return backend.pageStatus(session, QStringLiteral("guest")); };
    if (!Bench::spinUntil([&] { return hostStatus().value("setupMs").isDouble() && hostStatus().value("videoFramesDecoded").toInt() > 0; },
                   connectTimeoutMs)) {
        std::fprintf(stderr, "call: the browser host did not connect to the browser guest\n");
        return std::nullopt;
    }
    Result result;
    result.setupMs = hostStatus().value("setupMs").toDouble();
    Bench::wait(warmUpMs);
    PageWindow hostPage{hostStatus(), {}};
    PageWindow guestPage{guestStatus(), {}};
    QElapsedTimer window;
    window.start();
    Bench::wait(seconds * 1000);
    const double elapsed = window.nsecsElapsed() / 1e9;
    hostPage.last = hostStatus();
    guestPage.last = guestStatus();
    hostPage.warnIfRestarted("browser host");
    guestPage.warnIfRestarted("browser guest");
    receivedByPage(guestPage, elapsed, &result.hostToGuest);
    result.hostToGuest.retransmitted = hostPage("sentVideoRetransmitted");
    receivedByPage(hostPage, elapsed, &result.guestToHost);
    result.guestToHost.retransmitted = guestPage("sentVideoRetransmitted");
    measureOutage(impair, link,
                  {{&result.hostToGuest, [&] { return guestStatus().value("videoFramesDecoded").toDouble(); }, {}},
                   {&result.guestToHost, [&] { return hostStatus().value("videoFramesDecoded").toDouble(); }, {}}});
    return result;
}

QString number(double value) { return std::isnan(value) ? QStringLiteral("na") : Fmt::c("%.1f", value); }
QString count(double value) { return std::isnan(value) ? QStringLiteral("na") : QString::number(qint64(std::llround(value))); }
QString decimal(double value) { return std::isnan(value) ? QStringLiteral("na") : Fmt::c("%.2f", value); }

void addFlow(QList<QPair<QString, QString>>* figures, const QString& prefix, const Flow& flow)
{
    const auto add = [&](const char* key, const QString& value) {
        figures->append({prefix + QLatin1Char('_') + QLatin1String(key), value});
    };
    add("fps", number(flow.fps));
    add("frozen_s", number(flow.frozenSeconds));
    add("damaged", count(flow.damaged));
    add("dropped", count(flow.dropped));
    add("lost", count(flow.lost));
    add("nack", count(flow.nacks));
    add("rtx", count(flow.retransmitted));
    add("kf_req", count(flow.keyFrameRequests));
    add("kf", count(flow.keyFrames));
    add("rtx_per_nack", flow.nacks > 0 ? Fmt::c("%.2f", flow.retransmitted / flow.nacks) : QStringLiteral("na"));
    add("kbps", count(flow.kbps));
    add("kbps_min", count(flow.kbpsMin));
    add("first_frame_s", decimal(flow.firstFrameSeconds));
    add("full_rate_s", decimal(flow.fullRateSeconds));
    add("kbps_after", count(flow.kbpsAfter));
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return notReported;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double largestApart(const QList<double>& values)
{
    double largest = notReported;
    for (double value : values)
        if (std::isnan(largest) || std::abs(value) > std::abs(largest))
            largest = value;
    return largest;
}

void printFlows(const char* who, const Result& result)
{
    for (const auto& [way, flow] : {std::pair{"host->guest", &result.hostToGuest}, std::pair{"guest->host", &result.guestToHost}})
        {
        std::printf("%s %s: %.1f fps, frozen %.1f s, damaged %s, dropped %s, lost %s, nack %s, rtx %s, key-frame requests %s, "
                    "key frames %s, %s kbit/s (lowest %s); after the outage: first frame %s s, full rate %s s, %s kbit/s\n",
                    who, way, flow->fps, flow->frozenSeconds, qPrintable(count(flow->damaged)),
                    qPrintable(count(flow->dropped)), qPrintable(count(flow->lost)), qPrintable(count(flow->nacks)),
                    qPrintable(count(flow->retransmitted)), qPrintable(count(flow->keyFrameRequests)),
                    qPrintable(count(flow->keyFrames)), qPrintable(count(flow->kbps)), qPrintable(count(flow->kbpsMin)),
                    qPrintable(decimal(flow->firstFrameSeconds)), qPrintable(decimal(flow->fullRateSeconds)),
                    qPrintable(count(flow->kbpsAfter)));
    }
}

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
    NetImpair::Impairment impairment;
    if (!NetImpair::parseArguments(args, &impairment, &error)) {
        std::fprintf(stderr, "call: %s\n", qPrintable(error));
        return 1;
    }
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

    // Every call, both ways, whatever ICE picks; the relay and the pages' reports are spared. On
    // a clean link too, for the outages (the queue cannot be bound twice in one namespace).
    NetImpair impair;
    impair.spareTcpPort(quint16(QUrl(backend.base()).port()));
    if (!impair.start(impairment, &error)) {
        std::fprintf(stderr, "call: cannot impair the link: %s\n", qPrintable(error));
        return 1;
    }

    const auto ours = ourHostWithBrowserGuest(backend, seconds, impair, impairment);
    if (!ours)
        return 1;
    std::printf("ours:     setup %.1f ms, host receives %.1f fps, guest receives %.1f fps, host CPU %.0f ms/s\n",
                ours->setupMs, ours->guestToHost.fps, ours->hostToGuest.fps, ours->cpuMsPerSecond);
    printFlows("ours:    ", *ours);
    std::fflush(stdout);
    const auto app = ourHostWithAppGuest(backend, seconds, impair, impairment);
    if (!app)
        return 1;
    std::printf("app:      setup %.1f ms, host receives %.1f fps, guest receives %.1f fps, both peers' CPU %.0f ms/s; "
                "picture minus sound at the host: median %s ms, largest %s ms over %lld marks\n",
                app->setupMs, app->guestToHost.fps, app->hostToGuest.fps, app->cpuMsPerSecond,
                qPrintable(number(median(app->avOffsetsMs))), qPrintable(number(largestApart(app->avOffsetsMs))),
                static_cast<long long>(app->avOffsetsMs.size()));
    printFlows("app:     ", *app);
    std::fflush(stdout);
    const auto browsers = browserHostWithBrowserGuest(backend, seconds, impair, impairment);
    if (!browsers)
        return 1;
    std::printf("chromium: setup %.1f ms, host receives %.1f fps, guest receives %.1f fps\n", browsers->setupMs,
                browsers->guestToHost.fps, browsers->hostToGuest.fps);
    printFlows("chromium:", *browsers);
    const NetImpair::Counts packets = impair.counts();
    impair.stop();
    if (NetImpair::isImpaired(impairment))
        std::printf("link: %llu UDP packets, %llu dropped, %llu missed by the queue\n",
                    static_cast<unsigned long long>(packets.packets), static_cast<unsigned long long>(packets.dropped),
                    static_cast<unsigned long long>(packets.missed));
    std::fflush(stdout);

    QList<QPair<QString, QString>> figures{{QStringLiteral("setup_ms"), number(ours->setupMs)},
                                           {QStringLiteral("chromium_setup_ms"), number(browsers->setupMs)},
                                           {QStringLiteral("ratio"), Fmt::c("%.2f", ours->setupMs / browsers->setupMs)},
                                           {QStringLiteral("fps"), number(ours->guestToHost.fps)},
                                           {QStringLiteral("chromium_fps"), number(browsers->guestToHost.fps)},
                                           {QStringLiteral("guest_fps"), number(ours->hostToGuest.fps)},
                                           {QStringLiteral("cpu_ms_per_s"), number(ours->cpuMsPerSecond)},
                                           {QStringLiteral("seconds"), QString::number(seconds)}};
    if (NetImpair::isImpaired(impairment))
        figures += {{QStringLiteral("delay_ms"), QString::number(impairment.delayMs)},
                    {QStringLiteral("jitter_ms"), QString::number(impairment.jitterMs)},
                    {QStringLiteral("loss_pct"), Fmt::c("%g", impairment.lossPercent)},
                    {QStringLiteral("seed"), QString::number(impairment.seed)},
                    {QStringLiteral("link_dropped"), QString::number(packets.dropped)},
                    {QStringLiteral("link_missed"), QString::number(packets.missed)}};
    addFlow(&figures, QStringLiteral("ours_h2g"), ours->hostToGuest);
    addFlow(&figures, QStringLiteral("ours_g2h"), ours->guestToHost);
    addFlow(&figures, QStringLiteral("chromium_h2g"), browsers->hostToGuest);
    addFlow(&figures, QStringLiteral("chromium_g2h"), browsers->guestToHost);
    figures += {{QStringLiteral("app_setup_ms"), number(app->setupMs)},
                {QStringLiteral("app_cpu_ms_per_s"), number(app->cpuMsPerSecond)},
                {QStringLiteral("app_h2g_ratio"), Fmt::c("%.2f", app->hostToGuest.fps / browsers->hostToGuest.fps)},
                {QStringLiteral("app_g2h_ratio"), Fmt::c("%.2f", app->guestToHost.fps / browsers->guestToHost.fps)},
                {QStringLiteral("app_av_ms"), number(median(app->avOffsetsMs))},
                {QStringLiteral("app_av_max_ms"), number(largestApart(app->avOffsetsMs))},
                {QStringLiteral("app_av_marks"), QString::number(app->avOffsetsMs.size())}};
    addFlow(&figures, QStringLiteral("app_h2g"), app->hostToGuest);
    addFlow(&figures, QStringLiteral("app_g2h"), app->guestToHost);
    Bench::report(QStringLiteral("call"), figures);
    return 0;
}

const Bench::Registration registration(QStringLiteral("call"), run);

} // namespace
