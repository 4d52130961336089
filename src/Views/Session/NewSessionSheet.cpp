/*
 * Sheet for starting a session: it offers a studio menu (only when AppState has no preselected
 * studio), mode cards, and a session name edited in place. chooseStudio loads the studio's default
 * mode and name. refresh rebuilds the labels, menu, card highlights and Start button from
 * m_selectedStudioId, m_sessionName and m_mode, and must follow each change. An event filter
 * switches the name between a label and a QLineEdit. Start reaches AppState::startSession only
 * when canStart holds, and Cancel and close call the dismiss callback.
 */
#include "Views/Session/NewSessionSheet.h"

#include "App/AppState.h"
#include "Utilities/Easing.h"
#include "Utilities/Theme.h"
#include "Views/Components/MenuButton.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
QLabel* sectionLabel(const QString& text, QWidget* parent)
{
    // Section captions are shown upper-cased.
    return styledLabel(text.toUpper(), WFont::caption(), Theme::secondaryText(), parent);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::borderSubtle().name()));
    return line;
}

// Blanks at either end: Unicode space separators and the tab (not line breaks).
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

bool isBlankText(const QString& text)
{
    // An empty string counts as blank, as does "  \t ". A line break does not.
    return std::all_of(text.begin(), text.end(), isBlank);
}
} // namespace

// ----- ModeCard --------------------------------------------------------------------------

ModeCard::ModeCard(SessionMode mode, QWidget* parent) : RoundedBox(Qt::Vertical, Theme::surfacePrimary(), 10, parent), m_mode(mode)
{
    setPadding(12, 16);
    box()->setSpacing(8);
    setClickable(true);
    m_icon = new QLabel(this);
    box()->addWidget(m_icon, 0, Qt::AlignHCenter);
    auto* title = styledLabel(rawValue(mode), WFont::heading(16, FontWeight::bold), Qt::white, this);
    title->setAlignment(Qt::AlignCenter);
    box()->addWidget(title);
    auto* description = styledLabel(sessionModeDescription(mode), WFont::caption(), Theme::secondaryText(), this);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    box()->addWidget(description);
    // Expanding width lets the mode cards share their row evenly.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tab reaches the card; Space chooses it.
    setFocusPolicy(Qt::TabFocus);
    // This sets the unselected look at once: nothing changes, so no fade runs.
    setSelected(false);
}

void ModeCard::keyPressEvent(QKeyEvent* event)
{
    // Auto-repeat is ignored, so holding Space chooses the card only once; other keys go to
    // RoundedBox.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        emit clicked();
        return;
    }
    RoundedBox::keyPressEvent(event);
}

void ModeCard::setSelected(bool selected)
{
    // This is computed before m_selected is overwritten.
    const bool changed = selected != m_selected;
    m_selected = selected;
    if (m_fade)
        m_fade->stop(); // deletes it; this change starts from what shows now
    const QColor color = sessionModeAccentColor(m_mode);
    // The icon switches at once; only the fill and outline are animated.
    setIconLabel(m_icon, sessionModeIcon(m_mode), selected ? color : Theme::secondaryText(), 24);
    // Starting from the current look lets an interrupted fade continue from wherever it stopped.
    const QColor fromFill = fill(), fromOutline = outlineColor();
    const qreal fromWidth = outlineWidth();
    const QColor toFill = selected ? withAlpha(color, 0.1) : Theme::surfacePrimary();
    const QColor toOutline = selected ? color : Theme::borderSubtle();
    const qreal toWidth = selected ? 2 : 1;
    // Hidden cards and unchanged states jump straight to the end look.
    if (!changed || !isVisible()) {
        setFill(toFill);
        setOutline(toOutline, toWidth);
        return;
    }
    // The highlight moves over 0.15 s, ease-in-out.
    auto mix = [](const QColor& a, const QColor& b, qreal t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    };
    auto* fade = new QVariantAnimation(this);
    m_fade = fade;
    fade->setDuration(150);
    fade->setEasingCurve(Easing::easeInOut());
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // The outline width is blended too. Going from 1 to 2, it is 1.5 at t = 0.5.
    connect(fade, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& value) {
        const qreal t = value.toReal();
        setFill(mix(fromFill, toFill, t));
        setOutline(mix(fromOutline, toOutline, t), fromWidth + (toWidth - fromWidth) * t);
    });
    // The finish sets the exact end values, so the final look never depends on the last eased
    // step.
    connect(fade, &QVariantAnimation::finished, this, [=, this] {
        setFill(toFill);
        setOutline(toOutline, toWidth);
    });
    // The animation deletes itself when stopped or finished.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// ----- NewSessionSheet -------------------------------------------------------------------

NewSessionSheet::NewSessionSheet(AppState* appState, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_dismiss(std::move(dismiss)),
      m_hasPreselectedStudio(appState->newSessionPreselectedStudioId().has_value())
{
    // Width is fixed at 500; the height is fixed further down once the layout is built.
    setFixedWidth(500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: studio line, the session's name, close.
    auto* header = new QHBoxLayout();
    header->setContentsMargins(24, 24, 24, 24);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    // Long names end in "…" inside the card.
    m_studioLine = elidedLabel(QString(), WFont::subheadline(), Theme::secondaryText(), this);
    titles->addWidget(m_studioLine);
    m_nameLabel = elidedLabel(QString(), WFont::title(), Qt::white, this);
    // A click or Space on the label is caught by eventFilter to start editing.
    m_nameLabel->setCursor(Qt::IBeamCursor);
    m_nameLabel->setFocusPolicy(Qt::TabFocus); // Space starts the editing
    m_nameLabel->installEventFilter(this);
    titles->addWidget(m_nameLabel);
    // The field stays hidden until setEditingName(true) swaps it in for the label.
    m_nameField = new QLineEdit(this);
    m_nameField->setPlaceholderText(QStringLiteral("Session name"));
    m_nameField->setFont(WFont::title());
    m_nameField->setFrame(false);
    m_nameField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; border: none; padding: 0; }"));
    m_nameField->installEventFilter(this);
    m_nameField->hide();
    titles->addWidget(m_nameField);
    header->addLayout(titles, 1);
    auto* close = new QPushButton(this);
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setFocusPolicy(Qt::TabFocus);
    close->setIcon(QIcon(Theme::iconPixmap(QStringLiteral("XCircle"), Theme::tertiaryText(), 24, devicePixelRatioF())));
    close->setIconSize(QSize(24, 24));
    close->setFixedSize(28, 28);
    close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // m_dismiss is called without a check, so a callback must be given.
    connect(close, &QPushButton::clicked, this, [this] { m_dismiss(); });
    header->addWidget(close, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(divider(this));

    // Options: studio (unless preselected) and mode.
    auto* options = new QVBoxLayout();
    options->setContentsMargins(24, 24, 24, 24);
    options->setSpacing(20);
    // Without this section, m_studioMenu and m_studioMenuText are not set here; refresh and
    // studioMenuText test them before use.
    if (!m_hasPreselectedStudio) {
        auto* section = new QVBoxLayout();
        section->setSpacing(8);
        section->addWidget(sectionLabel(QStringLiteral("Studio"), this));
        m_studioMenu = new MenuButton(this);
        m_studioMenu->setFocusPolicy(Qt::TabFocus);
        m_studioMenu->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_studioMenu->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 10px; }"
                                                   "QToolButton::menu-indicator { image: none; width: 0; }")
                                        .arg(Theme::surfaceSecondary().name()));
        auto* face = new QHBoxLayout(m_studioMenu);
        face->setContentsMargins(14, 11, 14, 11);
        m_studioMenuText = elidedLabel(QString(), WFont::bodyDefault(), Qt::white, m_studioMenu);
        face->addWidget(m_studioMenuText);
        face->addStretch(1);
        face->addWidget(iconLabel(QStringLiteral("chevron.down"), Theme::tertiaryText(), 10, m_studioMenu));
        // The 22 adds up the face's 11-pixel top and bottom margins.
        m_studioMenu->setFixedHeight(m_studioMenuText->sizeHint().height() + 22);
        QList<QPair<QString, QString>> items;
        // Ids are brace-less strings, the same form chooseStudio parses and refresh passes to
        // setCurrentId.
        for (const Studio& studio : appState->studios())
            items.append({studio.id.toString(QUuid::WithoutBraces), studio.name});
        m_studioMenu->setItems(items);
        connect(m_studioMenu, &MenuButton::chosen, this, [this](const QString& id) { chooseStudio(QUuid(id)); });
        section->addWidget(m_studioMenu);
        options->addLayout(section);
    }
    auto* modeSection = new QVBoxLayout();
    modeSection->setSpacing(8);
    modeSection->addWidget(sectionLabel(QStringLiteral("Mode"), this));
    auto* cards = new QHBoxLayout();
    cards->setSpacing(10);
    // One card for each SessionMode, each choosing its own mode.
    for (SessionMode mode : allCases<SessionMode>()) {
        auto* card = new ModeCard(mode, this);
        connect(card, &RoundedBox::clicked, this, [this, mode] { chooseMode(mode); });
        m_modeCards << card;
        cards->addWidget(card, 1);
    }
    modeSection->addLayout(cards);
    options->addLayout(modeSection);
    column->addLayout(options);
    column->addStretch(1);
    column->addWidget(divider(this));

    // Footer: Cancel (Escape) and Start (Return).
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(24, 24, 24, 24);
    footer->setSpacing(12);
    m_cancel = new WSecondaryButton(QStringLiteral("Cancel"), 16, this);
    m_start = new WPrimaryButton(QString(), 20, this);
    m_start->setDefault(true);
    // Tab reaches them; a click does not leave them focused.
    for (QPushButton* button : {static_cast<QPushButton*>(m_cancel), static_cast<QPushButton*>(m_start)})
        button->setFocusPolicy(Qt::TabFocus);
    footer->addWidget(m_cancel);
    footer->addWidget(m_start);
    column->addLayout(footer);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_dismiss(); });
    connect(m_start, &QPushButton::clicked, this, &NewSessionSheet::start);
    // textEdited fires only on user typing, so setSessionName's setText does not echo back here.
    connect(m_nameField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_sessionName = text;
        refresh();
    });

    // 500 × 440 (360 without the studio menu), taller only where the fonts here need more room
    // than that for the cards' wrapped descriptions.
    const int specHeight = m_hasPreselectedStudio ? 360 : 440;
    // (+2: the two cards split odd widths, and the narrower one may wrap a pixel taller.)
    setFixedHeight(std::max(specHeight, (column->hasHeightForWidth() ? column->totalHeightForWidth(500)
                                                                    : column->totalSizeHint().height()) + 2));

    // The preselected studio, else the first one; an unknown id leaves everything as it is.
    std::optional<QUuid> candidate = appState->newSessionPreselectedStudioId();
    // With no preselection and no studios, nothing is chosen and Start stays disabled.
    if (!candidate && !appState->studios().empty())
        candidate = appState->studios().front().id;
    if (candidate)
        chooseStudio(*candidate);
    // Needed even when a studio was chosen, since an unknown id makes chooseStudio return without
    // any refresh.
    refresh();
}

// The id is looked up in the current studio list each time. A studio no longer listed gives
// nullopt even though m_selectedStudioId is set.
std::optional<Studio> NewSessionSheet::selectedStudio() const
{
    if (!m_selectedStudioId)
        return std::nullopt;
    for (const Studio& studio : m_appState->studios())
        if (studio.id == *m_selectedStudioId)
            return studio;
    return std::nullopt;
}

// Setting the field only when it differs keeps its cursor and scroll from being reset.
void NewSessionSheet::setSessionName(const QString& name)
{
    m_sessionName = name;
    if (m_nameField->text() != name)
        m_nameField->setText(name);
    refresh();
}

// An id not in the studio list changes nothing.
void NewSessionSheet::chooseStudio(const QUuid& id)
{
    for (const Studio& studio : m_appState->studios()) {
        if (studio.id != id)
            continue;
        m_selectedStudioId = studio.id;
        // A studio choice replaces any mode picked before it with the studio's default.
        m_mode = studio.defaultMode;
        setSessionName(studio.defaultSessionName());
        return;
    }
}

void NewSessionSheet::chooseMode(SessionMode mode)
{
    m_mode = mode;
    refresh();
}

// Start needs a chosen studio id and a name that is not empty or only spaces and tabs.
bool NewSessionSheet::canStart() const { return m_selectedStudioId.has_value() && !isBlankText(m_sessionName); }

void NewSessionSheet::start()
{
    if (!canStart())
        return;
    // If the chosen studio has left the list, Start does nothing.
    if (const std::optional<Studio> studio = selectedStudio())
        m_appState->startSession(*studio, m_sessionName, m_mode);
}

void NewSessionSheet::setEditingName(bool editing)
{
    m_editingName = editing;
    // Read before hiding anything, since hiding the focused field moves focus on its own.
    const bool fieldHadFocus = window()->focusWidget() == m_nameField;
    m_nameLabel->setVisible(!editing);
    if (!editing && fieldHadFocus)
        m_nameLabel->setFocus(Qt::OtherFocusReason); // the keyboard stays in the sheet
    m_nameField->setVisible(editing);
    if (editing)
        m_nameField->setFocus();
}

// This tests visibility relative to the sheet, so the text is reported whenever refresh shows the
// line, even while the sheet itself is not on screen.
QString NewSessionSheet::studioLine() const { return m_studioLine->isVisibleTo(this) ? m_studioLine->text() : QString(); }

QString NewSessionSheet::studioMenuText() const { return m_studioMenuText ? m_studioMenuText->text() : QString(); }

bool NewSessionSheet::eventFilter(QObject* watched, QEvent* event)
{
    // Editing starts on button release and the event is consumed.
    if (watched == m_nameLabel && event->type() == QEvent::MouseButtonRelease) {
        setEditingName(true);
        return true;
    }
    if (watched == m_nameLabel && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        setEditingName(true);
        return true;
    }
    if (watched == m_nameField && event->type() == QEvent::FocusOut) {
        // Left for another control (still editable), the field shows the name from its start,
        // not scrolled to where the typing ended.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Window deactivation and popups keep the cursor where the typing ended; any other focus
        // change scrolls back to the start.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            m_nameField->setCursorPosition(0);
    }
    if (watched == m_nameField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return submits the field (back to the displayed name); the next Return starts.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Consuming the key keeps this Return from also reaching the Start button.
            setEditingName(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NewSessionSheet::refresh()
{
    const std::optional<Studio> studio = selectedStudio();
    m_studioLine->setText(studio ? studio->name : QString());
    m_studioLine->setVisible(studio.has_value());
    // An empty name shows as "Untitled Session", yet canStart still treats it as blank.
    m_nameLabel->setText(m_sessionName.isEmpty() ? QStringLiteral("Untitled Session") : m_sessionName);
    if (m_studioMenu) {
        m_studioMenu->setCurrentId(studio ? studio->id.toString(QUuid::WithoutBraces) : QString());
        m_studioMenuText->setText(studio ? studio->name : QStringLiteral("Select studio..."));
    }
    // Every card is told its state, but only cards whose state changes animate.
    for (ModeCard* card : std::as_const(m_modeCards))
        card->setSelected(card->mode() == m_mode);
    const bool group = m_mode == SessionMode::group;
    // Group mode joins rather than records, so the button's text and icon change with the mode.
    m_start->setText(group ? QStringLiteral("Join Session") : QStringLiteral("Start Recording"));
    m_start->setIconAsset(group ? QStringLiteral("VideoRecorder") : QStringLiteral("Recording02"), 20);
    // The button is enabled exactly while canStart holds, matching start()'s own check.
    m_start->setEnabled(canStart());
}

void NewSessionSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Same half-pixel inset as the invite card, so the 1-pixel outline is not clipped.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(card, Theme::backgroundPrimary());
    p.setPen(QPen(Theme::borderSubtle(), 1));
    p.drawPath(card);
}
