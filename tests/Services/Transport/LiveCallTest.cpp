// Real calls on this machine: the devbackend's relay carries the signaling, webrtcbin peers (and
// a headless Chromium guest) exchange media over loopback, inside a loopback-only namespace.
#include "Platform/Capture/CameraHub.h"
#include "Platform/WebRTC/BrowserPeer.h"
#include "Services/Transport/SessionManager.h"
#include "Utilities/Settings.h"
#include "Views/Components/RemoteVideoView.h"
#include "support/DevBackendProcess.h"
#include "support/LiveCallSupport.h"
#include "support/LoopbackNetwork.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

constexpr int connectTimeoutMs = 30000;
// Seconds of media both ways: a page on a busy machine decodes only a few frames a second.
constexpr int mediaFlowTimeoutMs = 90000;

bool connected(SessionManager& manager)
{
    return manager.webRTCState() == WebRTCConnectionState::connected
        && manager.webRTCService()->connectionState() == WebRTCConnectionState::connected;
}

// Our guest joins first, then our host offers: both with the synthetic devices.
void startAppPeers(SessionManager& host, SessionManager& guest, const QString& session)
{
    guest.joinSession(session, QStringLiteral("Guest"));
    guest.startLocalMedia(syntheticCamera(), syntheticMicrophone());
    host.hostSession(session, QStringLiteral("Host"));
    host.startLocalMedia(syntheticCamera(), syntheticMicrophone());
}

quint64 videoFrames(SessionManager& manager)
{
    const auto track = manager.webRTCService()->remoteVideoTrack();
    return track ? track->framesDelivered() : 0;
}

// Whether a join page's report says its call is up.
bool pageOnCall(const QJsonObject& page)
{
    const QString ice = page.value("iceConnectionState").toString();
    return ice == QLatin1String("connected") || ice == QLatin1String("completed");
}

quint64 audioBuffers(SessionManager& manager)
{
    const auto track = manager.webRTCService()->remoteAudioTrack();
    return track ? track->buffersReceived() : 0;
}

class LiveCallTest : public ::testing::Test {
protected:
    bool startBackend()
    {
        if (!backend.start()) {
            ADD_FAILURE() << backend.lastError().toStdString();
            return false;
        }
        Settings::setValue(QStringLiteral("api_base_url"), backend.baseUrl());
        return true;
    }
    // The report of the join page opened with "?tab=<name>".
    QJsonObject tabStatus(const QString& session, const QString& name)
    {
        return pageStatus(backend.baseUrl(), session, QStringLiteral("guest:") + name);
    }
    // Opens the join page as "?tab=<name>".
    ::testing::AssertionResult openTab(BrowserPeer& browser, const QString& session, const QString& name)
    {
        QString error;
        if (!browser.start(QUrl(backend.baseUrl() + QStringLiteral("/join/") + session + QStringLiteral("?tab=") + name), &error))
            return ::testing::AssertionFailure() << error.toStdString();
        return ::testing::AssertionSuccess();
    }
    // Hosts `session` with `host` and opens the page "?tab=first", until both are on the call and
    // the guest's frames arrive.
    ::testing::AssertionResult hostWithFirstTabOnCall(SessionManager& host, BrowserPeer& first, const QString& session)
    {
        host.hostSession(session, QStringLiteral("Host"));
        host.startLocalMedia(syntheticCamera(), syntheticMicrophone());
        const QString name = QStringLiteral("first");
        if (auto opened = openTab(first, session, name); !opened)
            return opened;
        if (!waitUntil([&] { return connected(host) && pageOnCall(tabStatus(session, name)) && videoFrames(host) >= 5; },
                       connectTimeoutMs))
            return ::testing::AssertionFailure() << rawValue(host.webRTCState()).toStdString() << " page "
                                                 << QJsonDocument(tabStatus(session, name)).toJson().toStdString();
        return ::testing::AssertionSuccess();
    }
    DevBackendProcess backend;
};

} // namespace

TEST_F(LiveCallTest, TwoAppPeersThroughTheRelayConnectAndReceiveEachOthersMedia)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    ASSERT_TRUE(startBackend());
    const CaptureDevicePtr camera = syntheticCamera();
    const CaptureDevicePtr microphone = syntheticMicrophone();
    ASSERT_TRUE(camera && microphone);

    SessionManager guest(nullptr, loopbackSessionOptions());
    SessionManager host(nullptr, loopbackSessionOptions());
    guest.joinSession(QStringLiteral("two-peers"), QStringLiteral("Guest"));
    guest.startLocalMedia(camera, microphone);
    host.hostSession(QStringLiteral("two-peers"), QStringLiteral("Host"));
    host.startLocalMedia(camera, microphone);

    ASSERT_TRUE(waitUntil([&] { return connected(host) && connected(guest); }, connectTimeoutMs))
        << "host " << rawValue(host.webRTCState()).toStdString() << ", guest "
        << rawValue(guest.webRTCState()).toStdString();
    EXPECT_EQ(host.sessionState(), SessionStatus::active);
    EXPECT_EQ(guest.sessionState(), SessionStatus::active);
    EXPECT_TRUE(host.webRTCService()->isHost());
    EXPECT_FALSE(guest.webRTCService()->isHost());

    // Both directions carry video frames and decoded sound.
    EXPECT_TRUE(waitUntil([&] { return videoFrames(host) >= 10 && videoFrames(guest) >= 10; }, connectTimeoutMs))
        << "host got " << videoFrames(host) << " frames, guest " << videoFrames(guest);
    EXPECT_TRUE(waitUntil([&] { return audioBuffers(host) >= 10 && audioBuffers(guest) >= 10; }, connectTimeoutMs))
        << "host got " << audioBuffers(host) << " audio buffers, guest " << audioBuffers(guest);
    // Nothing is lost on this link: no packet is asked for again, however late a busy sender's
    // next picture comes.
    for (SessionManager* side : {&host, &guest})
        EXPECT_EQ(side->webRTCService()->peerConnection()->videoStatistics().nacksSent, 0u);
    EXPECT_EQ(host.webRTCService()->peerConnection()->sendCodecs().value(QStringLiteral("video0")), QStringLiteral("VP8"));
    EXPECT_EQ(host.webRTCService()->peerConnection()->sendCodecs().value(QStringLiteral("audio0")), QStringLiteral("OPUS"));

    // Pausing the host's capture stops its frames without renegotiating; resuming brings them back.
    host.webRTCService()->pauseCapture();
    spin(1000); // what was already on its way arrives
    const quint64 paused = videoFrames(guest);
    spin(500);
    EXPECT_LE(videoFrames(guest), paused + 2);
    host.webRTCService()->resumeCapture(camera);
    EXPECT_TRUE(waitUntil([&] { return videoFrames(guest) >= paused + 10; }, connectTimeoutMs));
    EXPECT_EQ(host.webRTCState(), WebRTCConnectionState::connected);

    host.leaveSession();
    guest.leaveSession();
    EXPECT_EQ(host.webRTCService()->connectionState(), WebRTCConnectionState::closed);
    EXPECT_FALSE(host.webRTCService()->remoteVideoTrack());
    EXPECT_FALSE(host.signalingClient()->isConnected());
    // The WebRTC branches left the shared camera.
    EXPECT_TRUE(waitUntil([&] { return CameraHub::forCamera(camera)->branchCount() == 0; }));
}

TEST_F(LiveCallTest, HostAndBrowserGuestSeeAndHearEachOther)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(startBackend());
    const QString session = QStringLiteral("browser-guest");

    BrowserPeer browser;
    QString error;
    ASSERT_TRUE(browser.start(QUrl(backend.baseUrl() + QStringLiteral("/join/") + session), &error)) << error.toStdString();
    const auto guestStatus = [&] { return pageStatus(backend.baseUrl(), session, QStringLiteral("guest")); };
    ASSERT_TRUE(waitUntil([&] { return guestStatus().value("signaling").toString() == QLatin1String("open"); },
                          connectTimeoutMs))
        << "the join page did not open its signaling socket: " << browser.output().right(4000).toStdString();

    SessionManager host(nullptr, loopbackSessionOptions());
    host.hostSession(session, QStringLiteral("Host"));
    host.startLocalMedia(syntheticCamera(), syntheticMicrophone());

    ASSERT_TRUE(waitUntil([&] { return connected(host) && pageOnCall(guestStatus()); }, connectTimeoutMs))
        << "host " << rawValue(host.webRTCState()).toStdString() << "; page "
        << QJsonDocument(guestStatus()).toJson().toStdString();
    EXPECT_EQ(host.sessionState(), SessionStatus::active);

    // The host's view receives the guest's frames.
    ASSERT_TRUE(waitUntil([&] { return bool(host.webRTCService()->remoteVideoTrack()); }, connectTimeoutMs));
    RemoteVideoView view(host.webRTCService()->remoteVideoTrack());
    view.resize(320, 180);
    view.show();
    EXPECT_TRUE(waitUntil([&] { return view.videoView()->framesShown() >= 5; }, connectTimeoutMs));
    EXPECT_GT(view.videoView()->image().width(), 0);
    EXPECT_GT(view.videoView()->image().height(), 0);
    EXPECT_TRUE(waitUntil([&] { return host.webRTCService()->remoteAudioTrack()
                                       && host.webRTCService()->remoteAudioTrack()->buffersReceived() >= 10; },
                          connectTimeoutMs));

    // The page decodes the host's video and receives its audio.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QJsonObject s = guestStatus();
            return s.value("videoFramesDecoded").toInt() >= 10 && s.value("audioPacketsReceived").toInt() >= 10
                && s.value("videoFrameWidth").toInt() > 0;
        },
        connectTimeoutMs))
        << QJsonDocument(guestStatus()).toJson().toStdString();

    // Leaving closes the host's side at once and the page sees the call end.
    host.leaveSession();
    EXPECT_EQ(host.webRTCService()->connectionState(), WebRTCConnectionState::closed);
    EXPECT_EQ(host.sessionState(), SessionStatus::completed);
    EXPECT_FALSE(host.signalingClient()->isConnected());
    EXPECT_TRUE(waitUntil([&] { return guestStatus().value("ended").toBool(); }, connectTimeoutMs))
        << QJsonDocument(guestStatus()).toJson().toStdString();
    EXPECT_TRUE(browser.isRunning());
}

// What the call's video went through on the host's side so far.
std::string describe(const RTCVideoStatistics& s)
{
    return QStringLiteral("decoded %1 (damaged %2), lost %3, NACKs sent %4 / received %5, retransmitted in %6 / out %7, "
                          "key-frame requests sent %8 (answered %9) / received %10 (honoured %11)")
        .arg(s.framesDecoded).arg(s.damagedFramesDecoded).arg(s.packetsLost).arg(s.nacksSent).arg(s.nacksReceived)
        .arg(s.retransmissionsReceived).arg(s.retransmissionsSent).arg(s.keyFrameRequestsSent)
        .arg(s.keyFrameRequestsAnswered).arg(s.keyFrameRequestsReceived).arg(s.keyFrameRequestsHonoured)
        .toStdString();
}

// A lost packet of each way came again when asked for, or a key frame asked for came.
bool lossesMendedBothWays(const RTCVideoStatistics& s)
{
    return s.retransmissionsReceived + s.keyFrameRequestsAnswered > 0 && s.retransmissionsSent + s.keyFrameRequestsHonoured > 0;
}

// The NACKs `connection` sent for the stream of `ssrc` (webrtcbin's inbound report of it).
quint64 nacksSentFor(RTCPeerConnection* connection, const QString& ssrc)
{
    for (const QVariantMap& report : connection->statistics())
        if (report.value("type").toString() == QLatin1String("inbound-rtp") && report.value("ssrc").toString() == ssrc)
            return report.value("nack-count").toULongLong();
    return 0;
}

// The SSRC a peer's description gives its sound.
QString soundSsrcOf(const std::optional<RTCSessionDescription>& description)
{
    bool audio = false;
    for (const QString& line : description ? description->sdp.split(QStringLiteral("\r\n")) : QStringList()) {
        if (line.startsWith(QLatin1String("m=")))
            audio = line.startsWith(QLatin1String("m=audio"));
        else if (audio && line.startsWith(QLatin1String("a=ssrc:")))
            return line.section(QLatin1Char(':'), 1).section(QLatin1Char(' '), 0, 0);
    }
    return {};
}

// The SSRC our own peer sends its sound with (its encoder's report).
QString soundSsrcSentBy(RTCPeerConnection* connection)
{
    for (const QVariantMap& report : connection->statistics())
        if (report.value("type").toString() == QLatin1String("codec") && report.value("codec-type").toString() == QLatin1String("encode")
            && report.value("mime-type").toString().startsWith(QLatin1String("audio/")))
            return report.value("ssrc").toString();
    return {};
}

// On a lossy link (here 5 % of the media packets dropped on the host's way in and out) lost
// packets are asked for again and come back, or a key frame is asked for and comes: the guest
// keeps decoding the host's pictures, and the host's view keeps moving without ever showing a
// picture built on a lost packet.
TEST_F(LiveCallTest, OnALossyLinkLostVideoIsRecoveredBothWaysAndNoDamagedPictureIsShown)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(startBackend());
    const QString session = QStringLiteral("lossy");
    BrowserPeer browser;
    QString error;
    ASSERT_TRUE(browser.start(QUrl(backend.baseUrl() + QStringLiteral("/join/") + session), &error)) << error.toStdString();
    const auto guestStatus = [&] { return pageStatus(backend.baseUrl(), session, QStringLiteral("guest")); };
    ASSERT_TRUE(waitUntil([&] { return guestStatus().value("signaling").toString() == QLatin1String("open"); },
                          connectTimeoutMs));

    SessionManager::Options options = loopbackSessionOptions();
    options.webRTC.simulatedPacketLoss = 0.05;
    SessionManager host(nullptr, options);
    host.hostSession(session, QStringLiteral("Host"));
    host.startLocalMedia(syntheticCamera(), syntheticMicrophone());
    ASSERT_TRUE(waitUntil([&] { return connected(host) && pageOnCall(guestStatus()) && host.webRTCService()->remoteVideoTrack(); },
                          connectTimeoutMs))
        << rawValue(host.webRTCState()).toStdString() << " page " << QJsonDocument(guestStatus()).toJson().toStdString();
    RemoteVideoView view(host.webRTCService()->remoteVideoTrack());
    view.resize(320, 180);
    view.show();
    RTCPeerConnection* connection = host.webRTCService()->peerConnection();

    // Long enough for losses both ways to have been met and mended.
    EXPECT_TRUE(waitUntil(
        [&] {
            return lossesMendedBothWays(connection->videoStatistics()) && view.videoView()->framesShown() >= 150
                && guestStatus().value("videoFramesDecoded").toInt() >= 150;
        },
        mediaFlowTimeoutMs))
        << describe(connection->videoStatistics()) << "; shown " << view.videoView()->framesShown() << "; page "
        << QJsonDocument(guestStatus()).toJson().toStdString();
    const RTCVideoStatistics stats = connection->videoStatistics();
    EXPECT_GT(stats.nacksSent + stats.keyFrameRequestsSent, 0u) << describe(stats);
    EXPECT_GT(stats.nacksReceived + stats.keyFrameRequestsReceived, 0u) << describe(stats);
    EXPECT_EQ(view.videoView()->damagedFramesShown(), 0u) << "of " << view.videoView()->framesShown() << "; " << describe(stats);
    EXPECT_EQ(host.webRTCService()->remoteVideoTrack()->damagedFramesDelivered(), 0u) << describe(stats);
    EXPECT_EQ(stats.damagedFramesDecoded, 0u) << describe(stats);
    // Nobody retransmits sound: lost sound is not asked for.
    const QString guestSound = soundSsrcOf(connection->remoteDescription());
    EXPECT_FALSE(guestSound.isEmpty());
    EXPECT_EQ(nacksSentFor(connection, guestSound), 0u);
    host.leaveSession();
}

// Two of our peers on a lossy link (5 % dropped by each, both ways): whichever side offers, each
// asks for its lost video packets again and gets them back, so both pictures keep moving on
// retransmitted packets rather than on fresh key frames, and neither side shows a damaged
// picture. Neither asks for lost sound, which nobody retransmits. (Both pictures decode on one
// machine, which may be loaded: a loaded 2-core one shows each side a frame or two a second.)
TEST_F(LiveCallTest, TwoAppPeersOnALossyLinkMendLossesAndShowNoDamagedPicture)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    ASSERT_TRUE(startBackend());
    SessionManager::Options options = loopbackSessionOptions();
    options.webRTC.simulatedPacketLoss = 0.05;
    SessionManager guest(nullptr, options);
    SessionManager host(nullptr, options);
    startAppPeers(host, guest, QStringLiteral("lossy-peers"));
    ASSERT_TRUE(waitUntil([&] { return connected(host) && connected(guest); }, connectTimeoutMs));

    const auto statistics = [](SessionManager& m) { return m.webRTCService()->peerConnection()->videoStatistics(); };
    const auto mendedByRetransmission = [&](SessionManager& m) {
        const RTCVideoStatistics s = statistics(m);
        return s.nacksSent > 0 && s.retransmissionsReceived > 0 && s.retransmissionsSent > 0 && videoFrames(m) >= 60;
    };
    EXPECT_TRUE(waitUntil([&] { return mendedByRetransmission(host) && mendedByRetransmission(guest); }, mediaFlowTimeoutMs))
        << "host: " << describe(statistics(host)) << ", " << videoFrames(host) << " frames\nguest: "
        << describe(statistics(guest)) << ", " << videoFrames(guest) << " frames";
    for (auto [side, other] : {std::pair{&host, &guest}, std::pair{&guest, &host}}) {
        const RTCVideoStatistics stats = statistics(*side);
        EXPECT_EQ(stats.damagedFramesDecoded, 0u) << describe(stats);
        EXPECT_EQ(side->webRTCService()->remoteVideoTrack()->damagedFramesDelivered(), 0u);
        // Most losses came back when asked for; a key frame was needed only now and then.
        EXPECT_GE(stats.retransmissionsReceived, 5 * stats.keyFrameRequestsSent) << describe(stats);
        RTCPeerConnection* connection = side->webRTCService()->peerConnection();
        const QString sound = soundSsrcSentBy(other->webRTCService()->peerConnection());
        EXPECT_FALSE(sound.isEmpty());
        EXPECT_EQ(nacksSentFor(connection, sound), 0u) << (side == &host ? "host" : "guest");
    }
    host.leaveSession();
    guest.leaveSession();
}

// A guest who goes silent shows as `disconnected` within seconds; one whose socket closes is shown
// gone (no frozen picture, the call reads `closed`); a guest who comes back gets a fresh
// connection and offer.
TEST_F(LiveCallTest, AGuestWhoLeavesIsSeenGoneAndAGuestWhoComesBackIsConnectedAgain)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    ASSERT_TRUE(startBackend());
    const CaptureDevicePtr camera = syntheticCamera();
    const CaptureDevicePtr microphone = syntheticMicrophone();
    ASSERT_TRUE(camera && microphone);
    const QString session = QStringLiteral("comes-back");

    SessionManager host(nullptr, loopbackSessionOptions());
    host.hostSession(session, QStringLiteral("Host"));
    host.startLocalMedia(camera, microphone);
    auto guest = std::make_unique<SessionManager>(nullptr, loopbackSessionOptions());
    guest->joinSession(session, QStringLiteral("Guest"));
    guest->startLocalMedia(camera, microphone);
    ASSERT_TRUE(waitUntil([&] { return connected(host) && connected(*guest); }, connectTimeoutMs));
    ASSERT_TRUE(waitUntil([&] { return videoFrames(host) >= 5; }, connectTimeoutMs));

    // The guest's media stops while its socket stays (its machine hangs, say): nothing arrives.
    QElapsedTimer silent;
    silent.start();
    guest->webRTCService()->peerConnection()->close();
    ASSERT_TRUE(waitUntil([&] { return host.webRTCState() == WebRTCConnectionState::disconnected; }, 10000));
    EXPECT_LT(silent.elapsed(), 6000);
    EXPECT_EQ(host.sessionState(), SessionStatus::active);

    // Its socket closes: the guest is gone, and so is its last frame. The call has ended and
    // reads so, not as a connection on its way back.
    guest.reset();
    ASSERT_TRUE(waitUntil([&] { return !host.webRTCService()->remoteVideoTrack(); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return host.webRTCState() == WebRTCConnectionState::closed; }, 5000))
        << rawValue(host.webRTCState()).toStdString();
    EXPECT_FALSE(host.webRTCService()->peerConnection());
    spin(500);
    EXPECT_EQ(host.webRTCState(), WebRTCConnectionState::closed) << "stays until someone comes";

    // A guest arrives again: a fresh connection and offer, frames again.
    SessionManager again(nullptr, loopbackSessionOptions());
    again.joinSession(session, QStringLiteral("Guest"));
    again.startLocalMedia(camera, microphone);
    ASSERT_TRUE(waitUntil([&] { return connected(host) && connected(again); }, connectTimeoutMs))
        << "host " << rawValue(host.webRTCState()).toStdString() << ", guest " << rawValue(again.webRTCState()).toStdString();
    EXPECT_NE(host.webRTCService()->peerConnection(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return videoFrames(host) >= 10 && videoFrames(again) >= 10; }, connectTimeoutMs))
        << videoFrames(host) << " / " << videoFrames(again);
    EXPECT_EQ(host.webRTCService()->peerConnection()->sendCodecs().value(QStringLiteral("audio0")), QStringLiteral("OPUS"));
    host.leaveSession();
    again.leaveSession();
}

// The join page answers a second offer on a fresh connection: a guest's page that stayed open
// follows a host that starts the call afresh (here the host's app left and hosts again).
TEST_F(LiveCallTest, TheJoinPageFollowsTheHostToAFreshCall)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(startBackend());
    const QString session = QStringLiteral("second-offer");
    auto host = std::make_unique<SessionManager>(nullptr, loopbackSessionOptions());
    host->hostSession(session, QStringLiteral("Host"));
    host->startLocalMedia(syntheticCamera(), syntheticMicrophone());
    BrowserPeer browser;
    QString error;
    ASSERT_TRUE(browser.start(QUrl(backend.baseUrl() + QStringLiteral("/join/") + session), &error)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return connected(*host) && videoFrames(*host) >= 5; }, connectTimeoutMs));
    host->leaveSession();
    host.reset();

    SessionManager again(nullptr, loopbackSessionOptions());
    again.hostSession(session, QStringLiteral("Host"));
    again.startLocalMedia(syntheticCamera(), syntheticMicrophone());
    ASSERT_TRUE(waitUntil([&] { return connected(again) && videoFrames(again) >= 5; }, connectTimeoutMs))
        << rawValue(again.webRTCState()).toStdString() << " page "
        << QJsonDocument(pageStatus(backend.baseUrl(), session, QStringLiteral("guest"))).toJson().toStdString();
    const QJsonObject page = pageStatus(backend.baseUrl(), session, QStringLiteral("guest"));
    EXPECT_TRUE(page.value("error").isNull()) << QJsonDocument(page).toJson().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        const QJsonObject s = pageStatus(backend.baseUrl(), session, QStringLiteral("guest"));
        return pageOnCall(s) && !s.value("ended").toBool();
    }, connectTimeoutMs));
    again.leaveSession();
}

// The link opened a second time (another tab, another device) while the guest is on the call:
// the call goes on untouched and the second page waits; once the first is gone, the second one
// gets the call.
TEST_F(LiveCallTest, ASecondTabWaitsWhileTheGuestIsOnTheCallAndTakesItOverOnceTheGuestLeaves)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(startBackend());
    const QString session = QStringLiteral("two-tabs");
    const auto tab = [&](const QString& name) { return tabStatus(session, name); };
    SessionManager host(nullptr, loopbackSessionOptions());
    BrowserPeer first;
    ASSERT_TRUE(hostWithFirstTabOnCall(host, first, session));
    RTCPeerConnection* call = host.webRTCService()->peerConnection();
    const std::shared_ptr<RTCVideoTrack> guestVideo = host.webRTCService()->remoteVideoTrack();
    QList<WebRTCConnectionState> seen; // every state the host shows from now on
    QObject::connect(&host, &SessionManager::webRTCStateChanged, [&] { seen.append(host.webRTCState()); });
    QObject::connect(host.webRTCService(), &WebRTCService::remoteVideoTrackChanged, [&] {
        seen.append(WebRTCConnectionState::new_); // the guest's picture went away or was replaced
    });

    BrowserPeer second;
    ASSERT_TRUE(openTab(second, session, QStringLiteral("second")));
    ASSERT_TRUE(waitUntil([&] { return tab("second").value("signaling").toString() == QLatin1String("open"); }, connectTimeoutMs))
        << "the second page did not open its socket: " << second.output().right(4000).toStdString();
    // Both directions keep flowing on the same call, for seconds after the second page arrived.
    const quint64 hostFrames = guestVideo->framesDelivered();
    const int pageFrames = tab("first").value("videoFramesDecoded").toInt();
    EXPECT_TRUE(waitUntil([&] {
        return guestVideo->framesDelivered() >= hostFrames + 90
            && tab("first").value("videoFramesDecoded").toInt() >= pageFrames + 90;
    }, mediaFlowTimeoutMs)) << guestVideo->framesDelivered() - hostFrames << " frames at the host, "
                          << tab("first").value("videoFramesDecoded").toInt() - pageFrames << " at the page";
    EXPECT_EQ(host.webRTCService()->peerConnection(), call) << "the call was started afresh";
    EXPECT_EQ(host.webRTCService()->remoteVideoTrack(), guestVideo);
    EXPECT_TRUE(seen.isEmpty()) << "the host's state or the guest's picture changed " << seen.size() << " times";
    EXPECT_EQ(host.webRTCState(), WebRTCConnectionState::connected);
    const QJsonObject waiting = tab("second");
    EXPECT_FALSE(waiting.value("sentAnswer").toBool()) << QJsonDocument(waiting).toJson().toStdString();
    EXPECT_TRUE(pageOnCall(tab("first")));

    // The first page goes without a word: the waiting one gets the call.
    first.kill();
    EXPECT_TRUE(waitUntil([&] {
        return connected(host) && host.webRTCService()->peerConnection() != call && videoFrames(host) >= 10
            && pageOnCall(tab("second")) && tab("second").value("videoFramesDecoded").toInt() >= 10;
    }, 2 * connectTimeoutMs)) << rawValue(host.webRTCState()).toStdString() << " page "
                              << QJsonDocument(tab("second")).toJson().toStdString();
    host.leaveSession();
}

// A second page of the link that came and went during the call leaves nobody waiting: a later
// gap in the guest's media (its machine hangs for seconds, its socket stays open) does not start
// the call afresh and send the guest a new offer; the call goes on once the guest is heard again.
TEST_F(LiveCallTest, ASecondTabThatCameAndWentLeavesNobodyWaitingSoAGapInTheGuestsMediaKeepsTheCall)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(startBackend());
    const QString session = QStringLiteral("tab-came-and-went");
    const auto tab = [&](const QString& name) { return tabStatus(session, name); };
    StdoutCapture output;
    SessionManager host(nullptr, loopbackSessionOptions());
    BrowserPeer first;
    ASSERT_TRUE(hostWithFirstTabOnCall(host, first, session));
    const QList<qint64> browsers = browserProcessGroups();
    ASSERT_EQ(browsers.size(), 1);
    WebRTCService* service = host.webRTCService();
    RTCPeerConnection* call = service->peerConnection();
    const std::shared_ptr<RTCVideoTrack> guestVideo = service->remoteVideoTrack();
    const double offerAnswered = tab("first").value("offerAt").toDouble();

    // A second page opens and closes again while the call runs.
    BrowserPeer second;
    ASSERT_TRUE(openTab(second, session, QStringLiteral("second")));
    ASSERT_TRUE(waitUntil([&] { return !output.lines("[WebRTC] Another guest arrived during the call").isEmpty(); }, connectTimeoutMs))
        << output.text().toStdString();
    second.stop();
    EXPECT_TRUE(waitUntil([&] { return !output.lines("[WebRTC] The guest who waited left").isEmpty(); }, connectTimeoutMs))
        << output.text().toStdString();
    EXPECT_EQ(service->peerConnection(), call);

    // The guest's machine hangs: nothing comes from it until the host reads the call lost.
    bool lost = false;
    QObject::connect(service, &WebRTCService::connectionStateChanged, [&] {
        lost = lost || service->connectionState() == WebRTCConnectionState::disconnected;
    });
    {
        StoppedProcessGroup hung(browsers.first());
        ASSERT_TRUE(waitUntil([&] { return lost || service->peerConnection() != call; }, connectTimeoutMs))
            << rawValue(host.webRTCState()).toStdString();
    }

    // It wakes up on the same call: no fresh connection, no new offer for it to answer.
    ASSERT_TRUE(waitUntil([&] { return connected(host); }, connectTimeoutMs)) << rawValue(host.webRTCState()).toStdString();
    EXPECT_EQ(service->peerConnection(), call) << "the call was started afresh";
    EXPECT_EQ(service->remoteVideoTrack(), guestVideo);
    EXPECT_TRUE(output.lines("[WebRTC] The call ended with another guest waiting").isEmpty()) << output.text().toStdString();
    const quint64 hostFrames = guestVideo->framesDelivered();
    const int pageFrames = tab("first").value("videoFramesDecoded").toInt();
    EXPECT_TRUE(waitUntil([&] {
        return guestVideo->framesDelivered() >= hostFrames + 30
            && tab("first").value("videoFramesDecoded").toInt() >= pageFrames + 30;
    }, mediaFlowTimeoutMs)) << guestVideo->framesDelivered() - hostFrames << " frames at the host, "
                          << tab("first").value("videoFramesDecoded").toInt() - pageFrames << " at the page";
    const QJsonObject page = tab("first");
    EXPECT_EQ(page.value("offerAt").toDouble(), offerAnswered) << QJsonDocument(page).toJson().toStdString();
    EXPECT_TRUE(page.value("error").isNull());
    host.leaveSession();
}

// Two pages of the link are open before the host offers: the offer reaches both, the earlier
// page takes the call and the later one stays out of it, and the call holds.
TEST_F(LiveCallTest, TwoTabsOpenBeforeTheOfferOneTakesTheCallAndTheOtherStaysOut)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(startBackend());
    const QString session = QStringLiteral("two-tabs-early");
    const auto tab = [&](const QString& name) { return tabStatus(session, name); };
    BrowserPeer first, second;
    ASSERT_TRUE(openTab(first, session, QStringLiteral("first")));
    ASSERT_TRUE(waitUntil([&] { return tab("first").value("signaling").toString() == QLatin1String("open"); }, connectTimeoutMs));
    ASSERT_TRUE(openTab(second, session, QStringLiteral("second")));
    ASSERT_TRUE(waitUntil([&] { return tab("second").value("signaling").toString() == QLatin1String("open"); }, connectTimeoutMs));

    SessionManager host(nullptr, loopbackSessionOptions());
    host.hostSession(session, QStringLiteral("Host"));
    host.startLocalMedia(syntheticCamera(), syntheticMicrophone());
    ASSERT_TRUE(waitUntil([&] { return connected(host) && videoFrames(host) >= 5 && pageOnCall(tab("first")); }, connectTimeoutMs))
        << rawValue(host.webRTCState()).toStdString() << " first " << QJsonDocument(tab("first")).toJson().toStdString()
        << " second " << QJsonDocument(tab("second")).toJson().toStdString();
    RTCPeerConnection* call = host.webRTCService()->peerConnection();
    const std::shared_ptr<RTCVideoTrack> guestVideo = host.webRTCService()->remoteVideoTrack();
    const quint64 hostFrames = guestVideo->framesDelivered();
    const int pageFrames = tab("first").value("videoFramesDecoded").toInt();
    EXPECT_TRUE(waitUntil([&] {
        return guestVideo->framesDelivered() >= hostFrames + 150
            && tab("first").value("videoFramesDecoded").toInt() >= pageFrames + 150;
    }, mediaFlowTimeoutMs)) << guestVideo->framesDelivered() - hostFrames << " frames at the host, "
                          << tab("first").value("videoFramesDecoded").toInt() - pageFrames << " at the page";
    EXPECT_EQ(host.webRTCService()->peerConnection(), call);
    EXPECT_EQ(host.webRTCState(), WebRTCConnectionState::connected);
    const QJsonObject out = tab("second");
    EXPECT_FALSE(out.value("sentAnswer").toBool()) << QJsonDocument(out).toJson().toStdString();
    EXPECT_FALSE(pageOnCall(out));
    host.leaveSession();
}

// Two of our peers on a link that loses a quarter of the packets each side sends and receives:
// each side's receiver reports the other's video losses, and each sender's bitrate goes down
// from where it started.
TEST_F(LiveCallTest, OnAHeavilyLossyLinkEachSidesVideoBitrateGoesDown)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    ASSERT_TRUE(startBackend());
    SessionManager::Options options = loopbackSessionOptions();
    options.webRTC.simulatedPacketLoss = 0.25;
    SessionManager guest(nullptr, options);
    SessionManager host(nullptr, options);
    startAppPeers(host, guest, QStringLiteral("heavy-loss"));
    ASSERT_TRUE(waitUntil([&] { return connected(host) && connected(guest); }, connectTimeoutMs));

    const auto statistics = [](SessionManager& m) { return m.webRTCService()->peerConnection()->videoStatistics(); };
    const int start = statistics(host).videoBitrate;
    ASSERT_EQ(statistics(guest).videoBitrate, start);
    EXPECT_TRUE(waitUntil([&] { return statistics(host).videoBitrate < start && statistics(guest).videoBitrate < start; },
                          mediaFlowTimeoutMs))
        << "host sends at " << statistics(host).videoBitrate << " (loss reported " << statistics(host).reportedLoss
        << "), guest at " << statistics(guest).videoBitrate << " (loss reported " << statistics(guest).reportedLoss << ")";
    host.leaveSession();
    guest.leaveSession();
}
