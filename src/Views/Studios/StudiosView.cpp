/*
 * Builds the studios screen: a header with the title, the studio count and a New Session button,
 * above a scrollable canvas whose grid holds one card per studio and then a trailing new-studio
 * tile. sync runs once at construction and again on every AppState studiosChanged. It rewrites the
 * count, pushes the new studio values into cards that already exist, then lays out. layoutCards
 * also runs on every viewport change. It sizes the canvas for all rows but only creates or keeps
 * the cards and the tile whose cells fall inside the visible scroll range.
 */
#include "Views/Studios/StudiosView.h"

#include "App/AppState.h"
#include "Utilities/Theme.h"
#include "Views/Components/RecycledCardGrid.h"
#include "Views/Studios/StudioCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace {
constexpr int kInset = 32;
constexpr int kGap = 20;
// Fixed height of the new-studio tile; it is also a floor for the row height, so a short card
// still gets a row this tall.
constexpr int kTileHeight = 280;
} // namespace

StudiosView::StudiosView(AppState* appState, QWidget* parent) : QWidget(parent), m_appState(appState)
{
    m_canvas = new QWidget();

    m_header = new QWidget(m_canvas);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Studios"), m_header);
    title->setFont(WFont::largeTitle());
    m_count = new QLabel(m_header);
    m_count->setFont(WFont::subheadline());
    QPalette secondary = m_count->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondaryText());
    m_count->setPalette(secondary);
    texts->addWidget(title);
    texts->addWidget(m_count);
    row->addLayout(texts);
    row->addStretch(1);
    m_newSession = new WPrimaryButton(QStringLiteral("New Session"), 16, m_header);
    m_newSession->setIconAsset(QStringLiteral("Plus"), 14);
    m_newSession->setFixedWidth(180);
    row->addWidget(m_newSession, 0, Qt::AlignBottom);
    connect(m_newSession, &QPushButton::clicked, this, [this] { m_appState->setShowNewSessionSheet(true); });

    m_scroll = installScrollCanvas(this, m_canvas, Qt::ScrollBarAlwaysOff);
    // The set of live cards depends on the scroll position and the viewport size, so any viewport
    // change must lay the grid out again.
    onViewportChange(m_scroll, this, [this] { layoutCards(); });
    connect(appState, &AppState::studiosChanged, this, &StudiosView::sync);
    sync();
}

std::pair<int, double> StudiosView::columnsFor(double width)
{
    // Columns fit at least 300 wide plus a gap each, and there is never less than one. For width
    // 1000: floor(1020/320)=3 columns, each min(440, (1000-40)/3)=320. For width 500: one column,
    // capped at 440, which leaves 60 spare that layoutCards centres.
    const int count = std::max(1, int(std::floor((width + kGap) / (300 + kGap))));
    const double column = std::min(440.0, (width - kGap * (count - 1)) / count);
    // The 1.0 floor keeps the column width positive when a very narrow width makes the division
    // tiny.
    return {count, std::max(column, 1.0)};
}

QString StudiosView::countText() const
{
    return m_count->text();
}

void StudiosView::sync()
{
    const std::vector<Studio>& studios = m_appState->studios();
    m_count->setText(QString::number(studios.size()) + QStringLiteral(" studios"));
    // Cards still alive get the updated Studio value; cards for removed studios are handled by the
    // recycler's sync.
    m_cards.sync(studios, [](StudioCard* card, const Studio& studio) { card->setStudio(studio); });
    layoutCards();
}

void StudiosView::layoutCards()
{
    const std::vector<Studio>& studios = m_appState->studios();
    // Clamped to 1 so columnsFor never sees a zero or negative width on a tiny viewport.
    const int width = std::max(1, m_scroll->viewport()->width() - 2 * kInset);
    m_header->setGeometry(kInset, kInset, width, m_header->sizeHint().height());
    const int gridTop = kInset + m_header->height() + kInset;
    const auto [columns, columnWidth] = columnsFor(width);
    const double gridWidth = columns * columnWidth + (columns - 1) * kGap;
    // Centres the grid when the 440 cap leaves the columns narrower than the available width.
    const double left = kInset + (width - gridWidth) / 2;
    const int cardHeight = StudioCard::cardHeight();
    const int rowHeight = std::max(cardHeight, kTileHeight);
    const int pitch = rowHeight + kGap;
    const int items = int(studios.size()) + 1; // the cards, then the tile
    // Ceiling division over the studios plus the tile: 5 studios in 3 columns is 6 items, so 2
    // rows.
    const int rows = (items + columns - 1) / columns;
    // The canvas is sized for every row, not just the live ones, so the scroll range covers the
    // whole grid.
    m_canvas->setMinimumHeight(gridTop + rows * rowHeight + (rows - 1) * kGap + kInset);

    const int top = m_scroll->verticalScrollBar()->value();
    const int bottom = top + m_scroll->viewport()->height();
    // The result is used as a half-open index range [first, last) over studios and tile alike; the
    // cards outside it are dropped by keepOnly.
    const auto [first, last] = visibleGridItems(top, bottom, gridTop, pitch, columns, items);
    m_cards.keepOnly(first, last);
    const auto cell = [&](int index) {
        const int r = index / columns;
        const int c = index % columns;
        return QRectF(left + c * (columnWidth + kGap), gridTop + r * pitch, columnWidth, rowHeight).toAlignedRect();
    };
    // Stops at the studio count, because index studios.size() is the tile's cell.
    for (int i = first; i < std::min(last, int(studios.size())); ++i) {
        const Studio& studio = studios[size_t(i)];
        StudioCard* card = m_cards.obtain(studio.id, [&] {
            // The id is copied so the callback does not refer into the studio vector, which a
            // later sync may replace.
            const QUuid id = studio.id;
            return new StudioCard(studio, m_appState->recordings(), [this, id] {
                m_appState->setNewSessionPreselectedStudioId(id);
                m_appState->setShowNewSessionSheet(true);
            }, m_canvas);
        });
        QRect box = cell(i);
        box.setHeight(cardHeight);
        // The card keeps its own height and is centred vertically in the taller row.
        box.moveTop(box.top() + (rowHeight - cardHeight) / 2);
        // The widget is grown by the shadow margins so the painted shadow and hover scaling can
        // extend outside the cell.
        card->setGeometry(box.marginsAdded(StudioCard::shadowMargins()));
        card->lower();
    }
    const int tileIndex = int(studios.size());
    // The tile exists only while its cell is in range; it is created when it scrolls into view and
    // deleted when it scrolls out.
    if (tileIndex >= first && tileIndex < last) {
        if (!m_tile) {
            m_tile = new AddStudioCard([this] { m_appState->createStudio(); }, m_canvas);
            // An explicit show is needed because a child created under an already visible parent
            // starts hidden.
            m_tile->show();
        }
        QRect box = cell(tileIndex);
        // rowHeight is at least kTileHeight, so this offset is never negative.
        box.setTop(box.top() + (rowHeight - kTileHeight) / 2);
        box.setHeight(kTileHeight);
        m_tile->setGeometry(box);
    } else if (m_tile) {
        delete m_tile;
        m_tile = nullptr;
    }
}
