/*
 * Builds a popup menu that deletes itself on close and whose entries are custom painted rows. Each
 * Item becomes a QWidgetAction whose default widget is a MenuItemWidget. A left-button release on
 * that widget triggers the action, and the action's handler closes the menu before running the
 * item's callback. The menu opens at the pointer when the pointer is over the anchor, otherwise
 * below the anchor.
 */
#include "Views/Teleprompter/ScriptContextMenu.h"

#include "Utilities/Theme.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidgetAction>

namespace {
// Draws its own hover highlight from enter and leave events, because the widget replaces the
// menu's standard item drawing.
class MenuItemWidget : public QWidget {
public:
    MenuItemWidget(const QString& text, bool destructive, QWidgetAction* action)
        : m_text(text), m_destructive(destructive), m_action(action)
    {
        setMouseTracking(true);
        setMinimumSize(140, 26);
    }

protected:
    void enterEvent(QEnterEvent*) override { m_hover = true; update(); }
    void leaveEvent(QEvent*) override { m_hover = false; update(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release counts only inside the row, so pressing and dragging off the row cancels the
        // item.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_action->trigger();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_hover) {
            p.setPen(Qt::NoPen);
            p.setBrush(m_destructive ? Theme::accentRed() : Theme::accentBlue());
            p.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 4, 4);
        }
        p.setFont(WFont::bodyDefault());
        // Destructive rows show red text at rest. On hover the red or blue fill carries the colour
        // and the text turns white.
        p.setPen(m_hover ? QColor(Qt::white) : (m_destructive ? Theme::accentRed() : QColor(Qt::white)));
        p.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }

private:
    QString m_text;
    bool m_destructive;
    QWidgetAction* m_action;
    bool m_hover = false;
};
} // namespace

namespace ScriptContextMenu {
QMenu* popup(QWidget* anchor, const QList<Item>& items)
{
    // Owned by the window, not the row: the action may remove the row it was opened on.
    auto* menu = new QMenu(anchor->window());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const Item& item : items) {
        auto* action = new QWidgetAction(menu);
        action->setText(item.text);
        action->setDefaultWidget(new MenuItemWidget(item.text, item.destructive, action));
        // close() under WA_DeleteOnClose only defers deletion, so the callback still runs after
        // it. The callback is copied into the lambda so it outlives the loop's Item.
        QObject::connect(action, &QAction::triggered, menu, [menu, run = item.action] {
            menu->close();
            if (run)
                run();
        });
        menu->addAction(action);
    }
    const QPoint cursor = QCursor::pos();
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // A right-click on the row keeps the menu at the pointer. Otherwise the menu opens at the
    // anchor's bottom-left corner.
    menu->popup(anchorRect.contains(cursor) ? cursor : anchorRect.bottomLeft());
    return menu;
}
} // namespace ScriptContextMenu
