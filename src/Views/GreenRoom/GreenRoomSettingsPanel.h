#pragma once

#include "Models/Studio.h"
#include "Views/Components/ScreenOptions.h"
#include "Views/GreenRoom/RoundedBox.h"

#include <QWidget>
#include <functional>

class AppState;
class AudioTester;
class DeviceManager;
class InviteLinkSection;
class QPushButton;
class RecordingEngine;
class WPrimaryButton;

// One side of the headphones choice: icon and label, highlighted while selected.
class HeadphoneToggleButton : public RoundedBox {
    Q_OBJECT
public:
    HeadphoneToggleButton(const QString& label, const QString& icon, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

private:
    QString m_icon;
    QLabel* m_iconLabel;
    QLabel* m_text;
    bool m_selected = false;
};

// The green room's right-hand column: microphone test, headphones, what will be recorded, the
// invite link (group sessions) and the button that moves on to the session.
class GreenRoomSettingsPanel : public QWidget {
    Q_OBJECT
public:
    GreenRoomSettingsPanel(AppState* appState, const Studio& studio, SessionMode mode, std::function<void()> onJoin,
                           const ScreenOptions& options, QWidget* parent = nullptr);

    bool usingHeadphones() const { return m_usingHeadphones; }
    void setUsingHeadphones(bool on);
    QString inviteLink() const;
    // "1080p · 30fps": the applied resolution and its rate, else the camera's active format at 30fps.
    QString resolutionSummary() const;
    QString videoCodecText() const;
    QString videoToolTip() const;
    QString audioText() const;
    QString audioToolTip() const;

    AudioTester* audioTester() const { return m_audioTester; }
    QPushButton* testButton() const { return m_testButton; }
    HeadphoneToggleButton* speakersButton() const { return m_speakers; }
    HeadphoneToggleButton* headphonesButton() const { return m_headphones; }
    InviteLinkSection* inviteSection() const { return m_invite; }
    WPrimaryButton* joinButton() const { return m_join; }
    QString echoTitle() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refreshTest();
    void refreshHeadphones();
    void refreshSummary();

    AppState* m_appState;
    DeviceManager* m_deviceManager;
    Studio m_studio;
    SessionMode m_mode;
    bool m_usingHeadphones = false;
    AudioTester* m_audioTester;
    RecordingEngine* m_engine;
    bool m_recordsHevc = false;
    QPushButton* m_testButton;
    HeadphoneToggleButton* m_speakers;
    HeadphoneToggleButton* m_headphones;
    QLabel* m_echoTitle;
    QLabel* m_echoHint;
    QLabel* m_summary;
    QLabel* m_codec;
    QLabel* m_audio;
    QWidget* m_videoItem;
    QWidget* m_audioItem;
    InviteLinkSection* m_invite = nullptr;
    WPrimaryButton* m_join;
};
