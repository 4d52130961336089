#include "Views/Session/SessionView.h"

#include "App/AppState.h"
#include "Utilities/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

SessionView::SessionView(AppState* appState, const Studio& studio, const QString& sessionName, SessionMode mode,
                         const ScreenOptions&, QWidget* parent)
    : ScreenFrame(sessionName, studio.name + QStringLiteral(" · ") + rawValue(mode), parent), m_appState(appState)
{
    content()->addStretch(1);
    auto* end = new WSecondaryButton(QStringLiteral("End Session"), 16, this);
    buttons()->addWidget(end);
    connect(end, &QPushButton::clicked, this, [this] { m_appState->leaveSession(); });
}
