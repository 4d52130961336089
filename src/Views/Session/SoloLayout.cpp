/*
 * Shows the host's camera as one HostCameraView or, when extra camera tracks are given, as a grid
 * of cells built by buildGrid and positioned by placeGrid. The mode is fixed at construction,
 * since m_single is set only for an empty list and m_additionalCameras is never reassigned. In
 * grid mode cell 0 is the host, and a mute change rebuilds every cell. m_level and m_isCameraMuted
 * carry state across those rebuilds.
 */
#include "Views/Session/SoloLayout.h"

#include "Services/Capture/DeviceManager.h"
#include "Views/Components/CameraPreviewView.h"
#include "Views/Session/AudioWaveformOverlay.h"
#include "Views/Session/InterviewLayout.h"

#include <QHBoxLayout>
#include <QUuid>
#include <cmath>

SoloLayout::SoloLayout(DeviceManager* deviceManager, const QString& participantName,
                       const QList<CameraTrack>& additionalCameras, QWidget* parent)
    : QWidget(parent), m_deviceManager(deviceManager), m_additionalCameras(additionalCameras)
{
    // Only the single view's name edits reach participantNameEdited; grid mode connects nothing to
    // it.
    if (additionalCameras.isEmpty()) {
        m_single = new HostCameraView(deviceManager, CameraPreviewView::VideoGravity::resizeAspect, 4,
                                      HostCameraView::Placeholder::cameraOff, participantName, this);
        connect(m_single, &HostCameraView::participantNameEdited, this, &SoloLayout::participantNameEdited);
    } else {
        buildGrid();
    }
}

CameraTrack SoloLayout::primaryTrack() const
{
    CameraTrack track;
    // A fresh id on every call, so two calls never return the same track id.
    track.id = QUuid::createUuid();
    // Without a device manager the camera stays default-constructed; an empty camera list also
    // yields a default camera through value(0).
    if (m_deviceManager)
        track.camera = m_deviceManager->selectedCamera() ? m_deviceManager->selectedCamera()
                                                          : m_deviceManager->cameras().value(0);
    track.label = QStringLiteral("Primary");
    track.isPrimary = true;
    return track;
}

// Counts the host cell too: 3 extra cameras make 4 cells and 2 columns, 4 extra make 5 cells and 3
// columns.
int SoloLayout::columnCount() const { return m_additionalCameras.size() + 1 <= 4 ? 2 : 3; }

void SoloLayout::buildGrid()
{
    // Deleting a cell widget also deletes its preview, placeholder and label row, which are its
    // children.
    for (const Cell& cell : std::as_const(m_cells))
        delete cell.widget;
    m_cells.clear();
    QList<CameraTrack> tracks{primaryTrack()};
    tracks.append(m_additionalCameras);
    for (int i = 0; i < tracks.size(); ++i) {
        const CameraTrack& track = tracks[i];
        Cell cell;
        cell.widget = new QWidget(this);
        cell.label = track.label;
        cell.isActive = track.isPrimary;
        // While muted, cell 0 has no preview, so cell.preview stays null and placeGrid skips it.
        if (i == 0 && m_isCameraMuted) {
            cell.placeholder = CameraMutedPlaceholder::cameraOff(4, cell.widget);
        } else if (i == 0) {
            // The host's own cell: the selected camera (not the track's) with its zoom, pan and resolution.
            cell.preview = hostPreview(m_deviceManager, 4, cell.widget);
        } else {
            cell.preview = new CameraPreviewView(cell.widget);
            cell.preview->setCornerRadius(4);
            cell.preview->setBackdrop(Qt::black);
            cell.preview->updateView(track.camera);
        }
        auto* row = new QWidget(cell.widget);
        row->setObjectName(QStringLiteral("labelRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        rowLayout->addWidget(participantLabel(track.label, track.isPrimary, row));
        if (i == 0) {
            // Seeded with the stored level so the bars keep the last reading after a rebuild.
            cell.bars = new AudioWaveformOverlay(m_level, 12, row);
            rowLayout->addWidget(cell.bars);
        }
        // Clicks pass through the label row to the preview beneath.
        row->setAttribute(Qt::WA_TransparentForMouseEvents);
        cell.widget->show();
        m_cells.append(cell);
    }
    placeGrid();
}

void SoloLayout::setCameraMuted(bool muted)
{
    // An unchanged value returns early instead of rebuilding every grid cell.
    if (muted == m_isCameraMuted)
        return;
    m_isCameraMuted = muted;
    if (m_single)
        m_single->setCameraMuted(muted);
    else
        buildGrid();
}

void SoloLayout::setLocalAudioLevel(float level)
{
    m_level = level;
    if (m_single)
        m_single->setLevel(level);
    if (!m_cells.isEmpty() && m_cells[0].bars)
        m_cells[0].bars->setLevel(level);
}

void SoloLayout::setParticipantName(const QString& name)
{
    if (m_single)
        m_single->setParticipantName(name);
}

void SoloLayout::setBottomClearance(int clearance)
{
    if (m_single)
        m_single->setBottomClearance(clearance);
}

void SoloLayout::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_single)
        m_single->setGeometry(rect());
    else
        placeGrid();
}

void SoloLayout::placeGrid()
{
    if (m_cells.isEmpty())
        return;
    // Flexible columns 2 apart, cells 16:9, rows 2 apart; the grid centred in the area.
    const int columns = columnCount();
    // Ceiling division: 5 cells in 3 columns give 2 rows.
    const int rows = int((m_cells.size() + columns - 1) / columns);
    // Example: width 800 with 2 columns gives cellWidth (800 − 2) / 2 = 399 and cellHeight
    // 224.4375. Three cells take 2 rows, so gridHeight is 450.875. At height 600, top is 74.5625
    // and cell 2 lands at (0, 301).
    const double cellWidth = std::max(10.0, (width() - 2.0 * (columns - 1)) / columns);
    const double cellHeight = cellWidth * 9.0 / 16.0;
    const double gridHeight = rows * cellHeight + (rows - 1) * 2.0;
    // When the grid is taller than the widget, top goes negative and the grid overflows both edges
    // equally.
    const double top = (height() - gridHeight) / 2;
    for (int i = 0; i < m_cells.size(); ++i) {
        const int r = i / columns;
        const int c = i % columns;
        const QRect frame(int(std::lround(c * (cellWidth + 2))), int(std::lround(top + r * (cellHeight + 2))),
                          int(std::lround(cellWidth)), int(std::lround(cellHeight)));
        Cell& cell = m_cells[i];
        cell.widget->setGeometry(frame);
        const QRect inner(QPoint(0, 0), frame.size());
        if (cell.preview)
            cell.preview->setGeometry(inner);
        if (cell.placeholder)
            cell.placeholder->setGeometry(inner);
        // Found by the object name buildGrid set. raise keeps the label row above the preview or
        // placeholder.
        if (auto* row = cell.widget->findChild<QWidget*>(QStringLiteral("labelRow"), Qt::FindDirectChildrenOnly)) {
            placeInBottomLeft(row, frame.height());
            row->raise();
        }
    }
}
