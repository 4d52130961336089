#include "Platform/WebRTC/NetworkIsolation.h"
#include "Platform/WebRTC/RTCCameraVideoCapturer.h"
#include "Platform/WebRTC/RTCPeerConnectionFactory.h"
#include "support/LiveCallSupport.h"
#include "support/LoopbackNetwork.h"
#include "support/TestEnvironment.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <atomic>
#include <gst/gst.h>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(RTCIceServers, WebrtcbinTakesOneStunServerAndTurnUrlsWithEncodedCredentials)
{
    const QList<RTCIceServer> servers{
        {{"stun:stun.one.test:19302", "stun:stun.two.test:19302"}, std::nullopt, std::nullopt},
        {{"turn:relay.test:3478?transport=udp", "turns:relay.test:443?transport=tcp", "stun:relay.test"},
         QStringLiteral("1700000000:user@x"), QStringLiteral("p/ss:w?rd")},
        {{"turn:nocredential.test:3478"}, QStringLiteral("only-user"), std::nullopt},
        {{"http://not-ice.test", "turn:"}, QStringLiteral("u"), QStringLiteral("p")},
    };
    const auto gst = RTCPeerConnection::gstIceServers(servers);
    EXPECT_EQ(gst.stunServer, QStringLiteral("stun://stun.one.test:19302"));
    EXPECT_EQ(gst.turnServers,
              (QStringList{"turn://1700000000%3Auser%40x:p%2Fss%3Aw%3Frd@relay.test:3478?transport=udp",
                           "turns://1700000000%3Auser%40x:p%2Fss%3Aw%3Frd@relay.test:443?transport=tcp"}));

    EXPECT_EQ(RTCPeerConnection::gstIceServers({{{"stun:only.test"}, std::nullopt, std::nullopt}}).stunServer,
              QStringLiteral("stun://only.test:3478"));
    EXPECT_TRUE(RTCPeerConnection::gstIceServers({}).stunServer.isEmpty());
}

// The ICE and DTLS lines every m-line of the offer carries.
#define TRANSPORT \
    "c=IN IP4 0.0.0.0\r\n" \
    "a=rtcp:9 IN IP4 0.0.0.0\r\n" \
    "a=ice-ufrag:Ab12\r\n" \
    "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n" \
    "a=ice-options:trickle\r\n" \
    "a=fingerprint:sha-256 " \
    "11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00\r\n" \
    "a=setup:actpass\r\n"

// What a browser offers: AV1 and VP9 before VP8, G.711 beside Opus.
const char* const browserOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "a=msid-semantic: WMS browser\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\n"
    TRANSPORT
    "a=mid:0\r\n"
    "a=sendrecv\r\n"
    "a=msid:browser mic\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 45 98 96\r\n"
    TRANSPORT
    "a=mid:1\r\n"
    "a=sendrecv\r\n"
    "a=msid:browser cam\r\n"
    "a=rtcp-mux\r\n"
    "a=rtcp-rsize\r\n"
    "a=rtpmap:45 AV1/90000\r\n"
    "a=rtcp-fb:45 nack\r\n"
    "a=rtpmap:98 VP9/90000\r\n"
    "a=rtcp-fb:98 nack\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 nack\r\n"
    "a=rtcp-fb:96 nack pli\r\n";

QStringList mediaLines(const QString& sdp)
{
    QStringList lines;
    for (const QString& line : sdp.split(QStringLiteral("\r\n")))
        if (line.startsWith(QLatin1String("m=")))
            lines.append(line);
    return lines;
}

// One bundle, with candidates on loopback only.
RTCConfiguration loopbackConfiguration()
{
    RTCConfiguration configuration;
    configuration.bundlePolicy = RTCBundlePolicy::maxBundle;
    configuration.localAddresses = {QStringLiteral("127.0.0.1")};
    return configuration;
}

TEST(RTCPeerConnection, AnswersABrowserOfferWithOnlyCodecsItCanCarry)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    RTCPeerConnectionFactory factory;
    RTCConfiguration configuration = loopbackConfiguration();
    auto connection = factory.peerConnection(configuration, {});
    ASSERT_TRUE(connection);
    connection->addTrack(factory.audioTrack(factory.audioSource({}), QStringLiteral("audio0")), {QStringLiteral("stream0")});
    connection->addTrack(factory.videoTrack(factory.videoSource(), QStringLiteral("video0")), {QStringLiteral("stream0")});

    std::atomic<int> remoteSet{0};
    QString remoteError;
    connection->setRemoteDescription({RTCSdpType::offer, QString::fromLatin1(browserOffer)}, [&](QString error) {
        remoteError = error;
        remoteSet = 1;
    });
    ASSERT_TRUE(waitUntil([&] { return remoteSet == 1; }));
    ASSERT_TRUE(remoteError.isEmpty()) << remoteError.toStdString();

    std::atomic<int> answered{0};
    std::optional<RTCSessionDescription> answer;
    connection->answerForConstraints({}, [&](std::optional<RTCSessionDescription> description, QString) {
        answer = description;
        answered = 1;
    });
    ASSERT_TRUE(waitUntil([&] { return answered == 1; }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, RTCSdpType::answer);
    const QStringList media = mediaLines(answer->sdp);
    ASSERT_EQ(media.size(), 2) << answer->sdp.toStdString();
    EXPECT_TRUE(media[0].startsWith(QLatin1String("m=audio"))) << media[0].toStdString();
    EXPECT_TRUE(media[0].endsWith(QLatin1String(" 111"))) << media[0].toStdString();
    EXPECT_TRUE(media[1].endsWith(QLatin1String(" 96"))) << media[1].toStdString();
    EXPECT_FALSE(answer->sdp.contains(QLatin1String("AV1")));
    EXPECT_FALSE(answer->sdp.contains(QLatin1String("VP9")));
    EXPECT_TRUE(answer->sdp.contains(QLatin1String("a=msid:stream0 audio0")));
    EXPECT_TRUE(answer->sdp.contains(QLatin1String("a=msid:stream0 video0")));

    // A closed connection answers every request once, with an error.
    connection->close();
    int calls = 0;
    QString error;
    connection->offerForConstraints({}, [&](std::optional<RTCSessionDescription> description, QString e) {
        ++calls;
        error = e;
        EXPECT_FALSE(description);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(connection->iceConnectionState(), RTCIceConnectionState::closed);
}

TEST(RTCCameraVideoCapturer, DeliversFramesScaledToTheFormatAndCappedInRate)
{
    const CaptureDevicePtr camera = syntheticCamera();
    ASSERT_TRUE(camera);
    const QList<CaptureFormat> formats = RTCCameraVideoCapturer::supportedFormats(camera);
    ASSERT_FALSE(formats.isEmpty());
    const auto small = std::find_if(formats.begin(), formats.end(), [](const CaptureFormat& f) { return f.width == 640; });
    ASSERT_NE(small, formats.end());

    auto source = std::make_shared<RTCVideoSource>();
    std::mutex mutex;
    QSize size;
    int rateNumerator = 0;
    int rateDenominator = 0;
    source->addConsumer([&](GstSample* sample) {
        const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        std::lock_guard lock(mutex);
        int w = 0, h = 0;
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &h);
        gst_structure_get_fraction(s, "framerate", &rateNumerator, &rateDenominator);
        size = QSize(w, h);
    });
    RTCCameraVideoCapturer capturer(source);
    capturer.startCapture(camera, *small, 10);
    ASSERT_TRUE(capturer.isCapturing());
    ASSERT_TRUE(waitUntil([&] { return source->framesCaptured() >= 3; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(size, QSize(640, 480));
        EXPECT_EQ(rateNumerator, 10);
        EXPECT_EQ(rateDenominator, 1);
    }
    capturer.stopCapture();
    const quint64 frames = source->framesCaptured();
    spin(200);
    EXPECT_EQ(source->framesCaptured(), frames);
    EXPECT_FALSE(capturer.isCapturing());
}

// Hands everything one connection reports to the test thread.
struct Collector : RTCPeerConnectionDelegate {
    std::mutex mutex;
    QList<RTCIceCandidate> candidates;
    QList<std::shared_ptr<RTCRtpReceiver>> receivers;
    std::atomic<int> state{int(RTCIceConnectionState::new_)};

    void peerConnectionDidChangeIceConnectionState(RTCPeerConnection*, RTCIceConnectionState s) override { state = int(s); }
    void peerConnectionDidGenerateIceCandidate(RTCPeerConnection*, const RTCIceCandidate& c) override
    {
        std::lock_guard lock(mutex);
        candidates.append(c);
    }
    void peerConnectionDidAddReceiver(RTCPeerConnection*, const std::shared_ptr<RTCRtpReceiver>& r,
                                      const QList<RTCMediaStream>&) override
    {
        std::lock_guard lock(mutex);
        receivers.append(r);
    }
    void peerConnectionDidRemoveReceiver(RTCPeerConnection*, const std::shared_ptr<RTCRtpReceiver>&) override {}

    QList<RTCIceCandidate> takeCandidates()
    {
        std::lock_guard lock(mutex);
        return std::exchange(candidates, {});
    }
    quint64 videoFrames()
    {
        std::lock_guard lock(mutex);
        for (const auto& r : receivers)
            if (auto video = std::dynamic_pointer_cast<RTCVideoTrack>(r->track))
                return video->framesDelivered();
        return 0;
    }
    bool connected() const
    {
        return state == int(RTCIceConnectionState::connected) || state == int(RTCIceConnectionState::completed);
    }
};

// Removes one payload type (its format and attribute lines) from the video m-line.
QString withoutVideoPayload(const QString& sdp, const QString& payload)
{
    QStringList lines = sdp.split(QStringLiteral("\r\n"));
    for (QString& line : lines)
        if (line.startsWith(QLatin1String("m=video")))
            line.replace(QLatin1Char(' ') + payload + QLatin1Char(' '), QStringLiteral(" "));
    lines.removeIf([&](const QString& line) {
        return line.startsWith(QStringLiteral("a=rtpmap:") + payload + QLatin1Char(' '))
            || line.startsWith(QStringLiteral("a=rtcp-fb:") + payload + QLatin1Char(' '))
            || line.startsWith(QStringLiteral("a=fmtp:") + payload + QLatin1Char(' '));
    });
    return lines.join(QStringLiteral("\r\n"));
}

template <typename Call>
QString waitForCompletion(Call call)
{
    std::atomic<bool> done{false};
    QString error;
    call([&](QString e) {
        error = e;
        done = true;
    });
    waitUntil([&] { return done.load(); }, 10000);
    return done ? error : QStringLiteral("no completion");
}

// The offer or answer `connection` makes now; none when it makes none in time.
std::optional<RTCSessionDescription> describe(RTCPeerConnection& connection, RTCSdpType type)
{
    // Shared with the callback, which may come after a wait that gave up.
    struct Made {
        std::atomic<bool> done{false};
        std::optional<RTCSessionDescription> description;
    };
    auto made = std::make_shared<Made>();
    auto take = [made](std::optional<RTCSessionDescription> d, QString) {
        made->description = d;
        made->done = true;
    };
    if (type == RTCSdpType::offer)
        connection.offerForConstraints({}, take);
    else
        connection.answerForConstraints({}, take);
    if (!waitUntil([&] { return made->done.load(); }, 20000))
        return std::nullopt;
    return made->description;
}

// Hands each side the candidates the other has gathered so far.
void exchangeCandidates(RTCPeerConnection& a, Collector& aEvents, RTCPeerConnection& b, Collector& bEvents)
{
    for (const RTCIceCandidate& c : aEvents.takeCandidates())
        b.addIceCandidate(c, [](QString) {});
    for (const RTCIceCandidate& c : bEvents.takeCandidates())
        a.addIceCandidate(c, [](QString) {});
}

TEST(RTCPeerConnection, AnAnswerThatChoosesH264SendsH264BothWays)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    RTCPeerConnectionFactory factory;
    if (!factory.codecs().videoSend.contains(QStringLiteral("H264")))
        GTEST_SKIP() << "no H.264 encoder here";
    RTCConfiguration configuration = loopbackConfiguration();
    auto offererEvents = std::make_shared<Collector>();
    auto answererEvents = std::make_shared<Collector>();
    auto offerer = factory.peerConnection(configuration, {}, offererEvents);
    auto answerer = factory.peerConnection(configuration, {}, answererEvents);
    ASSERT_TRUE(offerer && answerer);

    const CaptureDevicePtr camera = syntheticCamera();
    const auto small = RTCCameraVideoCapturer::supportedFormats(camera).last();
    std::vector<std::unique_ptr<RTCCameraVideoCapturer>> capturers;
    for (RTCPeerConnection* connection : {offerer.get(), answerer.get()}) {
        auto source = factory.videoSource();
        connection->addTrack(factory.videoTrack(source, QStringLiteral("video0")), {QStringLiteral("stream0")});
        capturers.push_back(std::make_unique<RTCCameraVideoCapturer>(source));
        capturers.back()->startCapture(camera, small, 30);
    }

    const std::optional<RTCSessionDescription> offer = describe(*offerer, RTCSdpType::offer);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(offer->sdp.contains(QLatin1String("H264/90000")));
    ASSERT_EQ(waitForCompletion([&](auto done) { offerer->setLocalDescription(*offer, done); }), QString());
    // The other side only takes H.264.
    const RTCSessionDescription h264Only{RTCSdpType::offer, withoutVideoPayload(offer->sdp, QStringLiteral("96"))};
    ASSERT_EQ(waitForCompletion([&](auto done) { answerer->setRemoteDescription(h264Only, done); }), QString());
    const std::optional<RTCSessionDescription> answer = describe(*answerer, RTCSdpType::answer);
    ASSERT_TRUE(answer);
    ASSERT_EQ(waitForCompletion([&](auto done) { answerer->setLocalDescription(*answer, done); }), QString());
    ASSERT_EQ(waitForCompletion([&](auto done) { offerer->setRemoteDescription(*answer, done); }), QString());

    const auto exchange = [&] { exchangeCandidates(*offerer, *offererEvents, *answerer, *answererEvents); };
    ASSERT_TRUE(waitUntil([&] {
        exchange();
        return offererEvents->connected() && answererEvents->connected();
    }, 20000));
    EXPECT_EQ(offerer->sendCodecs().value(QStringLiteral("video0")), QStringLiteral("H264"));
    EXPECT_EQ(answerer->sendCodecs().value(QStringLiteral("video0")), QStringLiteral("H264"));
    EXPECT_TRUE(waitUntil([&] {
        exchange();
        return offererEvents->videoFrames() >= 10 && answererEvents->videoFrames() >= 10;
    }, 20000)) << offererEvents->videoFrames() << " / " << answererEvents->videoFrames();
    capturers.clear();
}

// The ICE agent alone keeps saying `connected` when the peer stops sending; the connection says
// `disconnected` once nothing has arrived for its inactivity time, and `connected` again when
// packets come back.
TEST(RTCPeerConnection, NothingArrivingForAWhileIsDisconnectedUntilPacketsReturn)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    RTCPeerConnectionFactory factory;
    RTCConfiguration configuration = loopbackConfiguration();
    auto senderEvents = std::make_shared<Collector>();
    auto receiverEvents = std::make_shared<Collector>();
    auto sender = factory.peerConnection(configuration, {}, senderEvents);
    // Longer than a camera frame's interval, shorter than RTCP's (a few seconds).
    configuration.inactivityTimeoutMs = 1000;
    auto receiver = factory.peerConnection(configuration, {}, receiverEvents);
    ASSERT_TRUE(sender && receiver);

    const CaptureDevicePtr camera = syntheticCamera();
    const auto small = RTCCameraVideoCapturer::supportedFormats(camera).last();
    auto source = factory.videoSource();
    sender->addTrack(factory.videoTrack(source, QStringLiteral("video0")), {QStringLiteral("stream0")});
    RTCCameraVideoCapturer capturer(source);
    capturer.startCapture(camera, small, 30);

    const std::optional<RTCSessionDescription> offer = describe(*sender, RTCSdpType::offer);
    ASSERT_TRUE(offer);
    ASSERT_EQ(waitForCompletion([&](auto done) { sender->setLocalDescription(*offer, done); }), QString());
    ASSERT_EQ(waitForCompletion([&](auto done) { receiver->setRemoteDescription(*offer, done); }), QString());
    const std::optional<RTCSessionDescription> answer = describe(*receiver, RTCSdpType::answer);
    ASSERT_TRUE(answer);
    ASSERT_EQ(waitForCompletion([&](auto done) { receiver->setLocalDescription(*answer, done); }), QString());
    ASSERT_EQ(waitForCompletion([&](auto done) { sender->setRemoteDescription(*answer, done); }), QString());
    const auto exchange = [&] { exchangeCandidates(*sender, *senderEvents, *receiver, *receiverEvents); };
    ASSERT_TRUE(waitUntil([&] {
        exchange();
        return receiverEvents->connected() && receiverEvents->videoFrames() >= 10;
    }, 20000));
    spin(1500);
    EXPECT_TRUE(receiverEvents->connected()) << "frames keep it connected";

    // The sender's camera stops: at most an RTCP report now and then arrives.
    capturer.stopCapture();
    EXPECT_TRUE(waitUntil([&] { return receiverEvents->state == int(RTCIceConnectionState::disconnected); }, 10000));
    EXPECT_EQ(receiver->iceConnectionState(), RTCIceConnectionState::disconnected);

    capturer.startCapture(camera, small, 30);
    EXPECT_TRUE(waitUntil([&] { return receiverEvents->connected(); }, 10000));
    const quint64 frames = receiverEvents->videoFrames();
    EXPECT_TRUE(waitUntil([&] { return receiverEvents->videoFrames() >= frames + 10; }, 10000));
    spin(1500);
    EXPECT_TRUE(receiverEvents->connected());

    // Closing reports nothing more, and the state reads closed.
    receiver->close();
    EXPECT_EQ(receiver->iceConnectionState(), RTCIceConnectionState::closed);
    capturer.stopCapture();
}

struct CountingRenderer : RTCVideoRenderer {
    std::atomic<int> sizes{0};
    std::atomic<int> frames{0};
    void setSize(QSize) override { ++sizes; }
    void renderFrame(const RTCVideoFrame*) override { ++frames; }
};

TEST(RTCVideoTrack, RenderersLearnTheSizeFirstAndStopAfterRemoval)
{
    RTCVideoTrack track(QStringLiteral("t"), nullptr);
    CountingRenderer first;
    CountingRenderer late;
    track.addRenderer(&first);
    track.addRenderer(&first);
    const RTCVideoFrame frame{std::make_shared<RTCI420Buffer>(4, 2)};
    track.deliverFrame(frame);
    track.deliverFrame(frame);
    EXPECT_EQ(first.sizes, 1);
    EXPECT_EQ(first.frames, 2);
    track.addRenderer(&late);
    track.deliverFrame(frame);
    EXPECT_EQ(late.sizes, 1);
    EXPECT_EQ(late.frames, 1);
    track.removeRenderer(&first);
    track.deliverFrame(frame);
    EXPECT_EQ(first.frames, 3);
    EXPECT_EQ(late.frames, 2);
    EXPECT_EQ(track.framesDelivered(), 4u);
}

TEST(NetworkIsolation, TheTestNamespaceHasOnlyLoopbackAndReachesNothingElse)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    EXPECT_TRUE(NetworkIsolation::isLoopbackOnly());
    bool loopbackUp = false;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
        loopbackUp = loopbackUp || (interface.flags().testFlag(QNetworkInterface::IsUp) && interface.name() == "lo");
    EXPECT_TRUE(loopbackUp);

    QUdpSocket socket;
    EXPECT_EQ(socket.writeDatagram("x", QHostAddress(QStringLiteral("192.0.2.1")), 9), -1)
        << "a datagram to another address must find no route";
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    EXPECT_EQ(socket.writeDatagram("x", QHostAddress::LocalHost, receiver.localPort()), 1);
}

} // namespace
