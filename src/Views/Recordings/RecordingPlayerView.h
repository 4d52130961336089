#pragma once

#include "Models/Recording.h"
#include "Views/Components/ScreenOptions.h"

#include <QPointer>
#include <QWidget>

class AppState;
class QPushButton;
class SheetHost;
class VideoPlayerView;

// The sheet that plays one library recording: title and studio with the date, "Show in
// Folder", "Open in Post-Production", delete (after a confirmation) and close; below them the
// player, or a panel when the movie is missing. Sized to its ideal 960×640, kept within the
// window and never below 720×500.
class RecordingPlayerView : public QWidget {
    Q_OBJECT
public:
    RecordingPlayerView(AppState* appState, const Recording& recording, SheetHost* alertHost,
                        const ScreenOptions& options, QWidget* parent = nullptr);

    const Recording& recording() const { return m_recording; }
    VideoPlayerView* player() const { return m_player; }
    QPushButton* showInFolderButton() const { return m_showInFolder; }
    QPushButton* postProductionButton() const { return m_postProduction; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* closeButton() const { return m_close; }
    bool showsMissingFilePanel() const { return m_missing != nullptr; }

    static QSize idealSize() { return {960, 640}; }
    static QSize minimumSheetSize() { return {720, 500}; }
    // The ideal size within `available`, never below the minimum.
    static QSize sizeWithin(const QSize& available);

signals:
    void closeRequested();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void fitToHost();
    void confirmDelete();

    AppState* m_appState;
    Recording m_recording;
    QPointer<SheetHost> m_alertHost;
    int m_deleteDelayMs;
    VideoPlayerView* m_player = nullptr;
    QWidget* m_missing = nullptr;
    QPushButton* m_showInFolder = nullptr;
    QPushButton* m_postProduction = nullptr;
    QPushButton* m_delete;
    QPushButton* m_close;
    QObject* m_watchedHost = nullptr;
};

// Shows the player sheet at window level while AppState::selectedRecording holds a recording;
// closing the sheet clears the selection.
class RecordingPlayerSheet : public QObject {
    Q_OBJECT
public:
    RecordingPlayerSheet(AppState* appState, QWidget* window, SheetHost* alertHost, const ScreenOptions* options);
    SheetHost* host() const { return m_host; }
    RecordingPlayerView* view() const;

private:
    void sync();

    AppState* m_appState;
    SheetHost* m_host;
    SheetHost* m_alertHost;
    const ScreenOptions* m_options;
};
