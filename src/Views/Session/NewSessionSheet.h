#pragma once

#include "Models/Studio.h"

#include <QWidget>
#include <functional>
#include <optional>

class AppState;
class QComboBox;
class QLineEdit;
class QPushButton;

// The new-session sheet: studio, name and mode; Start hands them to the application state.
class NewSessionSheet : public QWidget {
    Q_OBJECT
public:
    NewSessionSheet(AppState* appState, std::function<void()> dismiss, QWidget* parent = nullptr);

    std::optional<QUuid> selectedStudioId() const { return m_selectedStudioId; }
    QString sessionName() const;
    SessionMode selectedMode() const { return m_mode; }
    void setSessionName(const QString& name);
    void chooseStudio(const QUuid& id);
    void chooseMode(SessionMode mode);
    bool canStart() const;
    void start();

    QPushButton* startButton() const { return m_start; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void refresh();

    AppState* m_appState;
    std::function<void()> m_dismiss;
    std::optional<QUuid> m_selectedStudioId;
    SessionMode m_mode = SessionMode::group;
    QComboBox* m_studioMenu;
    QLineEdit* m_name;
    QList<QPushButton*> m_modeCards;
    QPushButton* m_start;
    QPushButton* m_cancel;
};
