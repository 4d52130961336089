#pragma once

#include "Models/CameraTrack.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class DeviceManager;
class HostCameraView;
class AudioWaveformOverlay;
class CameraPreviewView;

// The video area of a solo session: the host's camera (whole picture) with the renamable name
// label and the level bars. Given additional cameras it becomes a grid of previews instead, the
// host's selected camera first ("Primary"), 2 columns up to 4 cameras, 3 from 5 on.
class SoloLayout : public QWidget {
    Q_OBJECT
public:
    SoloLayout(DeviceManager* deviceManager, const QString& participantName,
               const QList<CameraTrack>& additionalCameras = {}, QWidget* parent = nullptr);

    void setCameraMuted(bool muted);
    void setLocalAudioLevel(float level);
    void setParticipantName(const QString& name);
    // How much of the layout's foot the screen covers; the name label sits above it.
    void setBottomClearance(int clearance);

    // The host's camera as a track: the selected camera, else the first the system lists.
    CameraTrack primaryTrack() const;
    bool isGrid() const { return !m_additionalCameras.isEmpty(); }
    int columnCount() const;

    HostCameraView* singleCameraView() const { return m_single; }
    struct Cell {
        QWidget* widget = nullptr;
        CameraPreviewView* preview = nullptr; // none while the host's cell shows the placeholder
        QWidget* placeholder = nullptr;
        QString label;
        bool isActive = false;
        AudioWaveformOverlay* bars = nullptr;
    };
    QList<Cell> cells() const { return m_cells; }

signals:
    void participantNameEdited(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildGrid();
    void placeGrid();

    QPointer<DeviceManager> m_deviceManager;
    QList<CameraTrack> m_additionalCameras;
    bool m_isCameraMuted = false;
    float m_level = 0;
    HostCameraView* m_single = nullptr;
    QList<Cell> m_cells;
};
