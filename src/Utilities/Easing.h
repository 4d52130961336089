#pragma once

#include <QEasingCurve>

class QObject;
class QVariantAnimation;

// The platform's animation timing curves, and a 0→1 progress animation to drive them.
namespace Easing {
// Ease-out: cubic Bézier (0, 0) (0.58, 1) (1, 1).
QEasingCurve easeOut();
// A stopped animation of a double from 0 to 1 over `durationMs` along `curve`, owned by `parent`.
QVariantAnimation* progressAnimation(QObject* parent, int durationMs, const QEasingCurve& curve);
} // namespace Easing
