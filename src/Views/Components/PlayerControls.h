#pragma once

#include <QSlider>
#include <QWidget>

class QToolButton;

// A player's seek bar: a left click lands where it is pressed (not one page step on), and a
// drag scrubs as before.
class SeekSlider : public QSlider {
    Q_OBJECT
public:
    explicit SeekSlider(QWidget* parent = nullptr);
};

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
