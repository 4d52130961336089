/*
 * Keeps a list of items and the current id, and rebuilds the whole menu whenever either one
 * changes; each action emits chosen with its own id. Choosing does not move the check mark. The
 * owner must call setCurrentId for that.
 */
#include "Views/Components/MenuButton.h"

#include "Utilities/Theme.h"

#include <QMenu>

MenuButton::MenuButton(QWidget* parent) : QToolButton(parent)
{
    m_menu = new QMenu(this);
    setMenu(m_menu);
    // InstantPopup opens the menu on any press of the button, without a separate arrow area.
    setPopupMode(QToolButton::InstantPopup);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // The label is the caller's; the arrow is not drawn.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
}

void MenuButton::setItems(const QList<QPair<QString, QString>>& items)
{
    m_items = items;
    rebuild();
}

void MenuButton::setCurrentId(const QString& id)
{
    if (m_current == id)
        return;
    m_current = id;
    rebuild();
}

void MenuButton::choose(const QString& id)
{
    // An id that is not in the list emits nothing.
    for (const auto& item : std::as_const(m_items))
        if (item.first == id) {
            emit chosen(id);
            return;
        }
}

void MenuButton::rebuild()
{
    // clear() drops the old actions, so their connections go with them and each click emits chosen
    // only once.
    m_menu->clear();
    const QIcon check = Theme::icon(QStringLiteral("Check"));
    for (const auto& [id, text] : std::as_const(m_items)) {
        QAction* action = id == m_current ? m_menu->addAction(check, text) : m_menu->addAction(text);
        action->setData(id);
        // The structured binding is copied into the lambda, so the emitted id stays valid after
        // the loop ends.
        connect(action, &QAction::triggered, this, [this, id = id] { emit chosen(id); });
    }
}
