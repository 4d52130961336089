#pragma once

class QWidget;
class QVariantAnimation;

// The endless fade that marks recording: opacity 1 → 0.3 over 0.8 s, ease-in-out, and back.
namespace PulseAnimation {
// Starts pulsing `target` (owned by it); returns the running animation.
QVariantAnimation* attach(QWidget* target);
// Stops a pulse started by attach() and shows `target` fully opaque.
void detach(QWidget* target);
} // namespace PulseAnimation
