#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>

class ControlButton;
class QShortcut;

// The big record button: a red ring with a steady dot, or, while recording, a pulsing red disc
// with a white square.
class RecordButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordButton(QWidget* parent = nullptr);
    void setRecording(bool recording);
    bool isRecording() const { return m_recording; }
    // The pulsing disc of the recording form (none otherwise).
    QWidget* pulsingDisc() const { return m_disc; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_recording = false;
    QWidget* m_disc = nullptr;
    QWidget* m_square = nullptr;
};

// The row of controls along the bottom of the session screen, and the session's keyboard
// shortcuts: Ctrl+R record, M microphone, B marker, Ctrl+T script. No logic of its own: every
// control calls one of the actions it is given. Only the controls take clicks; the rest of the
// row lets them through to what lies below.
class SessionControlBar : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onToggleRecord;
        std::function<void()> onToggleMic;
        std::function<void()> onToggleCamera;
        std::function<void()> onAddMarker;
        // None: no script button and no Ctrl+T.
        std::function<void()> onTeleprompter;
        // None: the invite button is shown and does nothing.
        std::function<void()> onShare;
        std::function<void()> onEndSession;
    };

    explicit SessionControlBar(Actions actions, QWidget* parent = nullptr);

    void setRecording(bool recording);
    void setMicMuted(bool muted);
    void setCameraMuted(bool muted);
    void setTeleprompterActive(bool active);

    bool isRecording() const { return m_isRecording; }
    ControlButton* micButton() const { return m_mic; }
    ControlButton* markerButton() const { return m_marker; }
    RecordButton* recordButton() const { return m_record; }
    ControlButton* cameraButton() const { return m_camera; }
    ControlButton* scriptButton() const { return m_script; }
    ControlButton* inviteButton() const { return m_invite; }
    QAbstractButton* leaveButton() const { return m_leave; }
    // The controls of the centre group, left to right.
    QList<QWidget*> groupControls() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updateMask();
    QShortcut* addShortcut(const QKeySequence& keys, bool plainKey, std::function<void()> action);

    Actions m_actions;
    bool m_isRecording = false;
    bool m_isMicMuted = false;
    bool m_isCameraMuted = false;
    QWidget* m_group;
    ControlButton* m_mic;
    ControlButton* m_marker;
    RecordButton* m_record;
    ControlButton* m_camera;
    ControlButton* m_script = nullptr;
    ControlButton* m_invite;
    QAbstractButton* m_leave;
};
