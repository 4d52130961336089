#pragma once

#include "Models/RecordingTrack.h"
#include "Models/Studio.h"
#include "Views/Components/ScreenOptions.h"
#include "Views/Components/ScreenPage.h"

#include <QPointer>
#include <vector>

class AppState;
class ElidedLabel;
class QLabel;
class QStackedLayout;
class RoundedBox;
#include "Views/Components/VideoPlayerWidget.h"
class WPrimaryButton;
class WSecondaryButton;

// The summary after a recording: adds it to the library and queues its upload (once), plays it
// back, shows its duration and sizes (and what went wrong, when something did) and the upload
// queue's state, opens its folder.
class PostRecordingView : public ScreenPage {
    Q_OBJECT
public:
    PostRecordingView(AppState* appState, const RecordingTrack& track, const std::vector<RecordingMarker>& markers,
                      const QString& sessionName, const QString& studioName, SessionMode mode,
                      const ScreenOptions& options = {}, QWidget* parent = nullptr);

    void onAppear() override;
    void onDisappear() override;

    QString studioName() const { return m_studioName; }
    QString subtitle() const;
    // "Recording Complete", or "Recording Ended Early" for a take that stopped by itself.
    QString title() const;
    // "Uploaded", "Saved locally", "Uploading N%", or empty while no badge shows.
    QString badgeText() const;
    QStringList statTexts() const;
    // The recording's error beside the stats (the engine's lastError); none shows when empty.
    // The title reads "Recording Ended Early" when the take stopped by itself before the user's
    // stop; a take that ran to the stop reads complete, with its warning beside the stats.
    void setLastError(const QString& error, bool endedEarly);
    // The error shown, or empty.
    QString lastErrorText() const;
    VideoPlayerWidget* player() const { return m_player; }
    WSecondaryButton* openFolderButton() const { return m_openFolder; }
    WPrimaryButton* doneButton() const { return m_done; }

    // "%d:%02d" below an hour, "%d:%02d:%02d" from an hour, of whole seconds.
    static QString formatDuration(double seconds);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refreshBadge();

    AppState* m_appState;
    RecordingTrack m_track;
    std::vector<RecordingMarker> m_markers;
    QString m_sessionName;
    QString m_studioName;
    SessionMode m_mode;
    bool m_isPlaying = false;

    QLabel* m_title;
    ElidedLabel* m_subtitle;
    RoundedBox* m_badge;
    QLabel* m_badgeIcon;
    QWidget* m_busy;
    QLabel* m_badgeText;
    QList<QLabel*> m_stats;
    QString m_lastError;
    QWidget* m_error;
    QLabel* m_errorText;
    QWidget* m_playerArea;
    QStackedLayout* m_playerStack;
    QWidget* m_placeholder;
    QPointer<VideoPlayerWidget> m_player;
    WSecondaryButton* m_openFolder;
    WPrimaryButton* m_done;
};
