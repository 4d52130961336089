#include "Views/Components/VideoPlayerWidget.h"

#include "Platform/Media/PlaybackPlan.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Components/PlayerControls.h"
#include "Views/Components/VideoFrameView.h"

#include <QAudioOutput>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QtConcurrent>
#include <utility>

VideoPlayerWidget::VideoPlayerWidget(QWidget* parent) : QWidget(parent)
{
    m_player = new QMediaPlayer(this);
    m_audio = new QAudioOutput(this);
    m_player->setAudioOutput(m_audio);
    m_sink = new QVideoSink(this);
    m_player->setVideoSink(m_sink);

    m_view = new VideoFrameView(this);
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(m_sink, &QVideoSink::videoFrameChanged, m_view, &VideoFrameView::setVideoFrame);

    m_controls = new QWidget(this);
    m_controls->setAutoFillBackground(true);
    QPalette pal = m_controls->palette();
    pal.setColor(QPalette::Window, Theme::surfacePrimary());
    m_controls->setPalette(pal);
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    m_play = new QToolButton(m_controls);
    m_play->setAutoRaise(true);
    m_play->setIconSize(QSize(16, 16));
    m_play->setFocusPolicy(Qt::NoFocus);
    m_seek = new SeekSlider(m_controls);
    m_time = new QLabel(m_controls);
    m_time->setFont(WFont::caption());
    m_volume = new VolumeControl(m_controls);
    row->addWidget(m_play);
    row->addWidget(m_seek, 1);
    row->addWidget(m_time);
    row->addWidget(m_volume);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_view, 1);
    column->addWidget(m_controls);

    connect(m_play, &QToolButton::clicked, this, &VideoPlayerWidget::togglePlayback);
    connect(m_volume, &VolumeControl::changed, this, &VideoPlayerWidget::applyVolume);
    connect(m_seek, &SeekSlider::seekRequested, this, &VideoPlayerWidget::seek);
    // A drag scrubs the picture as it goes.
    connect(m_seek, &QSlider::sliderMoved, this, [this](int ms) { seekTo(ms); });
    connect(m_player, &QMediaPlayer::durationChanged, this, &VideoPlayerWidget::syncControls);
    connect(m_player, &QMediaPlayer::positionChanged, this, &VideoPlayerWidget::syncControls);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &VideoPlayerWidget::syncControls);
    connect(m_player, &QMediaPlayer::seekableChanged, this, [this](bool seekable) {
        if (!seekable || m_pendingSeek < 0)
            return;
        seekTo(std::exchange(m_pendingSeek, -1));
        if (std::exchange(m_playWhenSeekable, false))
            m_player->play();
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        Log::line(QStringLiteral("⚠️ Player: ") + text);
        m_pendingSeek = -1;
        m_playWhenSeekable = false;
    });
    syncControls();
    applyVolume();
}

VideoPlayerWidget::~VideoPlayerWidget()
{
    // Stop the pipeline before the sink and output go.
    m_player->stop();
}

void VideoPlayerWidget::setSource(const QString& path)
{
    m_path = path;
    m_pendingSeek = -1;
    m_playWhenSeekable = false;
    m_pictureLength = 0;
    m_view->clear();
    m_player->setSource(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
    if (path.isEmpty())
        return;
    // The picture's length, read from the file's tracks as the library's player reads it (off the
    // GUI thread: it takes a moment).
    auto* watcher = new QFutureWatcher<double>(this);
    connect(watcher, &QFutureWatcher<double>::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        if (path != m_path)
            return;
        m_pictureLength = watcher->result();
        syncControls();
    });
    watcher->setFuture(QtConcurrent::run([path] {
        const PlaybackPlan plan = PlaybackPlan::make(path, std::nullopt);
        return plan.hasVideo ? plan.length : 0.0;
    }));
}

void VideoPlayerWidget::setControlsVisible(bool visible)
{
    m_controls->setVisible(visible);
    applyVolume();
}

QSlider* VideoPlayerWidget::seekBar() const { return m_seek; }
QToolButton* VideoPlayerWidget::muteButton() const { return m_volume->muteButton(); }
QSlider* VideoPlayerWidget::volumeSlider() const { return m_volume->slider(); }

void VideoPlayerWidget::applyVolume()
{
    // Without the controls the user could not undo a mute made in another player.
    const bool follow = !m_controls->isHidden();
    const PlayerLoudness& loudness = PlayerLoudness::shared();
    m_audio->setVolume(follow ? loudness.volume() : 1.0f);
    m_audio->setMuted(follow && loudness.muted());
}

bool VideoPlayerWidget::controlsVisible() const { return m_controls->isVisibleTo(this); }

void VideoPlayerWidget::play()
{
    if (m_pendingSeek < 0) {
        m_player->play();
        return;
    }
    // Played now it would start from the beginning: loaded paused, it plays once it has sought.
    m_playWhenSeekable = true;
    m_player->pause();
    syncControls();
}

void VideoPlayerWidget::pause()
{
    m_playWhenSeekable = false;
    m_player->pause();
    syncControls();
}

void VideoPlayerWidget::togglePlayback()
{
    if (isPlaying())
        pause();
    else
        play();
}

void VideoPlayerWidget::seek(double seconds)
{
    const auto ms = qint64(std::max(0.0, seconds) * 1000.0);
    if (m_player->isSeekable()) {
        m_pendingSeek = -1;
        seekTo(ms);
        return;
    }
    // The player drops a seek it cannot make yet.
    m_pendingSeek = ms;
    syncControls();
}

void VideoPlayerWidget::seekTo(qint64 ms)
{
    // Stopped (at the end, or never played) the player moves without showing the picture there:
    // paused, it shows each frame it lands on.
    if (m_player->playbackState() == QMediaPlayer::StoppedState)
        m_player->pause();
    m_player->setPosition(ms);
}

double VideoPlayerWidget::position() const
{
    return double(m_pendingSeek >= 0 ? m_pendingSeek : m_player->position()) / 1000.0;
}

double VideoPlayerWidget::duration() const
{
    // The picture's length once it is known: the movie's header may tell less (a take cut short
    // by a full disk holds only its first fragment's length there), and the sound may run past the
    // last frame, where a seek to the end would find no picture.
    if (m_pictureLength > 0)
        return m_pictureLength;
    return double(m_player->duration()) / 1000.0;
}

bool VideoPlayerWidget::isPlaying() const
{
    return m_playWhenSeekable || m_player->playbackState() == QMediaPlayer::PlayingState;
}

void VideoPlayerWidget::syncControls()
{
    m_play->setIcon(Theme::icon(isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill")));
    m_play->setToolTip(isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play"));
    m_seek->setDuration(duration());
    m_seek->showPosition(position());
    m_time->setText(playerTimeText(position(), duration()));
}
