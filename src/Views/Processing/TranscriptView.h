#pragma once

#include "Models/Transcript.h"
#include "Views/Processing/PostControls.h"

#include <QWidget>

class QAbstractButton;
class QLabel;
class ToggleSwitch;
class TranscriptBody;
class VideoPlayerWidget;

// The Transcript tab: the movie on the left with −5 s / play-pause / +5 s, the transcript
// on the right kept in step with playback; a click on a word seeks to it.
class TranscriptView : public QWidget {
    Q_OBJECT
public:
    TranscriptView(const Transcript& transcript, const QString& videoURL, QWidget* parent = nullptr);
    ~TranscriptView() override;

    double currentTime() const { return m_currentTime; }
    bool isPlaying() const { return m_isPlaying; }
    void togglePlayback();
    // Relative to the last observed position; never below 0.
    void seekBy(double delta);
    void seekTo(double seconds);
    // Stops the movie and releases it (the tab is going away).
    void cleanupPlayer();

    TranscriptBody* body() const { return m_body; }
    VideoPlayerWidget* playerWidget() const { return m_player; }
    QAbstractButton* backButton() const { return m_back; }
    QAbstractButton* playButton() const { return m_play; }
    QAbstractButton* forwardButton() const { return m_forward; }
    QLabel* timeLabel() const { return m_time; }
    ToggleSwitch* fillersSwitch() const { return m_fillers; }

private:
    void observed(double seconds);
    void syncPlayIcon();

    QString m_videoURL;
    VideoPlayerWidget* m_player = nullptr;
    TranscriptBody* m_body;
    QAbstractButton* m_back;
    QAbstractButton* m_play;
    QAbstractButton* m_forward;
    QLabel* m_time;
    ToggleSwitch* m_fillers;
    PositionFollower m_observer;
    double m_currentTime = 0;
    bool m_isPlaying = false;
};
