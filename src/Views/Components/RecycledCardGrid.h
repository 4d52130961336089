#pragma once

#include <QHash>
#include <QScrollArea>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

// Paints `widget` on the window background.
void fillWithBackground(QWidget* widget);

// Fills `owner` with one frameless, resizable scroll area showing `canvas`; both on the window
// background. Build the canvas's children (and layout) first: the area takes it as it is.
QScrollArea* installScrollCanvas(QWidget* owner, QWidget* canvas,
                                 Qt::ScrollBarPolicy horizontal = Qt::ScrollBarAsNeeded);

// Calls relayout() whenever `scroll` is scrolled or its viewport resized, for as long as `context` lives.
void onViewportChange(QScrollArea* scroll, QObject* context, std::function<void()> relayout);

// The items [first, last) of a grid of `count` items in `columns` columns, rows `pitch` apart from
// `gridTop`, that meet the scrolled span [top, bottom). Needs count > 0.
std::pair<int, int> visibleGridItems(int top, int bottom, int gridTop, int pitch, int columns, int count);

// The cards of a grid that only builds what is in view. Cards are kept by item id, so a card
// that stays in view keeps its state (hover, menus, loaded pictures) across list changes.
template <class Card>
class RecycledCards {
public:
    ~RecycledCards() = default;

    Card* cardFor(const QUuid& id) const { return m_cards.value(id); }
    int size() const { return int(m_cards.size()); }

    // Takes the new list: cards whose item is gone leave, the others get their item in place
    // through update(card, item).
    template <class Item, class Update>
    void sync(const std::vector<Item>& items, Update update)
    {
        m_index.clear();
        m_index.reserve(qsizetype(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            m_index.insert(items[i].id, int(i));
        for (auto it = m_cards.begin(); it != m_cards.end();) {
            const auto found = m_index.constFind(it.key());
            if (found == m_index.constEnd()) {
                delete it.value();
                it = m_cards.erase(it);
            } else {
                update(it.value(), items[size_t(*found)]);
                ++it;
            }
        }
    }

    // Drops the cards whose item is outside [first, last).
    void keepOnly(int first, int last)
    {
        for (auto it = m_cards.begin(); it != m_cards.end();) {
            const int index = m_index.value(it.key(), -1);
            if (index < first || index >= last) {
                delete it.value();
                it = m_cards.erase(it);
            } else {
                ++it;
            }
        }
    }

    void clear()
    {
        qDeleteAll(m_cards);
        m_cards.clear();
    }

    // The card of `id`, made by make() and shown when it is not there yet.
    template <class Make>
    Card* obtain(const QUuid& id, Make make)
    {
        Card* card = m_cards.value(id);
        if (!card) {
            card = make();
            m_cards.insert(id, card);
            card->show();
        }
        return card;
    }

private:
    QHash<QUuid, Card*> m_cards;
    QHash<QUuid, int> m_index;
};
