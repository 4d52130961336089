#pragma once

#include "Models/RecordingTrack.h"
#include "Models/Studio.h"
#include "Views/Components/ScreenFrame.h"
#include "Views/Components/ScreenOptions.h"

#include <vector>

class AppState;

// The summary after a recording: saves the library entry and starts its upload when shown.
class PostRecordingView : public ScreenFrame {
    Q_OBJECT
public:
    PostRecordingView(AppState* appState, const RecordingTrack& track, const std::vector<RecordingMarker>& markers,
                      const QString& sessionName, const QString& studioName, SessionMode mode, const ScreenOptions& options = {}, QWidget* parent = nullptr);

    QString studioName() const { return m_studioName; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppState* m_appState;
    RecordingTrack m_track;
    std::vector<RecordingMarker> m_markers;
    QString m_sessionName;
    QString m_studioName;
    bool m_saved = false;
};
