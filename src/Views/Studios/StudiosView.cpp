#include "Views/Studios/StudiosView.h"

#include "App/AppState.h"
#include "Utilities/Theme.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QWidget* card(QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QStringLiteral("studioCard"));
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setStyleSheet(QStringLiteral("#studioCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                         .arg(Theme::surfacePrimary().name(), Theme::borderSubtle().name()));
    w->setFixedSize(260, 150);
    return w;
}
} // namespace

StudiosView::StudiosView(AppState* appState, QWidget* parent) : QWidget(parent), m_appState(appState)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(20);
    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("Studios"), this);
    title->setFont(WFont::largeTitle());
    header->addWidget(title);
    header->addStretch(1);
    auto* newSession = new WPrimaryButton(QStringLiteral("New Session"), 16, this);
    newSession->setIconAsset(QStringLiteral("PlusCircle"));
    newSession->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(newSession, &QPushButton::clicked, this, [this] { m_appState->setShowNewSessionSheet(true); });
    header->addWidget(newSession);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget(scroll);
    m_grid = new QGridLayout(holder);
    m_grid->setSpacing(16);
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);

    connect(appState, &AppState::studiosChanged, this, &StudiosView::rebuild);
    rebuild();
}

void StudiosView::rebuild()
{
    while (QLayoutItem* item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int columns = 3;
    int index = 0;
    for (const Studio& studio : m_appState->studios()) {
        QWidget* c = card(this);
        auto* v = new QVBoxLayout(c);
        v->setContentsMargins(16, 14, 16, 14);
        auto* name = new QLabel(studio.name, c);
        name->setFont(WFont::title3());
        auto* count = new QLabel(QStringLiteral("%1 recordings").arg(studio.recordingCount), c);
        count->setFont(WFont::caption());
        auto* start = new QPushButton(QStringLiteral("New Session"), c);
        const QUuid id = studio.id;
        connect(start, &QPushButton::clicked, this, [this, id] {
            m_appState->setNewSessionPreselectedStudioId(id);
            m_appState->setShowNewSessionSheet(true);
        });
        v->addWidget(name);
        v->addWidget(count);
        v->addStretch(1);
        v->addWidget(start);
        m_grid->addWidget(c, index / columns, index % columns);
        ++index;
    }
    QWidget* add = card(this);
    auto* v = new QVBoxLayout(add);
    auto* button = new QPushButton(Theme::icon(QStringLiteral("PlusCircle")), QStringLiteral("New Studio"), add);
    button->setFlat(true);
    connect(button, &QPushButton::clicked, m_appState, &AppState::createStudio);
    v->addWidget(button, 0, Qt::AlignCenter);
    m_grid->addWidget(add, index / columns, index % columns);
}
