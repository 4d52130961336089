/*
 * Drives one WebRTC peer connection for a call between a host and a guest, using SignalingClient
 * to exchange offers, answers, ICE candidates and participant notices. createPeerConnection builds
 * each connection and a bridge whose callbacks are queued onto the GUI thread; a generation
 * counter makes callbacks and coroutines from a replaced connection do nothing. createOffer,
 * handleRemoteOffer and handleRemoteAnswer are coroutines that check the service, generation and
 * connection after every await. On the host side, guest counts and the offer flags decide when a
 * guest gets a fresh connection and offer. createPeerConnection must run before startLocalMedia or
 * an offer, which otherwise return at once.
 */
#include "Services/Transport/WebRTCService.h"

#include "Utilities/Log.h"
#include "Utilities/Published.h"

#include <QCoroFuture>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

const QString audioTrackId = QStringLiteral("audio0");
const QString videoTrackId = QStringLiteral("video0");
const QString streamId = QStringLiteral("stream0");
// The capture format nearest to this size, without going below it, is preferred.
constexpr int targetWidth = 1280;
constexpr int targetHeight = 720;
// The upper limit for the capture frame rate, and the rate used when a format lists no usable
// range.
constexpr int maxFrameRate = 30;

// Forwards the four peer-connection callbacks the service uses; the others do nothing.
class PeerConnectionDelegateBridge : public RTCPeerConnectionDelegate {
public:
    // createPeerConnection sets all four of these before handing the bridge to a connection,
    // because each override calls its function without checking it.
    std::function<void(RTCIceConnectionState)> onStateChange;
    std::function<void(RTCIceCandidate)> onIceCandidate;
    std::function<void(std::shared_ptr<RTCRtpReceiver>, QList<RTCMediaStream>)> onAddTrack;
    std::function<void(std::shared_ptr<RTCRtpReceiver>)> onRemoveTrack;

    void peerConnectionDidChangeIceConnectionState(RTCPeerConnection*, RTCIceConnectionState state) override
    {
        onStateChange(state);
    }
    void peerConnectionDidGenerateIceCandidate(RTCPeerConnection*, const RTCIceCandidate& candidate) override
    {
        onIceCandidate(candidate);
    }
    void peerConnectionDidAddReceiver(RTCPeerConnection*, const std::shared_ptr<RTCRtpReceiver>& receiver,
                                      const QList<RTCMediaStream>& streams) override
    {
        onAddTrack(receiver, streams);
    }
    void peerConnectionDidRemoveReceiver(RTCPeerConnection*, const std::shared_ptr<RTCRtpReceiver>& receiver) override
    {
        onRemoveTrack(receiver);
    }
};

// An empty description means the call failed, and error then holds the framework's reason.
struct DescriptionResult {
    std::optional<RTCSessionDescription> description;
    QString error;
};

// The framework answers on its own threads; these resume the caller on its own thread.
QCoro::Task<DescriptionResult> describe(RTCPeerConnection* connection, bool offer, RTCMediaConstraints constraints)
{
    // The promise is shared with the handler because the framework may call it after this frame
    // has suspended; addResult must come before finish so that the awaited future has a value.
    auto promise = std::make_shared<QPromise<DescriptionResult>>();
    QFuture<DescriptionResult> future = promise->future();
    promise->start();
    auto handler = [promise](std::optional<RTCSessionDescription> description, QString error) {
        promise->addResult(DescriptionResult{std::move(description), std::move(error)});
        promise->finish();
    };
    if (offer)
        connection->offerForConstraints(constraints, handler);
    else
        connection->answerForConstraints(constraints, handler);
    co_return co_await future;
}

QCoro::Task<QString> applyDescription(RTCPeerConnection* connection, bool local, RTCSessionDescription description)
{
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    auto handler = [promise](QString error) {
        promise->addResult(std::move(error));
        promise->finish();
    };
    if (local)
        connection->setLocalDescription(description, handler);
    else
        connection->setRemoteDescription(description, handler);
    co_return co_await future;
}

// Asks to receive both audio and video, even from a side that has not added local tracks yet.
RTCMediaConstraints receiveBothConstraints()
{
    RTCMediaConstraints constraints;
    constraints.mandatory.insert(QLatin1String(kRTCMediaConstraintsOfferToReceiveAudio),
                                 QLatin1String(kRTCMediaConstraintsValueTrue));
    constraints.mandatory.insert(QLatin1String(kRTCMediaConstraintsOfferToReceiveVideo),
                                 QLatin1String(kRTCMediaConstraintsValueTrue));
    return constraints;
}

} // namespace

WebRTCService::WebRTCService(SignalingClient* signalingClient, QObject* parent)
    : WebRTCService(signalingClient, parent, Options())
{
}

WebRTCService::WebRTCService(SignalingClient* signalingClient, QObject* parent, Options options)
    : QObject(parent), m_options(std::move(options)), m_signalingClient(signalingClient)
{
    // Initialises the framework's SSL before any connection is made.
    RTCInitializeSSL();
    // From here on, the client's messages arrive in signalingClientDidReceiveMessage.
    if (m_signalingClient)
        m_signalingClient->setDelegate(this);
}

WebRTCService::~WebRTCService()
{
    // Capture stops before the connection closes, so no frames are fed into a closing connection.
    if (m_videoCapturer)
        m_videoCapturer->stopCapture();
    if (m_peerConnection)
        m_peerConnection->close();
}

const QList<RTCIceServer>& WebRTCService::defaultICEServers()
{
    // A static list built once; createPeerConnection appends m_turnServers to it for each new
    // connection.
    static const QList<RTCIceServer> servers{
        {{QStringLiteral("stun:stun.l.google.com:19302"), QStringLiteral("stun:stun1.l.google.com:19302")},
         std::nullopt,
         std::nullopt}};
    return servers;
}

// ---- published state --------------------------------------------------------------------

void WebRTCService::setConnectionState(WebRTCConnectionState state)
{
    // Each setter in this section passes its member, the new value and its change signal to
    // publish.
    publish(this, m_connectionState, state, &WebRTCService::connectionStateChanged);
}

void WebRTCService::setRemoteVideoTrack(std::shared_ptr<RTCVideoTrack> track)
{
    publish(this, m_remoteVideoTrack, std::move(track), &WebRTCService::remoteVideoTrackChanged);
}

void WebRTCService::setRemoteAudioTrack(std::shared_ptr<RTCAudioTrack> track)
{
    publish(this, m_remoteAudioTrack, std::move(track), &WebRTCService::remoteAudioTrackChanged);
}

void WebRTCService::setLocalVideoTrack(std::shared_ptr<RTCVideoTrack> track)
{
    publish(this, m_localVideoTrack, std::move(track), &WebRTCService::localVideoTrackChanged);
}

void WebRTCService::setIsRemoteAudioEnabled(bool enabled)
{
    publish(this, m_isRemoteAudioEnabled, enabled, &WebRTCService::isRemoteAudioEnabledChanged);
}

void WebRTCService::setIsRemoteVideoEnabled(bool enabled)
{
    publish(this, m_isRemoteVideoEnabled, enabled, &WebRTCService::isRemoteVideoEnabledChanged);
}

// ---- the connection ---------------------------------------------------------------------

void WebRTCService::createPeerConnection()
{
    RTCConfiguration configuration;
    // The default STUN entries come first, followed by any TURN servers that have been set.
    configuration.iceServers = defaultICEServers() + m_turnServers;
    configuration.sdpSemantics = RTCSdpSemantics::unifiedPlan;
    // Candidates keep arriving for the life of the connection, and each one is sent out by
    // handleLocalICECandidate.
    configuration.continualGatheringPolicy = RTCContinualGatheringPolicy::gatherContinually;
    configuration.bundlePolicy = RTCBundlePolicy::maxBundle;
    configuration.rtcpMuxPolicy = RTCRtcpMuxPolicy::require;
    configuration.localAddresses = m_options.iceLocalAddresses;
    configuration.simulatedPacketLoss = m_options.simulatedPacketLoss;

    RTCMediaConstraints constraints;
    constraints.optional.insert(QStringLiteral("DtlsSrtpKeyAgreement"), QLatin1String(kRTCMediaConstraintsValueTrue));

    std::unique_ptr<RTCPeerConnection> connection = m_factory.peerConnection(configuration, constraints);
    // If creation fails, the old connection and the offer flags stay untouched; only the published
    // state becomes failed.
    if (!connection) {
        Log::line(QStringLiteral("[WebRTC] Failed to create peer connection"));
        setConnectionState(WebRTCConnectionState::failed);
        return;
    }

    // Bumping the generation orphans the previous connection's work. For example, at 3 → 4 a
    // callback queued by connection 3 still runs, but it sees generation 4 and does nothing.
    const quint64 generation = ++m_generation;
    QPointer<WebRTCService> self(this);
    // Runs `work` on the GUI thread if the service and this connection are still there.
    auto onMain = [self, generation](std::function<void(WebRTCService*)> work) {
        if (WebRTCService* target = self.data())
            QMetaObject::invokeMethod(
                target,
                [self, generation, work] {
                    if (self && self->m_generation == generation)
                        work(self.data());
                },
                Qt::QueuedConnection);
    };
    auto bridge = std::make_shared<PeerConnectionDelegateBridge>();
    bridge->onStateChange = [onMain](RTCIceConnectionState state) {
        onMain([state](WebRTCService* s) { s->handleConnectionStateChange(state); });
    };
    bridge->onIceCandidate = [onMain](RTCIceCandidate candidate) {
        onMain([candidate](WebRTCService* s) { s->handleLocalICECandidate(candidate); });
    };
    bridge->onAddTrack = [onMain](std::shared_ptr<RTCRtpReceiver> receiver, QList<RTCMediaStream>) {
        onMain([receiver](WebRTCService* s) { s->handleRemoteTrackAdded(receiver); });
    };
    bridge->onRemoveTrack = [onMain](std::shared_ptr<RTCRtpReceiver> receiver) {
        onMain([receiver](WebRTCService* s) { s->handleRemoteTrackRemoved(receiver); });
    };
    // The connection keeps the bridge as long as it lives.
    connection->setDelegate(bridge);
    // The old connection is closed only after the new one exists, and its queued callbacks are
    // already voided by the generation bump above.
    if (m_peerConnection)
        m_peerConnection->close();
    m_peerConnection = std::move(connection);
    // A new connection has not offered yet, so every offer flag starts over.
    m_offerOutstanding = false;
    m_offerSent = false;
    m_offerReachedGuest = false;
    setConnectionState(WebRTCConnectionState::new_);
}

QCoro::Task<> WebRTCService::createOffer()
{
    if (!m_peerConnection)
        co_return;
    // Marks this side as the offerer; the offer filter in signalingClientDidReceiveMessage reads
    // this while the role is unknown.
    m_isHost = true;
    QPointer<WebRTCService> self(this);
    // After each co_await the service may be gone, or the connection replaced or dropped, so every
    // resumption compares against this saved generation.
    const quint64 generation = m_generation;
    QCoro::Task<DescriptionResult> offering = describe(m_peerConnection.get(), true, receiveBothConstraints());
    const DescriptionResult offer = co_await offering;
    if (!self || self->m_generation != generation || !self->m_peerConnection)
        co_return;
    // The local description is applied only when an offer was produced; otherwise the offer's own
    // error is reported below.
    QString error = offer.error;
    if (offer.description) {
        QCoro::Task<QString> applying = applyDescription(self->m_peerConnection.get(), true, *offer.description);
        error = co_await applying;
        if (!self || self->m_generation != generation || !self->m_peerConnection)
            co_return;
    }
    if (!error.isEmpty() || !offer.description) {
        Log::line(QStringLiteral("[WebRTC] Create offer failed: ") + error);
        self->setConnectionState(WebRTCConnectionState::failed);
        co_return;
    }
    // The offer stays outstanding until an answer applies, and only answers arriving in that
    // window are handled.
    self->m_offerOutstanding = true;
    self->m_offerSent = true;
    // With a guest connected the relay hands the offer on at once; otherwise it keeps it for the
    // next guest to arrive.
    self->m_offerReachedGuest = self->m_guestsPresent > 0;
    if (self->m_signalingClient)
        self->m_signalingClient->send(SignalingMessage::offer(offer.description->sdp));
    // This means connecting as far as signaling goes; the ICE state changes later move the
    // published state on.
    self->setConnectionState(WebRTCConnectionState::connecting);
}

QCoro::Task<> WebRTCService::handleRemoteOffer(QString sdp)
{
    if (!m_peerConnection)
        co_return;
    m_isHost = false;
    QPointer<WebRTCService> self(this);
    const quint64 generation = m_generation;
    // gone and fail capture the coroutine's own locals by reference; they are used only inside
    // this frame.
    const auto gone = [&] { return !self || self->m_generation != generation || !self->m_peerConnection; };
    const auto fail = [&](const QString& error) {
        Log::line(QStringLiteral("[WebRTC] Handle offer failed: ") + error);
        self->setConnectionState(WebRTCConnectionState::failed);
    };

    // The steps run in a fixed order — apply the remote offer, create an answer, apply it locally,
    // then send it — and any failure sets the state to failed and stops there.
    QCoro::Task<QString> applyingOffer = applyDescription(m_peerConnection.get(), false, {RTCSdpType::offer, sdp});
    const QString remoteError = co_await applyingOffer;
    if (gone())
        co_return;
    if (!remoteError.isEmpty()) {
        fail(remoteError);
        co_return;
    }
    QCoro::Task<DescriptionResult> answering = describe(self->m_peerConnection.get(), false, receiveBothConstraints());
    const DescriptionResult answer = co_await answering;
    if (gone())
        co_return;
    if (!answer.description) {
        fail(answer.error);
        co_return;
    }
    QCoro::Task<QString> applyingAnswer = applyDescription(self->m_peerConnection.get(), true, *answer.description);
    const QString localError = co_await applyingAnswer;
    if (gone())
        co_return;
    if (!localError.isEmpty()) {
        fail(localError);
        co_return;
    }
    if (self->m_signalingClient)
        self->m_signalingClient->send(SignalingMessage::answer(answer.description->sdp));
    self->setConnectionState(WebRTCConnectionState::connecting);
}

QCoro::Task<> WebRTCService::handleRemoteAnswer(QString sdp)
{
    if (!m_peerConnection)
        co_return;
    QPointer<WebRTCService> self(this);
    const quint64 generation = m_generation;
    QCoro::Task<QString> applying = applyDescription(m_peerConnection.get(), false, {RTCSdpType::answer, sdp});
    const QString error = co_await applying;
    // A failed or stale apply leaves m_offerOutstanding set, so a later answer is still accepted.
    if (!self || self->m_generation != generation)
        co_return;
    // Only an answer that applies settles the offer: a stray or broken one (another tab of the
    // join page, say) must not make us ignore the real guest's answer.
    if (!error.isEmpty())
        Log::line(QStringLiteral("[WebRTC] Handle answer failed: ") + error);
    else
        self->m_offerOutstanding = false;
}

void WebRTCService::handleRemoteICECandidate(qint32 sdpMLineIndex, std::optional<QString> sdpMid, QString candidate)
{
    // Candidates that arrive before a connection exists are dropped.
    if (!m_peerConnection)
        return;
    // Adding is asynchronous; a rejected candidate is only logged, and the call goes on without
    // it.
    m_peerConnection->addIceCandidate({candidate, sdpMLineIndex, sdpMid}, [](QString error) {
        if (!error.isEmpty())
            Log::line(QStringLiteral("[WebRTC] Add ICE candidate failed: ") + error);
    });
}

// Full teardown: capture stops, the connection is dropped, and every track, source and capturer is
// released; local media needs startLocalMedia again after a new createPeerConnection.
void WebRTCService::disconnect()
{
    if (m_videoCapturer)
        m_videoCapturer->stopCapture();
    dropPeerConnection();
    m_localAudioTrack.reset();
    setLocalVideoTrack(nullptr);
    setRemoteVideoTrack(nullptr);
    setRemoteAudioTrack(nullptr);
    m_videoCapturer.reset();
    m_videoSource.reset();
    setConnectionState(WebRTCConnectionState::closed);
}

// The generation is bumped even when there is no connection, so any pending callbacks or
// coroutines are voided. The local tracks and capture are kept.
void WebRTCService::dropPeerConnection()
{
    if (m_peerConnection)
        m_peerConnection->close();
    ++m_generation;
    m_peerConnection.reset();
    m_offerOutstanding = false;
    m_offerSent = false;
    m_offerReachedGuest = false;
}

// The enabled flags are cleared only for a kind whose track was published.
void WebRTCService::clearRemoteTracks()
{
    if (m_remoteVideoTrack) {
        setRemoteVideoTrack(nullptr);
        setIsRemoteVideoEnabled(false);
    }
    if (m_remoteAudioTrack) {
        setRemoteAudioTrack(nullptr);
        setIsRemoteAudioEnabled(false);
    }
}

// ---- the guest leaving and coming back -------------------------------------------------------

bool WebRTCService::isCallLive() const
{
    // A guest answered this connection's offer and the transport has not given up on it.
    return m_peerConnection && m_offerSent && !m_offerOutstanding
        && m_connectionState != WebRTCConnectionState::disconnected
        && m_connectionState != WebRTCConnectionState::failed && m_connectionState != WebRTCConnectionState::closed;
}

// Counts guests on the host side; "host" is the host's own notice. For example, when the last
// guest has left, m_offerReachedGuest is true with no connection, so a new guest skips the first
// two returns and gets restartCall.
void WebRTCService::handleParticipantJoined(const QString& id)
{
    if (!isHostSide() || id == QLatin1String("host"))
        return;
    ++m_guestsPresent;
    if (!m_peerConnection && !m_offerReachedGuest)
        return; // no call yet: the offer still to come goes to this guest
    if (m_offerSent && !m_offerReachedGuest) {
        m_offerReachedGuest = true; // the relay hands this guest the offer it kept
        return;
    }
    if (isCallLive()) {
        // Another tab or device of the link: the guest on the call keeps it, and this one gets
        // the call once that call has ended.
        Log::line(QStringLiteral("[WebRTC] Another guest arrived during the call: it waits"));
        m_guestWaiting = true;
        return;
    }
    if (m_offerSent || !m_peerConnection)
        restartCall(QStringLiteral("[WebRTC] A guest arrived: new peer connection and offer"));
}

void WebRTCService::handleParticipantLeft(const QString& id)
{
    if (!isHostSide() || id == QLatin1String("host"))
        return;
    // Clamped at zero so that an extra leave notice cannot make the count negative.
    m_guestsPresent = std::max(0, m_guestsPresent - 1);
    if (m_guestsPresent > 0) {
        // The relay does not say which guest went: if the call already reads lost, it was the
        // one on the call; otherwise the transport tells within seconds (see the state change),
        // or the call goes on and it was one who waited.
        offerToWaitingGuest();
        if (m_guestWaiting && isCallLive())
            weighLeaveDuringCall();
        return;
    }
    // With no guest left, nobody is waiting any more.
    m_guestWaiting = false;
    if (!m_peerConnection || !m_offerSent)
        return;
    Log::line(QStringLiteral("[WebRTC] The guest left"));
    // The guest's side of this connection is gone; a guest who comes back gets a fresh one.
    // The local tracks and the camera capture stay for it.
    dropPeerConnection();
    // Set so that the next guest to join takes the restartCall path in handleParticipantJoined
    // instead of waiting for an offer that will never come.
    m_offerReachedGuest = true;
    clearRemoteTracks();
    // The call has ended, not dropped: nothing is reconnecting until a guest comes.
    setConnectionState(WebRTCConnectionState::closed);
}

// Only a guest who waited can be cleared here; if the one on the call left, the state change and
// offerToWaitingGuest handle it instead.
void WebRTCService::weighLeaveDuringCall()
{
    // A call whose guest went reads lost once nothing arrived for the inactivity timeout; twice
    // that leaves room for the check's period and a busy machine.
    const int timeout = m_peerConnection->configuration().inactivityTimeoutMs;
    // With no inactivity timeout set, no check runs and m_guestWaiting stays set.
    if (timeout <= 0)
        return;
    const quint64 generation = m_generation;
    // For example, a 5000 ms timeout gives a check after 10000 ms; by then a later connection,
    // another join or leave, or a lost call cancels it through the conditions below.
    QTimer::singleShot(2 * timeout, this, [this, generation] {
        if (m_generation != generation || !m_guestWaiting || m_guestsPresent != 1 || !isCallLive())
            return;
        // The connection's own state, not the published one: a loss may still be on its way here.
        const RTCIceConnectionState state = m_peerConnection->iceConnectionState();
        if (state != RTCIceConnectionState::connected && state != RTCIceConnectionState::completed)
            return;
        // Still heard from well after the leave: the one guest left is the one on the call.
        Log::line(QStringLiteral("[WebRTC] The guest who waited left; the one on the call keeps it"));
        m_guestWaiting = false;
    });
}

void WebRTCService::offerToWaitingGuest()
{
    // Restarts only when a guest is waiting, a call was offered on the current connection, and
    // that call is no longer live.
    if (!isHostSide() || !m_guestWaiting || m_guestsPresent == 0 || !m_peerConnection || !m_offerSent || isCallLive())
        return;
    restartCall(QStringLiteral("[WebRTC] The call ended with another guest waiting: new peer connection and offer"));
}

// The order matters: remote tracks are cleared, a new connection replaces the old one, the kept
// local tracks are added to it, and only then is the offer made, so the offer includes them.
void WebRTCService::restartCall(const QString& logLine)
{
    Log::line(logLine);
    m_guestWaiting = false; // the new offer goes to every guest there
    clearRemoteTracks();
    createPeerConnection();
    // If creating the connection failed, the state is already failed and no offer is sent.
    if (!m_peerConnection)
        return;
    if (m_localAudioTrack)
        m_peerConnection->addTrack(m_localAudioTrack, {streamId});
    if (m_localVideoTrack)
        m_peerConnection->addTrack(m_localVideoTrack, {streamId});
    createOffer();
}

// ---- the connection's callbacks -----------------------------------------------------------

void WebRTCService::handleConnectionStateChange(RTCIceConnectionState state)
{
    // Translates the ICE state into the published connection state; count is not a real state and
    // publishes nothing.
    switch (state) {
    case RTCIceConnectionState::new_:
        setConnectionState(WebRTCConnectionState::new_);
        break;
    case RTCIceConnectionState::checking:
        setConnectionState(WebRTCConnectionState::connecting);
        break;
    case RTCIceConnectionState::connected:
    case RTCIceConnectionState::completed:
        setConnectionState(WebRTCConnectionState::connected);
        break;
    case RTCIceConnectionState::failed:
        // The transport is gone for good: so is the guest's last frame.
        clearRemoteTracks();
        setConnectionState(WebRTCConnectionState::failed);
        break;
    case RTCIceConnectionState::disconnected:
        setConnectionState(WebRTCConnectionState::disconnected);
        break;
    case RTCIceConnectionState::closed:
        clearRemoteTracks();
        setConnectionState(WebRTCConnectionState::closed);
        break;
    case RTCIceConnectionState::count:
        break;
    }
    // Run after every change: once the state becomes disconnected, failed or closed, isCallLive is
    // false and a waiting guest gets the new offer.
    offerToWaitingGuest();
}

void WebRTCService::handleLocalICECandidate(const RTCIceCandidate& candidate)
{
    // Every local candidate goes out at once as an ice-candidate message; with no signaling client
    // it is dropped.
    if (m_signalingClient)
        m_signalingClient->send(SignalingMessage::iceCandidate(candidate.sdpMLineIndex, candidate.sdpMid, candidate.sdp));
}

void WebRTCService::handleRemoteTrackAdded(const std::shared_ptr<RTCRtpReceiver>& receiver)
{
    if (!receiver || !receiver->track)
        return;
    // The kind is decided by dynamic cast; a track that is neither video nor audio is ignored.
    if (auto video = std::dynamic_pointer_cast<RTCVideoTrack>(receiver->track)) {
        setRemoteVideoTrack(video);
        setIsRemoteVideoEnabled(true);
    } else if (auto audio = std::dynamic_pointer_cast<RTCAudioTrack>(receiver->track)) {
        setRemoteAudioTrack(audio);
        setIsRemoteAudioEnabled(true);
    }
}

void WebRTCService::handleRemoteTrackRemoved(const std::shared_ptr<RTCRtpReceiver>& receiver)
{
    if (!receiver || !receiver->track)
        return;
    // Only the track that went: a newer one that replaced it stays published.
    if (auto video = std::dynamic_pointer_cast<RTCVideoTrack>(receiver->track)) {
        if (video != m_remoteVideoTrack)
            return;
        setRemoteVideoTrack(nullptr);
        setIsRemoteVideoEnabled(false);
    } else if (auto audio = std::dynamic_pointer_cast<RTCAudioTrack>(receiver->track)) {
        if (audio != m_remoteAudioTrack)
            return;
        setRemoteAudioTrack(nullptr);
        setIsRemoteAudioEnabled(false);
    }
}

// ---- local media --------------------------------------------------------------------------

void WebRTCService::startLocalMedia(const CaptureDevicePtr& camera, const CaptureDevicePtr& microphone)
{
    // Needs a connection first, since both tracks are added to it straight away.
    if (!m_peerConnection)
        return;
    RTCMediaConstraints audioConstraints;
    // The three audio-processing settings are requested as optional constraints.
    for (const char* key : {"googEchoCancellation", "googNoiseSuppression", "googAutoGainControl"})
        audioConstraints.optional.insert(QLatin1String(key), QLatin1String(kRTCMediaConstraintsValueTrue));
    std::shared_ptr<RTCAudioSource> audioSource = m_factory.audioSource(audioConstraints);
    audioSource->setInputDevice(microphone);
    std::shared_ptr<RTCAudioTrack> audioTrack = m_factory.audioTrack(audioSource, audioTrackId);
    // Starts with the stored mic setting, so a mute chosen before media started still holds.
    audioTrack->setIsEnabled(m_micEnabled);
    m_peerConnection->addTrack(audioTrack, {streamId});
    m_localAudioTrack = audioTrack;

    m_videoSource = m_factory.videoSource();
    // The capturer feeds m_videoSource, which the local video track reads from.
    m_videoCapturer = std::make_unique<RTCCameraVideoCapturer>(m_videoSource);
    std::shared_ptr<RTCVideoTrack> videoTrack = m_factory.videoTrack(m_videoSource, videoTrackId);
    videoTrack->setIsEnabled(m_cameraEnabled);
    m_peerConnection->addTrack(videoTrack, {streamId});
    setLocalVideoTrack(videoTrack);

    // Without a camera the video track still exists and is sent, but it carries no frames until
    // resumeCapture is given one.
    if (camera)
        startCapture(camera, *m_videoCapturer);
}

void WebRTCService::startCapture(const CaptureDevicePtr& camera, RTCCameraVideoCapturer& capturer)
{
    const auto format = chooseCaptureFormat(RTCCameraVideoCapturer::supportedFormats(camera));
    // A camera that reports no formats is simply not started.
    if (!format)
        return;
    capturer.startCapture(camera, *format, chooseFrameRate(*format));
}

void WebRTCService::pauseCapture()
{
    if (m_videoCapturer)
        m_videoCapturer->stopCapture();
}

void WebRTCService::resumeCapture(const CaptureDevicePtr& camera)
{
    if (camera && m_videoCapturer)
        startCapture(camera, *m_videoCapturer);
    if (m_localVideoTrack)
        m_localVideoTrack->setIsEnabled(m_cameraEnabled);
}

void WebRTCService::setMicEnabled(bool enabled)
{
    m_micEnabled = enabled;
    if (m_localAudioTrack)
        m_localAudioTrack->setIsEnabled(enabled);
}

void WebRTCService::setCameraEnabled(bool enabled)
{
    m_cameraEnabled = enabled;
    if (m_localVideoTrack)
        m_localVideoTrack->setIsEnabled(enabled);
}

// Picks the format closest to 1280×720 that is not smaller. For example, from 640×480, 1920×1080
// and 1280×720, the last two qualify with distances 1000 and 0, so 1280×720 wins; if none qualify,
// the list's last format is used, and stable_sort keeps list order on ties.
std::optional<CaptureFormat> WebRTCService::chooseCaptureFormat(const QList<CaptureFormat>& formats)
{
    if (formats.isEmpty())
        return std::nullopt;
    QList<CaptureFormat> candidates;
    for (const CaptureFormat& format : formats)
        if (format.width >= targetWidth && format.height >= targetHeight)
            candidates.append(format);
    const auto distance = [](const CaptureFormat& f) {
        return std::abs(f.width - targetWidth) + std::abs(f.height - targetHeight);
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const CaptureFormat& a, const CaptureFormat& b) { return distance(a) < distance(b); });
    return candidates.isEmpty() ? formats.last() : candidates.first();
}

int WebRTCService::chooseFrameRate(const CaptureFormat& format)
{
    // For example, ranges with maxima 15, 30 and 60 give 30; only 60 gives the default 30; a NaN
    // maximum is skipped; and 29.97 is truncated to 29.
    double best = -1;
    for (const FrameRateRange& range : format.videoSupportedFrameRateRanges)
        if (!std::isnan(range.maxFrameRate) && range.maxFrameRate <= maxFrameRate)
            best = std::max(best, range.maxFrameRate);
    return best < 0 ? maxFrameRate : int(best);
}

// ---- signaling ------------------------------------------------------------------------------

void WebRTCService::signalingClientDidReceiveMessage(SignalingClient*, const SignalingMessage& message)
{
    if (const auto* offer = std::get_if<SignalingMessage::Offer>(&message.value)) {
        // The host makes the offer; an offer reaching it (a stray tab, a replay) must not
        // turn it into the answering side of its own call.
        if (m_role == Role::host || (m_role == Role::unknown && m_isHost)) {
            Log::line(QStringLiteral("[WebRTC] Ignored an offer: this side makes the offer"));
            return;
        }
        handleRemoteOffer(offer->sdp);
    } else if (const auto* answer = std::get_if<SignalingMessage::Answer>(&message.value)) {
        // Answers count only while our offer waits; one arriving then also shows that a guest
        // received the offer.
        if (!m_offerOutstanding) {
            Log::line(QStringLiteral("[WebRTC] Ignored an answer: no offer of ours is waiting for one"));
            return;
        }
        m_offerReachedGuest = true;
        handleRemoteAnswer(answer->sdp);
    } else if (const auto* ice = std::get_if<SignalingMessage::IceCandidate>(&message.value)) {
        handleRemoteICECandidate(ice->payload.sdpMLineIndex, ice->payload.sdpMid, ice->payload.candidate);
    } else if (const auto* joined = std::get_if<SignalingMessage::ParticipantJoined>(&message.value)) {
        handleParticipantJoined(joined->payload.id);
    } else if (const auto* left = std::get_if<SignalingMessage::ParticipantLeft>(&message.value)) {
        handleParticipantLeft(left->id);
    }
}

// Connecting and disconnecting the signaling connection is only logged and changes no call state.
void WebRTCService::signalingClientDidConnect(SignalingClient*) { Log::line(QStringLiteral("[WebRTC] Signaling connected")); }

void WebRTCService::signalingClientDidDisconnect(SignalingClient*)
{
    Log::line(QStringLiteral("[WebRTC] Signaling disconnected"));
}
