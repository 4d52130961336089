#pragma once

#include <QWidget>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoSink;
class SeekSlider;
class VideoFrameView;
class VolumeControl;

// A movie player: picture fitted on black with play/pause, a seek bar, the time, mute and volume
// below it. Views with their own transport controls turn the bar off and drive player()
// themselves; their sound then stays at full volume, as they offer no way to change it.
class VideoPlayerWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoPlayerWidget(QWidget* parent = nullptr);
    ~VideoPlayerWidget() override;

    // Loads a local file; playback does not start by itself.
    void setSource(const QString& path);
    QString source() const { return m_path; }
    void setControlsVisible(bool visible);
    bool controlsVisible() const;

    QMediaPlayer* player() const { return m_player; }
    QAudioOutput* audioOutput() const { return m_audio; }
    VideoFrameView* frameView() const { return m_view; }
    QToolButton* playButton() const { return m_play; }
    QSlider* seekBar() const;
    QLabel* timeLabel() const { return m_time; }
    QToolButton* muteButton() const;
    // 0…100; the level and muting are the run's, shared with every other player.
    QSlider* volumeSlider() const;

    void play();
    void pause();
    void togglePlayback();
    // Seconds. Asked before the movie can seek (still loading), it is kept until then, and playback
    // asked for meanwhile starts there.
    void seek(double seconds);
    double position() const;
    // The picture's length (as the library's player reads it), else the movie's duration.
    double duration() const;
    bool isPlaying() const;

private:
    void seekTo(qint64 ms);
    void syncControls();
    void applyVolume();

    QMediaPlayer* m_player;
    QAudioOutput* m_audio;
    QVideoSink* m_sink;
    VideoFrameView* m_view;
    QWidget* m_controls;
    QToolButton* m_play;
    SeekSlider* m_seek;
    QLabel* m_time;
    VolumeControl* m_volume;
    QString m_path;
    double m_pictureLength = 0; // s, the movie's picture as read from its tracks; 0 until known
    qint64 m_pendingSeek = -1; // ms
    bool m_playWhenSeekable = false;
};
