#include "Views/Components/SheetHost.h"

#include "Utilities/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

SheetHost::SheetHost(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
    setFocusPolicy(Qt::StrongFocus);
    parent->installEventFilter(this);
    fitToParent();
    hide();
}

void SheetHost::present(QWidget* card)
{
    if (m_card)
        m_card->deleteLater();
    else
        suspendShortcuts();
    m_card = card;
    card->setParent(this);
    fitToParent();
    show();
    raise();
    card->show();
    card->adjustSize();
    card->move((width() - card->width()) / 2, (height() - card->height()) / 2);
    card->setFocus();
    if (QWidget* first = card->nextInFocusChain(); first && card->isAncestorOf(first))
        first->setFocus();
}

void SheetHost::dismiss()
{
    if (!m_card)
        return;
    m_card->hide();
    m_card->deleteLater();
    m_card = nullptr;
    hide();
    resumeShortcuts();
    emit dismissed();
}

void SheetHost::suspendShortcuts()
{
    QWidget* top = window();
    for (QShortcut* shortcut : top->findChildren<QShortcut*>()) {
        auto* owner = qobject_cast<QWidget*>(shortcut->parent());
        if (!shortcut->isEnabled() || (owner && (owner == this || isAncestorOf(owner))))
            continue;
        shortcut->setEnabled(false);
        m_suspended.append(shortcut);
    }
}

void SheetHost::resumeShortcuts()
{
    for (const QPointer<QShortcut>& shortcut : std::as_const(m_suspended))
        if (shortcut)
            shortcut->setEnabled(true);
    m_suspended.clear();
}

bool SheetHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fitToParent();
    return QWidget::eventFilter(watched, event);
}

void SheetHost::fitToParent()
{
    if (auto* p = parentWidget())
        setGeometry(p->rect());
    if (m_card)
        m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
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
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_card) {
        for (QPushButton* button : m_card->findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isEnabled() && button->isVisibleTo(m_card)) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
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
    m_message = new QLabel(message, this);
    m_message->setWordWrap(true);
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
    button->setDefault(isDefault);
    button->setAutoDefault(isDefault);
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
    adjustSize();
}

QString AlertCard::title() const { return m_title->text(); }
QString AlertCard::message() const { return m_message->text(); }
QPushButton* AlertCard::button(int index) const { return m_buttonList.value(index); }
