#pragma once

#include "Platform/WebRTC/RTCMediaStreamTrack.h"
#include "Platform/WebRTC/RTCTypes.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class RTCPeerConnection;

// Told of what the connection does. Every call comes on one of the framework's threads.
class RTCPeerConnectionDelegate {
public:
    virtual ~RTCPeerConnectionDelegate() = default;
    virtual void peerConnectionDidChangeIceConnectionState(RTCPeerConnection* peerConnection,
                                                           RTCIceConnectionState state) = 0;
    virtual void peerConnectionDidGenerateIceCandidate(RTCPeerConnection* peerConnection,
                                                       const RTCIceCandidate& candidate) = 0;
    virtual void peerConnectionDidAddReceiver(RTCPeerConnection* peerConnection,
                                              const std::shared_ptr<RTCRtpReceiver>& receiver,
                                              const QList<RTCMediaStream>& streams) = 0;
    virtual void peerConnectionDidRemoveReceiver(RTCPeerConnection* peerConnection,
                                                 const std::shared_ptr<RTCRtpReceiver>& receiver) = 0;
};

// The codecs a peer connection may negotiate, best first ("VP8", "H264"; audio is always Opus).
struct RTCCodecSupport {
    QStringList videoSend;
    QStringList videoReceive;
};

// What one connection's video went through since it was made, both ways.
struct RTCVideoStatistics {
    // Received.
    quint64 framesDecoded = 0;            // frames handed to the remote video track
    quint64 damagedFramesDecoded = 0;     // of those, frames built on a lost packet
    quint64 packetsLost = 0;              // packets that never came, not even retransmitted
    quint64 nacksSent = 0;                // packets asked for again
    quint64 retransmissionsReceived = 0;  // packets that came again when asked for
    quint64 keyFrameRequestsSent = 0;     // once per loss that needed a fresh key frame
    quint64 keyFrameRequestsAnswered = 0; // …after which a key frame came
    // Sent.
    quint64 nacksReceived = 0;
    quint64 retransmissionsSent = 0;
    quint64 keyFrameRequestsReceived = 0;
    quint64 keyFrameRequestsHonoured = 0; // a key frame went out after the request
    quint64 keyFramesSent = 0;
    int videoBitrate = 0;                 // the encoder's target now, bits per second
    double reportedLoss = 0;              // the share of our packets the peer last reported lost
};

// One peer connection on GStreamer's webrtcbin, in a pipeline of its own: unified plan, bundled
// transport with RTP/RTCP multiplexing, DTLS-SRTP. Sending tracks get their encoder once the
// offer/answer exchange has settled which codec the m-line carries; received tracks are decoded
// to I420 video frames (for the track's renderers) and to sound on the default output.
//
// Operations are called from one thread (the GUI thread here); completions and delegate calls
// arrive on the framework's threads. Each completion is called exactly once.
class RTCPeerConnection {
public:
    using SessionDescriptionHandler = std::function<void(std::optional<RTCSessionDescription>, QString error)>;
    // An empty error means success.
    using CompletionHandler = std::function<void(QString error)>;

    ~RTCPeerConnection();
    RTCPeerConnection(const RTCPeerConnection&) = delete;
    RTCPeerConnection& operator=(const RTCPeerConnection&) = delete;

    const RTCConfiguration& configuration() const;
    // Retained for the connection's life.
    void setDelegate(std::shared_ptr<RTCPeerConnectionDelegate> delegate);
    std::shared_ptr<RTCPeerConnectionDelegate> delegate() const;

    RTCIceConnectionState iceConnectionState() const;
    std::optional<RTCSessionDescription> localDescription() const;
    std::optional<RTCSessionDescription> remoteDescription() const;

    void offerForConstraints(const RTCMediaConstraints& constraints, SessionDescriptionHandler handler);
    void answerForConstraints(const RTCMediaConstraints& constraints, SessionDescriptionHandler handler);
    void setLocalDescription(const RTCSessionDescription& description, CompletionHandler handler);
    void setRemoteDescription(const RTCSessionDescription& description, CompletionHandler handler);
    void addIceCandidate(const RTCIceCandidate& candidate, CompletionHandler handler);
    std::shared_ptr<RTCRtpSender> addTrack(const std::shared_ptr<RTCMediaStreamTrack>& track, const QStringList& streamIds);
    QList<std::shared_ptr<RTCRtpReceiver>> receivers() const;
    // Stops all media and the transport. Nothing reaches the delegate afterwards.
    void close();

    // The codec each sending track was negotiated with ("VP8", "H264", "OPUS") by track id;
    // empty until the exchange has settled.
    QMap<QString, QString> sendCodecs() const;
    RTCVideoStatistics videoStatistics() const;
    // webrtcbin's statistics ("get-stats"): the fields of each report (numbers and texts) by
    // report id; empty once closed.
    QMap<QString, QVariantMap> statistics() const;

    // webrtcbin's form of the ICE servers: the first STUN URL as "stun://host:port" (it takes
    // only one) and every TURN URL with credentials as "turn(s)://user:password@host:port?…",
    // user and password percent-encoded. TURN entries without both credentials are left out.
    struct GstIceServers {
        QString stunServer;
        QStringList turnServers;
    };
    static GstIceServers gstIceServers(const QList<RTCIceServer>& servers);

    struct Core;

private:
    friend class RTCPeerConnectionFactory;
    RTCPeerConnection(const RTCConfiguration& configuration, const RTCCodecSupport& codecs);
    bool isValid() const;

    std::shared_ptr<Core> m_core;
};
