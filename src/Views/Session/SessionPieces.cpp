/*
 * Implements the session screen's small painted pieces: a filled circle, a row on a rounded and
 * optionally outlined background, and tinted icon labels. Each setter stores its colour and calls
 * update(), so the change shows on the next paint. Pill owns its horizontal layout, and callers
 * add children through row(). Icon pixmaps come from Theme and are cached here.
 */
#include "Views/Session/SessionPieces.h"

#include "Utilities/Theme.h"

#include <QHash>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace SessionPieces {

Dot::Dot(int diameter, const QColor& color, QWidget* parent) : QWidget(parent), m_color(color)
{
    setFixedSize(diameter, diameter);
    // Presses on the dot reach whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Dot::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void Dot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(QRectF(rect()));
}

Pill::Pill(const QColor& background, qreal radius, QMargins padding, int spacing, QWidget* parent)
    : QFrame(parent), m_background(background), m_radius(radius), m_row(new QHBoxLayout(this))
{
    m_row->setContentsMargins(padding);
    m_row->setSpacing(spacing);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pill::setBackground(const QColor& background)
{
    m_background = background;
    update();
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half a pixel so that the 1-pixel outline stroke falls wholly inside the widget
    // instead of being clipped at its edges.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    p.fillPath(shape, m_background);
    // A default QColor is invalid, so no stroke is drawn until setOutline has been called.
    if (m_outline.isValid()) {
        p.setPen(QPen(m_outline, 1));
        p.drawPath(shape);
    }
}

QLabel* icon(const QString& name, const QColor& color, int size, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setFixedSize(size, size);
    l->setPixmap(iconPixmap(name, color, size, l->devicePixelRatioF()));
    return l;
}

QPixmap iconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio)
{
    // A function-local static shared by every caller; nothing in this file removes its entries.
    static QHash<QString, QPixmap> cache;
    // Alpha is part of the hex colour, so translucent tints get their own entries. For example,
    // "Bookmark", opaque white, size 14 at ratio 2 gives "Bookmark|ffffffff|14|2".
    const QString key = name + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|')
                        + QString::number(size) + QLatin1Char('|') + QString::number(devicePixelRatio);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, Theme::iconPixmap(name, color, size, devicePixelRatio));
    return *it;
}

} // namespace SessionPieces
