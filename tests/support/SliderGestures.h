#pragma once

class QSlider;

// Mouse gestures on a horizontal slider at fractions of its width, as a user makes them.
namespace testsupport {
// A left click (press and release in place).
void clickSliderAt(QSlider* slider, double fraction);
// A left press at `from`, a few moves to `to`, and the release there.
void dragSlider(QSlider* slider, double from, double to);
} // namespace testsupport
