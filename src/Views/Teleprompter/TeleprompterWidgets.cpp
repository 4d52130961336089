#include "Views/Teleprompter/TeleprompterWidgets.h"

#include "Utilities/Theme.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <cmath>

namespace TeleprompterStyle {
QFont systemFont(qreal pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(weight);
    return font;
}

QColor white(qreal alpha)
{
    QColor c(Qt::white);
    c.setAlphaF(float(alpha));
    return c;
}
QString transparentScrollSheet(const char* type)
{
    return QStringLiteral("%1, %1 > QWidget, %1 > QWidget > QWidget { background: transparent; border: none; }"
                          "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
                          "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 20px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(QLatin1String(type));
}
} // namespace TeleprompterStyle

PaintedButton::PaintedButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void PaintedButton::setIconAsset(const QString& name, int size)
{
    m_icon = name;
    m_iconSize = size;
    updateGeometry();
    update();
}

void PaintedButton::setLabel(const QString& text, const QFont& font)
{
    m_text = text;
    m_font = font;
    setText(text);
    updateGeometry();
    update();
}

void PaintedButton::setColors(const QColor& foreground, const QColor& background, const QColor& border, qreal borderWidth)
{
    m_foreground = foreground;
    m_background = background;
    m_border = border;
    m_borderWidth = borderWidth;
    update();
}

void PaintedButton::setPadding(int horizontal, int vertical)
{
    m_padH = horizontal;
    m_padV = vertical;
    updateGeometry();
}

QSize PaintedButton::sizeHint() const
{
    const QFontMetrics fm(m_font);
    const int textW = m_text.isEmpty() ? 0 : fm.horizontalAdvance(m_text);
    const int textH = m_text.isEmpty() ? 0 : fm.height();
    const int gap = (m_iconSize > 0 && textW > 0) ? m_spacing : 0;
    return {m_padH * 2 + m_iconSize + gap + textW, m_padV * 2 + std::max(m_iconSize, textH)};
}

void PaintedButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.4);
    const QRectF r = QRectF(rect());
    if (m_background.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(r, m_radius, m_radius);
        p.fillPath(path, isDown() ? m_background.darker(130) : m_background);
    }
    if (m_border.alpha() > 0 && m_borderWidth > 0) {
        const qreal half = m_borderWidth / 2;
        p.setPen(QPen(m_border, m_borderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(half, half, -half, -half), m_radius - half, m_radius - half);
    }
    const QFontMetrics fm(m_font);
    const int textW = m_text.isEmpty() ? 0 : fm.horizontalAdvance(m_text);
    const int gap = (m_iconSize > 0 && textW > 0) ? m_spacing : 0;
    const int contentW = m_iconSize + gap + textW;
    int x = m_leading ? m_padH : int((width() - contentW) / 2);
    if (m_iconSize > 0 && !m_icon.isEmpty()) {
        const QColor iconColor = m_iconColor.isValid() ? m_iconColor : m_foreground;
        p.drawPixmap(x, (height() - m_iconSize) / 2, Theme::iconPixmap(m_icon, iconColor, m_iconSize, devicePixelRatioF()));
        x += m_iconSize + gap;
    }
    if (textW > 0) {
        p.setFont(m_font);
        p.setPen(m_foreground);
        p.drawText(QRect(x, 0, textW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }
}

ScriptRowButton::ScriptRowButton(const TeleprompterScript& script, Mark mark, QWidget* parent)
    : QAbstractButton(parent), m_script(script), m_mark(mark)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setText(script.title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ScriptRowButton::setScript(const TeleprompterScript& script)
{
    m_script = script;
    setText(script.title);
    update();
}

void ScriptRowButton::setChosen(bool chosen)
{
    if (m_chosen == chosen)
        return;
    m_chosen = chosen;
    update();
}

QString ScriptRowButton::wordsText(const TeleprompterScript& script)
{
    return QString::number(script.wordCount()) + QStringLiteral(" words");
}

QSize ScriptRowButton::sizeHint() const
{
    const int vPad = m_mark == Mark::checkmark ? 7 : 8;
    const int spacing = m_mark == Mark::checkmark ? 1 : 2;
    return {200, vPad * 2 + QFontMetrics(WFont::bodyMedium()).height() + spacing + QFontMetrics(WFont::caption()).height()};
}

void ScriptRowButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_chosen) {
        QColor fill = Theme::accentBlue();
        fill.setAlphaF(0.12f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, fill);
    }
    const bool pane = m_mark == Mark::checkmark;
    const int hPad = 12;
    const int vPad = pane ? 7 : 8;
    const int markW = m_chosen ? (pane ? 12 : 8) + 8 : 0;
    const QFont titleFont = WFont::bodyMedium();
    const QFont wordsFont = WFont::caption();
    const QFontMetrics tm(titleFont);
    const int textW = width() - 2 * hPad - markW;
    p.setFont(titleFont);
    p.setPen(Qt::white);
    p.drawText(QRect(hPad, vPad, textW, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(m_script.title, Qt::ElideRight, textW));
    p.setFont(wordsFont);
    p.setPen(pane ? TeleprompterStyle::white(0.35) : TeleprompterStyle::white(0.3));
    p.drawText(QRect(hPad, vPad + tm.height() + (pane ? 1 : 2), textW, QFontMetrics(wordsFont).height()),
               Qt::AlignLeft | Qt::AlignVCenter, wordsText(m_script));
    if (!m_chosen)
        return;
    if (pane) {
        const int s = 12;
        p.drawPixmap(width() - hPad - s, (height() - s) / 2, Theme::iconPixmap(QStringLiteral("checkmark"), Theme::accentBlue(), s, devicePixelRatioF()));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accentBlue());
        p.drawEllipse(QRectF(width() - hPad - 8, (height() - 8) / 2.0, 8, 8));
    }
}

RealSlider::RealSlider(double minimum, double maximum, double step, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), m_min(minimum), m_max(maximum), m_step(step)
{
    setFocusPolicy(Qt::NoFocus);
    setRange(0, step > 0 ? int(std::lround((maximum - minimum) / step)) : 1000);
    setFixedHeight(16);
    setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,38); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: rgba(255,255,255,102); border-radius: 2px; }"
        "QSlider::handle:horizontal { background: white; width: 12px; height: 12px; margin: -4px 0; border-radius: 6px; }"));
    connect(this, &QSlider::valueChanged, this, [this] {
        if (!m_programmatic)
            emit userChanged(realValue());
    });
}

void RealSlider::setRealValue(double value)
{
    const double clamped = std::isfinite(value) ? std::clamp(value, m_min, m_max) : m_min;
    const int position = int(std::lround((clamped - m_min) / (m_max - m_min) * maximum()));
    m_programmatic = true;
    setValue(position);
    m_programmatic = false;
}

double RealSlider::realValue() const
{
    if (m_step > 0)
        return m_min + value() * m_step;
    return m_min + (m_max - m_min) * value() / maximum();
}
