#pragma once

#include <QList>
#include <QPair>
#include <QToolButton>

class QMenu;

// A button that opens a menu of choices; the current choice carries a check mark.
class MenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit MenuButton(QWidget* parent = nullptr);

    // (id, text) pairs in display order.
    void setItems(const QList<QPair<QString, QString>>& items);
    void setCurrentId(const QString& id);
    QString currentId() const { return m_current; }
    QMenu* menu() const { return m_menu; }
    // Picks an item as a click on it would.
    void choose(const QString& id);

signals:
    void chosen(const QString& id);

private:
    void rebuild();

    QMenu* m_menu;
    QList<QPair<QString, QString>> m_items;
    QString m_current;
};
