/*
 * Declares the main screen's three widgets: a sidebar, a detail column, and MainView, which holds
 * the first two side by side in a splitter. The sidebar and the detail column each keep an
 * AppState pointer and react to its selected sidebar item, so they stay in step without referring
 * to each other. Accessors expose their inner widgets.
 */
#pragma once

#include "Views/Components/ScreenOptions.h"
#include "Views/Components/ScreenPage.h"

#include <QPointer>
#include <QWidget>

class AppState;
class QListWidget;
class QLabel;
class QProgressBar;
class QSplitter;
class QStackedLayout;
class QPushButton;

// The sidebar: sections, the upload row while uploading, and "New Session".
class SidebarView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(AppState* appState, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QWidget* uploadRow() const { return m_uploadRow; }
    QString uploadText() const;
    QPushButton* newSessionButton() const { return m_newSession; }

private:
    void syncSelection();
    void syncUploadRow();

    AppState* m_appState;
    QListWidget* m_list;
    QWidget* m_uploadRow;
    QLabel* m_uploadLabel;
    QProgressBar* m_uploadBar;
    QPushButton* m_newSession;
};

// The detail column: the chosen section's screen, or an empty state.
class DetailView : public QWidget {
    Q_OBJECT
public:
    explicit DetailView(AppState* appState, const ScreenOptions& options = {}, QWidget* parent = nullptr);
    QWidget* currentSection() const { return m_section; }

private:
    // Replaces the current section with a new widget for the selected item.
    void rebuild();

    AppState* m_appState;
    ScreenOptions m_options;
    QStackedLayout* m_stack;
    // A QPointer, so currentSection returns null instead of a dangling pointer once the section is
    // deleted.
    QPointer<QWidget> m_section;
};

// The main screen: sidebar and detail side by side.
class MainView : public ScreenPage {
    Q_OBJECT
public:
    explicit MainView(AppState* appState, const ScreenOptions& options = {}, QWidget* parent = nullptr);
    SidebarView* sidebar() const { return m_sidebar; }
    DetailView* detail() const { return m_detail; }
    QSplitter* splitter() const { return m_splitter; }

private:
    SidebarView* m_sidebar;
    DetailView* m_detail;
    QSplitter* m_splitter;
};
