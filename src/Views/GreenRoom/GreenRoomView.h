#pragma once

#include "Models/Studio.h"
#include "Views/Components/ScreenFrame.h"
#include "Views/Components/ScreenOptions.h"

class AppState;

// The green room before a session: studio, session, invite link; the main button joins.
class GreenRoomView : public ScreenFrame {
    Q_OBJECT
public:
    GreenRoomView(AppState* appState, const Studio& studio, const QString& sessionName, SessionMode mode,
                  const ScreenOptions& options = {}, QWidget* parent = nullptr);

    const Studio& studio() const { return m_studio; }
    QString sessionName() const { return m_sessionName; }
    SessionMode mode() const { return m_mode; }
    // The browser invite link for the active session (group mode).
    QString inviteLink() const;

private:
    AppState* m_appState;
    Studio m_studio;
    QString m_sessionName;
    SessionMode m_mode;
};
