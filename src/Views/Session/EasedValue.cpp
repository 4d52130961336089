/*
 * Animates m_value towards the latest target with an ease-in-out QVariantAnimation; each step
 * stores the value before calling the moved callback, and the animation's end is re-emitted as
 * finished().
 */
#include "Views/Session/EasedValue.h"

#include "Utilities/Easing.h"

#include <QVariantAnimation>

EasedValue::EasedValue(double value, int durationMs, std::function<void(double)> moved, QObject* parent)
    : QObject(parent), m_moved(std::move(moved)), m_animation(new QVariantAnimation(this)), m_value(value), m_target(value)
{
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(Easing::easeInOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_value = v.toDouble();
        if (m_moved)
            m_moved(m_value);
    });
    connect(m_animation, &QVariantAnimation::finished, this, &EasedValue::finished);
}

void EasedValue::animateTo(double target)
{
    if (target == m_target)
        return;
    m_target = target;
    m_animation->stop();
    // Starts from the current value, so a retarget mid-flight continues from where it stands.
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(target);
    m_animation->start();
}
