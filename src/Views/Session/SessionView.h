#pragma once

#include "Models/Studio.h"
#include "Views/Components/ScreenFrame.h"
#include "Views/Components/ScreenOptions.h"

class AppState;

// The live session screen.
class SessionView : public ScreenFrame {
    Q_OBJECT
public:
    SessionView(AppState* appState, const Studio& studio, const QString& sessionName, SessionMode mode,
                const ScreenOptions& options = {}, QWidget* parent = nullptr);

private:
    AppState* m_appState;
};
