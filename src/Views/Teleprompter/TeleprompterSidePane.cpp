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

QWidget* divider(QWidget* parent, qreal alpha)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, white(alpha));
    line->setPalette(pal);
    return line;
}

void setTextColor(QWidget* w, const QColor& color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    w->setPalette(pal);
}

QLabel* smallLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& color)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    setTextColor(l, color);
    return l;
}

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
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Script list section.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 10, 14, 10);
    header->addWidget(smallLabel(this, QStringLiteral("Scripts"), WFont::headline(), Qt::white));
    header->addStretch();
    m_new = new PaintedButton(this);
    m_new->setIconAsset(QStringLiteral("plus"), 10);
    m_new->setLabel(QStringLiteral("New"), WFont::captionBold());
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
    connect(m_close, &QAbstractButton::clicked, this, [this] { m_overlay->setPaneOpen(false); });
    header->addWidget(m_close);
    column->addLayout(header);

    m_list = new QScrollArea(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setStyleSheet(TeleprompterStyle::transparentScrollSheet("QScrollArea"));
    m_list->viewport()->setAutoFillBackground(false);
    m_listContent = new QWidget;
    m_listContent->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(10, 0, 10, 0);
    m_listLayout->setSpacing(2);
    m_listLayout->addStretch();
    m_list->setWidget(m_listContent);
    column->addWidget(m_list);
    column->addWidget(divider(this, 0.08));

    // Editor section, or the hint when nothing is selected.
    m_editorSection = new QWidget(this);
    auto* editorColumn = new QVBoxLayout(m_editorSection);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(0);
    m_title = new QLineEdit(m_editorSection);
    m_title->setPlaceholderText(QStringLiteral("Script title"));
    m_title->setFont(WFont::bodyMedium());
    m_title->setFrame(false);
    m_title->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; padding: 8px 14px; }"));
    connect(m_title, &QLineEdit::textEdited, m_overlay, &TeleprompterOverlayView::setTitleFromPane);
    editorColumn->addWidget(m_title);
    editorColumn->addWidget(divider(m_editorSection, 0.06));
    m_editor = new QPlainTextEdit(m_editorSection);
    QFont editorFont = WFont::heading(16);
    editorFont.setPixelSize(16);
    m_editor->setFont(editorFont);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setStyleSheet(TeleprompterStyle::transparentScrollSheet("QPlainTextEdit")
                            + QStringLiteral("QPlainTextEdit { color: white; padding: 10px; }"));
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->viewport()->setAutoFillBackground(false);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        m_overlay->setEditableContentFromPane(m_editor->toPlainText());
    });
    editorColumn->addWidget(m_editor, 1);
    column->addWidget(m_editorSection, 1);
    // Ctrl+E toggles the pane even while typing (X11 text fields would take it as end-of-line).
    m_title->installEventFilter(this);
    m_editor->installEventFilter(this);

    m_emptySection = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(m_emptySection);
    m_placeholder = smallLabel(m_emptySection, QStringLiteral("Select a script"), WFont::body(14), white(0.4));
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
    const QFont valueFont = TeleprompterStyle::systemFont(10, QFont::Medium, true);
    auto* farRow = new QHBoxLayout;
    farRow->addWidget(smallLabel(this, QStringLiteral("FAR MODE"), labelFont, white(0.35)));
    farRow->addStretch();
    m_farMode = new PaintedButton(this);
    m_farMode->setPadding(8, 3);
    m_farMode->setCornerRadius(4);
    connect(m_farMode, &QAbstractButton::clicked, this, [] { settings().setLargeTextMode(!settings().largeTextMode()); });
    farRow->addWidget(m_farMode);
    settingsBox->addLayout(farRow);

    auto sliderRow = [&](const QString& label, QLabel*& value, RealSlider* slider) {
        auto* row = new QVBoxLayout;
        row->setSpacing(3);
        auto* top = new QHBoxLayout;
        top->addWidget(smallLabel(this, label, labelFont, white(0.35)));
        top->addStretch();
        value = smallLabel(this, QString(), valueFont, white(0.5));
        top->addWidget(value);
        row->addLayout(top);
        row->addWidget(slider);
        settingsBox->addLayout(row);
        connect(slider, &QSlider::sliderReleased, this, [] { settings().commit(); });
    };
    m_speed = new RealSlider(0.5, 6.0, 0, this);
    // Speed writes go through the settings; the overlay restarts a running scroll on the change.
    connect(m_speed, &RealSlider::userChanged, this, [](double v) { settings().setScrollSpeed(v); });
    sliderRow(QStringLiteral("SPEED"), m_speedValue, m_speed);
    m_size = new RealSlider(16, 72, 0, this);
    connect(m_size, &RealSlider::userChanged, this, [](double v) { settings().setFontSize(v); });
    sliderRow(QStringLiteral("SIZE"), m_sizeValue, m_size);
    m_dim = new RealSlider(0.1, 0.9, 0, this);
    connect(m_dim, &RealSlider::userChanged, this, [](double v) { settings().setOpacity(v); });
    sliderRow(QStringLiteral("DIM"), m_dimValue, m_dim);
    column->addLayout(settingsBox);

    rebuildRows();
    refreshEditor();
    refreshSettings();
}

QString TeleprompterSidePane::speedText() const { return m_speedValue->text(); }
QString TeleprompterSidePane::sizeText() const { return m_sizeValue->text(); }
QString TeleprompterSidePane::dimText() const { return m_dimValue->text(); }

void TeleprompterSidePane::rebuildRows()
{
    const auto* manager = m_overlay->scriptManager();
    const auto scripts = manager ? manager->scripts() : std::vector<TeleprompterScript>{};
    // Reuse rows where the count matches; a new list of another length builds them again.
    if (m_rows.size() != qsizetype(scripts.size())) {
        // Later: a row can be the one whose click or menu led here.
        for (auto* row : m_rows) {
            row->hide();
            row->deleteLater();
        }
        m_rows.clear();
        for (size_t i = 0; i < scripts.size(); ++i) {
            auto* row = new ScriptRowButton(scripts[i], ScriptRowButton::Mark::checkmark, m_listContent);
            row->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(row, &QAbstractButton::clicked, this, [this, row] { m_overlay->selectScript(row->script()); });
            connect(row, &QWidget::customContextMenuRequested, this, [this, row] { openRowMenu(row); });
            m_listLayout->insertWidget(m_listLayout->count() - 1, row);
            row->show();
            m_rows.append(row);
        }
    }
    for (size_t i = 0; i < scripts.size(); ++i)
        m_rows[qsizetype(i)]->setScript(scripts[i]);
    int contentHeight = 0;
    for (auto* row : m_rows)
        contentHeight += row->sizeHint().height();
    contentHeight += std::max<qsizetype>(0, m_rows.size() - 1) * 2;
    m_list->setFixedHeight(std::min(140, contentHeight));
    refreshSelection();
}

void TeleprompterSidePane::refreshSelection()
{
    const auto selected = m_overlay->selectedScript();
    for (auto* row : m_rows)
        row->setChosen(selected && selected->id == row->script().id);
    const QString title = selected ? selected->title : QString();
    if (m_title->text() != title) {
        const QSignalBlocker block(m_title);
        m_title->setText(title);
    }
}

void TeleprompterSidePane::refreshEditor()
{
    const bool editing = m_overlay->editingScriptId().has_value();
    m_editorSection->setVisible(editing);
    m_emptySection->setVisible(!editing);
    if (m_editor->toPlainText() != m_overlay->editableContent()) {
        const QSignalBlocker block(m_editor);
        m_editor->setPlainText(m_overlay->editableContent());
    }
    refreshSelection();
}

void TeleprompterSidePane::refreshSettings()
{
    const auto& s = settings();
    const bool on = s.largeTextMode();
    m_farMode->setLabel(on ? QStringLiteral("ON") : QStringLiteral("OFF"), TeleprompterStyle::systemFont(10, QFont::Bold, true));
    QColor onFill = Theme::statusGreen();
    onFill.setAlphaF(0.15f);
    m_farMode->setColors(on ? Theme::statusGreen() : white(0.5), on ? onFill : white(0.08),
                         on ? Theme::statusGreen() : QColor(Qt::transparent), 1);
    m_speedValue->setText(TeleprompterSettings::speedText(s.scrollSpeed()));
    m_sizeValue->setText(TeleprompterSettings::sizeText(s.fontSize()));
    m_dimValue->setText(TeleprompterSettings::dimText(s.opacity()));
    if (!m_speed->isSliderDown())
        m_speed->setRealValue(s.scrollSpeed());
    if (!m_size->isSliderDown())
        m_size->setRealValue(s.fontSize());
    if (!m_dim->isSliderDown())
        m_dim->setRealValue(s.opacity());
}

void TeleprompterSidePane::openRowMenu(ScriptRowButton* row)
{
    const QUuid id = row->script().id;
    ScriptContextMenu::popup(row, {{QStringLiteral("Delete"), true, [this, id] { m_overlay->deleteScriptFromPane(id); }}});
}

bool TeleprompterSidePane::eventFilter(QObject* watched, QEvent* event)
{
    if (isCtrlE(event)) {
        // Not accepted: the window's shortcut gets it instead of the text field.
        event->ignore();
        return event->type() == QEvent::ShortcutOverride;
    }
    return QWidget::eventFilter(watched, event);
}

void TeleprompterSidePane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, int(0.85 * 255)));
}
