#pragma once

#include <QSlider>
#include <QWidget>

class QToolButton;

// A player's seek bar over the movie's length, in milliseconds. A left click lands where it is
// pressed (not one page step on) and a drag scrubs; the arrow keys, Page Up/Down and the wheel
// step kStepSeconds from where the bar stands, clamped at the ends, and each step seeks at once.
// The player shows a seek's target while it is under way, so held keys go on in their direction.
class SeekSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr double kStepSeconds = 5.0;

    explicit SeekSlider(QWidget* parent = nullptr);

    void setDuration(double seconds);
    // Where playback is; a handle the user holds stays where it is held.
    void showPosition(double seconds);

signals:
    // The user let go of the handle, or stepped: playback goes to `seconds`.
    void seekRequested(double seconds);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void requestIfMoved(int before);
    void requestSeek();
};

// A player's time text, "0:05 / 0:14". A seek to the end lands a millisecond before it, where the
// last frame shows: that reads as the end.
QString playerTimeText(double position, double duration);

// The sound level the user last chose, one for every player while the app runs; not stored.
class PlayerLoudness : public QObject {
    Q_OBJECT
public:
    static PlayerLoudness& shared();

    int level() const { return m_level; } // 0…100
    bool muted() const { return m_muted; }
    // The level as the output's linear volume, so the slider moves in steps the ear hears as even.
    float volume() const;
    void setLevel(int level);
    void setMuted(bool muted);

signals:
    void changed();

private:
    int m_level = 100;
    bool m_muted = false;
};

// Mute button and volume slider for a player's control row, showing and setting PlayerLoudness.
class VolumeControl : public QWidget {
    Q_OBJECT
public:
    explicit VolumeControl(QWidget* parent = nullptr);

    QToolButton* muteButton() const { return m_mute; }
    QSlider* slider() const { return m_slider; }

signals:
    // The run's level or muting changed (from this control or another player's).
    void changed();

private:
    void sync();

    QToolButton* m_mute;
    QSlider* m_slider;
};
