#pragma once

#include "Models/Studio.h"
#include "Models/TeleprompterScript.h"
#include "Views/Components/ScreenOptions.h"
#include "Views/Components/ScreenPage.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

class AppState;
class CountdownOverlay;
class InterviewLayout;
class QLabel;
class EasedValue;
class RecordingEngine;
class SessionControlBar;
class SessionManager;
class SessionTopBar;
class SheetHost;
class SoloLayout;
class AlertCard;
class InvitePanel;
class ResolutionPicker;
class ScriptManager;
class ScriptPanelView;
class TeleprompterOverlayView;

// The live session screen: the host's camera (and the guest's in a group session), the top and
// control bars, a 5-second countdown before recording, markers, the invite panel, the low-disk
// banner, the teleprompter and its script panel, the "Recording Error" alert (also when part of a
// running recording stops) and the "End Session?" confirmation. Each visit owns a fresh recording engine, session manager and
// script store; the recording is handed to the post-recording screen through the application state.
class SessionView : public ScreenPage {
    Q_OBJECT
public:
    SessionView(AppState* appState, const Studio& studio, const QString& sessionName, SessionMode mode,
                const ScreenOptions& options = {}, QWidget* parent = nullptr);
    ~SessionView() override;

    void onAppear() override;
    void onDisappear() override;

    // The screen's operations.
    void handleRecordToggle();
    void startCountdown();
    void cancelCountdown();
    void startRecording();
    void addMarker();
    void copyInviteLink();
    // One stop at a time: a call while a stop is under way leaves the hand-over to that stop.
    QCoro::Task<> stopRecordingAndUpload();
    void buildInviteLink();
    void setupWebRTC();
    void cleanupSession();
    void toggleMic();
    void toggleCamera();
    void toggleInvitePanel();
    void closeInvitePanel();
    void teleprompterAction();
    void requestEndSession();

    static QString formatTime(double seconds);
    static QString formatBytes(qint64 bytes);
    // The low-disk banner's rule: recording, and 1 ≤ free ≤ 1,999,999,999 bytes.
    static bool isLowDiskSpace(qint64 freeBytes);

    // State.
    bool isRecording() const;
    bool isStopping() const;
    bool isRecordingOrCountdown() const { return isRecording() || m_showCountdown; }
    bool isMicMuted() const { return m_isMicMuted; }
    bool isCameraMuted() const { return m_isCameraMuted; }
    bool showCountdown() const { return m_showCountdown; }
    int countdownValue() const { return m_countdownValue; }
    bool showMarkerToast() const { return m_showMarkerToast; }
    bool showInvitePanel() const { return m_showInvitePanel; }
    QString inviteLink() const { return m_inviteLink; }
    bool isTeleprompterVisible() const { return m_isTeleprompterVisible; }
    bool showScriptSidebar() const { return m_showScriptSidebar; }
    bool showEndConfirmation() const { return m_showEndConfirmation; }
    bool showRecordingError() const { return m_showRecordingError; }
    std::optional<QString> recordingError() const { return m_recordingError; }
    QString participantName() const { return m_participantName; }
    float shownAudioLevel() const;
    SessionMode mode() const { return m_mode; }

    // The chosen script as the store holds it now (the screen keeps only its id).
    std::optional<TeleprompterScript> selectedScript() const;
    RecordingEngine* recordingEngine() const { return m_engine.get(); }
    SessionManager* sessionManager() const { return m_sessionManager.get(); }
    ScriptManager* scriptManager() const { return m_scriptManager.get(); }
    // The stop under way or last made (tests await it).
    QCoro::Task<> lastStop();

    // Pieces, for tests.
    SessionTopBar* topBar() const { return m_topBar; }
    SessionControlBar* controlBar() const { return m_controlBar; }
    InterviewLayout* interviewLayout() const { return m_interview; }
    SoloLayout* soloLayout() const { return m_solo; }
    CountdownOverlay* countdownOverlay() const { return m_countdown; }
    QWidget* markerToast() const { return m_toast; }
    QString markerToastText() const;
    QWidget* lowDiskBanner() const { return m_banner; }
    QString lowDiskBannerText() const;
    InvitePanel* invitePanel() const { return m_invitePanel; }
    // What fades in and out: the invite panel in a frame with room for its shadow.
    QWidget* invitePanelFrame() const { return m_inviteFrame; }
    ResolutionPicker* resolutionPicker() const { return m_picker; }
    ScriptPanelView* scriptPanel() const { return m_scriptPanel; }
    TeleprompterOverlayView* teleprompterOverlay() const { return m_teleprompter; }
    SheetHost* endAlertHost() const { return m_endAlert; }
    SheetHost* errorAlertHost() const { return m_errorAlert; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshLevel();
    // The REC clock: seconds since the recording started by the engine's monotonic clock; each
    // tick repaints just after the next whole second.
    double shownElapsedTime() const;
    void tickClock();
    void watchClicksForInvitePanel(bool watch);
    void placeLayers();
    void onEngineStateChanged();
    void presentEndConfirmation();
    void updateEndConfirmation();
    void handleEscape();
    void presentRecordingError();
    void setScriptSidebar(bool shown);
    // The prompter or the script panel chose a script (or none).
    void chooseScript(const std::optional<TeleprompterScript>& script);
    // Shows the script panel while it is wanted and the prompter's side pane is closed.
    void followScriptPanel();
    void hideWindowTitleBar();
    void restoreWindowTitleBar();
    std::optional<QString> sessionIdForLink() const;

    AppState* m_appState;
    Studio m_studio;
    QString m_sessionName;
    SessionMode m_mode;
    // The session this screen records in; the active one may be gone by the time a take is kept.
    std::optional<QString> m_sessionId;
    ScreenOptions m_options;

    std::unique_ptr<RecordingEngine> m_engine;
    std::unique_ptr<SessionManager> m_sessionManager;
    std::unique_ptr<ScriptManager> m_scriptManager;

    bool m_isMicMuted = false;
    bool m_isCameraMuted = false;
    bool m_showEndConfirmation = false;
    bool m_showCountdown = false;
    int m_countdownValue = 5;
    QTimer* m_countdownTimer = nullptr;
    bool m_showMarkerToast = false;
    bool m_showInvitePanel = false;
    QString m_inviteLink;
    bool m_inviteCopied = false;
    bool m_isTeleprompterVisible = false;
    bool m_showScriptSidebar = false;
    std::optional<QUuid> m_selectedScriptId;
    std::optional<QString> m_recordingError;
    bool m_showRecordingError = false;
    QString m_participantName;
    bool m_stopping = false;
    bool m_appeared = false;
    bool m_left = false;
    std::optional<QCoro::Task<>> m_stopTask;
    QPointer<QWidget> m_titledWindow;
    QString m_savedTitle;

    InterviewLayout* m_interview = nullptr;
    SoloLayout* m_solo = nullptr;
    QWidget* m_decor;
    SessionTopBar* m_topBar;
    ResolutionPicker* m_picker = nullptr;
    SessionControlBar* m_controlBar;
    InvitePanel* m_invitePanel = nullptr;
    QWidget* m_inviteFrame = nullptr;
    bool m_watchingClicks = false;
    QTimer* m_clockTick = nullptr;
    // Overlays on their way out (fading); gone once faded.
    QPointer<QWidget> m_leavingTeleprompter;
    QPointer<QWidget> m_leavingCountdown;
    TeleprompterOverlayView* m_teleprompter = nullptr;
    AlertCard* m_endCard = nullptr;
    CountdownOverlay* m_countdown = nullptr;
    QWidget* m_toast;
    QLabel* m_toastText;
    QWidget* m_banner;
    QLabel* m_bannerText;
    ScriptPanelView* m_scriptPanel = nullptr;
    SheetHost* m_endAlert;
    SheetHost* m_errorAlert;
    EasedValue* m_sidebar; // 0 closed, 1 open; drives the top bar's inset and the panel's slide
    EasedValue* m_promptPane; // the teleprompter's side pane: the bars move clear of it
    class Presence;
    Presence* m_invitePresence;
    Presence* m_toastPresence;
};
