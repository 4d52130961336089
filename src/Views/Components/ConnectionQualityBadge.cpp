/*
 * Draws the connection badge as a pill tinted faintly in the state's colour, with a solid 8 px dot
 * in that colour and the label in the secondary text colour. setState and setLocalOnly each store
 * the new value, then ask for a new size because the label's width changes the hint, and then
 * repaint. text() chooses the label, and local-only takes priority over the state. sizeHint and
 * paintEvent both measure and draw through text(), so the space reserved always matches the words
 * drawn.
 */
#include "Views/Components/ConnectionQualityBadge.h"

#include "Utilities/Theme.h"

#include <QPainter>
#include <QPainterPath>

ConnectionQualityBadge::ConnectionQualityBadge(WebRTCConnectionState state, QWidget* parent)
    : QWidget(parent), m_state(state)
{
    setFont(WFont::captionBold());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ConnectionQualityBadge::setState(WebRTCConnectionState state)
{
    // A repeated state is ignored, so it causes no relayout and no repaint.
    if (state == m_state)
        return;
    m_state = state;
    updateGeometry();
    update();
}

void ConnectionQualityBadge::setLocalOnly(bool localOnly)
{
    if (localOnly == m_localOnly)
        return;
    m_localOnly = localOnly;
    updateGeometry();
    update();
}

QString ConnectionQualityBadge::text() const { return m_localOnly ? QStringLiteral("Local only") : label(m_state); }

QString ConnectionQualityBadge::label(WebRTCConnectionState state)
{
    switch (state) {
    case WebRTCConnectionState::new_: return QStringLiteral("Ready");
    case WebRTCConnectionState::connecting: return QStringLiteral("Connecting...");
    case WebRTCConnectionState::connected: return QStringLiteral("Connected");
    case WebRTCConnectionState::disconnected: return QStringLiteral("Reconnecting...");
    case WebRTCConnectionState::failed: return QStringLiteral("Connection Failed");
    case WebRTCConnectionState::closed: return QStringLiteral("Disconnected");
    }
    // Reached only for a value outside the listed cases. The pill then keeps its paddings and
    // shows no text.
    return {};
}

QColor ConnectionQualityBadge::color(WebRTCConnectionState state)
{
    switch (state) {
    case WebRTCConnectionState::connecting: return Theme::statusOrange();
    case WebRTCConnectionState::connected: return Theme::statusGreen();
    case WebRTCConnectionState::disconnected:
    case WebRTCConnectionState::failed: return Theme::statusRed();
    case WebRTCConnectionState::new_:
    case WebRTCConnectionState::closed: return Theme::secondaryText();
    }
    return Theme::secondaryText();
}

QSize ConnectionQualityBadge::sizeHint() const
{
    const QFontMetrics fm(font());
    // Width is 10 left padding, 8 for the dot, a 6 gap, the text and 10 right padding. Height is
    // 6, the taller of the dot and the font's line, then 6. For example, a 60 px label with a 14
    // px line gives 94 × 26.
    return {10 + 8 + 6 + fm.horizontalAdvance(text()) + 10, 6 + std::max(8, fm.height()) + 6};
}

void ConnectionQualityBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = m_localOnly ? Theme::secondaryText() : color(m_state);
    QColor background = tint;
    // The pill takes the tint at 10 % opacity, so the solid dot stays the strongest mark.
    background.setAlphaF(0.1f);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(pill, background);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    // The dot is centred vertically: at height 26 its top is at y = 9.
    p.drawEllipse(QRectF(10, (height() - 8) / 2.0, 8, 8));
    p.setPen(Theme::secondaryText());
    p.setFont(font());
    // The text starts after the padding, dot and gap at x = 24. Its box runs to the widget's right
    // edge, so the right padding lives only in the size hint.
    p.drawText(QRect(10 + 8 + 6, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
