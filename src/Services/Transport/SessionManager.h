#pragma once

#include "Models/Studio.h"
#include "Models/WebRTCConnectionState.h"
#include "Platform/Capture/CaptureDevice.h"
#include "Services/Transport/SignalingClient.h"
#include "Services/Transport/WebRTCService.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUrl>
#include <memory>
#include <optional>

class QTimer;

// The live link of a group session for this participant (host or guest): fetches the relay
// servers, has the WebRTC service make the peer connection, opens the signaling socket as
// "host" or "guest", mirrors the connection state into its own by polling, starts local media
// and, on the host, the offer; leaving ends it all. One manager per session screen.
//
// GUI thread only. A published property that changes emits its own …Changed signal, then
// changed().
class SessionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(SessionStatus sessionState READ sessionState NOTIFY sessionStateChanged)
    Q_PROPERTY(QList<SessionManager::Participant> participants READ participants NOTIFY participantsChanged)
    Q_PROPERTY(WebRTCConnectionState webRTCState READ webRTCState NOTIFY webRTCStateChanged)

public:
    struct Participant {
        QString id; // "host" or "guest"
        QString name;
        bool isLocal = false;
        QDateTime joinedAt;
        bool operator==(const Participant&) const = default;
    };
    struct Options {
        int pollIntervalMs = 250;
        int offerDelayMs = 500; // from local media to the host's offer
        WebRTCService::Options webRTC;
    };

    explicit SessionManager(QObject* parent = nullptr);
    SessionManager(QObject* parent, Options options);
    ~SessionManager() override;

    SessionStatus sessionState() const { return m_sessionState; }
    QList<Participant> participants() const { return m_participants; }
    WebRTCConnectionState webRTCState() const { return m_webRTCState; }
    std::optional<QString> sessionId() const { return m_sessionId; }
    bool isHost() const { return m_isHost; }
    SignalingClient* signalingClient() const { return m_signalingClient.get(); }
    // Made on first use, with this manager's signaling client.
    WebRTCService* webRTCService();
    // True while the connection state is being polled.
    bool isPolling() const;

    void hostSession(const QString& sessionId, const QString& hostName);
    void joinSession(const QString& sessionId, const QString& guestName);
    // Puts the local camera and microphone on the call (at once, or as the last step of a setup
    // still running); the host's offer follows after the offer delay.
    void startLocalMedia(const CaptureDevicePtr& camera, const CaptureDevicePtr& microphone);
    // Tell the other side that recording started or stopped ("recording-start", "recording-stop").
    void signalRecordingStart();
    void signalRecordingStop();
    // Ends the link for good: stops the poll and a setup still running, closes the peer
    // connection and the signaling socket; the session is completed and has no participants.
    void leaveSession();

    // The backend's signaling URL for a session and participant, both percent-encoded so an id
    // can never add query parameters. Invalid when the base URL cannot form one.
    static QUrl signalingURL(const QString& sessionId, const QString& participantId);

signals:
    void changed();
    void sessionStateChanged();
    void participantsChanged();
    void webRTCStateChanged();

private:
    void start(const QString& sessionId, const QString& participantId, const QString& name);
    QCoro::Task<> runSetup(QString participantId, quint64 generation);
    QCoro::Task<> fetchAndApplyTURNCredentials(quint64 generation);
    void observeWebRTCState();
    void pollWebRTCState();
    void carryOutLocalMedia(const CaptureDevicePtr& camera, const CaptureDevicePtr& microphone);
    void setSessionState(SessionStatus state);
    void setParticipants(const QList<Participant>& participants);
    void setWebRTCState(WebRTCConnectionState state);

    Options m_options;
    SessionStatus m_sessionState = SessionStatus::waiting;
    QList<Participant> m_participants;
    WebRTCConnectionState m_webRTCState = WebRTCConnectionState::new_;
    // Declared before the service, which uses it until it is gone.
    std::unique_ptr<SignalingClient> m_signalingClient;
    std::unique_ptr<WebRTCService> m_webRTCService;
    std::optional<QString> m_sessionId;
    bool m_isHost = false;
    QTimer* m_statePollingTimer = nullptr;
    WebRTCConnectionState m_lastSeenState = WebRTCConnectionState::new_;
    quint64 m_setupGeneration = 0; // a leave or a new host/join makes a running setup stop
    bool m_setupDone = false;
    struct PendingMedia {
        CaptureDevicePtr camera;
        CaptureDevicePtr microphone;
    };
    std::optional<PendingMedia> m_pendingLocalMedia;
};

Q_DECLARE_METATYPE(SessionManager::Participant)
