/*
 * Runs a floating, fixed-width panel for choosing, viewing, creating, editing and deleting
 * teleprompter scripts held by a ScriptManager, which may be null. Its state is the chosen script
 * id, a teleprompter-visible flag, and an editing flag with the edited id and title/content
 * buffers. Each action changes that state and then calls refresh, which decides the visible
 * sections: detail when a stored script is chosen and no form is open, the form while editing, a
 * filler otherwise, and the prompter controls while the teleprompter is visible. setShown reports
 * choice and visibility through signals; setSelectedScript and setTeleprompterVisible only take
 * values from outside and emit nothing.
 */
#include "Views/Teleprompter/ScriptPanelView.h"

#include "Services/Teleprompter/ScriptManager.h"
#include "Services/Teleprompter/TeleprompterSettings.h"
#include "Utilities/Theme.h"
#include "Views/Teleprompter/ScriptContextMenu.h"
#include "Views/Teleprompter/TeleprompterWidgets.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
// Shared teleprompter settings, read and toggled by the Far Mode row and the slider controls.
TeleprompterSettings& settings() { return TeleprompterSettings::shared(); }

using TeleprompterStyle::label;

QWidget* divider(QWidget* parent) { return TeleprompterStyle::divider(parent, Theme::borderSubtle()); }

// The platform's bordered button at small size; `prominent` fills it with the accent.
PaintedButton* borderedButton(QWidget* parent, const QString& text, bool prominent = false, bool destructive = false)
{
    auto* b = new PaintedButton(parent);
    b->setLabel(text, WFont::captionBold());
    b->setPadding(10, 4);
    b->setCornerRadius(5);
    if (prominent)
        b->setColors(Qt::white, Theme::accentBlue());
    else
        b->setColors(destructive ? Theme::accentRed() : QColor(Qt::white), Theme::surfaceSecondary(), Theme::borderSubtle());
    return b;
}

// Only spaces and tabs count as blank here, as the form's check has it.
QString trimmedSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// Builds a stylesheet scoped to the given widget class, for example "QLineEdit", with the fill
// colour as a #rrggbb name.
QString editorSheet(const char* type)
{
    const QColor fill = Theme::surfaceSecondary();
    return QStringLiteral("%1 { background: %2; color: white; border: none; border-radius: 6px; padding: 8px; }")
        .arg(QLatin1String(type), fill.name());
}
} // namespace

ScriptPanelView::ScriptPanelView(ScriptManager* scriptManager, QWidget* parent)
    : QWidget(parent), m_scriptManager(scriptManager)
{
    setFixedWidth(320);
    // Keeps mouse events that the panel does not handle from passing on to the widget behind it.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 102));
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);

    auto* column = TeleprompterStyle::flushColumn(this);

    // 1 Header.
    auto* header = TeleprompterStyle::scriptsHeader(this, 16, 14);
    m_close = new PaintedButton(this);
    m_close->setIconAsset(QStringLiteral("XCircle"), 20);
    m_close->setColors(Theme::secondaryText(), Qt::transparent);
    m_close->setFixedSize(20, 20);
    m_close->setAccessibleName(QStringLiteral("Close"));
    // The panel does not hide itself; dismissal is up to whoever set onDismiss, and with none set
    // the button does nothing.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (onDismiss)
            onDismiss();
    });
    header->addWidget(m_close);
    column->addLayout(header);
    column->addWidget(divider(this));

    // 2 New Script.
    m_newScript = new PaintedButton(this);
    m_newScript->setIconAsset(QStringLiteral("Plus"), 12);
    m_newScript->setLabel(QStringLiteral("New Script"), WFont::captionBold());
    QColor accentFill = Theme::accentBlue();
    accentFill.setAlphaF(0.12f);
    m_newScript->setColors(Theme::accentBlue(), accentFill);
    m_newScript->setPadding(0, 8);
    m_newScript->setSpacing(6);
    m_newScript->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_newScript, &QAbstractButton::clicked, this, &ScriptPanelView::newScript);
    auto* newRow = new QHBoxLayout;
    newRow->setContentsMargins(12, 10, 12, 0);
    newRow->addWidget(m_newScript);
    column->addLayout(newRow);

    // 3 No teleprompter.
    m_noTeleprompter = new PaintedButton(this);
    m_noTeleprompter->setIconAsset(QStringLiteral("XCircle"), 14);
    m_noTeleprompter->setLabel(QStringLiteral("No teleprompter"), WFont::caption());
    m_noTeleprompter->setPadding(12, 8);
    m_noTeleprompter->setSpacing(6);
    m_noTeleprompter->setLeading(true);
    m_noTeleprompter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_noTeleprompter, &QAbstractButton::clicked, this, &ScriptPanelView::noTeleprompter);
    auto* noRow = new QHBoxLayout;
    noRow->setContentsMargins(12, 4, 12, 0);
    noRow->addWidget(m_noTeleprompter);
    column->addLayout(noRow);
    column->addSpacing(6);
    column->addWidget(divider(this));
    column->addSpacing(6);

    // 4 Script list.
    m_list = new ScriptList(ScriptRowButton::Mark::dot, 12, this);
    // Up to four rows the list is as tall as they are; from five it is capped and scrolls.
    m_list->setHeightCap(180, 5);
    // Clicking a row chooses that script, which also makes the teleprompter visible and closes any
    // open form without saving.
    connect(m_list, &ScriptList::rowClicked, this, [this](ScriptRowButton* row) { choose(row->script()); });
    connect(m_list, &ScriptList::rowMenuRequested, this, &ScriptPanelView::openRowMenu);
    column->addWidget(m_list);

    // 6 Detail.
    m_detailDivider = divider(this);
    column->addWidget(m_detailDivider);
    m_detail = new QWidget(this);
    auto* detailColumn = TeleprompterStyle::flushColumn(m_detail);
    auto* detailHeader = new QHBoxLayout;
    detailHeader->setContentsMargins(14, 10, 14, 0);
    m_detailTitle = label(m_detail, QString(), WFont::bodyMedium(), Qt::white);
    // An Ignored horizontal policy stops a long title from widening the fixed-width panel; refresh
    // also elides the text.
    m_detailTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    detailHeader->addWidget(m_detailTitle, 1);
    m_edit = borderedButton(m_detail, QStringLiteral("Edit"));
    connect(m_edit, &QAbstractButton::clicked, this, &ScriptPanelView::editFromDetail);
    detailHeader->addWidget(m_edit);
    detailColumn->addLayout(detailHeader);
    auto* detailScroll = TeleprompterStyle::transparentScrollArea(m_detail);
    // No parent here, because the scroll area takes the label over through setWidget.
    m_detailContent = label(nullptr, QString(), WFont::caption(), Theme::secondaryText());
    m_detailContent->setWordWrap(true);
    m_detailContent->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text, so script content is never read as rich text markup.
    m_detailContent->setTextFormat(Qt::PlainText);
    m_detailContent->setContentsMargins(14, 8, 14, 8);
    detailScroll->setWidget(m_detailContent);
    detailColumn->addWidget(detailScroll, 1);
    column->addWidget(m_detail, 1);

    // 7 Edit form.
    m_formDivider = divider(this);
    column->addWidget(m_formDivider);
    m_form = new QWidget(this);
    auto* formColumn = TeleprompterStyle::flushColumn(m_form);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setContentsMargins(14, 10, 14, 0);
    titleBlock->setSpacing(4);
    titleBlock->addWidget(label(m_form, QStringLiteral("Title"), WFont::captionBold(), Theme::secondaryText()));
    m_titleField = new QLineEdit(m_form);
    m_titleField->setPlaceholderText(QStringLiteral("Script title"));
    m_titleField->setFont(WFont::bodyMedium());
    m_titleField->setStyleSheet(editorSheet("QLineEdit"));
    // Keeps the title buffer current and enables Save live while typing; refresh applies the same
    // rule when the form opens.
    connect(m_titleField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_editTitle = text;
        m_save->setEnabled(!trimmedSpacesAndTabs(m_editTitle).isEmpty());
    });
    titleBlock->addWidget(m_titleField);
    formColumn->addLayout(titleBlock);
    auto* contentBlock = new QVBoxLayout;
    contentBlock->setContentsMargins(14, 6, 14, 0);
    contentBlock->setSpacing(4);
    contentBlock->addWidget(label(m_form, QStringLiteral("Content"), WFont::captionBold(), Theme::secondaryText()));
    m_contentEditor = new QPlainTextEdit(m_form);
    m_contentEditor->setFont(WFont::caption());
    m_contentEditor->setStyleSheet(editorSheet("QPlainTextEdit"));
    m_contentEditor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_contentEditor->setMinimumHeight(80);
    connect(m_contentEditor, &QPlainTextEdit::textChanged, this, [this] { m_editContent = m_contentEditor->toPlainText(); });
    contentBlock->addWidget(m_contentEditor, 1);
    formColumn->addLayout(contentBlock, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(14, 8, 14, 8);
    m_delete = borderedButton(m_form, QStringLiteral("Delete"), false, true);
    QSizePolicy keepPlace = m_delete->sizePolicy();
    // Delete is hidden for scripts not yet stored, and keeping its space stops Cancel and Save
    // from shifting.
    keepPlace.setRetainSizeWhenHidden(true);
    m_delete->setSizePolicy(keepPlace);
    connect(m_delete, &QAbstractButton::clicked, this, &ScriptPanelView::deleteFromForm);
    buttons->addWidget(m_delete);
    buttons->addStretch();
    m_cancel = borderedButton(m_form, QStringLiteral("Cancel"));
    connect(m_cancel, &QAbstractButton::clicked, this, &ScriptPanelView::cancelEdit);
    buttons->addWidget(m_cancel);
    m_save = borderedButton(m_form, QStringLiteral("Save"), true);
    connect(m_save, &QAbstractButton::clicked, this, &ScriptPanelView::saveEdit);
    buttons->addWidget(m_save);
    formColumn->addLayout(buttons);
    column->addWidget(m_form, 1);

    // The filler takes the stretch when neither detail nor form is shown, which keeps the controls
    // at the bottom.
    m_filler = new QWidget(this);
    column->addWidget(m_filler, 1);

    // 8 Prompter controls.
    m_controlsDivider = divider(this);
    column->addWidget(m_controlsDivider);
    m_controls = new QWidget(this);
    auto* controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(14, 10, 14, 10);
    controls->setSpacing(6);
    m_sliders = PrompterSliders::add(m_controls, controls,
                                     {{QStringLiteral("Speed"), QStringLiteral("Size"), QStringLiteral("Dim")},
                                      WFont::caption(), Theme::secondaryText(), Theme::tertiaryText(), 2, 0.5});
    m_farMode = TeleprompterStyle::addFarModeRow(m_controls, controls, QStringLiteral("Far Mode"), WFont::caption(),
                                                 Theme::secondaryText());
    // Toggles and commits the setting; the row's look is updated by the settings' changed signal
    // through refreshControls, not here.
    connect(m_farMode, &QAbstractButton::clicked, this, [] {
        settings().setLargeTextMode(!settings().largeTextMode());
        settings().commit();
    });
    column->addWidget(m_controls);

    connect(&settings(), &TeleprompterSettings::changed, this, &ScriptPanelView::refreshControls);
    // With no manager the list stays empty and no store signal is connected.
    if (m_scriptManager)
        connect(m_scriptManager, &ScriptManager::scriptsChanged, this, &ScriptPanelView::rebuildRows);
    // Rows must exist before refresh marks the chosen one.
    rebuildRows();
    refreshControls();
    refresh();
}

QString ScriptPanelView::speedText() const { return m_sliders.speedValue->text(); }
QString ScriptPanelView::sizeText() const { return m_sliders.sizeValue->text(); }
QString ScriptPanelView::dimText() const { return m_sliders.dimValue->text(); }

// Looks the id up in the store each time, so after the script is deleted this returns nullopt even
// though the id is still set.
std::optional<TeleprompterScript> ScriptPanelView::selectedScript() const
{
    if (!m_selectedScriptId || !m_scriptManager)
        return std::nullopt;
    return m_scriptManager->script(*m_selectedScriptId);
}

void ScriptPanelView::setSelectedScript(const std::optional<TeleprompterScript>& script)
{
    // Sets the choice from outside without emitting selectedScriptChanged, unlike setChosen.
    m_selectedScriptId = script ? std::optional<QUuid>(script->id) : std::nullopt;
    refresh();
}

void ScriptPanelView::setTeleprompterVisible(bool visible)
{
    m_isTeleprompterVisible = visible;
    refresh();
}

void ScriptPanelView::setChosen(const std::optional<TeleprompterScript>& script)
{
    // The emitted value comes from the store, so an id the store lacks is reported as nullopt.
    m_selectedScriptId = script ? std::optional<QUuid>(script->id) : std::nullopt;
    emit selectedScriptChanged(selectedScript());
}

void ScriptPanelView::setVisibleFlag(bool visible)
{
    m_isTeleprompterVisible = visible;
    emit teleprompterVisibleChanged(visible);
}

// Choosing a script also shows the teleprompter, and clearing the choice hides it. Callers must
// call refresh themselves.
void ScriptPanelView::setShown(const std::optional<TeleprompterScript>& script)
{
    setChosen(script);
    setVisibleFlag(script.has_value());
}

void ScriptPanelView::endEditing()
{
    m_isEditing = false;
    // Only the flags are cleared; the title and content buffers keep their last values until the
    // next beginEditing.
    m_editingScriptId.reset();
    refresh();
}

void ScriptPanelView::dropScript(const QUuid& id)
{
    // Only deleting the chosen script clears the choice and hides the teleprompter; deleting any
    // other leaves both alone.
    const bool wasChosen = m_selectedScriptId == id;
    if (m_scriptManager)
        m_scriptManager->deleteScript(id);
    if (wasChosen)
        setShown(std::nullopt);
}

// Does not refresh; each caller refreshes after it. setText and setPlainText fire the change
// handlers, which write the same values into the buffers again.
void ScriptPanelView::beginEditing(const QUuid& id, const QString& title, const QString& content)
{
    m_isEditing = true;
    m_editingScriptId = id;
    m_editTitle = title;
    m_editContent = content;
    m_titleField->setText(title);
    m_contentEditor->setPlainText(content);
}

void ScriptPanelView::choose(const TeleprompterScript& script)
{
    // Choosing drops an open form without saving its buffers.
    setShown(script);
    m_isEditing = false;
    refresh();
}

void ScriptPanelView::noTeleprompter()
{
    setShown(std::nullopt);
    m_isEditing = false;
    refresh();
}

void ScriptPanelView::newScript()
{
    // A fresh id that the store does not hold, so refresh hides Delete and saveEdit takes the
    // create branch. Save starts disabled because the title is empty.
    beginEditing(QUuid::createUuid(), QString(), QString());
    refresh();
    m_titleField->setFocus();
}

void ScriptPanelView::editFromMenu(const TeleprompterScript& script)
{
    // Works from the row's captured copy of the script and also makes the teleprompter visible;
    // editFromDetail reads the store instead and leaves visibility unchanged.
    setShown(script);
    beginEditing(script.id, script.title, script.content);
    refresh();
}

void ScriptPanelView::editFromDetail()
{
    const auto script = selectedScript();
    if (!script)
        return;
    beginEditing(script->id, script->title, script->content);
    refresh();
}

void ScriptPanelView::deleteFromMenu(const TeleprompterScript& script)
{
    dropScript(script.id);
    // The form closes only when it was editing the deleted script; any other open form stays.
    if (m_isEditing && m_editingScriptId == script.id)
        endEditing();
    else
        refresh();
}

void ScriptPanelView::deleteFromForm()
{
    if (m_editingScriptId && m_scriptManager)
        dropScript(*m_editingScriptId);
    // The form closes even when nothing was stored to delete.
    endEditing();
}

void ScriptPanelView::cancelEdit() { endEditing(); }

void ScriptPanelView::saveEdit()
{
    if (!m_editingScriptId || !m_scriptManager)
        return;
    if (trimmedSpacesAndTabs(m_editTitle).isEmpty())
        return; // the button is disabled then; a Return in the field must not save either
    // Existing script: update it, then read it back so the shown script reflects the saved title
    // and content; this also makes the teleprompter visible.
    if (m_scriptManager->script(*m_editingScriptId)) {
        m_scriptManager->updateScript(*m_editingScriptId, m_editTitle, m_editContent);
        if (const auto saved = m_scriptManager->script(*m_editingScriptId))
            setShown(saved);
    } else {
        // A new script, or one deleted while the form was open: the store gives it its own id.
        setShown(m_scriptManager->createScript(m_editTitle, m_editContent));
    }
    endEditing();
}

void ScriptPanelView::openRowMenu(ScriptRowButton* row)
{
    const TeleprompterScript script = row->script();
    // The script is captured by value because the action can rebuild the list and destroy the row
    // the menu was opened on.
    ScriptContextMenu::popup(row, {{QStringLiteral("Edit"), false, [this, script] { editFromMenu(script); }},
                                   {QStringLiteral("Delete"), true, [this, script] { deleteFromMenu(script); }}});
}

void ScriptPanelView::rebuildRows()
{
    // Replaces all rows from the store, which happens on every scriptsChanged, then refreshes so
    // the chosen mark and sections match.
    m_list->setScripts(m_scriptManager ? m_scriptManager->scripts() : std::vector<TeleprompterScript>{});
    refresh();
}

void ScriptPanelView::refresh()
{
    const auto selected = selectedScript();
    m_list->setChosenId(m_selectedScriptId);
    QColor noneFill = Theme::accentBlue();
    noneFill.setAlphaF(0.08f);
    // The No teleprompter row is tinted only when no id is chosen; a chosen id whose script was
    // deleted leaves it untinted while the detail stays hidden.
    m_noTeleprompter->setColors(Theme::secondaryText(), m_selectedScriptId ? QColor(Qt::transparent) : noneFill);

    const bool showDetail = selected && !m_isEditing;
    m_detailDivider->setVisible(showDetail);
    m_detail->setVisible(showDetail);
    if (showDetail) {
        // Elided to 220 pixels to fit beside the Edit button; the tooltip keeps the full title.
        m_detailTitle->setText(m_detailTitle->fontMetrics().elidedText(selected->title, Qt::ElideRight, 220));
        m_detailTitle->setToolTip(selected->title);
        m_detailContent->setText(selected->content);
    }
    m_formDivider->setVisible(m_isEditing);
    m_form->setVisible(m_isEditing);
    if (m_isEditing) {
        // Delete appears only for a script the store already holds, not for one from New Script.
        const bool stored = m_editingScriptId && m_scriptManager && m_scriptManager->script(*m_editingScriptId);
        m_delete->setVisible(stored);
        m_save->setEnabled(!trimmedSpacesAndTabs(m_editTitle).isEmpty());
    }
    m_filler->setVisible(!showDetail && !m_isEditing);
    m_controlsDivider->setVisible(m_isTeleprompterVisible);
    m_controls->setVisible(m_isTeleprompterVisible);
}

void ScriptPanelView::refreshControls()
{
    m_sliders.refresh();
    TeleprompterStyle::showFarMode(m_farMode, settings().largeTextMode(), Theme::secondaryText(), Theme::surfaceSecondary(), false);
}

void ScriptPanelView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by half a pixel so the 1-pixel border lands on pixel centres and is not clipped at the
    // widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(path, Theme::surfacePrimary());
    p.setPen(QPen(Theme::borderSubtle(), 1));
    p.drawPath(path);
}
