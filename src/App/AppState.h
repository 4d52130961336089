#pragma once

#include "App/AppScreen.h"
#include "Models/Recording.h"
#include "Models/RecordingTrack.h"
#include "Models/Studio.h"
#include "Models/UploadTask.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <optional>
#include <vector>

class UploadManager;
class ProcessingPipeline;
class DeviceManager;
class Debouncer;
class Throttler;
class QTimer;

// Intervals of the debounced saves, the upload-status throttle and the retry of a list that
// could not be saved.
struct AppStateIntervals {
    int saveDebounceMs = 500;
    int uploadThrottleMs = 1000;
    int saveRetryMs = 2000;
};

// The one application-state object: screen routing, shared flags, the studio and recording
// library, and the long-lived services. GUI thread only.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showNewSessionSheet READ showNewSessionSheet WRITE setShowNewSessionSheet NOTIFY showNewSessionSheetChanged)
    Q_PROPERTY(bool isInvitedGuest READ isInvitedGuest NOTIFY isInvitedGuestChanged)
    Q_PROPERTY(bool showNewStudioAlert READ showNewStudioAlert WRITE setShowNewStudioAlert NOTIFY showNewStudioAlertChanged)
    Q_PROPERTY(QString newStudioName READ newStudioName WRITE setNewStudioName NOTIFY newStudioNameChanged)

public:
    using Intervals = AppStateIntervals;
    // `scanRecordingsNow`: look for recordings missing from the library at once; the application
    // leaves it until its window has shown (scanForOrphanRecordings()), as the scan may be slow.
    explicit AppState(Intervals intervals = {}, QObject* parent = nullptr, bool scanRecordingsNow = true);
    ~AppState() override;

    // Published members.
    std::optional<SidebarItem> selectedSidebarItem() const { return m_selectedSidebarItem; }
    void setSelectedSidebarItem(std::optional<SidebarItem> item);
    bool showNewSessionSheet() const { return m_showNewSessionSheet; }
    void setShowNewSessionSheet(bool show);
    std::optional<QUuid> newSessionPreselectedStudioId() const { return m_newSessionPreselectedStudioId; }
    void setNewSessionPreselectedStudioId(std::optional<QUuid> id);
    std::optional<AppScreen> pendingScreen() const { return m_pendingScreen; }
    const std::vector<Studio>& studios() const { return m_studios; }
    void setStudios(std::vector<Studio> studios);
    const std::vector<Recording>& recordings() const { return m_recordings; }
    void setRecordings(std::vector<Recording> recordings);
    const AppScreen& currentScreen() const { return m_currentScreen; }
    std::optional<Recording> selectedRecording() const { return m_selectedRecording; }
    void setSelectedRecording(std::optional<Recording> recording);
    std::optional<QString> activeSessionId() const { return m_activeSessionId; }
    std::optional<QString> activeWebInviteLink() const { return m_activeWebInviteLink; }
    // The active session has only the id made here because the backend could not be reached:
    // no guest can join it. Changes together with activeSessionId.
    bool isActiveSessionLocal() const { return m_activeSessionId && m_localSessionId == m_activeSessionId; }
    bool isInvitedGuest() const { return m_isInvitedGuest; }
    bool showNewStudioAlert() const { return m_showNewStudioAlert; }
    void setShowNewStudioAlert(bool show);
    QString newStudioName() const { return m_newStudioName; }
    void setNewStudioName(const QString& name);

    UploadManager* uploadManager() const { return m_uploadManager; }
    ProcessingPipeline* processingPipeline() const { return m_processingPipeline; }
    // Made on first use: discovering the machine's devices takes a while, and the first screen
    // does not need them (the application asks for it right after its first frame).
    DeviceManager* deviceManager() const;

    // Operations.
    void startSession(const Studio& studio, const QString& name, SessionMode mode);
    void applyPendingNavigation();
    void joinSession(const Studio& studio, const QString& sessionName, SessionMode mode);
    void showPostRecording(const Studio& studio, const QString& sessionName, const RecordingTrack& track,
                           const std::vector<RecordingMarker>& markers, SessionMode mode,
                           const QString& lastError = {}, bool endedEarly = false);
    void showProcessing(const Studio& studio, const QString& sessionName, const RecordingTrack& track,
                        const std::vector<RecordingMarker>& markers, SessionMode mode);
    void leaveSession();
    // Post-production of a library recording: its studio (by exact name, else a stand-in of that
    // name), its video and the PCM audio beside it, the mode it was recorded in and its markers;
    // closes the player sheet first.
    void openPostProduction(const Recording& recording);
    // While the session screen records, or the post-recording screen shows, a join link is held
    // and opens its green room once the user has left those screens, so nothing recorded is lost
    // and no click aimed at the summary lands in another call.
    void handleJoinInvite(const QString& sessionId);
    void setSessionRecording(bool recording) { m_sessionRecording = recording; }
    bool isSessionRecording() const { return m_sessionRecording; }
    std::optional<QString> heldJoinInvite() const { return m_heldJoinInvite; }
    void createStudio();
    void confirmCreateStudio();
    void startUpload(const RecordingTrack& track, const QString& sessionId);
    // `mode`: the mode the session was recorded in, kept with the entry for post-production.
    void saveRecording(const QString& studioName, const QString& sessionName, const RecordingTrack& track,
                       const std::vector<RecordingMarker>& markers, const std::optional<QString>& sessionId,
                       std::optional<SessionMode> mode = std::nullopt);
    // What the post-recording screen does with a finished take, once per take (by its id, whatever
    // folder its files are in) however often it is asked: the library entry and the upload of both
    // files (stored, so a quit leaves them for the next start). `sessionId`: the session it was
    // recorded in, else the active one.
    void keepRecording(const QString& studioName, const QString& sessionName, const RecordingTrack& track,
                       const std::vector<RecordingMarker>& markers, SessionMode mode,
                       const std::optional<QString>& sessionId = std::nullopt);
    // By value: the entry may be one of the list's own, which the removal of its uploads rewrites.
    // Files and folders another entry points to are kept.
    void deleteRecording(Recording recording);
    // Whether an entry's files lie in `folder` (compared as resolved paths): a new take must not
    // be given such a folder, whether or not the files are still there.
    bool libraryPointsInto(const QString& folder) const;
    // Adds the recordings found in the recordings folder that the library lacks.
    void scanForOrphanRecordings();
    // True only the first time it is asked for a take (RecordingTrack::id) in this run: the
    // post-recording screen saves and uploads each take once, however often it shows.
    bool firstPostRecordingShow(const QUuid& takeId);

    // Writes any debounced save that is still waiting, and any list that could not be saved (on quit).
    void flushPendingSaves();
    // A list that could not be written stays unsaved and is written again (on its next change,
    // every saveRetryMs, at quit) until it is.
    bool hasUnsavedLists() const { return m_studiosUnsaved || m_recordingsUnsaved; }

    // The most recent start-session task (tests await it).
    QCoro::Task<> lastStartSession();

    // Copies the queue's progress and state into the library entries of the same session, or of
    // the same files; called with each task list the throttled queue subscription delivers.
    void syncUploadStatus(const std::vector<UploadTask>& tasks);

signals:
    void changed();
    void selectedSidebarItemChanged();
    void showNewSessionSheetChanged();
    void newSessionPreselectedStudioIdChanged();
    void studiosChanged();
    void recordingsChanged();
    // `animated`: the move uses the 0.25 s ease-in-out curve.
    void currentScreenChanged(bool animated);
    void selectedRecordingChanged();
    void activeSessionIdChanged();
    void activeWebInviteLinkChanged();
    void isInvitedGuestChanged();
    void showNewStudioAlertChanged();
    void newStudioNameChanged();
    // A join link is about to take the window to its green room.
    void leavingScreenForJoinLink();
    // A list file could not be written (`reason`: the system's); once until the lists are saved again.
    void listSaveFailed(const QString& file, const QString& reason);

private:
    void setCurrentScreen(AppScreen screen, bool animated);
    void setActiveSessionId(std::optional<QString> id);
    void setActiveWebInviteLink(std::optional<QString> link);
    void setIsInvitedGuest(bool guest);
    QCoro::Task<> runStartSession(Studio studio, QString name, SessionMode mode, quint64 presentation);

    static std::vector<Studio> loadStudios();
    static std::vector<Recording> loadRecordings();
    void saveStudios();
    void saveRecordings();
    // Writes one list; on failure logs "[AppState] Failed to save <what>: <reason>" and returns the reason.
    std::optional<QString> saveList(const QString& path, const std::function<QByteArray()>& encode, const QString& what);
    // Tells of a failure once, and keeps retrying while a list is unsaved.
    void afterListSave(const QString& path, const std::optional<QString>& failure);

    std::optional<SidebarItem> m_selectedSidebarItem = SidebarItem::studios;
    bool m_showNewSessionSheet = false;
    std::optional<QUuid> m_newSessionPreselectedStudioId;
    std::optional<AppScreen> m_pendingScreen;
    std::vector<Studio> m_studios;
    std::vector<Recording> m_recordings;
    AppScreen m_currentScreen;
    std::optional<Recording> m_selectedRecording;
    std::optional<QString> m_activeSessionId;
    std::optional<QString> m_activeWebInviteLink;
    std::optional<QString> m_localSessionId;
    bool m_isInvitedGuest = false;
    bool m_showNewStudioAlert = false;
    QString m_newStudioName;

    UploadManager* m_uploadManager = nullptr;
    ProcessingPipeline* m_processingPipeline = nullptr;
    mutable DeviceManager* m_deviceManager = nullptr;

    Throttler* m_uploadThrottle = nullptr;
    Debouncer* m_studiosSave = nullptr;
    Debouncer* m_recordingsSave = nullptr;
    QTimer* m_saveRetry = nullptr;
    bool m_studiosUnsaved = false;
    bool m_recordingsUnsaved = false;
    // The user was told that the lists cannot be saved, and they have not been saved since.
    bool m_saveFailureTold = false;
    std::optional<QCoro::Task<>> m_startSessionTask;
    bool m_sessionRecording = false;
    std::optional<QString> m_heldJoinInvite;
    QSet<QUuid> m_postRecordingShown;
    // Counts closings of the new-session sheet: a start belongs to the presentation it began in.
    quint64 m_sheetPresentation = 0;
    // The presentation whose start is still waiting for the backend, if any.
    std::optional<quint64> m_startInFlightFor;
};
