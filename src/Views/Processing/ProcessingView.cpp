#include "Views/Processing/ProcessingView.h"

#include "App/AppState.h"
#include "Utilities/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

ProcessingView::ProcessingView(AppState* appState, const Studio& studio, const QString& sessionName,
                               const RecordingTrack&, const std::vector<RecordingMarker>&, SessionMode, const ScreenOptions&, QWidget* parent)
    : ScreenFrame(sessionName, studio.name, parent), m_appState(appState)
{
    content()->addStretch(1);
    auto* leave = new WSecondaryButton(QStringLiteral("Back"), 16, this);
    buttons()->addWidget(leave);
    connect(leave, &QPushButton::clicked, this, [this] { m_appState->leaveSession(); });
}
