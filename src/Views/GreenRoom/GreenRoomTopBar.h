#pragma once

#include "Models/Studio.h"

#include <QWidget>
#include <functional>

class ElidedLabel;
class QLabel;
class QPushButton;

// The green room's title bar: Back, the session's name over its studio and mode, and a "Ready" pill.
class GreenRoomTopBar : public QWidget {
    Q_OBJECT
public:
    GreenRoomTopBar(const QString& sessionName, const QString& studioName, SessionMode mode,
                    std::function<void()> onLeave, QWidget* parent = nullptr);

    QPushButton* backButton() const { return m_back; }
    QString title() const;
    QString subtitle() const;
    QString modeIcon() const;
    QString statusText() const;

private:
    QPushButton* m_back;
    ElidedLabel* m_title;
    ElidedLabel* m_studio;
    QLabel* m_mode;
    QLabel* m_modeIcon;
    QLabel* m_status;
};
