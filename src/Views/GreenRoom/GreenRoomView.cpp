#include "Views/GreenRoom/GreenRoomView.h"

#include "App/AppState.h"
#include "Utilities/InviteLink.h"
#include "Utilities/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <QLabel>
#include <QVBoxLayout>

GreenRoomView::GreenRoomView(AppState* appState, const Studio& studio, const QString& sessionName, SessionMode mode,
                             const ScreenOptions&, QWidget* parent)
    : ScreenFrame(sessionName, studio.name + QStringLiteral(" · ") + rawValue(mode), parent), m_appState(appState),
      m_studio(studio), m_sessionName(sessionName), m_mode(mode)
{
    if (mode == SessionMode::group && appState->activeSessionId()) {
        auto* link = new QLabel(inviteLink(), this);
        link->setTextInteractionFlags(Qt::TextSelectableByMouse);
        link->setFont(WFont::bodyDefault());
        content()->addWidget(link);
    }
    content()->addStretch(1);
    auto* back = new WSecondaryButton(QStringLiteral("Back"), 16, this);
    auto* join = new WPrimaryButton(QStringLiteral("Join Session"), 18, this);
    buttons()->addWidget(back);
    buttons()->addWidget(join);
    connect(back, &QPushButton::clicked, this, [this] { m_appState->leaveSession(); });
    connect(join, &QPushButton::clicked, this, [this] { m_appState->joinSession(m_studio, m_sessionName, m_mode); });
}

QString GreenRoomView::inviteLink() const
{
    return InviteLink::forSession(m_appState->activeSessionId(), m_studio);
}
