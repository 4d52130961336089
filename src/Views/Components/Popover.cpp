/*
 * Shows a frameless popup card next to an anchor widget and emits closed() whenever it is hidden,
 * including when Qt closes the popup after a click outside it. showBelow() records the anchor,
 * sizes the card to its content and places it on the anchor's screen. resizeEvent() gives the
 * window a rounded mask that matches the card drawn by paintEvent().
 */
#include "Views/Components/Popover.h"

#include "Utilities/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QScreen>

Popover::Popover(QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setContentsMargins(1, 1, 1, 1);
}

void Popover::showBelow(QWidget* anchor)
{
    m_anchor = anchor;
    adjustSize();
    // Right edges aligned and 6 px below the anchor: an anchor 100 wide and a card 240 wide put
    // the card's left edge 140 px left of the anchor's.
    QPoint origin = anchor->mapToGlobal(QPoint(anchor->width() - width(), anchor->height() + 6));
    if (QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // When the card would run past the screen's bottom, it goes above the anchor with the same
        // 6 px gap.
        if (origin.y() + height() > area.bottom())
            origin.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height() - 6);
        // The max() keeps the upper bound at least the lower one, as std::clamp requires, when the
        // card is wider than the screen area.
        origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - width())));
    }
    move(origin);
    show();
}

void Popover::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // Without a compositor the translucent corners come out black: cut them off.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void Popover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}

void Popover::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1 px border on pixel centres, so it stays crisp and inside the
    // mask.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, Theme::surfacePrimary());
    p.setPen(QPen(Theme::borderSubtle(), 1));
    p.drawPath(path);
}
