/*
 * Tests SessionManager against a local signaling test backend that serves relay credentials and
 * records signaling connection requests and sent messages. Each fixture test points the
 * api_base_url setting at the backend, builds a manager with short poll and offer delays, then
 * drives hosting, joining, local media and leaving, waiting on results with waitUntil or spin. The
 * checks cover the session and WebRTC state mapping, how fetched relay servers are merged after
 * the default STUN entry, when the host sends its offer, and that leaving or destroying the
 * manager during the credential fetch leaves nothing running. A last standalone test checks how
 * the signaling URL is built from the setting.
 */
#include "Platform/Capture/CameraHub.h"
#include "Services/Transport/SessionManager.h"
#include "SignalingTestBackend.h"
#include "Utilities/Settings.h"
#include "support/LiveCallSupport.h"
#include "support/LoopbackNetwork.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class SessionManagerTest : public ::testing::Test {
protected:
    // Runs before each test body, so every manager built in the test resolves its backend URL from
    // this per-test backend.
    void SetUp() override { Settings::setValue(QStringLiteral("api_base_url"), backend.baseUrl()); }

    // Starts from the loopback defaults and shortens the poll interval to 20 ms and the offer
    // delay to 100 ms so state changes and offers show up quickly; tests pass their own offer
    // delay when they measure it.
    SessionManager::Options options(int pollMs = 20, int offerDelayMs = 100) const
    {
        SessionManager::Options o = loopbackSessionOptions();
        o.pollIntervalMs = pollMs;
        o.offerDelayMs = offerDelayMs;
        return o;
    }
    // True once the manager polls and its service holds a peer connection; in these tests that
    // happens only after the credential reply, failed or not, has been handled.
    static bool setupDone(SessionManager& manager)
    {
        return manager.isPolling() && manager.webRTCService()->peerConnection();
    }

    // A member, so each test gets a fresh backend with empty request and message records.
    SignalingTestBackend backend;
};

// Hosting is synchronous for state and participants: waiting, WebRTC new_, and one local
// participant with id "host" and the given name. Leaving clears participants but keeps the host
// flag and session id.
TEST_F(SessionManagerTest, HostingStartsWaitingWithTheLocalHostOnlyAndLeavingCompletes)
{
    SessionManager manager(nullptr, options());
    manager.hostSession(QStringLiteral("S-1"), QStringLiteral("Ana"));
    EXPECT_EQ(manager.sessionState(), SessionStatus::waiting);
    EXPECT_EQ(manager.webRTCState(), WebRTCConnectionState::new_);
    EXPECT_TRUE(manager.isHost());
    EXPECT_EQ(manager.sessionId(), QStringLiteral("S-1"));
    ASSERT_EQ(manager.participants().size(), 1);
    EXPECT_EQ(manager.participants()[0].id, QStringLiteral("host"));
    EXPECT_EQ(manager.participants()[0].name, QStringLiteral("Ana"));
    EXPECT_TRUE(manager.participants()[0].isLocal);

    manager.leaveSession();
    EXPECT_EQ(manager.sessionState(), SessionStatus::completed);
    EXPECT_TRUE(manager.participants().isEmpty());
    EXPECT_TRUE(manager.isHost());
    EXPECT_EQ(manager.sessionId(), QStringLiteral("S-1"));
}

// Leaving twice with no session must not fail and still ends in completed, closed, and not
// polling.
TEST_F(SessionManagerTest, LeavingWithoutHostingIsHarmlessAndRepeatable)
{
    SessionManager manager(nullptr, options());
    manager.leaveSession();
    manager.leaveSession();
    EXPECT_EQ(manager.sessionState(), SessionStatus::completed);
    EXPECT_TRUE(manager.participants().isEmpty());
    EXPECT_EQ(manager.webRTCService()->connectionState(), WebRTCConnectionState::closed);
    EXPECT_FALSE(manager.isPolling());
}

TEST_F(SessionManagerTest, RefusedRelayCredentialsStillConnectAsHostWithStunOnly)
{
    // A 500 reply makes the credential fetch fail; the manager must still build a peer connection
    // and open signaling, logging the failure exactly once.
    backend.turnReply = HttpServer::Response::text(500, "down");
    StdoutCapture output;
    SessionManager manager(nullptr, options());
    manager.hostSession(QStringLiteral("S-2"), QStringLiteral("Host"));
    // Waiting for a single signaling request as well proves the socket opens after the failed
    // fetch, not just the peer connection.
    ASSERT_TRUE(waitUntil([&] { return setupDone(manager) && backend.requestUrls.size() == 1; }));
    EXPECT_EQ(output.lines("[SessionManager] TURN credential fetch failed (using STUN only): Server error").size(), 1)
        << output.text().toStdString();
    EXPECT_EQ(QUrlQuery(backend.requestUrls[0]).queryItemValue("participant"), QStringLiteral("host"));
    EXPECT_EQ(QUrlQuery(backend.requestUrls[0]).queryItemValue("session"), QStringLiteral("S-2"));
    EXPECT_EQ(backend.requestUrls[0].path(), QStringLiteral("/signal"));
    // With no fetched servers the configuration is exactly the default ICE server list.
    EXPECT_EQ(manager.webRTCService()->peerConnection()->configuration().iceServers, WebRTCService::defaultICEServers());
    manager.leaveSession();
}

TEST_F(SessionManagerTest, RelayCredentialsFollowTheStunEntryWithCredentialsOnlyWhenBothAreGiven)
{
    // Two entries: the first has both username and credential, the second only a username.
    backend.turnReply = HttpServer::Response::json(
        200, QJsonObject{{"iceServers", QJsonArray{QJsonObject{{"urls", QJsonArray{"turn:relay.test:3478?transport=udp"}},
                                                                {"username", "1700000000:u"},
                                                                {"credential", "secret"}},
                                                    QJsonObject{{"urls", QJsonArray{"turn:half.test:3478"}}, {"username", "u"}}}}});
    StdoutCapture output;
    SessionManager manager(nullptr, options());
    manager.joinSession(QStringLiteral("S-3"), QStringLiteral("Guest"));
    ASSERT_TRUE(waitUntil([&] { return setupDone(manager); }));
    EXPECT_EQ(output.lines("[SessionManager] Fetched 2 TURN/STUN servers").size(), 1) << output.text().toStdString();
    const QList<RTCIceServer> servers = manager.webRTCService()->peerConnection()->configuration().iceServers;
    // Three servers: the default STUN entry first, then the two fetched entries in reply order.
    ASSERT_EQ(servers.size(), 3);
    EXPECT_EQ(servers[0], WebRTCService::defaultICEServers()[0]);
    EXPECT_EQ(servers[1], (RTCIceServer{{"turn:relay.test:3478?transport=udp"}, QStringLiteral("1700000000:u"), QStringLiteral("secret")}));
    // Because the second entry lacks a credential, both username and credential are dropped and
    // only its URL is kept.
    EXPECT_EQ(servers[2], (RTCIceServer{{"turn:half.test:3478"}, std::nullopt, std::nullopt}));
    ASSERT_TRUE(waitUntil([&] { return backend.requestUrls.size() == 1; }));
    // Joining identifies as participant "guest", unlike hosting's "host".
    EXPECT_EQ(QUrlQuery(backend.requestUrls[0]).queryItemValue("participant"), QStringLiteral("guest"));
    manager.leaveSession();
}

TEST_F(SessionManagerTest, PollFollowsTheServiceAndOnlyWaitingTurnsActive)
{
    SessionManager manager(nullptr, options());
    manager.hostSession(QStringLiteral("S-4"), QStringLiteral("Host"));
    ASSERT_TRUE(waitUntil([&] { return setupDone(manager); }));
    WebRTCService* service = manager.webRTCService();
    QList<WebRTCConnectionState> published;
    // Records the state each time the manager emits a change, to check later that nothing is
    // emitted twice.
    QObject::connect(&manager, &SessionManager::webRTCStateChanged, [&] { published.append(manager.webRTCState()); });

    // Each step feeds an ICE state to the service and expects the manager's mapped WebRTC state
    // and session state. Only the first connected turns waiting into active; later disconnected or
    // failed keep it active, and completed maps to connected.
    const struct {
        RTCIceConnectionState ice;
        WebRTCConnectionState webRTC;
        SessionStatus session;
    } steps[] = {
        {RTCIceConnectionState::checking, WebRTCConnectionState::connecting, SessionStatus::waiting},
        {RTCIceConnectionState::connected, WebRTCConnectionState::connected, SessionStatus::active},
        {RTCIceConnectionState::disconnected, WebRTCConnectionState::disconnected, SessionStatus::active},
        {RTCIceConnectionState::completed, WebRTCConnectionState::connected, SessionStatus::active},
        {RTCIceConnectionState::failed, WebRTCConnectionState::failed, SessionStatus::active},
    };
    for (const auto& step : steps) {
        // This changes the service directly; the manager only sees it on its next poll, hence the
        // wait rather than an immediate check.
        service->handleConnectionStateChange(step.ice);
        ASSERT_TRUE(waitUntil([&] { return manager.webRTCState() == step.webRTC; })) << rawValue(step.webRTC).toStdString();
        EXPECT_EQ(manager.sessionState(), step.session);
    }
    // Published only on changes, never for the unchanged state between polls.
    spin(100);
    EXPECT_EQ(published, (QList<WebRTCConnectionState>{WebRTCConnectionState::connecting, WebRTCConnectionState::connected,
                                                       WebRTCConnectionState::disconnected, WebRTCConnectionState::connected,
                                                       WebRTCConnectionState::failed}));

    // Leaving stops the poll; the last polled state stays.
    manager.leaveSession();
    EXPECT_FALSE(manager.isPolling());
    // Leaving does not reset the polled WebRTC state, while the session state still becomes
    // completed.
    EXPECT_EQ(manager.webRTCState(), WebRTCConnectionState::failed);
    EXPECT_EQ(manager.sessionState(), SessionStatus::completed);
}

TEST_F(SessionManagerTest, HostOffersAfterTheDelayFromLocalMediaEvenWhenMediaWaitedForSetup)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    // Delaying the credential reply by 300 ms also delays peer connection setup, so local media
    // starts well after hostSession.
    backend.turnReply.delayMs = 300; // local media waits for the relay credentials
    constexpr int offerDelayMs = 400;
    SessionManager manager(nullptr, options(20, offerDelayMs));
    QElapsedTimer sinceLocalMedia;
    // The timer starts when the local video track appears, so elapsed time is measured from local
    // media rather than from hosting.
    QObject::connect(manager.webRTCService(), &WebRTCService::localVideoTrackChanged, [&] { sinceLocalMedia.start(); });
    manager.hostSession(QStringLiteral("S-5"), QStringLiteral("Host"));
    manager.startLocalMedia(syntheticCamera(), syntheticMicrophone());
    // Right after startLocalMedia there is no track yet, because the peer connection does not
    // exist until the delayed credential reply arrives.
    EXPECT_FALSE(manager.webRTCService()->localVideoTrack()) << "local media must wait for the peer connection";

    ASSERT_TRUE(waitUntil([&] { return !backend.sent(SignalingMessage::MessageType::offer).isEmpty(); }, 10000));
    ASSERT_TRUE(sinceLocalMedia.isValid());
    // The offer goes out no sooner than 400 ms after the track appears, even though hosting began
    // about 300 ms earlier.
    EXPECT_GE(sinceLocalMedia.elapsed(), offerDelayMs);
    const QString sdp = std::get<SignalingMessage::Offer>(backend.sent(SignalingMessage::MessageType::offer)[0].value).sdp;
    // Both the audio and video tracks are carried in the offer under the same stream.
    EXPECT_TRUE(sdp.contains(QLatin1String("a=msid:stream0 audio0")));
    EXPECT_TRUE(sdp.contains(QLatin1String("a=msid:stream0 video0")));
    EXPECT_EQ(manager.webRTCService()->connectionState(), WebRTCConnectionState::connecting);
    manager.leaveSession();
}

TEST_F(SessionManagerTest, GuestStartsLocalMediaButMakesNoOffer)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    SessionManager manager(nullptr, options(20, 50));
    manager.joinSession(QStringLiteral("S-6"), QStringLiteral("Guest"));
    manager.startLocalMedia(syntheticCamera(), syntheticMicrophone());
    ASSERT_TRUE(waitUntil([&] { return bool(manager.webRTCService()->localVideoTrack()); }));
    // 500 ms is ten times the 50 ms offer delay, long enough for any offer to have been sent.
    spin(500);
    EXPECT_TRUE(backend.sent(SignalingMessage::MessageType::offer).isEmpty());
    EXPECT_TRUE(manager.webRTCService()->videoCapturer()->isCapturing());
    // Capture runs, but with no offer the connection never leaves new_.
    EXPECT_EQ(manager.webRTCService()->connectionState(), WebRTCConnectionState::new_);
    manager.leaveSession();
}

TEST_F(SessionManagerTest, LeavingDuringTheCredentialFetchStartsNothingAfterwards)
{
    backend.turnReply.delayMs = 400;
    const CaptureDevicePtr camera = syntheticCamera();
    SessionManager manager(nullptr, options(20, 50));
    manager.hostSession(QStringLiteral("S-7"), QStringLiteral("Host"));
    manager.startLocalMedia(camera, syntheticMicrophone());
    // Leaves only once the credential request has reached the backend, so its 400 ms reply is
    // still pending.
    ASSERT_TRUE(waitUntil([&] { return backend.turnRequests == 1; }));
    manager.leaveSession();
    // Spinning past the delayed reply shows that its late arrival creates no socket, peer
    // connection, track or poll.
    spin(900);
    EXPECT_TRUE(backend.requestUrls.isEmpty()) << "no signaling socket after leaving";
    EXPECT_FALSE(manager.webRTCService()->peerConnection());
    EXPECT_FALSE(manager.webRTCService()->localVideoTrack());
    EXPECT_FALSE(manager.isPolling());
    // No capture branch may stay attached to the shared camera after leaving.
    EXPECT_EQ(CameraHub::forCamera(camera)->branchCount(), 0);
    EXPECT_EQ(manager.sessionState(), SessionStatus::completed);
}

TEST_F(SessionManagerTest, AManagerDestroyedDuringTheCredentialFetchLeavesNothingRunning)
{
    backend.turnReply.delayMs = 300;
    const CaptureDevicePtr camera = syntheticCamera();
    {
        // The manager goes out of scope while the 300 ms credential reply is pending; its
        // destruction must stop the pending setup.
        SessionManager manager(nullptr, options());
        manager.hostSession(QStringLiteral("S-8"), QStringLiteral("Host"));
        manager.startLocalMedia(camera, syntheticMicrophone());
        ASSERT_TRUE(waitUntil([&] { return backend.turnRequests == 1; }));
    }
    // Long enough for the reply to arrive after destruction; nothing may act on it.
    spin(700);
    EXPECT_TRUE(backend.requestUrls.isEmpty());
    EXPECT_EQ(CameraHub::forCamera(camera)->branchCount(), 0);
}

TEST(SessionManagerSignalingURL, IdsArePercentEncodedSoTheyCannotAddParameters)
{
    Settings::setValue(QStringLiteral("api_base_url"), QStringLiteral("https://backend.test"));
    // The session id contains an ampersand and a second participant parameter; encoding must keep
    // it inside the session value.
    const QUrl url = SessionManager::signalingURL(QStringLiteral("x&participant=host"), QStringLiteral("guest"));
    ASSERT_TRUE(url.isValid());
    // An https base becomes the wss scheme.
    EXPECT_EQ(url.scheme(), QStringLiteral("wss"));
    EXPECT_EQ(url.path(), QStringLiteral("/signal"));
    const QUrlQuery query(url);
    // Exactly one participant value, the real one, proves the id did not inject a parameter.
    EXPECT_EQ(query.allQueryItemValues(QStringLiteral("participant"), QUrl::FullyDecoded), QStringList{"guest"});
    EXPECT_EQ(query.queryItemValue(QStringLiteral("session"), QUrl::FullyDecoded), QStringLiteral("x&participant=host"));

    Settings::setValue(QStringLiteral("api_base_url"), QStringLiteral("http://127.0.0.1:8080"));
    // An http base becomes ws, keeping host and port, with session before participant in the
    // query.
    EXPECT_EQ(SessionManager::signalingURL(QStringLiteral("ABC-1"), QStringLiteral("host")).toString(),
              QStringLiteral("ws://127.0.0.1:8080/signal?session=ABC-1&participant=host"));

    Settings::setValue(QStringLiteral("api_base_url"), QStringLiteral("not a url"));
    // An unparseable base setting yields an invalid URL instead of one pointing at a wrong host.
    EXPECT_FALSE(SessionManager::signalingURL(QStringLiteral("ABC"), QStringLiteral("host")).isValid());
}

} // namespace
