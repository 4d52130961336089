#pragma once

#include "Views/Components/RecycledCardGrid.h"

#include <QUuid>
#include <QWidget>

class AddStudioCard;
class AppState;
class QLabel;
class StudioCard;
class WPrimaryButton;

// The studios screen: a header with the count and "New Session", then a grid with one card
// per studio and the new-studio tile. Only the cards in view exist, kept by studio id.
class StudiosView : public QWidget {
    Q_OBJECT
public:
    explicit StudiosView(AppState* appState, QWidget* parent = nullptr);

    // Adaptive columns from 300 to 440 wide with 20 between them: (count, column width).
    static std::pair<int, double> columnsFor(double width);
    StudioCard* cardFor(const QUuid& id) const { return m_cards.cardFor(id); }
    int liveCardCount() const { return m_cards.size(); }
    AddStudioCard* addStudioCard() const { return m_tile; }
    QString countText() const;
    WPrimaryButton* newSessionButton() const { return m_newSession; }
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    void sync();
    void layoutCards();

    AppState* m_appState;
    QScrollArea* m_scroll;
    QWidget* m_canvas;
    QWidget* m_header;
    QLabel* m_count;
    WPrimaryButton* m_newSession;
    RecycledCards<StudioCard> m_cards;
    AddStudioCard* m_tile = nullptr;
};
