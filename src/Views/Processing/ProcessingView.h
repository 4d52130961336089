#pragma once

#include "Models/RecordingTrack.h"
#include "Models/Studio.h"
#include "Views/Components/ScreenFrame.h"
#include "Views/Components/ScreenOptions.h"

#include <vector>

class AppState;

// Post-production of one recording.
class ProcessingView : public ScreenFrame {
    Q_OBJECT
public:
    ProcessingView(AppState* appState, const Studio& studio, const QString& sessionName, const RecordingTrack& track,
                   const std::vector<RecordingMarker>& markers, SessionMode mode, const ScreenOptions& options = {}, QWidget* parent = nullptr);

private:
    AppState* m_appState;
};
