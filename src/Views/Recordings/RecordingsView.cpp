#include "Views/Recordings/RecordingsView.h"

#include "App/AppState.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Components/EmptyStateView.h"
#include "Views/Components/SheetHost.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

RecordingsView::RecordingsView(AppState* appState, int, QWidget* parent) : QWidget(parent), m_appState(appState)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(20);
    auto* title = new QLabel(QStringLiteral("Recordings"), this);
    title->setFont(WFont::largeTitle());
    column->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget(scroll);
    m_list = new QVBoxLayout(holder);
    m_list->setAlignment(Qt::AlignTop);
    m_list->setSpacing(10);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
    m_confirm = new SheetHost(this);
    connect(appState, &AppState::recordingsChanged, this, &RecordingsView::rebuild);
    rebuild();
}

void RecordingsView::rebuild()
{
    while (QLayoutItem* item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_appState->recordings().empty()) {
        auto* empty = new EmptyStateView(QStringLiteral("Recording02"), QStringLiteral("No Recordings Yet"),
                                         QStringLiteral("Start a session to create your first recording"));
        empty->setFixedHeight(300);
        m_list->addWidget(empty);
        return;
    }
    for (const Recording& recording : m_appState->recordings()) {
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("recordingRow"));
        row->setAttribute(Qt::WA_StyledBackground, true);
        row->setStyleSheet(QStringLiteral("#recordingRow { background: %1; border-radius: 10px; }").arg(Theme::surfacePrimary().name()));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(14, 10, 14, 10);
        auto* texts = new QVBoxLayout();
        auto* name = new QLabel(recording.sessionName, row);
        name->setFont(WFont::headline());
        auto* details = new QLabel(recording.studioName + QStringLiteral(" · ")
                                       + QLocale::system().toString(recording.date.toLocalTime(), QLocale::ShortFormat)
                                       + QStringLiteral(" · ") + Fmt::duration(recording.duration) + QStringLiteral(" · ")
                                       + Fmt::fileSize(recording.totalSize),
                                   row);
        details->setFont(WFont::caption());
        texts->addWidget(name);
        texts->addWidget(details);
        h->addLayout(texts, 1);
        auto* status = new QLabel(rawValue(recording.uploadStatus), row);
        status->setFont(WFont::captionBold());
        h->addWidget(status);
        auto* remove = new QPushButton(QStringLiteral("Delete"), row);
        const Recording entry = recording;
        connect(remove, &QPushButton::clicked, this, [this, entry] {
            auto* alert = new AlertCard(QStringLiteral("Delete Recording?"),
                                        QStringLiteral("This will permanently delete the recording files."));
            QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"));
            QPushButton* confirm = alert->addButton(QStringLiteral("Delete"), false, true);
            connect(cancel, &QPushButton::clicked, m_confirm, &SheetHost::dismiss);
            connect(confirm, &QPushButton::clicked, this, [this, entry] {
                m_confirm->dismiss();
                m_appState->deleteRecording(entry);
            });
            m_confirm->present(alert);
        });
        h->addWidget(remove);
        m_list->addWidget(row);
    }
}
