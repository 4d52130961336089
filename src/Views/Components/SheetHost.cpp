#include "Views/Components/SheetHost.h"

#include "Utilities/Theme.h"
#include "Views/Components/ViewKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kRingGap = 3;

// The accent ring around the card's focused control; takes no clicks.
class FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::accentBlue(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
};

// Word-wrapped text that also breaks inside a word too wide for a line, so a long name without
// spaces shows whole; text() stays the message as given.
class MessageLabel : public QLabel {
public:
    MessageLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(true); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int chrome = 2 * margin();
        const QMargins m = contentsMargins();
        QTextLayout layout(shownText(), font(), this);
        return int(std::ceil(layOut(layout, width - m.left() - m.right() - chrome))) + m.top() + m.bottom() + chrome;
    }
    QSize sizeHint() const override
    {
        // As wide as the text on one line, up to about 80 characters; as high as it then wraps.
        const int width = std::min(fontMetrics().horizontalAdvance(shownText()), 80 * fontMetrics().averageCharWidth())
                          + contentsMargins().left() + contentsMargins().right() + 2 * margin();
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override
    {
        // Any width down to a character's holds it; the height then follows the width.
        const int width = fontMetrics().maxWidth() + contentsMargins().left() + contentsMargins().right() + 2 * margin();
        return {std::min(width, sizeHint().width()), fontMetrics().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        QTextLayout layout(shownText(), font(), this);
        const qreal height = layOut(layout, room.width());
        qreal top = room.top();
        if (alignment() & Qt::AlignVCenter)
            top += (room.height() - height) / 2;
        else if (alignment() & Qt::AlignBottom)
            top += room.height() - height;
        QPainter p(this);
        drawFrame(&p);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        layout.draw(&p, QPointF(room.left(), top));
    }

private:
    // A plain text's line breaks as QLabel shows them.
    QString shownText() const { return QString(text()).replace(QLatin1Char('\n'), QChar::LineSeparator); }
    // Lays the text out in lines of `width`, breaking at spaces where it can and anywhere where it
    // must; returns the height of the lines.
    qreal layOut(QTextLayout& layout, int width) const
    {
        QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        return height;
    }
};

// Inside a host that shows a card (an alert over a sheet has its own).
bool insidePresentingHost(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* host = qobject_cast<SheetHost*>(w); host && host->isPresenting())
            return true;
    return false;
}
} // namespace

SheetHost::SheetHost(QWidget* parent) : QWidget(parent), m_ring(new FocusRing(this))
{
    setAttribute(Qt::WA_StyledBackground, false);
    setFocusPolicy(Qt::StrongFocus);
    parent->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &SheetHost::onFocusChanged);
    fitToParent();
    hide();
}

SheetHost::~SheetHost()
{
    // Before the children go: destroying a card that holds the keyboard moves the focus, and
    // nothing may reach this half-destroyed host then.
    QObject::disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    if (QWidget* parent = parentWidget())
        parent->removeEventFilter(this);
    if (m_card)
        m_card->removeEventFilter(this);
}

SheetHost* SheetHost::windowAlertHost(QWidget* anyWidgetOfTheWindow)
{
    QWidget* top = anyWidgetOfTheWindow->window();
    const QString name = QStringLiteral("windowAlertHost");
    auto* host = top->findChild<SheetHost*>(name, Qt::FindDirectChildrenOnly);
    if (!host) {
        host = new SheetHost(top);
        host->setObjectName(name);
    }
    return host;
}

void SheetHost::present(QWidget* card)
{
    if (m_card) {
        m_card->removeEventFilter(this);
        m_card->hide();
        m_card->deleteLater();
    } else {
        QWidget* focus = window()->focusWidget();
        m_focusBefore = focus && !isAncestorOf(focus) ? focus : nullptr;
    }
    m_card = card;
    card->setParent(this);
    // Outside a dialog an auto-default button stops being the default once it loses focus, and
    // Return would find no default button after Tab has passed over it.
    for (QPushButton* button : card->findChildren<QPushButton*>())
        button->setAutoDefault(false);
    // A text that changes while the card shows sizes the card again.
    card->installEventFilter(this);
    fitToParent();
    show();
    raise();
    card->show();
    fitCard();
    m_ring->raise();
    focusInitialControl();
}

void SheetHost::dismiss()
{
    if (!m_card)
        return;
    QWidget* card = m_card;
    m_card = nullptr;
    card->removeEventFilter(this);
    m_ring->hide();
    m_ringTarget = nullptr;
    card->hide();
    card->deleteLater();
    hide();
    // The keyboard goes back where it was before the card came.
    if (QWidget* before = m_focusBefore; before && before->isVisible() && before->isEnabled())
        before->setFocus(Qt::OtherFocusReason);
    m_focusBefore = nullptr;
    emit dismissed();
}

QList<QWidget*> SheetHost::focusableControls() const
{
    QList<QWidget*> controls;
    if (!m_card)
        return controls;
    // The chain runs through the whole window and comes back to the card.
    for (QWidget* w = m_card->nextInFocusChain(); w && w != m_card; w = w->nextInFocusChain())
        if (m_card->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
            controls.append(w);
    return controls;
}

void SheetHost::focusInitialControl()
{
    // A text field takes the keyboard at once; otherwise the host holds it until Tab enters the card.
    for (QWidget* control : focusableControls()) {
        if (ViewKit::isTextInput(control)) {
            control->setFocus(Qt::OtherFocusReason);
            placeRing();
            return;
        }
    }
    setFocus(Qt::OtherFocusReason);
    placeRing();
}

bool SheetHost::focusNextPrevChild(bool next)
{
    if (!m_card)
        return QWidget::focusNextPrevChild(next);
    // Tab goes round the card's controls and never leaves the card.
    const QList<QWidget*> controls = focusableControls();
    if (controls.isEmpty()) {
        setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    const qsizetype count = controls.size();
    const qsizetype current = controls.indexOf(window()->focusWidget());
    const qsizetype target = current < 0 ? (next ? 0 : count - 1) : (current + (next ? 1 : count - 1)) % count;
    controls[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    placeRing();
    return true;
}

void SheetHost::onFocusChanged(QWidget* old, QWidget* now)
{
    if (m_card && isVisible() && !now && old && isAncestorOf(old) && window()->isActiveWindow()) {
        // A control of the card let go of the keyboard (hidden, or cleared): the card keeps it,
        // so Escape and Return still reach it.
        focusInitialControl();
        return;
    }
    if (!m_card || !isVisible() || !now || now->window() != window()) {
        placeRing();
        return;
    }
    if (now != this && !isAncestorOf(now) && !insidePresentingHost(now)) {
        // Something behind the backdrop took the keyboard: it belongs to the card while it shows.
        focusInitialControl();
        return;
    }
    placeRing();
}

void SheetHost::placeRing()
{
    QWidget* target = m_card ? window()->focusWidget() : nullptr;
    if (!target || !m_card->isAncestorOf(target) || !target->isVisible()) {
        if (m_ringTarget)
            m_ringTarget->removeEventFilter(this);
        m_ringTarget = nullptr;
        m_ring->hide();
        return;
    }
    if (m_ringTarget != target) {
        if (m_ringTarget)
            m_ringTarget->removeEventFilter(this);
        m_ringTarget = target;
        target->installEventFilter(this);
    }
    const QRect around(target->mapTo(this, QPoint(0, 0)), target->size());
    m_ring->setGeometry(around.adjusted(-kRingGap, -kRingGap, kRingGap, kRingGap));
    m_ring->show();
    m_ring->raise();
}

bool SheetHost::event(QEvent* event)
{
    // Every key pressed in the card is the card's: no shortcut of the window fires while it shows,
    // whoever enables it, and the key goes on to the focused control (Space presses a button).
    if (event->type() == QEvent::ShortcutOverride && m_card) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool SheetHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fitToParent();
    if (watched == m_card && event->type() == QEvent::LayoutRequest)
        fitCard();
    if (watched == m_ringTarget
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show
            || event->type() == QEvent::Hide))
        placeRing();
    return QWidget::eventFilter(watched, event);
}

void SheetHost::fitToParent()
{
    if (auto* p = parentWidget())
        setGeometry(p->rect());
    if (m_card)
        m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
    if (m_ringTarget)
        placeRing();
}

void SheetHost::fitCard()
{
    m_card->adjustSize();
    // adjustSize measures wrapped text at the card's hint width, which may be wider than the card
    // can be; the height is the one at the width it really has.
    if (m_card->hasHeightForWidth())
        m_card->resize(m_card->width(), m_card->heightForWidth(m_card->width()));
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
    if (m_ringTarget)
        placeRing();
}

void SheetHost::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 140));
}

void SheetHost::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    if (!m_card) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The focused button, else the card's default button.
        if (auto* focused = qobject_cast<QAbstractButton*>(window()->focusWidget());
            focused && m_card->isAncestorOf(focused) && focused->isEnabled()) {
            focused->click();
            return;
        }
        for (QPushButton* button : m_card->findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isEnabled() && button->isVisibleTo(m_card)) {
                button->click();
                return;
            }
        }
    }
    // Nothing behind the card hears the keyboard.
    event->accept();
}

void styleSheetCard(QWidget* card, int width)
{
    card->setObjectName(QStringLiteral("sheetCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#sheetCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
                            .arg(Theme::surfacePrimary().name(), Theme::borderSubtle().name()));
    card->setFixedWidth(width);
}

AlertCard::AlertCard(const QString& title, const QString& message, QWidget* parent) : QWidget(parent)
{
    styleSheetCard(this, 320);
    m_body = new QVBoxLayout(this);
    m_body->setContentsMargins(20, 20, 20, 16);
    m_body->setSpacing(10);
    m_title = new QLabel(title, this);
    m_title->setFont(WFont::headline());
    m_title->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_title);
    m_message = new MessageLabel(message, this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setFont(WFont::subheadline());
    m_message->setVisible(!message.isEmpty());
    m_body->addWidget(m_message);
    m_buttons = new QWidget(this);
    auto* row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 6, 0, 0);
    row->setSpacing(8);
    m_body->addWidget(m_buttons);
}

QLineEdit* AlertCard::addTextField(const QString& placeholder)
{
    auto* field = new QLineEdit(this);
    field->setPlaceholderText(placeholder);
    m_body->insertWidget(m_body->count() - 1, field);
    return field;
}

QPushButton* AlertCard::addButton(const QString& text, bool isDefault, bool destructive)
{
    auto* button = new QPushButton(text, m_buttons);
    button->setMinimumHeight(30);
    // Tab reaches it (the host draws the ring); a click does not leave it focused.
    button->setFocusPolicy(Qt::TabFocus);
    button->setDefault(isDefault);
    const QColor fill = isDefault ? Theme::accentBlue() : Theme::surfaceSecondary();
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 4px 12px; }"
                                         "QPushButton:pressed { background: %3; }")
                              .arg(fill.name(), destructive ? Theme::statusRed().name() : QStringLiteral("white"),
                                   fill.darker(130).name()));
    m_buttons->layout()->addWidget(button);
    m_buttonList.append(button);
    return button;
}

void AlertCard::setTitle(const QString& title) { m_title->setText(title); }

void AlertCard::setMessage(const QString& message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

QString AlertCard::title() const { return m_title->text(); }
QString AlertCard::message() const { return m_message->text(); }
QPushButton* AlertCard::button(int index) const { return m_buttonList.value(index); }
