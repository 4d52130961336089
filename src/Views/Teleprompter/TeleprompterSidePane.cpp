/*
 * Builds the overlay's side pane as one zero-margin column: a header with "New" and close buttons
 * over the script list, then either the title-and-text editor or a centred "Select a script" hint,
 * then the far-mode toggle and the speed, size and dim sliders. User actions go straight to the
 * overlay's methods or to the shared TeleprompterSettings. The pane keeps no script state of its
 * own. Changes come back in through rebuildRows, refreshEditor, refreshSelection and
 * refreshSettings. These write into the fields under signal blockers, so a refresh is never sent
 * back to the overlay as if the user had typed it.
 */
#include "Views/Teleprompter/TeleprompterSidePane.h"

#include "Services/Teleprompter/ScriptManager.h"
#include "Services/Teleprompter/TeleprompterSettings.h"
#include "Utilities/Theme.h"
#include "Views/Teleprompter/ScriptContextMenu.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"
#include "Views/Teleprompter/TeleprompterWidgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
TeleprompterSettings& settings() { return TeleprompterSettings::shared(); }
using TeleprompterStyle::white;

using TeleprompterStyle::label;

QWidget* divider(QWidget* parent, qreal alpha) { return TeleprompterStyle::divider(parent, white(alpha)); }

// Matches Ctrl+E both as the ShortcutOverride that Qt sends before shortcut matching and as the
// plain KeyPress. The keypad bit is masked off before comparing, so Ctrl+E still matches with it
// set, while Ctrl with Shift or Alt does not.
bool isCtrlE(QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    return key->key() == Qt::Key_E && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}
} // namespace

TeleprompterSidePane::TeleprompterSidePane(TeleprompterOverlayView* overlay) : QWidget(overlay), m_overlay(overlay)
{
    setAttribute(Qt::WA_NoMousePropagation); // clicks here never reach the reading area
    // Zero margins and zero spacing, so the list, dividers and editor sit edge to edge across the
    // pane.
    auto* column = TeleprompterStyle::flushColumn(this);

    // Script list section.
    auto* header = TeleprompterStyle::scriptsHeader(this, 14, 10);
    m_new = new PaintedButton(this);
    m_new->setIconAsset(QStringLiteral("plus"), 10);
    m_new->setLabel(QStringLiteral("New"), WFont::captionBold());
    // Accent-blue label and icon on a 12% tint of the same blue.
    QColor newFill = Theme::accentBlue();
    newFill.setAlphaF(0.12f);
    m_new->setColors(Theme::accentBlue(), newFill);
    m_new->setPadding(10, 5);
    m_new->setSpacing(4);
    connect(m_new, &QAbstractButton::clicked, m_overlay, &TeleprompterOverlayView::createNewScript);
    header->addWidget(m_new);
    m_close = new PaintedButton(this);
    m_close->setIconAsset(QStringLiteral("xmark"), 10);
    m_close->setColors(white(0.5), white(0.08));
    m_close->setFixedSize(24, 24);
    m_close->setAccessibleName(QStringLiteral("Close"));
    // The close button takes the same setPaneOpen(false) path as Ctrl+E and Escape, so it gets the
    // same closing behaviour.
    connect(m_close, &QAbstractButton::clicked, this, [this] { m_overlay->setPaneOpen(false); });
    header->addWidget(m_close);
    column->addLayout(header);

    m_list = new ScriptList(ScriptRowButton::Mark::checkmark, 10, this);
    // Caps the list at 140 px once it holds enough rows (see ScriptList::setScripts); below that
    // it takes its rows' full height.
    m_list->setHeightCap(140);
    // Hands over the row's stored copy of the script; the overlay decides what happens to the
    // working copy.
    connect(m_list, &ScriptList::rowClicked, this, [this](ScriptRowButton* row) { m_overlay->selectScript(row->script()); });
    connect(m_list, &ScriptList::rowMenuRequested, this, &TeleprompterSidePane::openRowMenu);
    column->addWidget(m_list);
    column->addWidget(divider(this, 0.08));

    // Editor section, or the hint when nothing is selected.
    m_editorSection = new QWidget(this);
    auto* editorColumn = TeleprompterStyle::flushColumn(m_editorSection);
    m_title = new QLineEdit(m_editorSection);
    m_title->setPlaceholderText(QStringLiteral("Script title"));
    m_title->setFont(WFont::bodyMedium());
    m_title->setFrame(false);
    m_title->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; padding: 8px 14px; }"));
    // textEdited fires only on user input, so refreshSelection's setText never counts as a rename.
    connect(m_title, &QLineEdit::textEdited, m_overlay, &TeleprompterOverlayView::setTitleFromPane);
    editorColumn->addWidget(m_title);
    editorColumn->addWidget(divider(m_editorSection, 0.06));
    m_editor = new QPlainTextEdit(m_editorSection);
    QFont editorFont = WFont::heading(16);
    // Sets the size in pixels after taking the heading font, so the editor is 16 px whatever unit
    // heading() uses.
    editorFont.setPixelSize(16);
    m_editor->setFont(editorFont);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setStyleSheet(TeleprompterStyle::transparentScrollSheet("QPlainTextEdit")
                            + QStringLiteral("QPlainTextEdit { color: white; padding: 10px; }"));
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->viewport()->setAutoFillBackground(false);
    // textChanged also fires on setPlainText; refreshEditor blocks it so that a reload is not
    // reported as an edit.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        m_overlay->setEditableContentFromPane(m_editor->toPlainText());
    });
    editorColumn->addWidget(m_editor, 1);
    column->addWidget(m_editorSection, 1);
    // Ctrl+E toggles the pane even while typing (X11 text fields would take it as end-of-line).
    m_title->installEventFilter(this);
    m_editor->installEventFilter(this);

    // Shown in place of the editor section whenever the overlay has no script being edited.
    m_emptySection = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(m_emptySection);
    m_placeholder = label(m_emptySection, QStringLiteral("Select a script"), WFont::body(14), white(0.4));
    m_placeholder->setAlignment(Qt::AlignCenter);
    emptyColumn->addStretch();
    emptyColumn->addWidget(m_placeholder);
    emptyColumn->addStretch();
    column->addWidget(m_emptySection, 1);
    column->addWidget(divider(this, 0.08));

    // Settings section.
    auto* settingsBox = new QVBoxLayout;
    settingsBox->setContentsMargins(12, 12, 12, 12);
    settingsBox->setSpacing(8);
    const QFont labelFont = TeleprompterStyle::systemFont(9, QFont::DemiBold);
    m_farMode = TeleprompterStyle::addFarModeRow(this, settingsBox, QStringLiteral("FAR MODE"), labelFont, white(0.35));
    // Flips the shared setting only; the button's ON/OFF look changes when refreshSettings runs.
    connect(m_farMode, &QAbstractButton::clicked, this, [] { settings().setLargeTextMode(!settings().largeTextMode()); });
    m_sliders = PrompterSliders::add(this, settingsBox,
                                     {{QStringLiteral("SPEED"), QStringLiteral("SIZE"), QStringLiteral("DIM")},
                                      labelFont, white(0.35), white(0.5), 3, 0});
    column->addLayout(settingsBox);

    // The first fill, from whatever the overlay and the settings hold at construction.
    rebuildRows();
    refreshEditor();
    refreshSettings();
}

QString TeleprompterSidePane::speedText() const { return m_sliders.speedValue->text(); }
QString TeleprompterSidePane::sizeText() const { return m_sliders.sizeValue->text(); }
QString TeleprompterSidePane::dimText() const { return m_sliders.dimValue->text(); }

void TeleprompterSidePane::rebuildRows()
{
    const auto* manager = m_overlay->scriptManager();
    // The overlay holds the manager through a QPointer, so it can be gone; the list then shows no
    // rows.
    m_list->setScripts(manager ? manager->scripts() : std::vector<TeleprompterScript>{});
    refreshSelection();
}

void TeleprompterSidePane::refreshSelection()
{
    const auto selected = m_overlay->selectedScript();
    m_list->setChosenId(selected ? std::optional<QUuid>(selected->id) : std::nullopt);
    const QString title = selected ? selected->title : QString();
    // Writes only on a difference, so a refresh while the user types the title does not reset the
    // cursor.
    if (m_title->text() != title) {
        const QSignalBlocker block(m_title);
        m_title->setText(title);
    }
}

void TeleprompterSidePane::refreshEditor()
{
    const bool editing = m_overlay->editingScriptId().has_value();
    // The editor and the hint are mutually exclusive, keyed on whether the overlay has an editing
    // id.
    m_editorSection->setVisible(editing);
    m_emptySection->setVisible(!editing);
    // Same compare-then-write as the title: typing that leads to a refresh keeps the cursor and
    // undo history. The blocker keeps the reload from going back through
    // setEditableContentFromPane.
    if (m_editor->toPlainText() != m_overlay->editableContent()) {
        const QSignalBlocker block(m_editor);
        m_editor->setPlainText(m_overlay->editableContent());
    }
    // The title field and the chosen mark can change along with the working copy.
    refreshSelection();
}

void TeleprompterSidePane::refreshSettings()
{
    // On the pane the ON state gets a green outline.
    TeleprompterStyle::showFarMode(m_farMode, settings().largeTextMode(), white(0.5), white(0.08), true);
    m_sliders.refresh();
}

void TeleprompterSidePane::openRowMenu(ScriptRowButton* row)
{
    // Captures the id, not the row: deleting rebuilds the list, and the old rows are deleted
    // later.
    const QUuid id = row->script().id;
    ScriptContextMenu::popup(row, {{QStringLiteral("Delete"), true, [this, id] { m_overlay->deleteScriptFromPane(id); }}});
}

bool TeleprompterSidePane::eventFilter(QObject* watched, QEvent* event)
{
    if (isCtrlE(event)) {
        // Not accepted: the window's shortcut gets it instead of the text field.
        event->ignore();
        // For ShortcutOverride the filter consumes the event while leaving it unaccepted, so the
        // text field never claims the key and the window shortcut fires.
        return event->type() == QEvent::ShortcutOverride;
    }
    return QWidget::eventFilter(watched, event);
}

void TeleprompterSidePane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // An 85% black backing drawn over whatever the overlay paints beneath the pane.
    p.fillRect(rect(), QColor(0, 0, 0, int(0.85 * 255)));
}
