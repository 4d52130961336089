#pragma once

#include <Qt>
#include <functional>

class QAbstractButton;
class QLabel;
class QSlider;
class QWidget;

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

// A key held down on `target`: the press, then an auto-repeat every `repeatMs`, `presses` in
// all, then the release. `between` runs after each slice of events in between, with the number
// of presses made so far.
void holdKey(QWidget* target, Qt::Key key, int presses, int repeatMs, const std::function<void(int pressed)>& between);

// A player on a counter movie (clipmedia::makeCounterMovie) as the held-key checks see it.
struct PlayerFace {
    QSlider* bar;
    QLabel* time; // "m:ss / m:ss"
    QAbstractButton* playPause;
    std::function<bool()> playing;
    std::function<int()> shownFrame; // the counter of the picture on screen, −1 while unreadable
    double duration;
    int fps;
};

// Arrow keys on the seek bar: each press steps kArrowStepSeconds in every player, clamped at the
// ends.
inline constexpr double kArrowStepSeconds = 5.0;
struct HeldKeyCase {
    const char* name;
    Qt::Key key;
    int presses;
    int repeatMs; // the key's auto-repeat
    bool playing;
};
inline constexpr HeldKeyCase kHeldKeyCases[] = {
    {"one press of Right", Qt::Key_Right, 1, 0, false},
    {"Right held, fast repeat", Qt::Key_Right, 5, 30, false},
    {"Left held, 10 a second", Qt::Key_Left, 5, 100, false},
    {"Left held past the start", Qt::Key_Left, 8, 30, false},
    {"Right held past the end", Qt::Key_Right, 8, 30, false},
    {"Left held while playing", Qt::Key_Left, 5, 30, true},
    {"Right held while playing, 10 a second", Qt::Key_Right, 4, 100, true},
};
// From a click in the middle of the bar, holds the key: from each press on, the bar and the time
// show that press's target (playing on from it while playing), and the picture lands there.
void expectHeldKeySeeks(const PlayerFace& player, const HeldKeyCase& c);

// Full level, not muted: the level is the run's, so each test starts from a fresh run's.
void resetPlayerLoudness();
} // namespace testsupport
