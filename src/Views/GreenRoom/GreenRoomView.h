#pragma once

#include "Models/Studio.h"
#include "Views/Components/ScreenOptions.h"
#include "Views/Components/ScreenPage.h"

class AppState;
class AudioLevelMeter;
class CameraPreviewView;
class DeviceManager;
class GreenRoomSettingsPanel;
class GreenRoomTopBar;
class MenuButton;
class QLabel;
class ResolutionPicker;
class RoundedBox;

// The device check before a session: live camera with zoom and pan, camera and microphone
// choice, the microphone level, and the settings panel that moves on to the session.
class GreenRoomView : public ScreenPage {
    Q_OBJECT
public:
    GreenRoomView(AppState* appState, const Studio& studio, const QString& sessionName, SessionMode mode,
                  const ScreenOptions& options = {}, QWidget* parent = nullptr);

    void onAppear() override;
    void onDisappear() override;

    const Studio& studio() const { return m_studio; }
    QString sessionName() const { return m_sessionName; }
    SessionMode mode() const { return m_mode; }
    QString inviteLink() const;

    GreenRoomTopBar* topBar() const { return m_topBar; }
    GreenRoomSettingsPanel* settingsPanel() const { return m_panel; }
    CameraPreviewView* preview() const { return m_preview; }
    ResolutionPicker* resolutionPicker() const { return m_picker; }
    RoundedBox* zoomBadge() const { return m_zoomBadge; }
    QString zoomText() const;
    MenuButton* cameraMenu() const { return m_cameraMenu; }
    MenuButton* microphoneMenu() const { return m_microphoneMenu; }
    MenuButton* bottomMicrophoneMenu() const { return m_bottomMicrophoneMenu; }
    AudioLevelMeter* levelMeter() const { return m_meter; }
    // The mark each status chip shows: "Check" for a selected, usable device, else "XCircle".
    QString cameraChipMark() const;
    QString microphoneChipMark() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void leave();
    void join();
    void chooseMicrophone(const QString& id);
    void refreshDevices();
    void refreshPreview();
    void refreshLevel();

    AppState* m_appState;
    DeviceManager* m_deviceManager;
    Studio m_studio;
    QString m_sessionName;
    SessionMode m_mode;
    // Set once the screen has been left; the appear task checks it before it starts anything.
    bool m_left = false;

    GreenRoomTopBar* m_topBar;
    GreenRoomSettingsPanel* m_panel;
    CameraPreviewView* m_preview;
    ResolutionPicker* m_picker;
    RoundedBox* m_zoomBadge;
    QLabel* m_zoomLabel;
    QLabel* m_cameraChipMark;
    QLabel* m_microphoneChipMark;
    MenuButton* m_cameraMenu;
    MenuButton* m_microphoneMenu;
    MenuButton* m_bottomMicrophoneMenu;
    AudioLevelMeter* m_meter;
    bool m_micLit = false;
};
