/*
 * Drives one session's setup and teardown on top of a signaling client made at construction and a
 * WebRTC service made on first use. hostSession and joinSession both go through start, which
 * publishes the waiting state and the local participant, sets the role, bumps a generation counter
 * and launches runSetup. runSetup awaits the relay credentials, then creates the peer connection,
 * opens signaling, starts polling and finally runs any local media requested in the meantime. The
 * generation counter is the state shared between these steps: leaveSession or a newer start
 * increments it, and both coroutines stop after their await once it no longer matches.
 */
#include "Services/Transport/SessionManager.h"

#include "Services/Backend/APIClient.h"
#include "Utilities/Log.h"
#include "Utilities/Published.h"

#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

// Delegates with default Options, which means a 250 ms poll and a 500 ms offer delay.
SessionManager::SessionManager(QObject* parent) : SessionManager(parent, Options()) {}

SessionManager::SessionManager(QObject* parent, Options options)
    : QObject(parent), m_options(std::move(options)), m_signalingClient(std::make_unique<SignalingClient>())
{
    // The timer is parented to this manager, so Qt deletes it together with the manager; it starts
    // only in observeWebRTCState.
    m_statePollingTimer = new QTimer(this);
    m_statePollingTimer->setInterval(m_options.pollIntervalMs);
    connect(m_statePollingTimer, &QTimer::timeout, this, &SessionManager::pollWebRTCState);
}

SessionManager::~SessionManager() = default;

WebRTCService* SessionManager::webRTCService()
{
    // Because the service is created lazily, a leaveSession before any host or join still creates
    // it in order to disconnect it.
    if (!m_webRTCService)
        m_webRTCService = std::make_unique<WebRTCService>(m_signalingClient.get(), nullptr, m_options.webRTC);
    return m_webRTCService.get();
}

bool SessionManager::isPolling() const { return m_statePollingTimer->isActive(); }

// ---- published state --------------------------------------------------------------------

void SessionManager::setSessionState(SessionStatus state)
{
    publish(this, m_sessionState, state, &SessionManager::sessionStateChanged);
}

void SessionManager::setParticipants(const QList<Participant>& participants)
{
    publish(this, m_participants, participants, &SessionManager::participantsChanged);
}

void SessionManager::setWebRTCState(WebRTCConnectionState state)
{
    publish(this, m_webRTCState, state, &SessionManager::webRTCStateChanged);
}

// ---- host, join, leave ----------------------------------------------------------------------

void SessionManager::hostSession(const QString& sessionId, const QString& hostName)
{
    // m_isHost must be set before start, which reads it to choose the service's role.
    m_isHost = true;
    start(sessionId, QStringLiteral("host"), hostName);
}

void SessionManager::joinSession(const QString& sessionId, const QString& guestName)
{
    m_isHost = false;
    start(sessionId, QStringLiteral("guest"), guestName);
}

void SessionManager::start(const QString& sessionId, const QString& participantId, const QString& name)
{
    m_sessionId = sessionId;
    setSessionState(SessionStatus::waiting);
    // Replaces the list with a single local entry whose id is the role string and whose join time
    // is now.
    setParticipants({{participantId, name, true, QDateTime::currentDateTime()}});
    webRTCService()->setRole(m_isHost ? WebRTCService::Role::host : WebRTCService::Role::guest);
    m_setupDone = false;
    // Incrementing before launching gives this setup a number no earlier setup holds. For example,
    // host (generation 1) followed by join (generation 2) makes the first setup's checks fail.
    const quint64 generation = ++m_setupGeneration;
    // The returned task is dropped, not awaited: runSetup guards itself by checking the generation
    // after its await.
    runSetup(participantId, generation);
}

QCoro::Task<> SessionManager::runSetup(QString participantId, quint64 generation)
{
    // QPointer turns null if the manager is destroyed while the coroutine is suspended, so `this`
    // is not used after the await without that check.
    QPointer<SessionManager> self(this);
    QCoro::Task<> fetching = fetchAndApplyTURNCredentials(generation);
    co_await fetching;
    // Left (or destroyed) while the credentials were on their way: start nothing.
    if (!self || self->m_setupGeneration != generation)
        co_return;
    SessionManager* manager = self.data();
    manager->webRTCService()->createPeerConnection();
    // start set m_sessionId before this setup began, so dereferencing it here is valid.
    const QUrl url = signalingURL(*manager->m_sessionId, participantId);
    // An invalid URL only skips opening signaling; the poll and any pending media still start
    // below.
    if (url.isValid())
        manager->m_signalingClient->connect(url);
    else
        Log::line(QStringLiteral("[SessionManager] Cannot form the signaling URL from the backend URL"));
    manager->observeWebRTCState();
    manager->m_setupDone = true;
    // std::exchange takes the pending request and clears it at the same time, so it runs exactly
    // once; any startLocalMedia call made during the fetch lands here.
    if (const auto pending = std::exchange(manager->m_pendingLocalMedia, std::nullopt))
        manager->carryOutLocalMedia(pending->camera, pending->microphone);
}

QCoro::Task<> SessionManager::fetchAndApplyTURNCredentials(quint64 generation)
{
    QPointer<SessionManager> self(this);
    std::vector<ICEServerConfig> configs;
    QString failure;
    try {
        QCoro::Task<std::vector<ICEServerConfig>> fetching = APIClient::fetchTURNCredentials();
        configs = co_await fetching;
    } catch (const AppError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // The check comes before the failure branch, so a stale fetch neither logs nor applies
    // servers.
    if (!self || self->m_setupGeneration != generation)
        co_return;
    // A failed fetch is logged and leaves the service's server list untouched.
    if (!failure.isNull()) {
        Log::line(QStringLiteral("[SessionManager] TURN credential fetch failed (using STUN only): ") + failure);
        co_return;
    }
    QList<RTCIceServer> servers;
    for (const ICEServerConfig& config : configs) {
        RTCIceServer server{config.urls, std::nullopt, std::nullopt};
        // Username and credential are copied only as a pair; a config that carries just one of
        // them keeps both empty.
        if (config.username && config.credential) {
            server.username = config.username;
            server.credential = config.credential;
        }
        servers.append(server);
    }
    self->webRTCService()->setTURNServers(servers);
    Log::line(QStringLiteral("[SessionManager] Fetched %1 TURN/STUN servers").arg(servers.size()));
}

void SessionManager::startLocalMedia(const CaptureDevicePtr& camera, const CaptureDevicePtr& microphone)
{
    if (!m_setupDone) {
        // Only the latest request is kept: a second call before setup finishes replaces the first.
        m_pendingLocalMedia = PendingMedia{camera, microphone};
        return;
    }
    carryOutLocalMedia(camera, microphone);
}

void SessionManager::carryOutLocalMedia(const CaptureDevicePtr& camera, const CaptureDevicePtr& microphone)
{
    webRTCService()->startLocalMedia(camera, microphone);
    // Only the host makes the offer; a guest just adds its media.
    if (!m_isHost)
        return;
    // The timer's context object is this manager, so the lambda does not run if the manager is
    // destroyed during the delay.
    QTimer::singleShot(m_options.offerDelayMs, this, [this] { webRTCService()->createOffer(); });
}

void SessionManager::signalRecordingStart() { m_signalingClient->send(SignalingMessage::recordingStart()); }

void SessionManager::signalRecordingStop() { m_signalingClient->send(SignalingMessage::recordingStop()); }

void SessionManager::leaveSession()
{
    // The poll stops and the generation moves first, so neither a running setup nor a late timer
    // tick republishes state after the teardown below.
    m_statePollingTimer->stop();
    ++m_setupGeneration;
    m_setupDone = false;
    m_pendingLocalMedia.reset();
    webRTCService()->disconnect();
    m_signalingClient->disconnect();
    setSessionState(SessionStatus::completed);
    setParticipants({});
}

// ---- the poll -----------------------------------------------------------------------------

void SessionManager::observeWebRTCState()
{
    m_statePollingTimer->stop();
    // Resetting to new_ makes the immediate poll publish any other current state at once, instead
    // of waiting for the first interval.
    m_lastSeenState = WebRTCConnectionState::new_;
    pollWebRTCState();
    m_statePollingTimer->start();
}

void SessionManager::pollWebRTCState()
{
    const WebRTCConnectionState state = webRTCService()->connectionState();
    // An unchanged state publishes nothing, so an idle connection costs one state query per tick.
    if (state == m_lastSeenState)
        return;
    setWebRTCState(state);
    // Only waiting is promoted to active; a completed session is not reopened by a late connected
    // state.
    if (state == WebRTCConnectionState::connected && m_sessionState == SessionStatus::waiting)
        setSessionState(SessionStatus::active);
    m_lastSeenState = state;
}

QUrl SessionManager::signalingURL(const QString& sessionId, const QString& participantId)
{
    const QString text = APIClient::signalingBaseURL() + QStringLiteral("/signal?session=")
        + QString::fromLatin1(QUrl::toPercentEncoding(sessionId)) + QStringLiteral("&participant=")
        + QString::fromLatin1(QUrl::toPercentEncoding(participantId));
    const QUrl url(text, QUrl::StrictMode);
    // A string that does not parse, has no host, or uses a scheme other than ws or wss yields an
    // empty QUrl; for example, an https base is rejected, and runSetup logs it.
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss")))
        return {};
    return url;
}
