/*
 * Builds the ease-out timing curve as a single cubic Bézier segment, and a 0→1 double animation
 * that callers start themselves.
 */
#include "Utilities/Easing.h"

#include <QPointF>
#include <QVariantAnimation>

namespace Easing {
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // Control points (0, 0) and (0.58, 1), ending at (1, 1); the segment begins at the implicit
    // origin.
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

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
