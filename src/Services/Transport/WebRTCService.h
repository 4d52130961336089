#pragma once

#include "Models/WebRTCConnectionState.h"
#include "Platform/Capture/CaptureDevice.h"
#include "Platform/WebRTC/RTCCameraVideoCapturer.h"
#include "Platform/WebRTC/RTCPeerConnectionFactory.h"
#include "Services/Transport/SignalingClient.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

// The one peer connection of a live group session between the host and the guest, negotiated
// over the signaling client: offers, answers and ICE candidates go out as signaling messages and
// those that arrive are applied. Publishes the connection state and the remote tracks for the
// screens. It also puts the local microphone ("audio0") and camera ("video0", stream "stream0")
// on the connection.
//
// GUI thread only. The peer connection's callbacks come on the framework's threads and are
// carried over to the GUI thread before they touch anything here. A published property that
// changes emits its own …Changed signal, then changed().
class WebRTCService : public QObject, public SignalingClientDelegate {
    Q_OBJECT
    Q_PROPERTY(WebRTCConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(std::shared_ptr<RTCVideoTrack> remoteVideoTrack READ remoteVideoTrack NOTIFY remoteVideoTrackChanged)
    Q_PROPERTY(std::shared_ptr<RTCAudioTrack> remoteAudioTrack READ remoteAudioTrack NOTIFY remoteAudioTrackChanged)
    Q_PROPERTY(std::shared_ptr<RTCVideoTrack> localVideoTrack READ localVideoTrack NOTIFY localVideoTrackChanged)
    Q_PROPERTY(bool isRemoteAudioEnabled READ isRemoteAudioEnabled NOTIFY isRemoteAudioEnabledChanged)
    Q_PROPERTY(bool isRemoteVideoEnabled READ isRemoteVideoEnabled NOTIFY isRemoteVideoEnabledChanged)

public:
    struct Options {
        // Local addresses ICE gathers on (empty: every interface). Local test calls pin 127.0.0.1.
        QStringList iceLocalAddresses;
        // Tests of loss recovery: the share of media packets each connection drops both ways.
        double simulatedPacketLoss = 0;
    };
    // Which side of the call this is, when the owner knows: the host offers and applies the
    // guest's answer; a guest answers offers. Messages meant for the other side are dropped.
    enum class Role { unknown, host, guest };

    // Becomes the delegate of `signalingClient`, which must outlive the service.
    explicit WebRTCService(SignalingClient* signalingClient, QObject* parent = nullptr);
    WebRTCService(SignalingClient* signalingClient, QObject* parent, Options options);
    ~WebRTCService() override;

    WebRTCConnectionState connectionState() const { return m_connectionState; }
    std::shared_ptr<RTCVideoTrack> remoteVideoTrack() const { return m_remoteVideoTrack; }
    std::shared_ptr<RTCAudioTrack> remoteAudioTrack() const { return m_remoteAudioTrack; }
    std::shared_ptr<RTCVideoTrack> localVideoTrack() const { return m_localVideoTrack; }
    bool isRemoteAudioEnabled() const { return m_isRemoteAudioEnabled; }
    bool isRemoteVideoEnabled() const { return m_isRemoteVideoEnabled; }
    // True once this side started an offer, false once it started answering one.
    bool isHost() const { return m_isHost; }
    // An offer of ours is out and no answer has applied yet.
    bool awaitsAnswer() const { return m_offerOutstanding; }

    Role role() const { return m_role; }
    void setRole(Role role) { m_role = role; }

    // The public STUN servers every connection lists first (one entry with two URLs).
    static const QList<RTCIceServer>& defaultICEServers();
    // Relay servers for the next peer connection, after the STUN entry.
    void setTURNServers(const QList<RTCIceServer>& servers) { m_turnServers = servers; }
    QList<RTCIceServer> turnServers() const { return m_turnServers; }

    void createPeerConnection();
    RTCPeerConnection* peerConnection() const { return m_peerConnection.get(); }

    // Local media: the audio track "audio0" (the microphone; silence without one) and the video
    // track "video0", both on stream "stream0", and the camera captured at the format nearest
    // 1280 × 720 (among those at least that large) and at most 30 frames per second. Does nothing
    // without a peer connection.
    void startLocalMedia(const CaptureDevicePtr& camera, const CaptureDevicePtr& microphone);
    // Stops the camera frames; the tracks stay on the connection, audio goes on.
    void pauseCapture();
    // Chooses the format again and captures from `camera`; nothing without a camera or capturer.
    void resumeCapture(const CaptureDevicePtr& camera);
    // Mutes the local audio track / stops sending camera frames, without renegotiating. The
    // choice is kept and applied again to tracks that attach later and when capture resumes.
    void setMicEnabled(bool enabled);
    void setCameraEnabled(bool enabled);
    bool isMicEnabled() const { return m_micEnabled; }
    bool isCameraEnabled() const { return m_cameraEnabled; }

    QCoro::Task<> createOffer();
    QCoro::Task<> handleRemoteOffer(QString sdp);
    QCoro::Task<> handleRemoteAnswer(QString sdp);
    void handleRemoteICECandidate(qint32 sdpMLineIndex, std::optional<QString> sdpMid, QString candidate);

    // Stops the capture, closes the connection, clears every track and publishes `closed`.
    void disconnect();

    // What the relay says of the other participants' sockets. On the host: a guest who left is
    // shown gone (the connection is closed and reads `closed`: the call has ended); a guest
    // arriving after the offer already went to someone gets a fresh peer connection with a new
    // offer, unless a guest is on the call: then it waits, and gets the fresh offer once that
    // call reads lost (unless it left again while the call went on).
    void handleParticipantJoined(const QString& id);
    void handleParticipantLeft(const QString& id);

    // What the peer connection's callbacks run on the GUI thread.
    void handleConnectionStateChange(RTCIceConnectionState state);
    void handleLocalICECandidate(const RTCIceCandidate& candidate);
    void handleRemoteTrackAdded(const std::shared_ptr<RTCRtpReceiver>& receiver);
    void handleRemoteTrackRemoved(const std::shared_ptr<RTCRtpReceiver>& receiver);

    // The capture format: the nearest to 1280 × 720 among those at least that large (the first
    // of equally near ones), else the last of the list; none for an empty list.
    static std::optional<CaptureFormat> chooseCaptureFormat(const QList<CaptureFormat>& formats);
    // The largest maximum rate of the format's ranges that is at most 30, truncated; 30 without one.
    static int chooseFrameRate(const CaptureFormat& format);

    RTCCameraVideoCapturer* videoCapturer() const { return m_videoCapturer.get(); }
    std::shared_ptr<RTCVideoSource> videoSource() const { return m_videoSource; }
    std::shared_ptr<RTCAudioTrack> localAudioTrack() const { return m_localAudioTrack; }

    // SignalingClientDelegate
    void signalingClientDidReceiveMessage(SignalingClient* client, const SignalingMessage& message) override;
    void signalingClientDidConnect(SignalingClient* client) override;
    void signalingClientDidDisconnect(SignalingClient* client) override;

signals:
    void changed();
    void connectionStateChanged();
    void remoteVideoTrackChanged();
    void remoteAudioTrackChanged();
    void localVideoTrackChanged();
    void isRemoteAudioEnabledChanged();
    void isRemoteVideoEnabledChanged();

private:
    void setConnectionState(WebRTCConnectionState state);
    void setRemoteVideoTrack(std::shared_ptr<RTCVideoTrack> track);
    void setRemoteAudioTrack(std::shared_ptr<RTCAudioTrack> track);
    void setLocalVideoTrack(std::shared_ptr<RTCVideoTrack> track);
    void setIsRemoteAudioEnabled(bool enabled);
    void setIsRemoteVideoEnabled(bool enabled);
    void startCapture(const CaptureDevicePtr& camera, RTCCameraVideoCapturer& capturer);
    // Closes the connection: its late events are dropped and its offer counts no more.
    void dropPeerConnection();
    void clearRemoteTracks();
    // The host's call again from the start for a guest who came (back): a fresh connection
    // carrying the same local tracks, and a new offer.
    void restartCall(const QString& logLine);
    // A guest answered the current offer and the connection is not lost.
    bool isCallLive() const;
    // The call for a guest who waited, once the one on the call is gone.
    void offerToWaitingGuest();
    // A guest left while the call runs and another waited: nobody waits any more once one guest
    // is left and the call is still heard from after the leave.
    void weighLeaveDuringCall();
    bool isHostSide() const { return m_role == Role::host || (m_role == Role::unknown && m_isHost); }

    Options m_options;
    WebRTCConnectionState m_connectionState = WebRTCConnectionState::new_;
    std::shared_ptr<RTCVideoTrack> m_remoteVideoTrack;
    std::shared_ptr<RTCAudioTrack> m_remoteAudioTrack;
    std::shared_ptr<RTCVideoTrack> m_localVideoTrack;
    bool m_isRemoteAudioEnabled = true;
    bool m_isRemoteVideoEnabled = true;

    std::unique_ptr<RTCPeerConnection> m_peerConnection;
    std::shared_ptr<RTCAudioTrack> m_localAudioTrack;
    std::unique_ptr<RTCCameraVideoCapturer> m_videoCapturer;
    std::shared_ptr<RTCVideoSource> m_videoSource;
    SignalingClient* m_signalingClient;
    RTCPeerConnectionFactory m_factory;
    QList<RTCIceServer> m_turnServers;
    bool m_isHost = false;
    bool m_micEnabled = true;
    bool m_cameraEnabled = true;
    Role m_role = Role::unknown;
    bool m_offerOutstanding = false; // our offer was sent and no answer applied yet
    bool m_offerSent = false;        // this connection's offer went out
    bool m_offerReachedGuest = false; // …and some guest has it (or had it)
    int m_guestsPresent = 0;         // guests the relay says are connected
    bool m_guestWaiting = false;     // a guest arrived while the call ran and got no offer
    quint64 m_generation = 0;        // bumped per connection, so late events of an old one are dropped
};
