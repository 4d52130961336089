#pragma once

#include <QList>
#include <QString>
#include <functional>

class QMenu;
class QWidget;

// The context menu of a script row; destructive items read in red.
namespace ScriptContextMenu {
struct Item {
    QString text;
    bool destructive = false;
    std::function<void()> action;
};
// Shows the menu at the pointer (or below the anchor when the pointer is elsewhere); it deletes
// itself when closed. Returns it so callers and tests can reach its actions.
QMenu* popup(QWidget* anchor, const QList<Item>& items);
} // namespace ScriptContextMenu
