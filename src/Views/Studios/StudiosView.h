#pragma once

#include <QWidget>

class AppState;
class QGridLayout;

// The studios grid: a card per studio with its own new-session action, and an add-studio card.
class StudiosView : public QWidget {
    Q_OBJECT
public:
    explicit StudiosView(AppState* appState, QWidget* parent = nullptr);

private:
    void rebuild();
    AppState* m_appState;
    QGridLayout* m_grid;
};
