/*
 * Implements the small painted widgets and label helpers used by the green room. A rounded
 * container paints its own fill and outline behind a box layout and can act as a button. A
 * one-line label elides its text each time it is painted. A spinner turns an arc on a timer that
 * runs only while it is shown. Free functions build or restyle labels. A box's click needs both a
 * left press and a left release inside it, tracked through m_pressed between the two mouse
 * handlers.
 */
#include "Views/GreenRoom/RoundedBox.h"

#include "Utilities/Theme.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

RoundedBox::RoundedBox(Qt::Orientation orientation, QColor fill, qreal radius, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_radius(radius)
{
    // The orientation picks the layout direction. Margins and spacing start at zero, so children
    // fill the box until setPadding insets them.
    m_box = new QBoxLayout(orientation == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(0);
}

void RoundedBox::setPadding(int horizontal, int vertical)
{
    // The same inset is used left and right, and top and bottom. For example, setPadding(12, 6)
    // leaves 12 px at each side and 6 px above and below.
    m_box->setContentsMargins(horizontal, vertical, horizontal, vertical);
}

void RoundedBox::setFill(const QColor& fill)
{
    m_fill = fill;
    // The fill is drawn in paintEvent rather than by a stylesheet, so a change only shows after a
    // repaint is scheduled.
    update();
}

void RoundedBox::setOutline(const QColor& color, qreal width)
{
    m_outline = color;
    m_outlineWidth = width;
    update();
}

void RoundedBox::setClickable(bool clickable)
{
    m_clickable = clickable;
    // The cursor shows whether the box can be clicked, and it is reset when clickability is turned
    // off.
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void RoundedBox::mousePressEvent(QMouseEvent* event)
{
    // Non-clickable boxes and other buttons fall through to QWidget, so the event keeps its normal
    // handling.
    if (!m_clickable || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    event->accept();
}

void RoundedBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_clickable || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // Releasing outside the box cancels the click, so a press that is dragged out emits nothing.
    // m_pressed is cleared either way, so a stale press cannot complete a later release.
    const bool inside = rect().contains(event->position().toPoint());
    const bool wasPressed = m_pressed;
    m_pressed = false;
    event->accept();
    if (wasPressed && inside)
        emit clicked();
}

void RoundedBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The path is inset by half the outline width because a stroke is centred on the path. A width
    // of 2 insets 1 px on every side, which keeps the whole stroke inside the widget. With no
    // outline the inset is 0.
    const qreal inset = m_outlineWidth / 2;
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(area, m_radius, m_radius);
    p.fillPath(path, m_fill);
    // m_outlineWidth starts at 0, so nothing is stroked until setOutline gives a positive width
    // and a colour that is not fully transparent.
    if (m_outlineWidth > 0 && m_outline.alpha() > 0) {
        p.setPen(QPen(m_outline, m_outlineWidth));
        p.drawPath(path);
    }
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), m_text(text), m_color(Qt::white)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Read out whole, whatever is drawn.
    setAccessibleName(text);
}

void ElidedLabel::setText(const QString& text)
{
    // The accessible name follows the text only while it still equals the old text, so a name set
    // separately is kept.
    if (accessibleName() == m_text)
        setAccessibleName(text);
    m_text = text;
    // sizeHint is measured from the text, so the layout must be told that it changed.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    update();
}

// Elision is computed on every call from the current font and width, so it follows resizes with no
// cached state.
QString ElidedLabel::shownText() const { return fontMetrics().elidedText(m_text, m_mode, width()); }

QSize ElidedLabel::sizeHint() const
{
    // The whole advance rounded up: rounded to nearest, a text may come out short and lose its end.
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_text))), fontMetrics().height()};
}

// The minimum is room for three ellipsis characters, so the label can shrink a long way but never
// to nothing.
QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(m_color);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

ActivityIndicator::ActivityIndicator(int size, QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    // Each 50 ms tick turns the arc 30 degrees, so a full turn takes 12 ticks, or 600 ms.
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

// The timer runs only while the widget is shown, so a hidden spinner causes no repaints.
void ActivityIndicator::showEvent(QShowEvent*) { m_timer->start(); }

void ActivityIndicator::hideEvent(QHideEvent*) { m_timer->stop(); }

void ActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is one eighth of the width, with a floor of 1.5. A 24 px spinner draws a 3 px arc.
    const qreal pen = std::max(1.5, width() / 8.0);
    p.setPen(QPen(Theme::secondaryText(), pen, Qt::SolidLine, Qt::RoundCap));
    // The arc is inset by the pen width so the round caps are not clipped at the edges.
    const QRectF arc = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt arc angles are in sixteenths of a degree, and positive values run counter-clockwise.
    // Negating m_angle makes the arc turn clockwise as it grows. The 270-degree span leaves a
    // quarter-circle gap.
    p.drawArc(arc, -m_angle * 16, 270 * 16);
}

void setLabelColor(QLabel* label, const QColor& color)
{
    // HexArgb keeps the colour's alpha in the stylesheet text, so translucent colours stay
    // translucent.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
}

QLabel* styledLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    return ViewKit::label(text, font, color, parent);
}

ElidedLabel* elidedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new ElidedLabel(text, parent);
    label->setElideMode(Qt::ElideRight);
    label->setFont(font);
    label->setColor(color);
    // This replaces the Expanding policy set in the constructor, so the label no longer claims
    // spare width. It can still shrink to minimumSizeHint and elide.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

void setIconLabel(QLabel* label, const QString& asset, const QColor& color, int size)
{
    // The pixmap is rendered at the label's device pixel ratio so it stays sharp on high-DPI
    // screens.
    label->setPixmap(Theme::iconPixmap(asset, color, size, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    // The asset name and tint are stored as dynamic properties, so they can be read back later
    // with property().
    label->setProperty("asset", asset);
    label->setProperty("tint", color);
}

QLabel* iconLabel(const QString& asset, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    setIconLabel(label, asset, color, size);
    return label;
}

