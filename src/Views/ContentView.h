#pragma once

#include "Views/Components/ScreenOptions.h"
#include "Views/Components/ScreenPage.h"

#include <QPointer>
#include <QWidget>

class AppState;
class RecordingPlayerSheet;
class SheetHost;
class QLineEdit;
class QVBoxLayout;

// The root view: shows exactly the screen the application state names, plus the
// new-session sheet and the "New Studio" alert above it.
class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(AppState* appState, QWidget* parent = nullptr);
    ~ContentView() override;

    AppState* appState() const { return m_appState; }
    ScreenPage* currentPage() const { return m_page; }
    // What each screen built from now on is handed; tests shorten intervals here.
    void setScreenOptions(const ScreenOptions& options) { m_options = options; }
    const ScreenOptions& screenOptions() const { return m_options; }
    SheetHost* sheetHost() const { return m_sheet; }
    SheetHost* alertHost() const { return m_alert; }
    RecordingPlayerSheet* recordingPlayer() const { return m_player; }
    // Length of a screen move; tests shorten it.
    void setTransitionDuration(int ms) { m_transitionMs = ms; }

private:
    void showScreen(bool animated);
    void syncSheet();
    void syncAlert();
    // A join link moves the window: every sheet, alert and menu closes first, as Cancel would.
    void closeCardsAndMenus();
    // Tells of a list that could not be saved (m_saveFailure) once the alert host is free.
    void presentSaveFailure();
    ScreenPage* buildPage();

    AppState* m_appState;
    QVBoxLayout* m_layout;
    QPointer<ScreenPage> m_page;
    ScreenOptions m_options;
    SheetHost* m_sheet;
    SheetHost* m_alert;
    RecordingPlayerSheet* m_player;
    QPointer<QLineEdit> m_studioNameField;
    int m_transitionMs = 250;
    // What to tell of a list that could not be saved, until it is shown.
    QString m_saveFailure;
};
