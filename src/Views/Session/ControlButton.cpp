/*
 * Draws the control bar's rounded icon tiles and wraps one in a widget with an optional caption.
 * IconTile asks its look callback at every paint; ControlButton passes a lambda that reads its own
 * icon and flags, so each setter only stores the value and calls update. A tile click runs the
 * stored action if set. The caption is laid out from the start with zero opacity, and hovering the
 * whole widget fades it in or out through EasedValue.
 */
#include "Views/Session/ControlButton.h"

#include "Utilities/Theme.h"
#include "Views/Session/EasedValue.h"
#include "Views/Session/SessionPieces.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

IconTile::IconTile(std::function<Look()> look, QWidget* parent) : QAbstractButton(parent), m_look(std::move(look))
{
    setFixedSize(44, 44);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void IconTile::paintEvent(QPaintEvent*)
{
    const Look look = m_look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 12, 12);
    // The pressed fill shows only while the button is held down.
    p.fillPath(tile, isDown() ? look.pressedFill : look.fill);
    // The glyph is centred: (44 − 20) / 2 = 12 from each edge.
    const int inset = (width() - look.glyphSize) / 2;
    p.drawPixmap(inset, inset, SessionPieces::iconPixmap(look.icon, look.glyph, look.glyphSize, devicePixelRatioF()));
}

ControlButton::ControlButton(const QString& icon, const QString& tooltip, const std::optional<QString>& label,
                             bool isDestructive, bool isHighlighted, std::function<void()> action, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_isDestructive(isDestructive)
    , m_isHighlighted(isHighlighted)
    , m_action(std::move(action))
    , m_tile(new IconTile(
          [this] {
              IconTile::Look look;
              look.fill = tileFill(m_isDestructive, m_isHighlighted);
              look.pressedFill = look.fill;
              // Pressed is the same colour at 70 % of its alpha: a tinted fill at 0.15 becomes
              // 0.105.
              look.pressedFill.setAlphaF(look.fill.alphaF() * 0.7f);
              look.icon = m_icon;
              look.glyph = glyphColor(m_isDestructive, m_isHighlighted);
              return look;
          },
          this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_tile, 0, Qt::AlignHCenter);
    m_tile->setToolTip(tooltip);
    connect(m_tile, &QAbstractButton::clicked, this, [this] {
        // The action may be empty, so a click then does nothing.
        if (m_action)
            m_action();
    });
    if (label) {
        m_label = new QLabel(*label, this);
        m_label->setFont(WFont::body(10, FontWeight::medium));
        QPalette palette = m_label->palette();
        palette.setColor(QPalette::WindowText, Theme::secondaryText());
        m_label->setPalette(palette);
        m_label->setAlignment(Qt::AlignHCenter);
        // Invisible but keeping its room, so the tiles never move.
        m_labelEffect = new QGraphicsOpacityEffect(m_label);
        // Zero opacity hides the caption but keeps its layout space.
        m_labelEffect->setOpacity(0);
        m_label->setGraphicsEffect(m_labelEffect);
        column->addWidget(m_label, 0, Qt::AlignHCenter);
        // EasedValue starts at 0 and writes each value it produces into the effect.
        m_labelFade = new EasedValue(0, 150, [this](double opacity) { m_labelEffect->setOpacity(opacity); }, this);
    }
}

void ControlButton::setIcon(const QString& icon)
{
    // An unchanged icon skips the repaint.
    if (m_icon == icon)
        return;
    m_icon = icon;
    m_tile->update();
}

void ControlButton::setTooltip(const QString& tooltip) { m_tile->setToolTip(tooltip); }
QString ControlButton::tooltip() const { return m_tile->toolTip(); }
QAbstractButton* ControlButton::tile() const { return m_tile; }

void ControlButton::setDestructive(bool destructive)
{
    m_isDestructive = destructive;
    m_tile->update();
}

void ControlButton::setHighlighted(bool highlighted)
{
    m_isHighlighted = highlighted;
    m_tile->update();
}

// 0 when the button was built without a caption.
qreal ControlButton::captionOpacity() const { return m_labelEffect ? m_labelEffect->opacity() : 0; }

QColor ControlButton::tileFill(bool isDestructive, bool isHighlighted)
{
    QColor fill;
    if (isDestructive)
        fill = Theme::accentRed();
    else if (isHighlighted)
        fill = Theme::accentBlue();
    else
        return Theme::surfacePrimary();
    // Only red and blue are tinted, at 15 % alpha; the plain surface colour is returned unchanged.
    fill.setAlphaF(0.15f);
    return fill;
}

QColor ControlButton::glyphColor(bool isDestructive, bool isHighlighted)
{
    if (isDestructive)
        return Theme::accentRed();
    if (isHighlighted)
        return Theme::accentBlue();
    return Qt::white;
}

void ControlButton::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void ControlButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void ControlButton::setHovered(bool hovered)
{
    // Repeated enter or leave events do not restart the fade.
    if (m_isHovered == hovered)
        return;
    m_isHovered = hovered;
    // Without a caption only the hover flag changes.
    if (!m_labelFade)
        return;
    m_labelFade->animateTo(hovered ? 1.0 : 0.0);
}
