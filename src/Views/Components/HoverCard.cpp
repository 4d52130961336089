/*
 * Runs a hover value from 0 to 1 for card subclasses and turns left clicks on the card area into
 * activate(). Entering or leaving restarts one animation from the current value. Each step of that
 * animation stores the value and repaints, and subclasses read it while painting through
 * paintHoverShadow and scaleForHover. Press and release are paired through m_pressed, so a click
 * counts only when both land inside cardRect.
 */
#include "Views/Components/HoverCard.h"

#include "Utilities/Easing.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

HoverCard::HoverCard(const QMargins& shadow, int hoverMs, QWidget* parent)
    : QWidget(parent), m_shadow(shadow), m_animation(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    m_animation->setDuration(hoverMs);
    m_animation->setEasingCurve(Easing::easeOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hover = value.toDouble();
        update();
    });
}

void HoverCard::paintHoverShadow(QPainter& p, const QRectF& card, double radius, double drop, int rings,
                                 const QColor& ringColour) const
{
    if (m_hover <= 0)
        return;
    // The outermost ring is drawn first. With rings = 3 the outlines extend 3, 2 and 1 px beyond
    // the dropped card, and the translucent fills overlap, so the shade darkens toward the card.
    for (int i = rings; i >= 1; --i) {
        QPainterPath ring;
        ring.addRoundedRect(card.translated(0, drop).adjusted(-i, -i, i, i), radius + i, radius + i);
        p.fillPath(ring, ringColour);
    }
}

void HoverCard::scaleForHover(QPainter& p, const QRectF& card, double grow) const
{
    // For example, with grow 0.04 and hover halfway through, everything is drawn at 1.02 about the
    // card's centre.
    const double scale = 1 + grow * m_hover;
    p.translate(card.center());
    p.scale(scale, scale);
    p.translate(-card.center());
}

void HoverCard::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_animation->stop();
    // Starting from the current value rather than 0 or 1 lets a leave that interrupts an enter
    // reverse from where it stands, with no jump.
    m_animation->setStartValue(m_hover);
    m_animation->setEndValue(hovered ? 1.0 : 0.0);
    m_animation->start();
}

void HoverCard::enterEvent(QEnterEvent*)
{
    setHovered(true);
}

void HoverCard::leaveEvent(QEvent*)
{
    setHovered(false);
}

void HoverCard::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton && cardRect().contains(event->position().toPoint());
    // A press on the shadow margins is passed to the parent instead of being taken by the card.
    if (!m_pressed)
        event->ignore();
}

void HoverCard::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && cardRect().contains(event->position().toPoint());
    // The flag is cleared on every release, so a later release cannot complete an earlier press.
    m_pressed = false;
    if (click)
        activate();
}
