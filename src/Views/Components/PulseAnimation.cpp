/*
 * Makes a widget fade back and forth through a QGraphicsOpacityEffect driven by a
 * QVariantAnimation that the widget owns. The animation carries a fixed object name, and both
 * functions find it by that name among the widget's direct children, so no other state is kept.
 * attach() starts the fade and detach() removes both the animation and the effect.
 */
#include "Views/Components/PulseAnimation.h"

#include "Utilities/Easing.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

namespace PulseAnimation {
namespace {
constexpr const char* kName = "velmarinthPulse";
}

QVariantAnimation* attach(QWidget* target)
{
    // When a pulse is already running, the same animation is returned instead of stacking a second
    // effect and animation.
    if (auto* existing = target->findChild<QVariantAnimation*>(QLatin1String(kName), Qt::FindDirectChildrenOnly))
        return existing;
    auto* effect = new QGraphicsOpacityEffect(target);
    // This replaces any graphics effect the widget already had.
    target->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(target);
    animation->setObjectName(QLatin1String(kName));
    animation->setDuration(800);
    animation->setEasingCurve(Easing::easeInOut());
    animation->setStartValue(1.0);
    animation->setEndValue(0.3);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
    // Reverse at each end so the fade runs back and forth forever.
    QObject::connect(animation, &QVariantAnimation::finished, animation, [animation] {
        // finished fires at the end of each 800 ms leg, so flipping the direction alternates 1 →
        // 0.3 and 0.3 → 1 with no end.
        animation->setDirection(animation->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                      : QAbstractAnimation::Forward);
        animation->start();
    });
    animation->start();
    return animation;
}

void detach(QWidget* target)
{
    if (auto* animation = target->findChild<QVariantAnimation*>(QLatin1String(kName), Qt::FindDirectChildrenOnly)) {
        // The animation lingers until deleteLater runs, so cutting its connections first keeps it
        // from restarting or touching the effect.
        animation->disconnect();
        animation->stop();
        animation->deleteLater();
    }
    // This also runs when no animation was found, and it leaves the widget drawn at full opacity.
    target->setGraphicsEffect(nullptr);
}
} // namespace PulseAnimation
