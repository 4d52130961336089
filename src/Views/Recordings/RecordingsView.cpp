/*
 * Shows the recordings library as a grid of cards on a canvas inside a horizontal-scroll-free
 * scroll area, or an empty-state panel when there are none. sync reconciles the live cards with
 * AppState's list and then calls layoutCards. layoutCards derives the column count, card size and
 * canvas height from the viewport width, then asks RecycledCards for cards only in the visible
 * index range and places them. A card's delete request goes through a window-level confirmation
 * alert, and only the confirmed action calls AppState to delete.
 */
#include "Views/Recordings/RecordingsView.h"

#include "App/AppState.h"
#include "Utilities/Theme.h"
#include "Views/Components/EmptyStateView.h"
#include "Views/Components/RecycledCardGrid.h"
#include "Views/Components/SheetHost.h"
#include "Views/Recordings/DeleteRecordingAlert.h"
#include "Views/Recordings/RecordingCard.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace {
constexpr int kInset = 24;
constexpr int kSpacing = 24;
constexpr int kGap = 16;
// Minimum canvas height per recording: with 3 recordings, 3 columns and 200-high cards the grid is
// max(200, 240) = 240.
constexpr int kReservedPerRecording = 80;
} // namespace

RecordingsView::RecordingsView(AppState* appState, int minCardWidth, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_minCardWidth(minCardWidth)
{
    m_canvas = new QWidget();
    m_title = new QLabel(QStringLiteral("Recordings"), m_canvas);
    m_title->setFont(WFont::largeTitle());
    m_title->adjustSize();
    m_title->move(kInset, kInset);
    m_empty = new EmptyStateView(QStringLiteral("Recording02"), QStringLiteral("No Recordings Yet"),
                                 QStringLiteral("Start a session to create your first recording"), m_canvas);
    m_scroll = installScrollCanvas(this, m_canvas, Qt::ScrollBarAlwaysOff);
    // The set of cards that exist depends on scroll offset and width, so layout reruns on each
    // viewport change.
    onViewportChange(m_scroll, this, [this] { layoutCards(); });
    connect(appState, &AppState::recordingsChanged, this, &RecordingsView::sync);
    // Builds the initial cards or empty state before any recordingsChanged arrives.
    sync();
}

int RecordingsView::columnsFor(double width, double minCardWidth)
{
    // Written as !(x > 0) so NaN falls back to one column, as zero and negatives do. Otherwise
    // width 900 with 280 gives floor(3.21) = 3, and width 200 gives 0, raised to 1.
    if (!(width > 0) || !(minCardWidth > 0))
        return 1;
    return std::max(1, int(std::floor(width / minCardWidth)));
}

bool RecordingsView::isShowingEmptyState() const
{
    return !m_empty->isHidden();
}

void RecordingsView::sync()
{
    // Cards whose entry is gone leave; the others take their entry's new fields in place.
    m_cards.sync(m_appState->recordings(), [](RecordingCard* card, const Recording& r) { card->setRecording(r); });
    layoutCards();
}

void RecordingsView::layoutCards()
{
    const std::vector<Recording>& recordings = m_appState->recordings();
    const int viewportWidth = m_scroll->viewport()->width();
    const int gridTop = kInset + m_title->height() + kSpacing;
    // At least 1 even when the viewport is narrower than both insets.
    const int gridWidth = std::max(1, viewportWidth - 2 * kInset);
    if (recordings.empty()) {
        // No recordings means no cards, so every recycled card is dropped.
        m_cards.clear();
        m_empty->setGeometry(kInset, gridTop, gridWidth, 300);
        m_empty->show();
        m_canvas->setMinimumHeight(gridTop + 300 + kInset);
        return;
    }
    m_empty->hide();
    m_columns = columnsFor(gridWidth, m_minCardWidth);
    // Gaps between columns come out before dividing: gridWidth 900, 3 columns gives (900 − 32) / 3
    // ≈ 289.33, never below 10.
    const double cardWidth = std::max(10.0, (gridWidth - kGap * (m_columns - 1)) / double(m_columns));
    const int cardHeight = RecordingCard::cardHeight(int(cardWidth));
    const int count = int(recordings.size());
    // Ceiling division: 7 recordings in 3 columns make 3 rows.
    const int rows = (count + m_columns - 1) / m_columns;
    const int gridHeight = std::max(rows * cardHeight + (rows - 1) * kGap, kReservedPerRecording * count);
    m_canvas->setMinimumHeight(gridTop + gridHeight + kInset);

    // The visible band in canvas coordinates, from the scroll offset down one viewport height.
    const int top = m_scroll->verticalScrollBar()->value();
    const int bottom = top + m_scroll->viewport()->height();
    const int pitch = cardHeight + kGap;
    const auto [first, last] = visibleGridItems(top, bottom, gridTop, pitch, m_columns, count);
    // Only the cards in view exist; a card that stays in view is moved, never rebuilt.
    m_cards.keepOnly(first, last);
    const QMargins margins = RecordingCard::shadowMargins();
    for (int i = first; i < last; ++i) {
        const Recording& recording = recordings[size_t(i)];
        RecordingCard* card = m_cards.obtain(recording.id, [&] {
            auto* made = new RecordingCard(m_appState, recording, m_canvas);
            connect(made, &RecordingCard::clicked, this,
                    [this](const Recording& r) { m_appState->setSelectedRecording(r); });
            connect(made, &RecordingCard::deleteRequested, this, &RecordingsView::confirmDelete);
            return made;
        });
        const int row = i / m_columns;
        const int col = i % m_columns;
        // Each column's x is rounded from its exact offset rather than summed, so widths never
        // drift: column 2 starts at 24 + lround(2 × 305.33) = 635.
        const QRect cell(kInset + int(std::lround(col * (cardWidth + kGap))), gridTop + row * pitch, int(cardWidth),
                         cardHeight);
        // The widget grows by the shadow margins so the card's shadow paints outside its cell
        // while the cell itself stays on the grid.
        card->setGeometry(cell.marginsAdded(margins));
    }
}

SheetHost* RecordingsView::alertHost() const
{
    // At window level like every alert: over the sidebar too, with the whole window's room.
    return SheetHost::windowAlertHost(const_cast<RecordingsView*>(this));
}

void RecordingsView::confirmDelete(const Recording& recording)
{
    AppState* appState = m_appState;
    // The lambda holds the AppState pointer and its own copy of the recording, not this view, so
    // the confirmed delete does not read the view's members.
    presentDeleteRecordingAlert(alertHost(), recording, [appState, recording] { appState->deleteRecording(recording); });
}
