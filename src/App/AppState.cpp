/*
 * Holds the app's shared state: saved studios and recordings, the current screen, the active
 * session with its invite link, and the upload queue and processing pipeline whose changes it
 * forwards. Assigning a list re-arms a debounced save; a retry timer and a flush on destruction
 * cover writes that failed or are still waiting. Starting a session runs a coroutine against the
 * backend that falls back to a local id and stores the green room as a pending screen for
 * applyPendingNavigation. Join links that arrive during a recording or its summary are held until
 * setCurrentScreen leaves those screens.
 */
#include "App/AppState.h"

#include "Services/Backend/APIClient.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Post/ProcessingPipeline.h"
#include "Services/Upload/UploadManager.h"
#include "Utilities/Log.h"
#include "Utilities/Published.h"
#include "Utilities/Timers.h"
#include "Utilities/Uuid.h"

#include <QTimer>
#include <utility>
#include <QFileInfo>

AppState::AppState(Intervals intervals, QObject* parent, bool scanRecordingsNow) : QObject(parent)
{
    m_uploadManager = new UploadManager(std::nullopt, this);
    m_processingPipeline = new ProcessingPipeline(this);

    m_studios = loadStudios();
    m_recordings = loadRecordings();

    connect(m_processingPipeline, &ProcessingPipeline::changed, this, &AppState::changed);

    // Upload progress reaches the library at most once per interval (latest list), the current list at once.
    m_uploadThrottle = new Throttler(intervals.uploadThrottleMs, [this] { syncUploadStatus(m_uploadManager->tasks()); }, this);
    connect(m_uploadManager, &UploadManager::tasksChanged, m_uploadThrottle, &Throttler::trigger);
    // The first trigger happens at construction, so the library is synced with the tasks the
    // manager holds before any tasksChanged arrives.
    m_uploadThrottle->trigger();

    // Connected after loading, so the loaded lists themselves are never written back.
    m_studiosSave = new Debouncer(intervals.saveDebounceMs, [this] { saveStudios(); }, this);
    m_recordingsSave = new Debouncer(intervals.saveDebounceMs, [this] { saveRecordings(); }, this);
    connect(this, &AppState::studiosChanged, m_studiosSave, &Debouncer::trigger);
    connect(this, &AppState::recordingsChanged, m_recordingsSave, &Debouncer::trigger);
    // Single-shot: each timeout saves whichever list is still marked unsaved and has no debounced
    // save pending.
    m_saveRetry = new QTimer(this);
    m_saveRetry->setSingleShot(true);
    m_saveRetry->setInterval(intervals.saveRetryMs);
    connect(m_saveRetry, &QTimer::timeout, this, [this] {
        // A list whose debounced save waits is written by that save.
        if (m_studiosUnsaved && !m_studiosSave->isPending())
            saveStudios();
        if (m_recordingsUnsaved && !m_recordingsSave->isPending())
            saveRecordings();
    });

    // When false, the orphan scan is left for the caller to run later.
    if (scanRecordingsNow)
        scanForOrphanRecordings();
}

DeviceManager* AppState::deviceManager() const
{
    // The DeviceManager is created on first access. const_cast lets the const getter parent it to
    // this object and connect its changed signal.
    if (!m_deviceManager) {
        auto* self = const_cast<AppState*>(this);
        m_deviceManager = new DeviceManager(self);
        connect(m_deviceManager, &DeviceManager::changed, self, &AppState::changed);
    }
    return m_deviceManager;
}

AppState::~AppState()
{
    // Flushes before the debouncers, which are children of this object, are destroyed, so edits
    // inside the debounce window are still written.
    flushPendingSaves();
}

void AppState::flushPendingSaves()
{
    // The debouncers are null until the constructor has created them; in that case there is
    // nothing to flush.
    if (!m_studiosSave)
        return;
    // A pending debounced save is written at once. Otherwise a list still marked unsaved after a
    // failed write is saved directly.
    if (m_studiosSave->isPending())
        m_studiosSave->flush();
    else if (m_studiosUnsaved)
        saveStudios();
    if (m_recordingsSave->isPending())
        m_recordingsSave->flush();
    else if (m_recordingsUnsaved)
        saveRecordings();
}

// ----- published members -------------------------------------------------------------

void AppState::setSelectedSidebarItem(std::optional<SidebarItem> item) { publish(this, m_selectedSidebarItem, item, &AppState::selectedSidebarItemChanged); }
void AppState::setShowNewSessionSheet(bool show)
{
    // Each close of the sheet starts a new presentation, so a start begun under the old number is
    // treated as cancelled.
    if (m_showNewSessionSheet && !show)
        ++m_sheetPresentation;
    publish(this, m_showNewSessionSheet, show, &AppState::showNewSessionSheetChanged);
}
void AppState::setNewSessionPreselectedStudioId(std::optional<QUuid> id) { publish(this, m_newSessionPreselectedStudioId, id, &AppState::newSessionPreselectedStudioIdChanged); }
void AppState::setSelectedRecording(std::optional<Recording> recording) { publish(this, m_selectedRecording, recording, &AppState::selectedRecordingChanged); }
void AppState::setActiveSessionId(std::optional<QString> id) { publish(this, m_activeSessionId, id, &AppState::activeSessionIdChanged); }
void AppState::setActiveWebInviteLink(std::optional<QString> link) { publish(this, m_activeWebInviteLink, link, &AppState::activeWebInviteLinkChanged); }
void AppState::setIsInvitedGuest(bool guest) { publish(this, m_isInvitedGuest, guest, &AppState::isInvitedGuestChanged); }
void AppState::setShowNewStudioAlert(bool show) { publish(this, m_showNewStudioAlert, show, &AppState::showNewStudioAlertChanged); }
void AppState::setNewStudioName(const QString& name) { publish(this, m_newStudioName, name, &AppState::newStudioNameChanged); }

// Every assignment counts as a change of the list (and re-arms its save), as the publisher would.
void AppState::setStudios(std::vector<Studio> studios)
{
    m_studios = std::move(studios);
    emit studiosChanged();
    emit changed();
}

void AppState::setRecordings(std::vector<Recording> recordings)
{
    m_recordings = std::move(recordings);
    emit recordingsChanged();
    emit changed();
}

namespace {
// A held join link waits while one of these shows: the session it was held in, and the summary
// of what that session recorded.
bool keepsJoinLinkHeld(const AppScreen& screen)
{
    // A non-null pointer converts to true, so the result is whether the screen is a Session or a
    // PostRecording.
    return screen.as<AppScreen::Session>() || screen.as<AppScreen::PostRecording>();
}
} // namespace

void AppState::setCurrentScreen(AppScreen screen, bool animated)
{
    // Computed before `screen` is moved from.
    const bool releasesHeldLink = m_heldJoinInvite && !keepsJoinLinkHeld(screen);
    m_currentScreen = std::move(screen);
    emit currentScreenChanged(animated);
    emit changed();
    if (releasesHeldLink) {
        // Cleared so the deferred handleJoinInvite does not hold the link again as recording.
        m_sessionRecording = false;
        // After the new screen has appeared.
        QTimer::singleShot(0, this, [this] {
            // std::exchange empties the held id before it is handled, so it is handled at most
            // once.
            if (const std::optional<QString> id = std::exchange(m_heldJoinInvite, std::nullopt))
                handleJoinInvite(*id);
        });
    }
}

// ----- sessions and screens ------------------------------------------------------------

void AppState::startSession(const Studio& studio, const QString& name, SessionMode mode)
{
    // One backend session per sheet: further presses while the first start runs would
    // replace an id the host may already have shared.
    if (m_startInFlightFor == m_sheetPresentation)
        return;
    // The presentation number marks this start as the one in flight, which blocks further presses
    // on the same sheet.
    m_startInFlightFor = m_sheetPresentation;
    // The task is kept so that lastStartSession can await it.
    m_startSessionTask.emplace(runStartSession(studio, name, mode, m_sheetPresentation));
}

QCoro::Task<> AppState::lastStartSession()
{
    // Moving the task out means a second call finds none and returns at once.
    if (m_startSessionTask) {
        auto task = std::move(*m_startSessionTask);
        m_startSessionTask.reset();
        co_await task;
    }
}

QCoro::Task<> AppState::runStartSession(Studio studio, QString name, SessionMode mode, quint64 presentation)
{
    // The coroutine resumes after the backend call; the QPointer reveals whether this object was
    // destroyed meanwhile.
    QPointer<AppState> self(this);
    std::optional<CreateSessionResponse> response;
    try {
        response = co_await APIClient::createSession(Uuid::text(studio.id), name, rawValue(mode).toLower());
    } catch (...) {
        // Any failure falls back to a local id below.
    }
    if (!self)
        co_return;
    // The mark is cleared only if it still names this start.
    if (m_startInFlightFor == presentation)
        m_startInFlightFor.reset();
    // The sheet was closed while the backend answered: the user cancelled this start.
    if (presentation != m_sheetPresentation)
        co_return;
    // A session started here is hosted, whatever link was followed before.
    setIsInvitedGuest(false);
    if (response) {
        m_localSessionId.reset();
        setActiveSessionId(response->id);
        setActiveWebInviteLink(response->webInviteLink);
    } else {
        // A local id has no web invite link, so the link is cleared.
        const QString localId = Uuid::makeText();
        m_localSessionId = localId;
        setActiveSessionId(localId);
        setActiveWebInviteLink(std::nullopt);
        Log::line(QStringLiteral("[AppState] Backend session creation failed, using local ID: ") + localId);
    }
    // The green room is only stored here; it appears when applyPendingNavigation runs. Closing the
    // sheet on the next line also advances the presentation.
    m_pendingScreen = AppScreen::GreenRoom{{studio, name, mode}};
    setShowNewSessionSheet(false);
}

void AppState::applyPendingNavigation()
{
    // The pending screen is taken and reset before navigating, so a re-entrant call finds nothing
    // to apply.
    if (!m_pendingScreen)
        return;
    AppScreen screen = std::move(*m_pendingScreen);
    m_pendingScreen.reset();
    setCurrentScreen(std::move(screen), true);
}

void AppState::joinSession(const Studio& studio, const QString& sessionName, SessionMode mode)
{
    setCurrentScreen(AppScreen::Session{{studio, sessionName, mode}}, true);
}

void AppState::showPostRecording(const Studio& studio, const QString& sessionName, const RecordingTrack& track,
                                 const std::vector<RecordingMarker>& markers, SessionMode mode,
                                 const QString& lastError, bool endedEarly)
{
    setCurrentScreen(AppScreen::PostRecording{{studio, sessionName, track, markers, mode}, lastError, endedEarly},
                     true);
}

void AppState::showProcessing(const Studio& studio, const QString& sessionName, const RecordingTrack& track,
                              const std::vector<RecordingMarker>& markers, SessionMode mode)
{
    setCurrentScreen(AppScreen::Processing{{studio, sessionName, track, markers, mode}}, true);
}

void AppState::openPostProduction(const Recording& recording)
{
    const std::optional<QString> video = recording.videoURL();
    const std::optional<QString> audio = recording.pcmAudioBesideVideo();
    // Nothing happens unless the recording has both a video and PCM audio beside it.
    if (!video || !audio)
        return;
    setSelectedRecording(std::nullopt);
    Studio studio;
    // The studio is matched by name. An unknown name gets a new studio with group mode, which is
    // not added to m_studios.
    const auto match = std::find_if(m_studios.begin(), m_studios.end(),
                                    [&](const Studio& s) { return s.name == recording.studioName; });
    if (match != m_studios.end()) {
        studio = *match;
    } else {
        studio.id = QUuid::createUuid();
        studio.name = recording.studioName;
        studio.defaultMode = SessionMode::group;
    }
    RecordingTrack track;
    track.videoURL = *video;
    track.audioURL = *audio;
    track.duration = recording.duration;
    // Track sizes are read from disk at this moment; QFileInfo reports 0 for a file that is
    // missing.
    track.videoSize = QFileInfo(*video).size();
    track.audioSize = QFileInfo(*audio).size();
    showProcessing(studio, recording.sessionName, track, recording.markers, recording.recordedMode());
}

void AppState::leaveSession()
{
    setActiveSessionId(std::nullopt);
    setActiveWebInviteLink(std::nullopt);
    setIsInvitedGuest(false);
    // Returning to the main screen is not animated.
    setCurrentScreen(AppScreen::Main{}, false);
}

void AppState::handleJoinInvite(const QString& sessionId)
{
    // The link is held only while a recording runs on the Session screen. Without a recording, the
    // session is left for the link.
    if (m_sessionRecording && m_currentScreen.as<AppScreen::Session>()) {
        m_heldJoinInvite = sessionId;
        Log::line(QStringLiteral("[AppState] Join link held until the recording session ends"));
        return;
    }
    // The summary of a recording is left by the user's own choice, never by a link.
    if (m_currentScreen.as<AppScreen::PostRecording>()) {
        m_heldJoinInvite = sessionId;
        Log::line(QStringLiteral("[AppState] Join link held until the recording summary is left"));
        return;
    }
    // Whatever the window shows over the screen it leaves closes first, as Cancel would.
    emit leavingScreenForJoinLink();
    // Each join gets a fresh placeholder studio. The session name uses the first 8 characters of
    // the id, so an id starting with 3f2a9c1b gives "Session 3f2a9c1b".
    const Studio placeholder{Uuid::make(), QStringLiteral("Joined Session"), QStringLiteral("joined"), 0, std::nullopt,
                             SessionMode::group};
    setActiveSessionId(sessionId);
    setIsInvitedGuest(true);
    setCurrentScreen(AppScreen::GreenRoom{{placeholder, QStringLiteral("Session ") + sessionId.left(8), SessionMode::group}},
                     true);
}

// ----- studios and uploads -------------------------------------------------------------

void AppState::createStudio()
{
    setNewStudioName(QString());
    setShowNewStudioAlert(true);
}

void AppState::confirmCreateStudio()
{
    const QString name = m_newStudioName.trimmed();
    // A name that is blank after trimming is ignored, and the alert stays open.
    if (name.isEmpty())
        return;
    // The slug only lowercases and turns spaces into hyphens: "My Studio" gives "my-studio".
    QString slug = name.toLower();
    slug.replace(QLatin1Char(' '), QLatin1Char('-'));
    std::vector<Studio> studios = m_studios;
    studios.push_back({Uuid::make(), name, slug, 0, std::nullopt, SessionMode::group});
    setStudios(std::move(studios));
    setShowNewStudioAlert(false);
}

bool AppState::firstPostRecordingShow(const QUuid& takeId)
{
    // Returns true once per take id and false afterwards.
    if (m_postRecordingShown.contains(takeId))
        return false;
    m_postRecordingShown.insert(takeId);
    return true;
}

void AppState::keepRecording(const QString& studioName, const QString& sessionName, const RecordingTrack& track,
                             const std::vector<RecordingMarker>& markers, SessionMode mode,
                             const std::optional<QString>& sessionId)
{
    // Repeated calls for the same take neither save nor upload it a second time.
    if (!firstPostRecordingShow(track.id))
        return;
    // The session id comes from the argument, else the active session, else a fresh id.
    const QString id = sessionId.value_or(m_activeSessionId.value_or(Uuid::makeText()));
    saveRecording(studioName, sessionName, track, markers, id, mode);
    // As participant "guest" for an invited guest, so the host's files on the backend stay the host's.
    startUpload(track, id);
}

void AppState::startUpload(const RecordingTrack& track, const QString& sessionId)
{
    // A guest's files must not land on the host's backend paths of the same session.
    m_uploadManager->enqueueRecordingTrack(track, sessionId, m_isInvitedGuest ? QStringLiteral("guest") : QStringLiteral("host"));
}
