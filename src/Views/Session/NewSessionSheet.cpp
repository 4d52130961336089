#include "Views/Session/NewSessionSheet.h"

#include "App/AppState.h"
#include "Utilities/Theme.h"
#include "Views/Components/SheetHost.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel* sectionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text.toUpper(), parent);
    label->setFont(WFont::caption());
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText().name(QColor::HexArgb)));
    return label;
}
} // namespace

NewSessionSheet::NewSessionSheet(AppState* appState, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_dismiss(std::move(dismiss))
{
    styleSheetCard(this, 520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("Session name"));
    m_name->setFont(WFont::title());
    column->addWidget(m_name);

    column->addWidget(sectionLabel(QStringLiteral("Studio"), this));
    m_studioMenu = new QComboBox(this);
    m_studioMenu->setPlaceholderText(QStringLiteral("Select studio..."));
    for (const Studio& studio : appState->studios())
        m_studioMenu->addItem(studio.name, studio.id);
    column->addWidget(m_studioMenu);

    column->addWidget(sectionLabel(QStringLiteral("Mode"), this));
    auto* modes = new QHBoxLayout();
    modes->setSpacing(10);
    for (SessionMode mode : allCases<SessionMode>()) {
        auto* card = new QPushButton(rawValue(mode) + QStringLiteral("\n") + sessionModeDescription(mode), this);
        card->setCheckable(true);
        card->setIcon(Theme::icon(sessionModeIcon(mode), sessionModeAccentColor(mode)));
        card->setIconSize(QSize(24, 24));
        card->setMinimumHeight(72);
        card->setProperty("mode", rawValue(mode));
        connect(card, &QPushButton::clicked, this, [this, mode] { chooseMode(mode); });
        m_modeCards << card;
        modes->addWidget(card);
    }
    column->addLayout(modes);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    m_cancel = new WSecondaryButton(QStringLiteral("Cancel"), 16, this);
    m_start = new WPrimaryButton(QStringLiteral("Join Session"), 20, this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_start);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] { m_dismiss(); });
    connect(m_start, &QPushButton::clicked, this, &NewSessionSheet::start);
    connect(m_name, &QLineEdit::textChanged, this, &NewSessionSheet::refresh);
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (canStart())
            start();
    });
    connect(m_studioMenu, &QComboBox::activated, this, [this](int index) {
        chooseStudio(m_studioMenu->itemData(index).toUuid());
    });

    // The preselected studio, else the first one.
    const auto preselected = appState->newSessionPreselectedStudioId();
    const auto& studios = appState->studios();
    if (preselected)
        chooseStudio(*preselected);
    else if (!studios.empty())
        chooseStudio(studios.front().id);
    refresh();
}

QString NewSessionSheet::sessionName() const { return m_name->text(); }
void NewSessionSheet::setSessionName(const QString& name) { m_name->setText(name); }

void NewSessionSheet::chooseStudio(const QUuid& id)
{
    for (const Studio& studio : m_appState->studios()) {
        if (studio.id != id)
            continue;
        m_selectedStudioId = id;
        m_mode = studio.defaultMode;
        m_name->setText(studio.defaultSessionName());
        m_studioMenu->setCurrentIndex(m_studioMenu->findData(id));
        break;
    }
    refresh();
}

void NewSessionSheet::chooseMode(SessionMode mode)
{
    m_mode = mode;
    refresh();
}

bool NewSessionSheet::canStart() const
{
    return m_selectedStudioId.has_value() && !m_name->text().trimmed().isEmpty();
}

void NewSessionSheet::start()
{
    if (!canStart())
        return;
    for (const Studio& studio : m_appState->studios())
        if (studio.id == *m_selectedStudioId) {
            m_appState->startSession(studio, m_name->text(), m_mode);
            return;
        }
}

void NewSessionSheet::refresh()
{
    for (QPushButton* card : m_modeCards) {
        const bool selected = card->property("mode").toString() == rawValue(m_mode);
        card->setChecked(selected);
        const QColor accent = sessionModeAccentColor(m_mode);
        card->setStyleSheet(selected ? QStringLiteral("QPushButton { background: %1; border: 2px solid %2; border-radius: 10px; color: white; }")
                                           .arg(Theme::surfaceSecondary().name(), accent.name())
                                     : QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 10px; color: white; }")
                                           .arg(Theme::surfacePrimary().name(), Theme::borderSubtle().name()));
    }
    m_start->setText(m_mode == SessionMode::group ? QStringLiteral("Join Session") : QStringLiteral("Start Recording"));
    m_start->setEnabled(canStart());
}
