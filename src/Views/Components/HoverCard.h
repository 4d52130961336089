#pragma once

#include <QColor>
#include <QMargins>
#include <QWidget>

class QPainter;
class QVariantAnimation;

// A fully painted card inside a widget larger by its shadow margins. Entering and leaving run
// hoverProgress() 0…1 (ease-out) so the card can grow and cast a shadow; a left press and
// release both on the card (not the margins) call activate().
class HoverCard : public QWidget {
    Q_OBJECT
public:
    bool isHovered() const { return m_hovered; }
    QRect cardRect() const { return rect().marginsRemoved(m_shadow); }

protected:
    HoverCard(const QMargins& shadow, int hoverMs, QWidget* parent);

    double hoverProgress() const { return m_hover; }
    virtual void activate() = 0;

    // Widening translucent outlines stand in for a blurred shadow: `rings` of them, 1 px apart,
    // `drop` below the card, each in `ringColour`. Nothing while not hovered.
    void paintHoverShadow(QPainter& p, const QRectF& card, double radius, double drop, int rings,
                          const QColor& ringColour) const;
    // Scales what follows by 1 + grow × hoverProgress() about the card's centre.
    void scaleForHover(QPainter& p, const QRectF& card, double grow) const;

    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);

    QMargins m_shadow;
    bool m_hovered = false;
    bool m_pressed = false;
    double m_hover = 0;
    QVariantAnimation* m_animation;
};
