/*
 * Draws a rounded level meter whose bars ease toward heights and a colour derived from the
 * microphone level. setLevel records the new level and restarts an 80 ms ease-out from the heights
 * and colour currently drawn; each animation tick recomputes the target from m_level and blends
 * towards it, then repaints. barHeightFor and waveformColor are pure functions of the level, so
 * the same level always settles on the same picture.
 */
#include "Views/Session/AudioWaveformOverlay.h"

#include "Utilities/Easing.h"
#include "Utilities/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {
QColor mix(const QColor& a, const QColor& b, double t)
{
    // Straight per-channel blend, alpha included: t = 0 gives a, t = 1 gives b.
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QVector<double> heightsFor(float level, int count)
{
    QVector<double> heights;
    for (int i = 0; i < count; ++i)
        heights.append(AudioWaveformOverlay::barHeightFor(i, level, count));
    return heights;
}
} // namespace

AudioWaveformOverlay::AudioWaveformOverlay(float level, int barCount, QWidget* parent)
    : QWidget(parent), m_level(level), m_barCount(std::max(0, barCount))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Shown and start values begin equal, so the first animation starts from what is already
    // drawn.
    m_shownHeights = heightsFor(level, m_barCount);
    m_fromHeights = m_shownHeights;
    m_shownColor = waveformColor(level);
    m_fromColor = m_shownColor;
    setFixedSize(sizeHint());
    m_animation = Easing::progressAnimation(this, 80, Easing::easeOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        const QVector<double> target = heightsFor(m_level, m_barCount);
        for (int i = 0; i < m_barCount; ++i)
            m_shownHeights[i] = m_fromHeights[i] + (target[i] - m_fromHeights[i]) * t;
        m_shownColor = mix(m_fromColor, waveformColor(m_level), t);
        update();
    });
}

QSize AudioWaveformOverlay::sizeHint() const
{
    // Bars 2.5 wide, gaps 2, 8 of padding each side: 12 bars give 30 + 22 + 16 = 68, matching the
    // 4.5 step in paintEvent.
    const double width = m_barCount * 2.5 + std::max(0, m_barCount - 1) * 2 + 16;
    return {int(std::ceil(width)), 30};
}

void AudioWaveformOverlay::setLevel(float level)
{
    // An unchanged level restarts nothing, so a steady input does not restart the ease.
    if (level == m_level)
        return;
    m_level = level;
    // Starting from the shown values means a level change mid-animation continues smoothly instead
    // of jumping.
    m_fromHeights = m_shownHeights;
    m_fromColor = m_shownColor;
    m_animation->stop();
    m_animation->start();
}

double AudioWaveformOverlay::barHeightFor(int index, float level, int barCount)
{
    // Also catches NaN; any level at or below 0.02 gives flat 3-high bars.
    if (!(level > 0.02f))
        return 3;
    const float n = float(barCount);
    const float centre = n / 2;
    // Taller in the middle: with 12 bars the centre is 6, so index 0 gets 0.4 and index 6 gets 1.
    const float envelope = 1 - (std::fabs(float(index) - centre) / centre) * 0.6f;
    const float wobble = std::fabs(std::sin(float(index) * 2.3f + level * 12)) * 0.4f + 0.6f;
    const double height = double(wobble * (envelope * level)) * 18 + 3;
    // Clamped to 20: level 1 at the centre with full wobble would give 21.
    return height > 20 ? 20 : height;
}

QColor AudioWaveformOverlay::waveformColor(float level)
{
    if (level < 0.05f)
        return QColor::fromRgbF(1, 1, 1, 0.25f);
    return QColor::fromRgbF(0, 0.78f, 0.75f, 1);
}

void AudioWaveformOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(background, Theme::material());
    double x = 8;
    for (int i = 0; i < m_barCount; ++i) {
        const double h = m_shownHeights[i];
        QPainterPath bar;
        // Each bar is centred on y = 15, half the 30-high widget.
        bar.addRoundedRect(QRectF(x, 15 - h / 2, 2.5, h), 1.5, 1.5);
        p.fillPath(bar, m_shownColor);
        x += 4.5;
    }
}
