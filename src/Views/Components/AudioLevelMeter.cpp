/*
 * Draws the level meter. The static isBarLit/barColor pair decides each bar's colour from its
 * index fraction, targetColors() builds the whole row for the current level, and m_shownColors
 * holds what is on screen. setLevel() snapshots the shown row into m_fromColors and runs the
 * progress animation, and each step of it mixes from and target; paintEvent() draws the shown row
 * centred in the widget.
 */
#include "Views/Components/AudioLevelMeter.h"

#include "Utilities/Easing.h"
#include "Utilities/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {
constexpr qreal kBarWidth = 8;
constexpr qreal kBarHeight = 20;
constexpr qreal kSpacing = 3;
constexpr qreal kCornerRadius = 2;

// A linear blend of all four channels: t = 0 gives a and t = 1 gives b.
QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
} // namespace

AudioLevelMeter::AudioLevelMeter(QWidget* parent, int barCount, int levelAnimationMs)
    : QWidget(parent)
    , m_barCount(std::max(barCount, 0))
{
    m_shownColors = targetColors();
    m_animation = Easing::progressAnimation(this, levelAnimationMs, Easing::easeOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const QList<QColor> target = targetColors();
        // The loop stops at the shorter list, so while m_fromColors is still empty (no setLevel()
        // yet) a step changes nothing.
        for (qsizetype i = 0; i < m_shownColors.size() && i < m_fromColors.size(); ++i)
            m_shownColors[i] = mix(m_fromColors[i], target[i], value.toDouble());
        update();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

bool AudioLevelMeter::isBarLit(int index, int barCount, float level)
{
    // With 8 bars and level 0.5, bars 0–3 (0, 0.125, 0.25, 0.375) are lit; bar 4 sits exactly at
    // 0.5 and stays unlit because the test is strict. Zero bars light nothing.
    return barCount > 0 && float(index) / float(barCount) < level;
}

QColor AudioLevelMeter::barColor(int index, int barCount, float level)
{
    if (!isBarLit(index, barCount, level))
        return Theme::surfaceSecondary();
    const float ratio = float(index) / float(barCount);
    // With 8 bars: bars 0–3 fall below 0.4, bars 4–5 (0.5, 0.625) below 0.7, and bars 6–7 take the
    // last band.
    if (ratio < 0.4f)
        return QColor::fromRgbF(0.0f, 0.78f, 0.75f);
    if (ratio < 0.7f)
        return QColor::fromRgbF(0.2f, 0.55f, 0.95f);
    return QColor::fromRgbF(0.55f, 0.3f, 0.9f);
}

QList<QColor> AudioLevelMeter::targetColors() const
{
    QList<QColor> colors;
    for (int i = 0; i < m_barCount; ++i)
        colors.append(barColor(i, m_barCount, m_level));
    return colors;
}

void AudioLevelMeter::setLevel(float level)
{
    m_level = level;
    // Stopping first makes a new fade start from the colours currently shown, even in the middle
    // of a fade.
    m_animation->stop();
    if (m_animation->duration() <= 0) {
        m_shownColors = targetColors();
        update();
        return;
    }
    m_fromColors = m_shownColors;
    m_animation->start();
}

void AudioLevelMeter::setBarCount(int count)
{
    // No fade here: the row is rebuilt at once for the new count, and the geometry is updated
    // because sizeHint() depends on the count.
    m_animation->stop();
    m_barCount = std::max(count, 0);
    m_shownColors = targetColors();
    updateGeometry();
    update();
}

QSize AudioLevelMeter::sizeHint() const
{
    // 8 bars: 8 × 8 + 7 × 3 = 85 px wide, 20 high.
    const qreal width = m_barCount > 0 ? m_barCount * kBarWidth + (m_barCount - 1) * kSpacing : 0;
    return QSize(int(std::ceil(width)), int(kBarHeight));
}

void AudioLevelMeter::paintEvent(QPaintEvent*)
{
    if (m_barCount == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal rowWidth = m_barCount * kBarWidth + (m_barCount - 1) * kSpacing;
    qreal x = (width() - rowWidth) / 2;
    const qreal y = (height() - kBarHeight) / 2;
    for (int i = 0; i < m_barCount; ++i) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(x, y, kBarWidth, kBarHeight), kCornerRadius, kCornerRadius);
        // value() falls back to the bar's target colour when the shown list is shorter than the
        // bar count.
        painter.fillPath(bar, m_shownColors.value(i, barColor(i, m_barCount, m_level)));
        x += kBarWidth + kSpacing;
    }
}
