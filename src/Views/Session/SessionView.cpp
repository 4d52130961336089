#include "Views/Session/SessionView.h"

#include "App/AppState.h"
#include "Models/RecordingError.h"
#include "Services/Backend/APIClient.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Recording/RecordingEngine.h"
#include "Services/Transport/SessionManager.h"
#include "Services/Teleprompter/ScriptManager.h"
#include "Services/Upload/UploadManager.h"
#include "Utilities/AppError.h"
#include "Utilities/InviteLink.h"
#include "Utilities/Log.h"
#include "Utilities/Uuid.h"
#include "Utilities/Theme.h"
#include "Views/Components/SheetHost.h"
#include "Views/Components/ViewKit.h"
#include "Views/Session/ControlButton.h"
#include "Views/Session/CountdownOverlay.h"
#include "Views/Session/EasedValue.h"
#include "Views/Session/InviteLinkViews.h"
#include "Views/Session/ResolutionPicker.h"
#include "Views/Session/InterviewLayout.h"
#include "Views/Session/SessionControlBar.h"
#include "Views/Session/SessionPieces.h"
#include "Views/Session/SessionTopBar.h"
#include "Views/Session/SoloLayout.h"
#include "Views/Teleprompter/ScriptPanelView.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QWindow>
#include <QCoroSignal>
#include <cmath>

using namespace SessionPieces;

namespace {
// The red recording frame and the two shades behind the bars; takes no clicks. Drawn from images
// made once per size: translucent fills this large are split across Qt's worker threads at every
// frame, which costs more than the fill itself.
class SessionDecor : public QWidget {
public:
    explicit SessionDecor(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    void setRecording(bool recording)
    {
        if (m_recording == recording)
            return;
        m_recording = recording;
        update();
    }
    bool isRecording() const { return m_recording; }
    // How far from the left the shades reach (they leave the teleprompter's side pane clear).
    void setShadeWidth(int width)
    {
        if (m_shadeWidth == width)
            return;
        m_shadeWidth = width;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal dpr = devicePixelRatioF();
        if (m_madeFor != size() || m_madeAtRatio != dpr)
            makeImages(dpr);
        QPainter p(this);
        if (m_recording) {
            p.drawImage(QPoint(0, 0), m_frameRow);
            p.drawImage(QPoint(0, height() - 4), m_frameRow);
            p.drawImage(QPoint(0, 4), m_frameColumn);
            p.drawImage(QPoint(width() - 4, 4), m_frameColumn);
        }
        if (m_shadeWidth >= 0)
            p.setClipRect(QRect(0, 0, m_shadeWidth, height()));
        p.drawImage(QPoint(0, 0), m_topShade);
        p.drawImage(QPoint(0, height() - 120), m_bottomShade);
    }

private:
    static QImage layer(const QSize& size, qreal dpr)
    {
        QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        return image;
    }

    static QImage solid(const QSize& size, const QColor& color, qreal dpr)
    {
        QImage image = layer(size, dpr);
        image.fill(qPremultiply(color.rgba()));
        return image;
    }

    // Black from dark at the window's edge to clear, `height` tall.
    static QImage shade(int width, int height, bool edgeAtTop, qreal dpr)
    {
        QImage image = layer(QSize(width, height), dpr);
        const QColor edge(0, 0, 0, 217);
        const QColor clear(0, 0, 0, 0);
        QLinearGradient gradient(0, 0, 0, height);
        gradient.setColorAt(0, edgeAtTop ? edge : clear);
        gradient.setColorAt(0.5, QColor(0, 0, 0, 102));
        gradient.setColorAt(1, edgeAtTop ? clear : edge);
        QPainter(&image).fillRect(QRect(0, 0, width, height), gradient);
        return image;
    }

    void makeImages(qreal dpr)
    {
        m_madeFor = size();
        m_madeAtRatio = dpr;
        const QColor frame = withAlpha(Theme::accentRed(), 0.7);
        m_frameRow = solid(QSize(width(), 4), frame, dpr);
        m_frameColumn = solid(QSize(4, std::max(0, height() - 8)), frame, dpr);
        m_topShade = shade(width(), 100, true, dpr);
        m_bottomShade = shade(width(), 120, false, dpr);
    }

    bool m_recording = false;
    int m_shadeWidth = -1; // -1: the whole width
    QSize m_madeFor;
    qreal m_madeAtRatio = 0;
    QImage m_frameRow;
    QImage m_frameColumn;
    QImage m_topShade;
    QImage m_bottomShade;
};

// A transition's opacity; no effect at all once fully shown (effects cost a repaint pass).
void fade(QWidget* widget, double opacity)
{
    if (opacity >= 1) {
        if (widget->graphicsEffect())
            widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

// The platform's default animation, for the changes the screen makes without a curve of its own.
constexpr int kDefaultAnimationMs = 250;

} // namespace

// How far a layer has come in (0 gone, 1 in place), animated; the layer is shown as it starts
// coming in and hidden once it has gone.
class SessionView::Presence : public QObject {
public:
    Presence(QWidget* layer, int durationMs, std::function<void()> moved, QObject* parent)
        : QObject(parent), m_layer(layer), m_value(new EasedValue(0, durationMs, [moved](double) { moved(); }, this))
    {
        connect(m_value, &EasedValue::finished, this, [this] {
            if (m_value->target() == 0)
                m_layer->hide();
        });
    }
    void setShown(bool shown)
    {
        if (shown)
            m_layer->show();
        m_value->animateTo(shown ? 1.0 : 0.0);
    }
    double value() const { return m_value->value(); }

private:
    QWidget* m_layer;
    EasedValue* m_value;
};

namespace {
QString fullUserName()
{
    const QString name = APIClient::hostName();
    return name.isEmpty() ? QStringLiteral("Host") : name;
}

// A take never goes into a folder a library entry still names, also once its files are gone.
RecordingEngine::Options recordingOptions(RecordingEngine::Options options, AppState* appState)
{
    if (!options.folderClaimed)
        options.folderClaimed = [state = QPointer<AppState>(appState)](const QString& folder) {
            return state && state->libraryPointsInto(folder);
        };
    return options;
}
} // namespace

SessionView::SessionView(AppState* appState, const Studio& studio, const QString& sessionName, SessionMode mode,
                         const ScreenOptions& options, QWidget* parent)
    : ScreenPage(parent)
    , m_appState(appState)
    , m_studio(studio)
    , m_sessionName(sessionName)
    , m_mode(mode)
    , m_sessionId(appState->activeSessionId())
    , m_options(options)
    , m_engine(std::make_unique<RecordingEngine>(nullptr, recordingOptions(options.recording, appState)))
    , m_sessionManager(std::make_unique<SessionManager>(nullptr, options.session))
    , m_scriptManager(std::make_unique<ScriptManager>(options.cloudStore))
    , m_participantName(fullUserName())
{
    DeviceManager* devices = appState->deviceManager();

    // 1. The camera layout.
    if (mode == SessionMode::group) {
        m_interview = new InterviewLayout(devices, m_participantName, options.copiedMs, this);
        connect(m_interview, &InterviewLayout::participantNameEdited, this,
                [this](const QString& name) { m_participantName = name; });
    } else {
        m_solo = new SoloLayout(devices, m_participantName, {}, this);
        connect(m_solo, &SoloLayout::participantNameEdited, this, [this](const QString& name) { m_participantName = name; });
    }
    // 3–5. Recording frame and shades.
    m_decor = new SessionDecor(this);
    // 6. Top bar.
    m_topBar = new SessionTopBar(sessionName, false, 0, 0, 0,
                                 mode == SessionMode::group ? std::optional(WebRTCConnectionState::new_) : std::nullopt,
                                 this);
    m_picker = new ResolutionPicker(devices, this);
    // 7. Control bar.
    SessionControlBar::Actions actions;
    actions.onToggleRecord = [this] { handleRecordToggle(); };
    actions.onToggleMic = [this] { toggleMic(); };
    actions.onToggleCamera = [this] { toggleCamera(); };
    actions.onAddMarker = [this] { addMarker(); };
    actions.onTeleprompter = [this] { teleprompterAction(); };
    actions.onShare = [this] { toggleInvitePanel(); };
    actions.onEndSession = [this] { requestEndSession(); };
    m_controlBar = new SessionControlBar(actions, this);
    // The frame paints the card's shadow and takes the fade, so the shadow stays.
    m_invitePanel = new InvitePanel(QString(), [this] { copyInviteLink(); }, [this] { closeInvitePanel(); });
    m_inviteFrame = new CardShadowFrame(m_invitePanel, this);
    m_inviteFrame->hide();
    // 9. Marker toast.
    m_toast = new Pill(Theme::material(), 8, QMargins(16, 10, 16, 10), 8, this);
    static_cast<Pill*>(m_toast)->row()->addWidget(icon(QStringLiteral("Bookmark"), Theme::statusOrange(), 16, m_toast));
    m_toastText = label(QString(), WFont::bodyMedium(), Qt::white, m_toast);
    static_cast<Pill*>(m_toast)->row()->addWidget(m_toastText);
    m_toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_toast->hide();
    // 10. Low-disk banner.
    m_banner = new Pill(withAlpha(Theme::statusOrange(), 0.15), 8, QMargins(16, 10, 16, 10), 8, this);
    static_cast<Pill*>(m_banner)->row()->addWidget(icon(QStringLiteral("AlertTriangle"), Theme::statusOrange(), 16, m_banner));
    m_bannerText = label(QString(), WFont::bodyMedium(), Theme::statusOrange(), m_banner);
    static_cast<Pill*>(m_banner)->row()->addWidget(m_bannerText);
    m_banner->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_endAlert = new SheetHost(this);
    m_errorAlert = new SheetHost(this);
    connect(m_endAlert, &SheetHost::dismissed, this, [this] {
        m_showEndConfirmation = false;
        m_endCard = nullptr;
    });
    connect(m_errorAlert, &SheetHost::dismissed, this, [this] { m_showRecordingError = false; });

    // One Escape for the screen: the countdown first, then the teleprompter's pane (alerts take
    // their own Escape and suspend the window's shortcuts while they show).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &SessionView::handleEscape);

    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(options.countdownTickMs);
    connect(m_countdownTimer, &QTimer::timeout, this, [this] {
        // Handed to the next turn, as a tick on the main queue.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A tick of the moment the screen was left starts nothing.
                if (m_left || (!m_countdownTimer->isActive() && !m_showCountdown))
                    return;
                m_countdownValue -= 1;
                if (m_countdownValue < 1) {
                    m_countdownTimer->stop();
                    m_showCountdown = false;
                    refresh();
                    startRecording();
                    return;
                }
                refresh();
            },
            Qt::QueuedConnection);
    });

    m_sidebar = new EasedValue(0, 250, [this](double) { placeLayers(); }, this);
    // The panel slides out before it goes (or, while the prompter's pane is open, steps aside).
    connect(m_sidebar, &EasedValue::finished, this, [this] {
        if (!m_showScriptSidebar && m_scriptPanel) {
            m_scriptPanel->hide();
            m_scriptPanel->deleteLater();
            m_scriptPanel = nullptr;
        } else if (m_scriptPanel && m_sidebar->target() == 0) {
            m_scriptPanel->hide();
        }
    });
    m_promptPane = new EasedValue(0, TeleprompterOverlayView::Options{}.paneAnimationMs, [this](double) { placeLayers(); },
                                  this);
    m_invitePresence = new Presence(m_inviteFrame, 200, [this] { placeLayers(); }, this);
    m_toastPresence = new Presence(m_toast, kDefaultAnimationMs, [this] { placeLayers(); }, this);
    m_clockTick = new QTimer(this);
    m_clockTick->setSingleShot(true);
    m_clockTick->setTimerType(Qt::PreciseTimer);
    connect(m_clockTick, &QTimer::timeout, this, &SessionView::tickClock);

    // What the body reads from the engine, the link, the devices and the upload queue.
    RecordingEngine* engine = m_engine.get();
    connect(engine, &RecordingEngine::stateChanged, this, &SessionView::onEngineStateChanged);
    connect(engine, &RecordingEngine::elapsedTimeChanged, this, [this] {
        m_topBar->setElapsedTime(shownElapsedTime());
        m_toastText->setText(QStringLiteral("Marker added at ") + formatTime(m_engine->elapsedTime()));
    });
    connect(engine, &RecordingEngine::markersChanged, this, [this] { m_topBar->setMarkerCount(int(m_engine->markers().size())); });
    connect(engine, &RecordingEngine::diskSpaceRemainingChanged, this, &SessionView::refresh);
    connect(engine, &RecordingEngine::audioLevelChanged, this, &SessionView::refreshLevel);
    // Part of the recording stopped (the camera, a writer, the microphone): said at once.
    connect(engine, &RecordingEngine::lastErrorChanged, this, [this] {
        const QString error = m_engine->lastError();
        if (error.isEmpty() || !isRecording() || m_left)
            return;
        m_recordingError = error;
        m_showRecordingError = true;
        presentRecordingError();
    });
    // Neither file can be written any more (a full disk): the take stops as the stop button would.
    connect(engine, &RecordingEngine::recordingCannotContinue, this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isRecording() && !m_stopping && !m_left)
                    m_stopTask.emplace(stopRecordingAndUpload());
            },
            Qt::QueuedConnection);
    });
    connect(devices, &DeviceManager::audioLevelChanged, this, &SessionView::refreshLevel);
    UploadManager* uploads = appState->uploadManager();
    connect(uploads, &UploadManager::overallProgressChanged, this,
            [this, uploads] { m_topBar->setUploadProgress(uploads->overallProgress() * 100); });
    connect(uploads, &UploadManager::isUploadingChanged, this, [this, uploads] { m_topBar->setUploading(uploads->isUploading()); });
    m_topBar->setUploadProgress(uploads->overallProgress() * 100);
    m_topBar->setUploading(uploads->isUploading());
    if (mode == SessionMode::group) {
        SessionManager* manager = m_sessionManager.get();
        WebRTCService* service = manager->webRTCService();
        connect(manager, &SessionManager::webRTCStateChanged, this, [this, manager] {
            m_topBar->setConnectionState(manager->webRTCState());
            m_interview->setConnectionState(manager->webRTCState());
        });
        connect(service, &WebRTCService::remoteVideoTrackChanged, this,
                [this, service] { m_interview->setRemoteVideoTrack(service->remoteVideoTrack()); });
    }
    refresh();
}

SessionView::~SessionView()
{
    // The prompter saves typed text through the script store on its way out: it goes while the
    // store (a member, gone before the children) is whole.
    delete m_leavingTeleprompter.data();
    delete m_teleprompter;
    m_teleprompter = nullptr;
    // Closing the window or quitting mid-recording: both files are finished before anything goes,
    // and nothing here is touched by the engine's last signals.
    watchClicksForInvitePanel(false);
    m_engine->disconnect(this);
    m_sessionManager->disconnect(this);
    if (m_mode == SessionMode::group)
        QObject::disconnect(m_sessionManager->webRTCService(), nullptr, this, nullptr);
    m_appState->uploadManager()->disconnect(this);
    m_appState->deviceManager()->disconnect(this);
    m_appState->setSessionRecording(false);
    m_engine.reset();
    if (m_mode == SessionMode::group && !m_left)
        m_sessionManager->leaveSession();
}

// ---- lifecycle -------------------------------------------------------------------------------

void SessionView::onAppear()
{
    if (m_appeared)
        return;
    m_appeared = true;
    hideWindowTitleBar();
    DeviceManager* devices = m_appState->deviceManager();
    emit devices->changed();
    devices->startAudioMonitoring();
    buildInviteLink();
    if (m_mode == SessionMode::group)
        setupWebRTC();
}

void SessionView::onDisappear()
{
    if (m_left)
        return;
    m_left = true;
    if (m_teleprompter)
        m_teleprompter->leave(); // typed text is stored as the screen goes
    // Any other route out while recording: the files are finished first, bounded by the engine's
    // time-out (a stop under way then hands over nothing: the screen is gone).
    if (m_engine->state() == RecordingState::recording || m_engine->state() == RecordingState::stopping) {
        const std::vector<RecordingMarker> markers = m_engine->markers();
        // The take is kept as the summary would keep it (a quit never shows one): in the library
        // with its session, and its files in the stored upload queue for the next start.
        if (const std::optional<RecordingTrack> track = m_engine->stopAndWait())
            m_appState->keepRecording(m_studio.name, m_sessionName, *track, markers, m_mode, m_sessionId);
    }
    cleanupSession();
    m_appState->setSessionRecording(false);
    restoreWindowTitleBar();
}

void SessionView::hideWindowTitleBar()
{
    QPointer<SessionView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || self->m_left)
            return;
        QWidget* window = self->window();
        if (!window)
            return;
        self->m_titledWindow = window;
        self->m_savedTitle = window->windowTitle();
        // The window manager's frame stays and always shows a title: the bare application name
        // (a blank title would read as a dash and the name).
        window->setWindowTitle(QGuiApplication::applicationDisplayName());
    });
}

void SessionView::restoreWindowTitleBar()
{
    QPointer<QWidget> window = m_titledWindow;
    const QString title = m_savedTitle;
    QTimer::singleShot(0, qApp, [window, title] {
        if (window)
            window->setWindowTitle(title);
    });
}

// ---- invite link and the live link -------------------------------------------------------------

std::optional<QString> SessionView::sessionIdForLink() const { return m_appState->activeSessionId(); }

void SessionView::buildInviteLink()
{
    m_inviteLink = InviteLink::forSession(sessionIdForLink(), m_studio);
    refresh();
}

void SessionView::setupWebRTC()
{
    const std::optional<QString> active = sessionIdForLink();
    const QString sessionId = active ? *active : Uuid::text(m_studio.id).left(8).toLower();
    if (m_appState->isInvitedGuest())
        m_sessionManager->joinSession(sessionId, m_participantName);
    else
        m_sessionManager->hostSession(sessionId, m_participantName);
    DeviceManager* devices = m_appState->deviceManager();
    m_sessionManager->startLocalMedia(devices->selectedCamera(), devices->selectedMicrophone());
    buildInviteLink();
}

void SessionView::cleanupSession()
{
    m_countdownTimer->stop();
    m_appState->deviceManager()->stopAudioMonitoring();
    if (m_mode == SessionMode::group)
        m_sessionManager->leaveSession();
}

void SessionView::copyInviteLink()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_inviteLink);
    m_inviteCopied = true;
    refresh();
    QTimer::singleShot(m_options.copiedMs, this, [this] {
        m_inviteCopied = false;
        refresh();
    });
}

// ---- recording ----------------------------------------------------------------------------------

bool SessionView::isRecording() const { return m_engine->state() == RecordingState::recording; }

bool SessionView::isStopping() const { return m_stopping || m_engine->state() == RecordingState::stopping; }

void SessionView::handleRecordToggle()
{
    if (isStopping())
        return; // one stop at a time: the bar keeps its recording form until it is done
    if (!isRecordingOrCountdown()) {
        startCountdown();
        return;
    }
    if (m_showCountdown) {
        cancelCountdown();
        return;
    }
    m_stopTask.emplace(stopRecordingAndUpload());
}

void SessionView::startCountdown()
{
    m_showCountdown = true;
    m_countdownValue = 5;
    m_countdownTimer->start();
    refresh();
}

void SessionView::cancelCountdown()
{
    m_countdownTimer->stop();
    m_showCountdown = false;
    m_countdownValue = 5;
    refresh();
}

void SessionView::startRecording()
{
    // A screen that was left records nothing: the next screen owns the devices now.
    if (m_left)
        return;
    DeviceManager* devices = m_appState->deviceManager();
    devices->stopAudioMonitoring();
    // The call's camera keeps running: preview, recorder and call share the one camera here.
    std::optional<QString> failure;
    bool failed = false;
    try {
        m_engine->startRecording(devices->selectedCamera(), devices->selectedMicrophone(), m_studio.name, m_sessionName,
                                 QStringLiteral("host"));
    } catch (const AppError& error) {
        failed = true;
        failure = error.description();
    } catch (const std::exception& error) {
        failed = true;
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failed = true;
    }
    if (failed) {
        m_recordingError = failure;
        m_showRecordingError = true;
        presentRecordingError();
        devices->startAudioMonitoring();
    }
    refresh();
}

void SessionView::addMarker()
{
    if (!isRecording())
        return;
    const size_t before = m_engine->markers().size();
    m_engine->addMarker();
    if (m_engine->markers().size() == before)
        return;
    m_showMarkerToast = true;
    m_toastText->setText(QStringLiteral("Marker added at ") + formatTime(m_engine->markers().back().timestamp));
    refresh();
    // Each toast schedules its own hiding; a later marker does not extend it.
    QTimer::singleShot(m_options.toastMs, this, [this] {
        m_showMarkerToast = false;
        refresh();
    });
}

QCoro::Task<> SessionView::stopRecordingAndUpload()
{
    if (m_stopping)
        co_return; // the stop under way hands over
    m_stopping = true;
    refresh();
    QPointer<SessionView> self(this);
    const std::vector<RecordingMarker> markers = m_engine->markers();
    auto stopping = m_engine->stopRecording();
    const std::optional<RecordingTrack> track = co_await std::move(stopping);
    if (!self || m_left)
        co_return;
    m_stopping = false;
    m_appState->deviceManager()->stopAudioMonitoring();
    if (!track) {
        cleanupSession();
        m_appState->leaveSession();
        co_return;
    }
    m_appState->setSessionRecording(false);
    // The alert of what stopped the take is read before the summary comes; the take is kept
    // meanwhile, as leaving the screen would keep it.
    if (m_errorAlert->isPresenting()) {
        m_appState->keepRecording(m_studio.name, m_sessionName, *track, markers, m_mode, m_sessionId);
        while (self && !m_left && m_errorAlert->isPresenting())
            co_await qCoro(m_errorAlert, &SheetHost::dismissed);
        if (!self || m_left)
            co_return;
    }
    m_appState->showPostRecording(m_studio, m_sessionName, *track, markers, m_mode, m_engine->lastError(),
                                  m_engine->endedEarly());
}

QCoro::Task<> SessionView::lastStop()
{
    if (m_stopTask) {
        auto task = std::move(*m_stopTask);
        m_stopTask.reset();
        co_await task;
    }
}

void SessionView::onEngineStateChanged()
{
    const RecordingState state = m_engine->state();
    if (state == RecordingState::recording)
        tickClock();
    else
        m_clockTick->stop();
    m_appState->setSessionRecording(state == RecordingState::recording || state == RecordingState::stopping);
    updateEndConfirmation();
    refresh();
}

// ---- toggles and panels ----------------------------------------------------------------------------

void SessionView::toggleMic()
{
    m_isMicMuted = !m_isMicMuted;
    // Mute reaches the call (the guest no longer hears the host); the local recording keeps both.
    if (m_mode == SessionMode::group)
        m_sessionManager->webRTCService()->setMicEnabled(!m_isMicMuted);
    refresh();
}

void SessionView::toggleCamera()
{
    m_isCameraMuted = !m_isCameraMuted;
    if (m_mode == SessionMode::group)
        m_sessionManager->webRTCService()->setCameraEnabled(!m_isCameraMuted);
    refresh();
}

void SessionView::toggleInvitePanel()
{
    m_showInvitePanel = !m_showInvitePanel;
    refresh();
}

void SessionView::closeInvitePanel()
{
    if (!m_showInvitePanel)
        return;
    m_showInvitePanel = false;
    refresh();
}

void SessionView::watchClicksForInvitePanel(bool watch)
{
    if (watch == m_watchingClicks)
        return;
    m_watchingClicks = watch;
    if (watch)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool SessionView::eventFilter(QObject* watched, QEvent* event)
{
    // Like a popover, the open invite panel closes on a press anywhere else in the window (the
    // invite control toggles it itself). The press goes on to what it was meant for.
    if (m_showInvitePanel && event->type() == QEvent::MouseButtonPress) {
        QWidget* top = window();
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* surface = qobject_cast<QWindow*>(watched);
        if ((widget && widget->window() == top) || (surface && surface == top->windowHandle())) {
            const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            auto contains = [&global](QWidget* w) { return w && w->isVisible() && w->rect().contains(w->mapFromGlobal(global)); };
            if (!contains(m_invitePanel) && !contains(m_controlBar->inviteButton()))
                closeInvitePanel();
        }
    }
    return ScreenPage::eventFilter(watched, event);
}

void SessionView::setScriptSidebar(bool shown)
{
    if (m_showScriptSidebar == shown)
        return;
    m_showScriptSidebar = shown;
    followScriptPanel();
    refresh();
}

void SessionView::followScriptPanel()
{
    // The panel and the prompter's side pane take the same edge: while the pane is open the panel
    // steps aside, kept as it is (a form half typed included), and comes back when the pane closes.
    const bool shown = m_showScriptSidebar && !(m_teleprompter && m_teleprompter->isPaneOpen());
    if (shown && m_scriptPanel)
        m_scriptPanel->show();
    m_sidebar->animateTo(shown ? 1.0 : 0.0);
}

std::optional<TeleprompterScript> SessionView::selectedScript() const
{
    if (!m_selectedScriptId)
        return std::nullopt;
    return m_scriptManager->script(*m_selectedScriptId);
}

void SessionView::chooseScript(const std::optional<TeleprompterScript>& script)
{
    m_selectedScriptId = script ? std::optional<QUuid>(script->id) : std::nullopt;
    refresh();
}

void SessionView::teleprompterAction()
{
    if (m_isTeleprompterVisible) {
        m_isTeleprompterVisible = false;
        refresh();
        return;
    }
    if (selectedScript()) {
        m_isTeleprompterVisible = true;
        refresh();
        return;
    }
    if (!m_scriptManager->scripts().empty()) {
        m_selectedScriptId = m_scriptManager->scripts().front().id;
        m_isTeleprompterVisible = true;
        refresh();
        return;
    }
    setScriptSidebar(!m_showScriptSidebar);
}

void SessionView::handleEscape()
{
    if (m_showCountdown) {
        cancelCountdown();
        return;
    }
    if (m_showInvitePanel) {
        closeInvitePanel();
        return;
    }
    if (m_teleprompter)
        m_teleprompter->handleEscape();
}

// ---- alerts ---------------------------------------------------------------------------------------

void SessionView::requestEndSession()
{
    m_showEndConfirmation = true;
    presentEndConfirmation();
}

void SessionView::presentEndConfirmation()
{
    m_endCard = new AlertCard(QStringLiteral("End Session?"), QString());
    QPushButton* cancel = m_endCard->addButton(QStringLiteral("Cancel"));
    QPushButton* end = m_endCard->addButton(QString(), false, true);
    connect(cancel, &QPushButton::clicked, m_endAlert, &SheetHost::dismiss);
    connect(end, &QPushButton::clicked, this, [this] {
        // Decided at the click, from the state of that moment.
        const bool recording = isRecording() || isStopping();
        m_endAlert->dismiss();
        if (recording) {
            m_stopTask.emplace(stopRecordingAndUpload());
        } else {
            cleanupSession();
            m_appState->leaveSession();
        }
    });
    updateEndConfirmation();
    m_endAlert->present(m_endCard);
}

void SessionView::updateEndConfirmation()
{
    // The texts follow the recording state while the alert shows (a stop under way counts as recording).
    if (!m_endCard || !m_showEndConfirmation)
        return;
    const bool recording = isRecording() || isStopping();
    m_endCard->setMessage(recording ? QStringLiteral("This will stop recording and begin uploading your tracks.")
                                    : QStringLiteral("Are you sure you want to leave this session?"));
    // "&&" is a literal ampersand on a button (a single one would mark a mnemonic).
    m_endCard->button(1)->setText(recording ? QStringLiteral("Stop && Upload") : QStringLiteral("End Session"));
}

void SessionView::presentRecordingError()
{
    auto* card = new AlertCard(QStringLiteral("Recording Error"),
                               m_recordingError.value_or(
                                   QStringLiteral("An unknown error occurred while starting the recording.")));
    QPushButton* ok = card->addButton(QStringLiteral("OK"), true);
    connect(ok, &QPushButton::clicked, m_errorAlert, &SheetHost::dismiss);
    m_errorAlert->present(card);
    m_errorAlert->raise();
}

// ---- the body ----------------------------------------------------------------------------------------

QString SessionView::formatTime(double seconds) { return Fmt::clock(seconds); }

QString SessionView::formatBytes(qint64 bytes) { return Fmt::bytes(bytes); }

bool SessionView::isLowDiskSpace(qint64 freeBytes) { return freeBytes >= 1 && freeBytes <= 1999999999; }

float SessionView::shownAudioLevel() const
{
    if (m_isMicMuted)
        return 0;
    return isRecording() ? m_engine->audioLevel() : m_appState->deviceManager()->audioLevel();
}

double SessionView::shownElapsedTime() const
{
    return isRecording() ? m_engine->liveElapsedTime() : m_engine->elapsedTime();
}

void SessionView::tickClock()
{
    if (!isRecording())
        return;
    const double elapsed = m_engine->liveElapsedTime();
    m_topBar->setElapsedTime(elapsed);
    const double untilNextSecond = std::floor(elapsed) + 1.0 - elapsed;
    m_clockTick->start(int(std::ceil(untilNextSecond * 1000)) + 2);
}

QString SessionView::markerToastText() const { return m_toastText->text(); }
QString SessionView::lowDiskBannerText() const { return m_bannerText->text(); }

void SessionView::refreshLevel()
{
    const float level = shownAudioLevel();
    if (m_interview)
        m_interview->setLocalAudioLevel(level);
    if (m_solo)
        m_solo->setLocalAudioLevel(level);
}

void SessionView::refresh()
{
    const bool recording = isRecording();
    // A session with only a local id cannot be joined: no link to hand out, no call to wait for.
    const bool localOnly = m_appState->isActiveSessionLocal() && !m_appState->isInvitedGuest();
    if (m_interview) {
        m_interview->setCameraMuted(m_isCameraMuted);
        m_interview->setInviteLink(m_inviteLink);
        m_interview->setInviteUnavailable(localOnly);
        m_interview->setRecording(recording);
        m_interview->setParticipantName(m_participantName);
    }
    if (m_solo) {
        m_solo->setCameraMuted(m_isCameraMuted);
        m_solo->setParticipantName(m_participantName);
    }
    refreshLevel();
    static_cast<SessionDecor*>(m_decor)->setRecording(recording);

    m_topBar->setRecording(recording);
    m_topBar->setElapsedTime(shownElapsedTime());
    m_topBar->setMarkerCount(int(m_engine->markers().size()));
    if (m_picker)
        m_picker->setVisible(!recording && !isStopping());

    m_controlBar->setRecording(isRecordingOrCountdown() || isStopping());
    m_controlBar->setMicMuted(m_isMicMuted);
    m_controlBar->setCameraMuted(m_isCameraMuted);
    // The prompter's script is gone (its pane deleted the last one): the prompter goes, and so
    // does the flag, so the Script button and the next Ctrl+T agree with what shows.
    if (m_isTeleprompterVisible && m_teleprompter && !selectedScript())
        m_isTeleprompterVisible = false;
    m_controlBar->setTeleprompterActive(m_isTeleprompterVisible || m_showScriptSidebar);
    m_invitePanel->setInviteLink(m_inviteLink);
    m_invitePanel->setUnavailable(localOnly);
    m_invitePanel->setInviteCopied(m_inviteCopied);
    m_topBar->setLocalOnly(localOnly);
    // In from the bottom edge with a fade, out the same way.
    m_invitePresence->setShown(m_showInvitePanel);
    watchClicksForInvitePanel(m_showInvitePanel);

    const bool prompting = m_isTeleprompterVisible && selectedScript();
    if (prompting && !m_teleprompter) {
        m_teleprompter = new TeleprompterOverlayView(m_scriptManager.get(), this);
        m_teleprompter->setEscapeShortcutEnabled(false);
        connect(m_teleprompter, &TeleprompterOverlayView::selectedScriptChanged, this, &SessionView::chooseScript);
        connect(m_teleprompter, &TeleprompterOverlayView::closeRequested, this, [this] {
            m_isTeleprompterVisible = false;
            refresh();
        });
        // The bars move clear of its side pane while that is open.
        connect(m_teleprompter, &TeleprompterOverlayView::paneOpenChanged, this, [this](bool open) {
            m_promptPane->animateTo(open ? 1.0 : 0.0);
            followScriptPanel();
        });
        m_teleprompter->setGeometry(rect());
        m_teleprompter->show();
        ViewKit::fadeIn(m_teleprompter, kDefaultAnimationMs);
    } else if (!prompting && m_teleprompter) {
        // It fades out (the default animation) and is gone for the screen at once.
        m_teleprompter->disconnect(this);
        m_teleprompter->leave();
        m_leavingTeleprompter = m_teleprompter;
        ViewKit::fadeOutAndDelete(m_teleprompter, kDefaultAnimationMs);
        m_teleprompter = nullptr;
        m_promptPane->animateTo(0.0);
        followScriptPanel();
    }
    if (m_teleprompter && m_teleprompter->selectedScriptId() != m_selectedScriptId)
        m_teleprompter->setSelectedScript(selectedScript());

    if (m_showScriptSidebar && !m_scriptPanel) {
        m_scriptPanel = new ScriptPanelView(m_scriptManager.get(), this);
        m_scriptPanel->onDismiss = [this] { setScriptSidebar(false); };
        connect(m_scriptPanel, &ScriptPanelView::selectedScriptChanged, this, &SessionView::chooseScript);
        connect(m_scriptPanel, &ScriptPanelView::teleprompterVisibleChanged, this, [this](bool visible) {
            m_isTeleprompterVisible = visible;
            refresh();
        });
        m_scriptPanel->setVisible(m_sidebar->target() > 0);
    }
    if (m_scriptPanel) {
        if (m_scriptPanel->selectedScriptId() != m_selectedScriptId)
            m_scriptPanel->setSelectedScript(selectedScript());
        if (m_scriptPanel->isTeleprompterVisible() != m_isTeleprompterVisible)
            m_scriptPanel->setTeleprompterVisible(m_isTeleprompterVisible);
    }

    if (m_showCountdown && !m_countdown) {
        m_countdown = new CountdownOverlay(m_countdownValue, [this] { cancelCountdown(); }, this);
        m_countdown->setEscapeShortcutEnabled(false);
        m_countdown->show();
    } else if (!m_showCountdown && m_countdown) {
        // Cancelled or run out: it fades out over what comes next.
        m_leavingCountdown = m_countdown;
        m_countdown->setEnabled(false);
        ViewKit::fadeOutAndDelete(m_countdown, kDefaultAnimationMs);
        m_countdown = nullptr;
    }
    if (m_countdown)
        m_countdown->setValue(m_countdownValue);

    m_toastPresence->setShown(m_showMarkerToast);
    const qint64 free = m_engine->diskSpaceRemaining();
    m_bannerText->setText(QStringLiteral("Low disk space: ") + formatBytes(free) + QStringLiteral(" remaining"));
    m_banner->setVisible(recording && isLowDiskSpace(free));
    placeLayers();
}

void SessionView::resizeEvent(QResizeEvent* event)
{
    ScreenPage::resizeEvent(event);
    placeLayers();
}

void SessionView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

void SessionView::placeLayers()
{
    const QRect all = rect();
    const int w = width();
    const int h = height();
    if (m_interview)
        m_interview->setGeometry(all);
    if (m_solo)
        m_solo->setGeometry(all);
    for (QWidget* prompter : {static_cast<QWidget*>(m_teleprompter), m_leavingTeleprompter.data()})
        if (prompter)
            prompter->setGeometry(all);
    m_decor->setGeometry(all);

    // Top bar column and trailing controls: slide clear of the script panel and of the
    // teleprompter's side pane.
    const int paneInset = int(std::lround(TeleprompterOverlayView::paneWidth * m_promptPane->value()));
    static_cast<SessionDecor*>(m_decor)->setShadeWidth(paneInset > 0 ? w - paneInset : -1);
    const int topInset = std::max(int(std::lround(340 * m_sidebar->value())), paneInset);
    const QSize top = m_topBar->sizeHint();
    m_topBar->setGeometry(0, 0, std::max(0, w - topInset), top.height());
    if (m_picker) {
        const int pickerInset = std::max(int(std::lround(24 + (348 - 24) * m_sidebar->value())), 24 + paneInset);
        const QSize picker = m_picker->sizeHint();
        m_picker->setGeometry(w - pickerInset - picker.width(), top.height(), picker.width(), picker.height());
    }

    const QSize bar = m_controlBar->sizeHint();
    const int barWidth = std::max(0, w - paneInset);
    m_controlBar->setGeometry(0, h - bar.height(), barWidth, bar.height());
    // The name labels sit their inset above the control bar, not under its tiles.
    if (m_interview)
        m_interview->setBottomClearance(bar.height());
    if (m_solo)
        m_solo->setBottomClearance(bar.height());
    // The card's own size (its fixed width, not just what its layout would like).
    const QSize panel = m_invitePanel->sizeHint().expandedTo(m_invitePanel->minimumSize()).boundedTo(m_invitePanel->maximumSize());
    const int inviteDrop = int(std::lround((1 - m_invitePresence->value()) * 24));
    const QRect panelRect((barWidth - panel.width()) / 2, h - bar.height() - 12 - panel.height() + inviteDrop,
                          panel.width(), panel.height());
    static_cast<CardShadowFrame*>(m_inviteFrame)->place(panelRect);
    fade(m_inviteFrame, m_invitePresence->value());
    if (m_scriptPanel) {
        const int slide = int(std::lround((1 - m_sidebar->value()) * (320 + 12)));
        m_scriptPanel->setGeometry(w - 12 - 320 + slide, 56, 320, std::max(0, h - 56 - 80));
        fade(m_scriptPanel, m_sidebar->value());
    }
    // The prompter's text and controls stand clear of the panel while it is there.
    if (m_teleprompter)
        m_teleprompter->setTrailingInset(m_scriptPanel && m_sidebar->target() > 0 ? 320 + 12 : 0);

    for (QWidget* countdown : {static_cast<QWidget*>(m_countdown), m_leavingCountdown.data()})
        if (countdown)
            countdown->setGeometry(all);
    const QSize toast = m_toast->sizeHint();
    const int toastDrop = int(std::lround((1 - m_toastPresence->value()) * 24));
    m_toast->setGeometry((w - toast.width()) / 2, h - 100 - toast.height() + toastDrop, toast.width(), toast.height());
    fade(m_toast, m_toastPresence->value());
    const QSize banner = m_banner->sizeHint();
    m_banner->setGeometry((w - banner.width()) / 2, 80, banner.width(), banner.height());

    // Back to front as the body stacks them.
    if (m_leavingTeleprompter)
        m_leavingTeleprompter->raise();
    if (m_teleprompter)
        m_teleprompter->raise();
    m_decor->raise();
    m_topBar->raise();
    if (m_picker)
        m_picker->raise();
    m_controlBar->raise();
    m_inviteFrame->raise();
    if (m_leavingCountdown)
        m_leavingCountdown->raise();
    if (m_countdown)
        m_countdown->raise();
    m_toast->raise();
    m_banner->raise();
    if (m_scriptPanel)
        m_scriptPanel->raise();
    m_endAlert->raise();
    m_errorAlert->raise();
}
