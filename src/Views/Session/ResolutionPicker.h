#pragma once

#include "Services/Capture/DeviceManager.h"

#include <QPointer>
#include <QWidget>

#include "Views/Components/Popover.h"
class QLabel;
class QVBoxLayout;
class RoundedBox;

// The small button that shows the capture resolution in use and opens a list of the selected
// camera's resolutions; choosing one applies it through the device manager.
class ResolutionPicker : public QWidget {
    Q_OBJECT
public:
    explicit ResolutionPicker(DeviceManager* deviceManager, QWidget* parent = nullptr);

    // "1920 × 1080" of the applied option, else of the camera's active format ("No camera").
    QString currentRes() const;
    // The short name of the applied option ("1080p"), else of the active format.
    QString currentFriendly() const;

    bool showPicker() const { return m_popover != nullptr; }
    void setShowPicker(bool show);
    // The open list, or null.
    Popover* popover() const { return m_popover; }
    RoundedBox* button() const { return m_button; }
    // Rows of the open list, in order: the option id and whether it carries the check.
    QList<QPair<QString, bool>> rows() const;
    // Chooses the row of `id` as a click on it would.
    void choose(const QString& id);

private:
    void refresh();
    void openList();
    QWidget* buildRow(const DeviceManager::ResolutionOption& option, bool current, QWidget* parent);

    DeviceManager* m_deviceManager;
    RoundedBox* m_button;
    QLabel* m_res;
    QLabel* m_friendly;
    QPointer<Popover> m_popover;
    QList<QPair<QString, bool>> m_rows;
    bool m_closingClick = false;
};
