#pragma once

class QSlider;

// What a user does to a player in the player tests: mouse gestures on a horizontal slider at
// fractions of its width, and the run's sound level put back to where a fresh app starts.
namespace testsupport {
// A left click (press and release in place).
void clickSliderAt(QSlider* slider, double fraction);
// A left press at `from`, a few moves to `to`, and the release there.
void dragSlider(QSlider* slider, double from, double to);

// The gestures every seek bar is tried with: a click lands where it is pressed, a drag scrubs.
struct SeekGesture {
    const char* name;
    double from;
    double to; // where the playback should land
};
inline constexpr SeekGesture kSeekGestures[] = {
    {"click at 75 %", 0.75, 0.75}, {"click at 30 %", 0.30, 0.30}, {"drag from 75 % to 25 %", 0.75, 0.25}};
void perform(QSlider* slider, const SeekGesture& gesture);

// Full level, not muted: the level is the run's, so each test starts from a fresh run's.
void resetPlayerLoudness();
} // namespace testsupport
