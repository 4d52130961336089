/*
 * Helpers for scrolled card grids: one paints widgets with the window background, one puts a
 * canvas into a frameless scroll area, one hooks a relayout callback to scrolling and resizing,
 * and one computes which grid items fall within the scrolled span. A grid builds cards only for
 * the range that visibleGridItems() returns.
 */
#include "Views/Components/RecycledCardGrid.h"

#include "Utilities/Theme.h"
#include "Views/Components/ViewKit.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

void fillWithBackground(QWidget* widget)
{
    widget->setAutoFillBackground(true);
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, Theme::backgroundPrimary());
    widget->setPalette(pal);
}

QScrollArea* installScrollCanvas(QWidget* owner, QWidget* canvas, Qt::ScrollBarPolicy horizontal)
{
    fillWithBackground(owner);
    fillWithBackground(canvas);
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the canvas follow the viewport's width, so the grid can reflow its
    // columns.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(horizontal);
    scroll->setWidget(canvas);
    column->addWidget(scroll);
    return scroll;
}

void onViewportChange(QScrollArea* scroll, QObject* context, std::function<void()> relayout)
{
    ViewKit::onResize(scroll->viewport(), context, relayout);
    // A scroll with no resize still needs a relayout, because other items come into view.
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, context, [relayout] { relayout(); });
}

std::pair<int, int> visibleGridItems(int top, int bottom, int gridTop, int pitch, int columns, int count)
{
    // Rounds up, because a partial last row still counts as a row: 8 items in 3 columns make 3
    // rows.
    const int rows = (count + columns - 1) / columns;
    // Division truncates toward zero, so a span starting above the grid subtracts one row before
    // the clamp: top 250, gridTop 20 and pitch 100 give row 2.
    const int firstRow = std::clamp((top - gridTop) / pitch - (top < gridTop ? 1 : 0), 0, rows - 1);
    const int lastRow = std::clamp((bottom - gridTop) / pitch, 0, rows - 1);
    // Rows 1 to 2 with 3 columns and 8 items give [3, min(8, 9)) = [3, 8).
    return {firstRow * columns, std::min(count, (lastRow + 1) * columns)};
}
