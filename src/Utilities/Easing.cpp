#include "Utilities/Easing.h"

#include <QPointF>
#include <QVariantAnimation>

namespace Easing {
namespace {
QEasingCurve bezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}
} // namespace

QEasingCurve easeOut() { return bezier({0, 0}, {0.58, 1}); }
QEasingCurve easeInOut() { return bezier({0.42, 0}, {0.58, 1}); }

QVariantAnimation* progressAnimation(QObject* parent, int durationMs, const QEasingCurve& curve)
{
    auto* animation = new QVariantAnimation(parent);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs);
    animation->setEasingCurve(curve);
    return animation;
}
} // namespace Easing
