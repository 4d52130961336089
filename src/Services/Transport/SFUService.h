/*
 * Declares the multi-party call client together with the record it keeps for each remote
 * participant. Read-only properties expose the connection state, the participant list, the local
 * video track and the host flag, each with its own change signal. Nothing in the class's code
 * assigns them, so they keep their initial values: new_, an empty list, a null track and false.
 * The private members hold a websocket, the room identity, a peer connection factory, separate
 * send and receive transports with their ids, a camera capturer with its video source, and ICE
 * candidates queued for each transport.
 */
#pragma once

#include "Models/WebRTCConnectionState.h"
#include "Platform/Capture/CaptureDevice.h"
#include "Platform/WebRTC/RTCCameraVideoCapturer.h"
#include "Platform/WebRTC/RTCPeerConnectionFactory.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

// Only a pointer to the socket is stored, so a forward declaration is enough.
class QWebSocket;

// One remote participant of a multi-party call.
struct RemoteParticipant {
    QString id;
    QString name;
    std::shared_ptr<RTCVideoTrack> videoTrack;
    std::shared_ptr<RTCAudioTrack> audioTrack;
    bool isHost = false;
    bool isMuted = false;
    bool isVideoOff = false;
    bool isSpotlighted = false;
};

// The outline of a multi-party client for a forwarding server: a sending and a receiving peer
// connection, a room and its remote participants. Calls here are one-to-one (WebRTCService);
// nothing creates this yet and its operations do nothing.
class SFUService : public QObject {
    Q_OBJECT
    Q_PROPERTY(WebRTCConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(QList<RemoteParticipant> remoteParticipants READ remoteParticipants NOTIFY remoteParticipantsChanged)
    Q_PROPERTY(std::shared_ptr<RTCVideoTrack> localVideoTrack READ localVideoTrack NOTIFY localVideoTrackChanged)
    Q_PROPERTY(bool isHost READ isHost NOTIFY isHostChanged)

public:
    explicit SFUService(QObject* parent = nullptr);
    ~SFUService() override;

    WebRTCConnectionState connectionState() const { return m_connectionState; }
    // Returns the list by value, not a reference into the service.
    QList<RemoteParticipant> remoteParticipants() const { return m_remoteParticipants; }
    std::shared_ptr<RTCVideoTrack> localVideoTrack() const { return m_localVideoTrack; }
    bool isHost() const { return m_isHost; }

    void connect(const QString& roomId, const QString& participantId, const QString& name, bool isHost,
                 const std::optional<QString>& sfuHost = std::nullopt, const std::optional<QString>& sfuPort = std::nullopt);
    void disconnect();
    void startLocalMedia(const CaptureDevicePtr& camera, const CaptureDevicePtr& microphone);
    void setMicEnabled(bool enabled);
    void setCameraEnabled(bool enabled);
    void muteParticipant(const QString& participantId);
    void unmuteParticipant(const QString& participantId);
    void spotlightParticipant(const QString& participantId);
    void removeSpotlight();
    void removeParticipant(const QString& participantId);
    void signalRecordingStart();
    void signalRecordingStop();

signals:
    void changed();
    void connectionStateChanged();
    void remoteParticipantsChanged();
    void localVideoTrackChanged();
    void isHostChanged();

private:
    WebRTCConnectionState m_connectionState = WebRTCConnectionState::new_;
    QList<RemoteParticipant> m_remoteParticipants;
    std::shared_ptr<RTCVideoTrack> m_localVideoTrack;
    bool m_isHost = false;

    QWebSocket* m_webSocket = nullptr;
    QString m_roomId;
    QString m_participantId;
    QString m_participantName;
    // Held by value, so the factory lives exactly as long as the service.
    RTCPeerConnectionFactory m_factory;
    // Each transport has exactly one owner and is null until something creates it.
    std::unique_ptr<RTCPeerConnection> m_sendTransport;
    std::unique_ptr<RTCPeerConnection> m_recvTransport;
    std::unique_ptr<RTCCameraVideoCapturer> m_videoCapturer;
    std::shared_ptr<RTCVideoSource> m_videoSource;
    std::shared_ptr<RTCAudioTrack> m_localAudioTrack;
    std::optional<QString> m_sendTransportId;
    std::optional<QString> m_recvTransportId;
    // Candidates are queued per transport, in two separate lists.
    QList<RTCIceCandidate> m_pendingSendCandidates;
    QList<RTCIceCandidate> m_pendingRecvCandidates;
};

// Registers RemoteParticipant with Qt's meta-type system, so it can travel inside a QVariant and
// the QList property.
Q_DECLARE_METATYPE(RemoteParticipant)
