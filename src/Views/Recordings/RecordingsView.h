#pragma once

#include "Models/Recording.h"
#include "Views/Components/RecycledCardGrid.h"

#include <QUuid>
#include <QWidget>

class AppState;
class EmptyStateView;
class QLabel;
class RecordingCard;
class SheetHost;

// The recordings library: a scrolling grid of cards, one per library entry in list order.
// Only the cards in view exist; they are kept by recording id and updated in place when
// their entry changes, so hover, menus and thumbnails survive the upload sync.
class RecordingsView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingsView(AppState* appState, int minCardWidth = 280, QWidget* parent = nullptr);

    // max(1, ⌊width ÷ minCardWidth⌋).
    static int columnsFor(double width, double minCardWidth);
    int columnCount() const { return m_columns; }
    RecordingCard* cardFor(const QUuid& id) const { return m_cards.cardFor(id); }
    int liveCardCount() const { return m_cards.size(); }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The window's alert host, where the delete confirmation shows.
    SheetHost* alertHost() const;
    bool isShowingEmptyState() const;

private:
    void sync();
    void layoutCards();
    void confirmDelete(const Recording& recording);

    AppState* m_appState;
    double m_minCardWidth;
    QScrollArea* m_scroll;
    QWidget* m_canvas;
    QLabel* m_title;
    EmptyStateView* m_empty;
    RecycledCards<RecordingCard> m_cards;
    int m_columns = 1;
};
