/*
 * Plays a recording's movie in an inline frame view under a floating control bar, with an optional
 * separate full-screen window. The constructor builds the widgets disabled and runs
 * PlaybackPlan::make on a thread pool; when it finishes, a SyncedPlayer is created here, wired to
 * the controls and loaded, and playerReady is emitted. Until then m_player is null and every sync
 * method checks it first. Each decoded frame goes to the inline view and, if open, the full-screen
 * window. An idle timer hides the bar while playing, and this view filters events of both frame
 * views for pointer wake-ups and full-screen keys.
 */
#include "Views/Recordings/VideoPlayerView.h"

#include "Platform/Media/PlaybackPlan.h"
#include "Platform/Media/SyncedPlayer.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Components/PlayerControls.h"
#include "Views/Components/VideoFrameView.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QtConcurrent>

VideoPlayerView::VideoPlayerView(const QString& url, const std::optional<QString>& audioURL, QWidget* parent)
    : QWidget(parent)
{
    // Drawn once: the button changes at the moment playback starts, when time is short.
    m_playIcon = Theme::icon(QStringLiteral("play.fill"), Qt::white);
    m_pauseIcon = Theme::icon(QStringLiteral("pause.fill"), Qt::white);
    m_view = new VideoFrameView(this);
    m_view->setMouseTracking(true);
    // Mouse tracking makes moves without a pressed button arrive, so the filter can wake the
    // controls on any pointer motion.
    m_view->installEventFilter(this);
    m_idle = new QTimer(this);
    m_idle->setSingleShot(true);
    m_idle->setInterval(3000);
    // Hides only while playing, with the seek handle not held and the pointer not over the bar
    // itself; a paused player keeps its controls.
    connect(m_idle, &QTimer::timeout, this, [this] {
        if (m_player && m_player->isPlaying() && !m_seek->isSliderDown() && !m_controls->underMouse())
            m_controls->hide();
    });
    m_controls = new QWidget(this);
    m_controls->setObjectName(QStringLiteral("playerControls"));
    m_controls->setAttribute(Qt::WA_StyledBackground, true);
    m_controls->setStyleSheet(QStringLiteral("#playerControls { background: rgba(20, 20, 22, 200); border-radius: 10px; }"));
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    m_play = new QToolButton(m_controls);
    m_play->setAutoRaise(true);
    m_play->setIconSize(QSize(18, 18));
    m_play->setFocusPolicy(Qt::NoFocus);
    // Stays disabled until syncControls sees a ready player.
    m_play->setEnabled(false);
    m_seek = new SeekSlider(m_controls);
    m_seek->setEnabled(false);
    m_time = new QLabel(m_controls);
    m_time->setFont(WFont::caption());
    m_volume = new VolumeControl(m_controls);
    m_full = new QToolButton(m_controls);
    m_full->setAutoRaise(true);
    m_full->setIconSize(QSize(16, 16));
    m_full->setFocusPolicy(Qt::NoFocus);
    m_full->setIcon(Theme::icon(QStringLiteral("arrow.up.left.and.arrow.down.right"), Qt::white));
    m_full->setToolTip(QStringLiteral("Full Screen"));
    row->addWidget(m_play);
    row->addWidget(m_seek, 1);
    row->addWidget(m_time);
    row->addWidget(m_volume);
    row->addWidget(m_full);
    // With no player yet this shows the play icon and a zero time.
    syncControls();
    syncVolume();

    connect(m_volume, &VolumeControl::changed, this, &VideoPlayerView::syncVolume);

    connect(m_full, &QToolButton::clicked, this, &VideoPlayerView::toggleFullScreen);
    // A click or a drag seeks as it is released; keys and the wheel at once.
    connect(m_seek, &SeekSlider::seekRequested, this, [this](double seconds) {
        if (m_player)
            m_player->seek(seconds);
    });

    // Reading the files' tracks takes a moment: off the GUI thread, then the player is built here.
    const QString movie = url;
    const std::optional<QString> audio = audioURL;
    auto* watcher = new QFutureWatcher<PlaybackPlan>(this);
    connect(watcher, &QFutureWatcher<PlaybackPlan>::finished, this, [this, watcher] {
                       const PlaybackPlan plan = watcher->result();
                       // The result is taken first; the watcher is then freed once control returns
                       // to the event loop.
                       watcher->deleteLater();
                       m_player = new SyncedPlayer(this);
                       connect(m_player, &SyncedPlayer::frameReady, this, [this](const QImage& frame, double) {
                           m_view->setImage(frame);
                           if (m_fullScreen)
                               m_fullScreen->setImage(frame);
                           // The time moves with the picture, not only on the player's tick.
                           syncTime();
                       });
                       connect(m_player, &SyncedPlayer::playingChanged, this, &VideoPlayerView::syncControls);
                       connect(m_player, &SyncedPlayer::playingChanged, this, &VideoPlayerView::wakeControls);
                       connect(m_player, &SyncedPlayer::positionChanged, this, &VideoPlayerView::syncTime);
                       connect(m_player, &SyncedPlayer::readyChanged, this, &VideoPlayerView::syncControls);
                       // Wired only here, since before the build there is no player to toggle.
                       connect(m_play, &QToolButton::clicked, m_player, &SyncedPlayer::togglePlayPause);
                       m_player->load(plan);
                       // A new player takes the shared level and mute state, which may have
                       // changed while the plan was being built.
                       syncVolume();
                       syncControls();
                       emit playerReady();
                   });
    // The plan is made on Qt's thread pool; its finished signal reaches the lambda above on the
    // GUI thread, as the watcher lives there.
    watcher->setFuture(QtConcurrent::run([movie, audio] { return PlaybackPlan::make(movie, audio); }));
}

VideoPlayerView::~VideoPlayerView()
{
    // The full-screen window has no parent, so it is not destroyed with this widget; QPointer is
    // null if it already closed and deleted itself, and deleting null does nothing.
    delete m_fullScreen;
}

void VideoPlayerView::syncControls()
{
    const bool ready = m_player && m_player->isReady();
    const bool playing = m_player && m_player->isPlaying();
    m_play->setEnabled(ready);
    // Seeking needs a known length, so a ready player with zero duration still leaves the bar
    // disabled.
    m_seek->setEnabled(ready && m_player->duration() > 0);
    m_play->setIcon(playing ? m_pauseIcon : m_playIcon);
    m_play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    syncTime();
}

void VideoPlayerView::syncTime()
{
    // Before the build both read 0, so the label and seek bar show an empty timeline.
    const double duration = m_player ? m_player->duration() : 0;
    const double position = m_player ? m_player->position() : 0;
    m_seek->setDuration(duration);
    m_seek->showPosition(position);
    m_time->setText(playerTimeText(position, duration));
}

QSlider* VideoPlayerView::seekBar() const { return m_seek; }
QToolButton* VideoPlayerView::muteButton() const { return m_volume->muteButton(); }
QSlider* VideoPlayerView::volumeSlider() const { return m_volume->slider(); }

void VideoPlayerView::syncVolume()
{
    if (m_player) {
        // Level and mute come from the one shared PlayerLoudness, so every player follows the same
        // setting.
        const PlayerLoudness& loudness = PlayerLoudness::shared();
        m_player->setVolume(loudness.volume());
        m_player->setMuted(loudness.muted());
    }
}

bool VideoPlayerView::controlsShown() const
{
    return !m_controls->isHidden();
}

void VideoPlayerView::wakeControls()
{
    m_controls->show();
    m_idle->start();
}

void VideoPlayerView::resizeEvent(QResizeEvent*)
{
    m_view->setGeometry(rect());
    placeControls();
}

void VideoPlayerView::placeControls()
{
    // The bar is 32 narrower than the view up to 560: an 800-wide view gives 560 wide at x = 120,
    // 16 above the bottom edge.
    const int width = std::min(this->width() - 32, 560);
    const int height = m_controls->sizeHint().height();
    m_controls->setGeometry((this->width() - width) / 2, this->height() - height - 16, std::max(width, 200), height);
    // Raised so the frame view, laid out to the full rect, never covers it.
    m_controls->raise();
}

void VideoPlayerView::toggleFullScreen()
{
    if (m_fullScreen) {
        // WA_DeleteOnClose deletes the window on close and QPointer then reads null, so the next
        // toggle opens a fresh one.
        m_fullScreen->close();
        return;
    }
    // A window of its own over the whole screen; Esc or a click on it leaves.
    auto* full = new VideoFrameView();
    full->setAttribute(Qt::WA_DeleteOnClose);
    // Seeded with the current frame so it is not blank until the next frame arrives.
    full->setImage(m_view->image());
    full->installEventFilter(this);
    m_fullScreen = full;
    full->showFullScreen();
}

bool VideoPlayerView::eventFilter(QObject* watched, QEvent* event)
{
    // Pointer motion or entry over the inline picture shows the bar and restarts the 3 s idle
    // countdown.
    if (watched == m_view && (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter))
        wakeControls();
    if (watched == m_fullScreen) {
        if ((event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            || event->type() == QEvent::MouseButtonDblClick) {
            m_fullScreen->close();
            // Consumed so the full-screen window does not also handle the key or double-click.
            return true;
        }
        // Space toggles playback only in full screen and only once a player exists.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space && m_player) {
            m_player->togglePlayPause();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
