/*
 * Tests the WebRTC service that drives a peer connection through a signaling client. The fixture
 * connects a real signaling client to the scripted backend before each test. Its receive() helper
 * makes the backend send a message, and sentOffer() reads back the last offer the service sent.
 * Tests cover the mapping of ICE states, the ICE server list, local media and capture, mute
 * choices, offer and answer handling by role, remote candidates and remote tracks. Tests that run
 * inside the loopback network macro negotiate real SDP, sometimes with a second service in the
 * same process. Free tests check the static choice of capture format and frame rate.
 */
#include "Services/Transport/WebRTCService.h"
#include "SignalingTestBackend.h"
#include "support/LiveCallSupport.h"
#include "support/LoopbackNetwork.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// A service whose signaling client is connected to a scripted backend.
class WebRTCServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client.connect(QUrl(backend.baseUrl().replace("http://", "ws://") + "/signal?session=W&participant=host"));
        // ASSERT inside SetUp stops the test when the connection never opens, so no test body runs
        // against a dead socket.
        ASSERT_TRUE(waitUntil([&] { return client.isConnected(); }));
    }
    // Hands a message to the service as if the backend had sent it.
    void receive(const SignalingMessage& message)
    {
        backend.socket()->sendTextMessage(QString::fromUtf8(message.encode()));
        // Gives the frame time to reach the client and be dispatched to the service before the
        // test looks at its effects.
        spin(50);
    }
    QString sentOffer() const
    {
        const auto offers = backend.sent(SignalingMessage::MessageType::offer);
        // An empty string stands for "no offer yet", which lets tests wait on
        // !sentOffer().isEmpty().
        return offers.isEmpty() ? QString() : std::get<SignalingMessage::Offer>(offers.last().value).sdp;
    }

    SignalingTestBackend backend;
    SignalingClient client;
    // Built after the client, so the client already exists when the service registers itself as
    // its delegate.
    WebRTCService service{&client, nullptr, WebRTCService::Options{{QStringLiteral("127.0.0.1")}}};
};

std::shared_ptr<RTCRtpReceiver> receiverWith(std::shared_ptr<RTCMediaStreamTrack> track)
{
    auto receiver = std::make_shared<RTCRtpReceiver>();
    receiver->track = std::move(track);
    return receiver;
}

TEST_F(WebRTCServiceTest, StartsNewAndTheIceStateMapsByTheTable)
{
    EXPECT_EQ(service.connectionState(), WebRTCConnectionState::new_);
    EXPECT_TRUE(service.isRemoteAudioEnabled());
    EXPECT_TRUE(service.isRemoteVideoEnabled());
    // Constructing the service is enough to make it the client's delegate.
    EXPECT_EQ(client.delegate(), &service);

    const struct {
        RTCIceConnectionState ice;
        WebRTCConnectionState expected;
    } table[] = {
        {RTCIceConnectionState::checking, WebRTCConnectionState::connecting},
        {RTCIceConnectionState::completed, WebRTCConnectionState::connected},
        {RTCIceConnectionState::count, WebRTCConnectionState::connected}, // not a state: unchanged
        {RTCIceConnectionState::disconnected, WebRTCConnectionState::disconnected},
        {RTCIceConnectionState::connected, WebRTCConnectionState::connected},
        {RTCIceConnectionState::failed, WebRTCConnectionState::failed},
        {RTCIceConnectionState::closed, WebRTCConnectionState::closed},
        {RTCIceConnectionState::new_, WebRTCConnectionState::new_},
    };
    // Rows run in sequence on one service, so each row starts from the state left by the row
    // before. The count row expects connected only because the completed row set it.
    for (const auto& row : table) {
        service.handleConnectionStateChange(row.ice);
        EXPECT_EQ(service.connectionState(), row.expected) << rawValue(row.expected).toStdString();
    }
}

TEST_F(WebRTCServiceTest, PeerConnectionListsTheStunEntryFirstThenRelays)
{
    service.createPeerConnection();
    ASSERT_TRUE(service.peerConnection());
    RTCConfiguration configuration = service.peerConnection()->configuration();
    ASSERT_EQ(configuration.iceServers.size(), 1);
    // With no relays set, the configuration holds one ICE server entry with two STUN URLs.
    EXPECT_EQ(configuration.iceServers[0].urlStrings.size(), 2);
    for (const QString& url : configuration.iceServers[0].urlStrings) {
        EXPECT_TRUE(url.startsWith(QLatin1String("stun:")));
        EXPECT_TRUE(url.endsWith(QLatin1String(":19302")));
    }
    EXPECT_EQ(configuration.sdpSemantics, RTCSdpSemantics::unifiedPlan);
    EXPECT_EQ(configuration.bundlePolicy, RTCBundlePolicy::maxBundle);
    EXPECT_EQ(configuration.rtcpMuxPolicy, RTCRtcpMuxPolicy::require);
    EXPECT_EQ(configuration.continualGatheringPolicy, RTCContinualGatheringPolicy::gatherContinually);
    EXPECT_EQ(service.connectionState(), WebRTCConnectionState::new_);

    const RTCIceServer relay{{"turn:relay.test:3478"}, QStringLiteral("u"), QStringLiteral("p")};
    service.setTURNServers({relay});
    // A second createPeerConnection() builds a fresh connection, which picks up the relay list set
    // just before. Relays follow the default STUN entry.
    service.createPeerConnection();
    configuration = service.peerConnection()->configuration();
    ASSERT_EQ(configuration.iceServers.size(), 2);
    EXPECT_EQ(configuration.iceServers[0], WebRTCService::defaultICEServers()[0]);
    EXPECT_EQ(configuration.iceServers[1], relay);
}

TEST_F(WebRTCServiceTest, WithoutAPeerConnectionNegotiationAndMediaDoNothing)
{
    StdoutCapture output;
    auto offering = service.createOffer();
    awaitTask(std::move(offering));
    auto answering = service.handleRemoteOffer(QStringLiteral("v=0"));
    awaitTask(std::move(answering));
    auto applying = service.handleRemoteAnswer(QStringLiteral("v=0"));
    awaitTask(std::move(applying));
    service.handleRemoteICECandidate(0, QStringLiteral("0"), QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 9 typ host"));
    service.startLocalMedia(syntheticCamera(), syntheticMicrophone());
    service.pauseCapture();
    service.resumeCapture(syntheticCamera());
    spin(50);
    // Without a peer connection every call above is silent: nothing is sent, nothing is logged,
    // the state stays new_ and the service does not become host.
    EXPECT_TRUE(backend.frames.isEmpty());
    EXPECT_EQ(service.connectionState(), WebRTCConnectionState::new_);
    EXPECT_FALSE(service.isHost());
    EXPECT_FALSE(service.localVideoTrack());
    EXPECT_FALSE(service.videoCapturer());
    EXPECT_TRUE(output.lines("[WebRTC]").isEmpty()) << output.text().toStdString();
}

TEST_F(WebRTCServiceTest, LocalMediaAddsBothTracksAndCapturesNear720p)
{
    service.createPeerConnection();
    // Null devices still create both tracks but start no capture.
    service.startLocalMedia(nullptr, nullptr);
    ASSERT_TRUE(service.localVideoTrack());
    EXPECT_EQ(service.localVideoTrack()->trackId(), QStringLiteral("video0"));
    EXPECT_EQ(service.localAudioTrack()->trackId(), QStringLiteral("audio0"));
    EXPECT_FALSE(service.videoCapturer()->isCapturing()) << "no camera: tracks without capture";
    // resumeCapture() with no camera leaves capture stopped.
    service.resumeCapture(nullptr);
    EXPECT_FALSE(service.videoCapturer()->isCapturing());

    // The synthetic camera offers 1920×1080 (30 and 60), 1280×720 and 640×480.
    const CaptureDevicePtr camera = syntheticCamera();
    service.resumeCapture(camera);
    ASSERT_TRUE(service.videoCapturer()->isCapturing());
    EXPECT_EQ(service.videoCapturer()->format().width, 1280);
    EXPECT_EQ(service.videoCapturer()->format().height, 720);
    EXPECT_EQ(service.videoCapturer()->frameRate(), 30);
    // Waits for a few frames to prove the capturer really feeds the video source.
    ASSERT_TRUE(waitUntil([&] { return service.videoSource()->framesCaptured() >= 3; }));

    service.pauseCapture();
    EXPECT_FALSE(service.videoCapturer()->isCapturing());
    const quint64 frames = service.videoSource()->framesCaptured();
    spin(300);
    // The frame count unchanged after 300 ms shows that pauseCapture() stopped delivery and not
    // just the flag.
    EXPECT_EQ(service.videoSource()->framesCaptured(), frames);
    EXPECT_TRUE(service.localVideoTrack()) << "pausing keeps the tracks";

    // disconnect() closes the connection and drops the tracks and the capturer, unlike
    // pauseCapture().
    service.disconnect();
    EXPECT_EQ(service.connectionState(), WebRTCConnectionState::closed);
    EXPECT_FALSE(service.localVideoTrack());
    EXPECT_FALSE(service.videoCapturer());
}

TEST_F(WebRTCServiceTest, MuteAndCameraChoicesReachTracksThatAttachLater)
{
    // Pressed before the call has tracks: the choice must not be lost.
    service.setMicEnabled(false);
    service.setCameraEnabled(false);
    service.createPeerConnection();
    service.startLocalMedia(syntheticCamera(), syntheticMicrophone());
    ASSERT_TRUE(service.localAudioTrack() && service.localVideoTrack());
    EXPECT_FALSE(service.localAudioTrack()->isEnabled());
    EXPECT_FALSE(service.localVideoTrack()->isEnabled());

    service.pauseCapture();
    service.resumeCapture(syntheticCamera());
    // Resuming capture must keep the camera choice made earlier.
    EXPECT_FALSE(service.localVideoTrack()->isEnabled()) << "resuming capture keeps the camera hidden";

    service.setMicEnabled(true);
    service.setCameraEnabled(true);
    EXPECT_TRUE(service.localAudioTrack()->isEnabled());
    EXPECT_TRUE(service.localVideoTrack()->isEnabled());

    // A new connection of the same service starts from the current choice.
    service.setMicEnabled(false);
    service.disconnect();
    service.createPeerConnection();
    service.startLocalMedia(nullptr, nullptr);
    EXPECT_FALSE(service.localAudioTrack()->isEnabled());
    // Video comes back enabled because the camera was switched on before the disconnect. Only the
    // mic choice was changed afterwards.
    EXPECT_TRUE(service.localVideoTrack()->isEnabled());
    service.disconnect();
}

TEST_F(WebRTCServiceTest, AnOfferWithoutLocalTracksStillAsksForAudioAndVideo)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    service.createPeerConnection();
    auto offering = service.createOffer();
    awaitTask(std::move(offering));
    ASSERT_TRUE(waitUntil([&] { return !sentOffer().isEmpty(); }));
    const QString sdp = sentOffer();
    EXPECT_TRUE(sdp.contains(QLatin1String("m=audio"))) << sdp.toStdString();
    EXPECT_TRUE(sdp.contains(QLatin1String("m=video")));
    // With no local tracks both m-lines are receive-only, hence exactly two recvonly attributes.
    EXPECT_EQ(sdp.count(QLatin1String("a=recvonly")), 2);
    // Sending an offer makes the service the host and moves it to connecting.
    EXPECT_TRUE(service.isHost());
    EXPECT_EQ(service.connectionState(), WebRTCConnectionState::connecting);
}

TEST_F(WebRTCServiceTest, TheOfferCarriesOurTracksAndOnlyCodecsGStreamerCanCarry)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    service.createPeerConnection();
    service.startLocalMedia(nullptr, nullptr);
    auto offering = service.createOffer();
    awaitTask(std::move(offering));
    ASSERT_TRUE(waitUntil([&] { return !sentOffer().isEmpty(); }));
    const QString sdp = sentOffer();
    EXPECT_TRUE(sdp.contains(QLatin1String("a=msid:stream0 audio0"))) << sdp.toStdString();
    EXPECT_TRUE(sdp.contains(QLatin1String("a=msid:stream0 video0")));
    EXPECT_TRUE(sdp.contains(QLatin1String("OPUS/48000/2")));
    EXPECT_TRUE(sdp.contains(QLatin1String("VP8/90000")));
    // The SDP must name only Opus and VP8 among these codecs. AV1 and VP9 must not appear.
    EXPECT_FALSE(sdp.contains(QLatin1String("AV1")));
    EXPECT_FALSE(sdp.contains(QLatin1String("VP9")));
    EXPECT_TRUE(sdp.contains(QLatin1String("a=group:BUNDLE")));
    EXPECT_TRUE(sdp.contains(QLatin1String("a=rtcp-mux")));
    // Our candidates trickle out with the m-line's mid.
    ASSERT_TRUE(waitUntil([&] { return !backend.sent(SignalingMessage::MessageType::iceCandidate).isEmpty(); }));
    const auto candidate = std::get<SignalingMessage::IceCandidate>(backend.sent(SignalingMessage::MessageType::iceCandidate)[0].value);
    EXPECT_TRUE(candidate.payload.candidate.startsWith(QLatin1String("candidate:")));
    EXPECT_TRUE(candidate.payload.candidate.contains(QLatin1String("127.0.0.1")));
    // Trickled candidates carry an sdpMid, and on the loopback network their address is 127.0.0.1.
    EXPECT_TRUE(candidate.payload.sdpMid.has_value());
}

TEST_F(WebRTCServiceTest, TheHostIgnoresOffersAndAnswersItDidNotAskFor)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    service.setRole(WebRTCService::Role::host);
    service.createPeerConnection();
    StdoutCapture output;
    // Before its own offer is out, the host must ignore both an answer and an offer and send no
    // answer.
    receive(SignalingMessage::answer(QStringLiteral("v=0\r\n")));
    receive(SignalingMessage::offer(QStringLiteral("v=0\r\n")));
    EXPECT_EQ(output.lines("[WebRTC] Ignored an answer").size(), 1) << output.text().toStdString();
    EXPECT_EQ(output.lines("[WebRTC] Ignored an offer").size(), 1);
    EXPECT_TRUE(backend.sent(SignalingMessage::MessageType::answer).isEmpty());
    EXPECT_EQ(service.connectionState(), WebRTCConnectionState::new_);

    // With its offer out, a broken answer (a stray tab, say) is logged and changes no state…
    service.startLocalMedia(nullptr, nullptr);
    auto offering = service.createOffer();
    awaitTask(std::move(offering));
    receive(SignalingMessage::answer(QStringLiteral("not sdp")));
    EXPECT_TRUE(waitUntil([&] { return output.lines("[WebRTC] Handle answer failed: ").size() == 1; }));
    EXPECT_EQ(service.connectionState(), WebRTCConnectionState::connecting);
    // The malformed answer counts as a failed attempt, not as an ignored one, so the ignored count
    // stays at one and the state stays connecting.
    EXPECT_EQ(output.lines("[WebRTC] Ignored an answer").size(), 1);
    // …and the offer stays open for the real guest's answer, which applies…
    SignalingClient guestClient;
    WebRTCService guest(&guestClient, nullptr, WebRTCService::Options{{QStringLiteral("127.0.0.1")}});
    guest.setRole(WebRTCService::Role::guest);
    guest.createPeerConnection();
    guest.startLocalMedia(nullptr, nullptr);
    auto answering = guest.handleRemoteOffer(sentOffer());
    awaitTask(std::move(answering));
    ASSERT_TRUE(guest.peerConnection()->localDescription());
    receive(SignalingMessage::answer(guest.peerConnection()->localDescription()->sdp));
    EXPECT_TRUE(waitUntil([&] { return service.peerConnection()->remoteDescription().has_value(); }));
    // The answer settles the offer once its application comes back to this thread.
    EXPECT_TRUE(waitUntil([&] { return !service.awaitsAnswer(); }));
    // Still one failure, so the real answer applied without error.
    EXPECT_EQ(output.lines("[WebRTC] Handle answer failed: ").size(), 1);
    // …after which no further answer is waited for.
    receive(SignalingMessage::answer(QStringLiteral("v=0\r\n")));
    // Once the answer is settled, any further answer is ignored, and the second ignored line shows
    // this.
    EXPECT_EQ(output.lines("[WebRTC] Ignored an answer").size(), 2) << output.text().toStdString();
    EXPECT_TRUE(service.isHost());
}

TEST_F(WebRTCServiceTest, AGuestAnswersOffersAndIgnoresAnswers)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    // The offer comes from a second service acting as host.
    SignalingClient hostClient;
    WebRTCService host(&hostClient, nullptr, WebRTCService::Options{{QStringLiteral("127.0.0.1")}});
    host.createPeerConnection();
    host.startLocalMedia(nullptr, nullptr);
    QString offer;
    QObject::connect(&host, &WebRTCService::connectionStateChanged, [&] {
        if (host.connectionState() == WebRTCConnectionState::connecting)
            offer = host.peerConnection()->localDescription()->sdp;
    });
    auto offering = host.createOffer();
    awaitTask(std::move(offering));
    ASSERT_FALSE(offer.isEmpty());

    service.setRole(WebRTCService::Role::guest);
    service.createPeerConnection();
    service.startLocalMedia(nullptr, nullptr);
    StdoutCapture output;
    receive(SignalingMessage::answer(offer));
    // A guest ignores answers whatever their content, here even a valid SDP.
    EXPECT_EQ(output.lines("[WebRTC] Ignored an answer").size(), 1);
    receive(SignalingMessage::offer(offer));
    ASSERT_TRUE(waitUntil([&] { return !backend.sent(SignalingMessage::MessageType::answer).isEmpty(); }));
    EXPECT_FALSE(service.isHost());
    EXPECT_EQ(service.connectionState(), WebRTCConnectionState::connecting);
    const QString answer = std::get<SignalingMessage::Answer>(backend.sent(SignalingMessage::MessageType::answer)[0].value).sdp;
    // The answer carries the guest's own video track under the stream0 msid.
    EXPECT_TRUE(answer.contains(QLatin1String("a=msid:stream0 video0"))) << answer.toStdString();

    // A broken offer fails the answering side.
    receive(SignalingMessage::offer(QStringLiteral("garbage")));
    EXPECT_TRUE(waitUntil([&] { return output.lines("[WebRTC] Handle offer failed: ").size() == 1; }));
    // A broken offer logs a failure and moves the guest to failed, unlike the host's broken
    // answer, which left the state alone.
    EXPECT_EQ(service.connectionState(), WebRTCConnectionState::failed);
}

TEST_F(WebRTCServiceTest, RemoteCandidatesAreDroppedWithoutAConnectionAndMalformedOnesAreLogged)
{
    StdoutCapture output;
    receive(SignalingMessage::iceCandidate(0, std::nullopt, QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 9 typ host")));
    // Before a peer connection exists, a candidate is dropped without any log line.
    EXPECT_TRUE(output.lines("[WebRTC]").isEmpty());
    service.createPeerConnection();
    receive(SignalingMessage::iceCandidate(0, std::nullopt, QStringLiteral("no candidate here")));
    EXPECT_EQ(output.lines("[WebRTC] Add ICE candidate failed: ").size(), 1) << output.text().toStdString();
    receive(SignalingMessage::iceCandidate(-1, std::nullopt, QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 9 typ host")));
    // A negative m-line index fails just like a malformed candidate string, and neither changes
    // the connection state.
    EXPECT_EQ(output.lines("[WebRTC] Add ICE candidate failed: ").size(), 2);
    EXPECT_EQ(service.connectionState(), WebRTCConnectionState::new_);
}

TEST_F(WebRTCServiceTest, RemovingARemoteTrackClearsOnlyThePublishedOne)
{
    // A receiver without a track is ignored.
    service.handleRemoteTrackAdded(receiverWith(nullptr));
    EXPECT_FALSE(service.remoteVideoTrack());

    auto first = std::make_shared<RTCVideoTrack>(QStringLiteral("v1"), nullptr);
    auto second = std::make_shared<RTCVideoTrack>(QStringLiteral("v2"), nullptr);
    auto audio = std::make_shared<RTCAudioTrack>(QStringLiteral("a1"), nullptr);
    service.handleRemoteTrackAdded(receiverWith(first));
    service.handleRemoteTrackAdded(receiverWith(second));
    service.handleRemoteTrackAdded(receiverWith(audio));
    // The latest video track replaces the earlier one, and the audio track is kept separately.
    EXPECT_EQ(service.remoteVideoTrack(), second);
    EXPECT_EQ(service.remoteAudioTrack(), audio);

    // The replaced track going away leaves its successor on screen.
    service.handleRemoteTrackRemoved(receiverWith(first));
    // Removing a track that has already been replaced leaves the current one in place and enabled.
    EXPECT_EQ(service.remoteVideoTrack(), second);
    EXPECT_TRUE(service.isRemoteVideoEnabled());

    service.handleRemoteTrackRemoved(receiverWith(second));
    // Removing the published track clears it and switches its enabled flag off.
    EXPECT_FALSE(service.remoteVideoTrack());
    EXPECT_FALSE(service.isRemoteVideoEnabled());
    service.handleRemoteTrackRemoved(receiverWith(audio));
    EXPECT_FALSE(service.remoteAudioTrack());
    EXPECT_FALSE(service.isRemoteAudioEnabled());

    // Disconnecting keeps the enabled flags as they are.
    service.disconnect();
    EXPECT_FALSE(service.isRemoteVideoEnabled());
    EXPECT_FALSE(service.isRemoteAudioEnabled());
    EXPECT_EQ(service.connectionState(), WebRTCConnectionState::closed);
}

// Builds a raw video format with one frame-rate range per listed maximum, 30 by default.
CaptureFormat format(int width, int height, std::initializer_list<double> maxRates = {30})
{
    CaptureFormat f;
    f.mediaSubtype = QStringLiteral("video/x-raw");
    f.width = width;
    f.height = height;
    for (double rate : maxRates)
        f.videoSupportedFrameRateRanges.append({1, rate, int(rate), 1});
    return f;
}

TEST(WebRTCCaptureFormat, NearestTo720pAmongLargeEnoughFormats)
{
    const struct {
        const char* name;
        QList<CaptureFormat> formats;
        QSize expected;
    } table[] = {
        {"exact", {format(640, 480), format(1280, 720), format(1920, 1080)}, {1280, 720}},
        {"nearestLarger", {format(3840, 2160), format(1920, 1080)}, {1920, 1080}},
        {"tieKeepsListOrder", {format(1920, 1080), format(1280, 1720)}, {1920, 1080}},
        {"tieOtherOrder", {format(1280, 1720), format(1920, 1080)}, {1280, 1720}},
        {"allSmallTakesLast", {format(640, 480), format(320, 240), format(800, 600)}, {800, 600}},
        {"tallButNarrow", {format(720, 1280), format(1280, 720)}, {1280, 720}},
    };
    for (const auto& row : table) {
        const auto chosen = WebRTCService::chooseCaptureFormat(row.formats);
        ASSERT_TRUE(chosen) << row.name;
        EXPECT_EQ(QSize(chosen->width, chosen->height), row.expected) << row.name;
    }
    // An empty list yields no format.
    EXPECT_FALSE(WebRTCService::chooseCaptureFormat({}));
}

TEST(WebRTCCaptureFormat, FrameRateIsTheLargestMaximumUpTo30Truncated)
{
    // A lone maximum above 30 gives 30.
    EXPECT_EQ(WebRTCService::chooseFrameRate(format(1280, 720, {60})), 30);
    // Takes the largest maximum up to 30, truncated: 29.97 becomes 29.
    EXPECT_EQ(WebRTCService::chooseFrameRate(format(1280, 720, {15, 29.97})), 29);
    // 60 exceeds 30 and is passed over, so the largest remaining maximum, 25, is chosen rather
    // than a capped 30.
    EXPECT_EQ(WebRTCService::chooseFrameRate(format(1280, 720, {24, 60, 25})), 25);
    // A NaN maximum is skipped and 20 is used.
    EXPECT_EQ(WebRTCService::chooseFrameRate(format(1280, 720, {std::nan(""), 20})), 20);
    // With no ranges at all the rate is 30.
    EXPECT_EQ(WebRTCService::chooseFrameRate(format(1280, 720, {})), 30);
}

} // namespace
