#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class SheetHost;
class QLineEdit;
class QVBoxLayout;

// The root view: shows exactly the screen the application state names, plus the
// new-session sheet and the "New Studio" alert above it.
class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(AppState* appState, QWidget* parent = nullptr);

    QWidget* currentPage() const { return m_page; }
    SheetHost* sheetHost() const { return m_sheet; }
    SheetHost* alertHost() const { return m_alert; }
    // Length of a screen move; tests shorten it.
    void setTransitionDuration(int ms) { m_transitionMs = ms; }

private:
    void showScreen(bool animated);
    void syncSheet();
    void syncAlert();
    QWidget* buildPage();

    AppState* m_appState;
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_page;
    SheetHost* m_sheet;
    SheetHost* m_alert;
    QPointer<QLineEdit> m_studioNameField;
    int m_transitionMs = 250;
};
