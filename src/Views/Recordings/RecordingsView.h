#pragma once

#include <QWidget>

class AppState;
class QVBoxLayout;
class SheetHost;

// The recordings library: entries with their upload status; deletion after confirmation.
class RecordingsView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingsView(AppState* appState, int minCardWidth = 280, QWidget* parent = nullptr);

private:
    void rebuild();
    AppState* m_appState;
    QVBoxLayout* m_list;
    SheetHost* m_confirm;
};
