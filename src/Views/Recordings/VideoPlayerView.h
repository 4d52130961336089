#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QSlider;
class QTimer;
class QToolButton;
class SeekSlider;
class SyncedPlayer;
class VideoFrameView;
class VolumeControl;

// A recording's movie with its separate sound (the sound-source rules of PlaybackPlan), played
// on one clock, with floating controls: play/pause, a seek bar, the time, volume with mute and
// full screen.
// The player is built once, off the GUI thread; nothing starts playback by itself.
class VideoPlayerView : public QWidget {
    Q_OBJECT
public:
    VideoPlayerView(const QString& url, const std::optional<QString>& audioURL, QWidget* parent = nullptr);
    ~VideoPlayerView() override;

    // Null until the build has finished.
    SyncedPlayer* player() const { return m_player; }
    VideoFrameView* frameView() const { return m_view; }
    QToolButton* playButton() const { return m_play; }
    QSlider* seekBar() const;
    QLabel* timeLabel() const { return m_time; }
    QToolButton* muteButton() const;
    // 0…100; the level and muting are the run's, shared with every other player.
    QSlider* volumeSlider() const;
    bool controlsShown() const;
    bool isFullScreen() const { return m_fullScreen != nullptr; }
    void toggleFullScreen();

signals:
    void playerReady();

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncControls();
    void syncTime();
    void syncVolume();
    void placeControls();
    // The controls float over the picture and step aside after 3 s without the pointer moving.
    void wakeControls();

    SyncedPlayer* m_player = nullptr;
    VideoFrameView* m_view;
    QWidget* m_controls;
    QToolButton* m_play;
    SeekSlider* m_seek;
    QLabel* m_time;
    VolumeControl* m_volume;
    QToolButton* m_full;
    QPointer<VideoFrameView> m_fullScreen;
    QTimer* m_idle;
    QIcon m_playIcon;
    QIcon m_pauseIcon;
};
