/*
 * Drives a player's seek bar the way a user would: mouse events sent straight to a QSlider and key
 * presses with auto-repeat, with events processed after each so the slider has reacted before the
 * next step. expectHeldKeySeeks builds on them. It clicks the middle of the bar and waits for the
 * picture and the bar to agree. Then it holds an arrow key and checks the bar and the time label
 * between event slices, and finally waits for the shown frame to reach the last target.
 * resetPlayerLoudness puts the shared level back.
 */
#include "support/PlayerGestures.h"

#include "Views/Components/PlayerControls.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

namespace testsupport {
namespace {
QPointF pointAt(const QSlider* slider, double fraction)
{
    return QPointF(slider->width() * fraction, slider->height() / 2.0);
}

void send(QSlider* slider, QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons held)
{
    // The global position comes from the same local point, so handlers that read either one agree.
    // Processing events afterwards lets the slider's queued work run before the next event.
    QMouseEvent event(type, at, slider->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(slider, &event);
    QApplication::processEvents();
}
} // namespace

void clickSliderAt(QSlider* slider, double fraction)
{
    const QPointF at = pointAt(slider, fraction);
    send(slider, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(slider, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void dragSlider(QSlider* slider, double from, double to)
{
    send(slider, QEvent::MouseButtonPress, pointAt(slider, from), Qt::LeftButton, Qt::LeftButton);
    constexpr int kSteps = 5;
    // Five moves end exactly at `to`: from 0.75 to 0.25 they land at 0.65, 0.55, 0.45, 0.35 and
    // 0.25. Moves report no button but keep the left one held, as a real drag does.
    for (int i = 1; i <= kSteps; ++i)
        send(slider, QEvent::MouseMove, pointAt(slider, from + (to - from) * i / kSteps), Qt::NoButton, Qt::LeftButton);
    send(slider, QEvent::MouseButtonRelease, pointAt(slider, to), Qt::LeftButton, Qt::NoButton);
}

void perform(QSlider* slider, const SeekGesture& gesture)
{
    // Equal ends mean a click in place; otherwise a drag.
    if (gesture.from == gesture.to)
        clickSliderAt(slider, gesture.from);
    else
        dragSlider(slider, gesture.from, gesture.to);
}

// Every press after the first is flagged as auto-repeat. After each press, events are processed in
// 5 ms slices and `between` runs after each slice, for at least repeatMs. After the last press the
// loop condition is 0, so exactly one slice runs before the release.
void holdKey(QWidget* target, Qt::Key key, int presses, int repeatMs, const std::function<void(int pressed)>& between)
{
    for (int pressed = 1; pressed <= presses; ++pressed) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), pressed > 1);
        QApplication::sendEvent(target, &press);
        QElapsedTimer held;
        held.start();
        do {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            between(pressed);
        } while (held.elapsed() < (pressed < presses ? repeatMs : 0));
    }
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

namespace {
// "m:ss / m:ss" → the first time in whole seconds, or −1.
int shownSeconds(const QString& text)
{
    // "1:05 / 2:00" gives 65; a text without a single colon in its first part gives −1.
    const QStringList parts = text.section(QStringLiteral(" / "), 0, 0).split(u':');
    if (parts.size() != 2)
        return -1;
    return parts[0].toInt() * 60 + parts[1].toInt();
}
} // namespace

void expectHeldKeySeeks(const PlayerFace& player, const HeldKeyCase& c)
{
    const double fps = player.fps;
    // The bar's share of its range times the duration: value 500 of 1000 on a 60 s movie is 30 s;
    // 0 when the range is empty.
    const auto barSeconds = [&] { return player.bar->maximum() > 0 ? player.duration * player.bar->value() / player.bar->maximum() : 0.0; };
    if (player.playing() != c.playing)
        player.playPause->click();
    clickSliderAt(player.bar, 0.5);
    // The click has landed once the picture is in the middle and the bar agrees with it.
    const double middle = player.duration / 2;
    // Playing, the picture keeps moving, so the tolerances are looser: 3 s from the middle and 0.5
    // s between bar and picture, against 1 s and 0.1 s paused.
    ASSERT_TRUE(waitUntil([&] {
        const double shown = player.shownFrame() / fps;
        return std::abs(shown - middle) < (c.playing ? 3 : 1) && std::abs(barSeconds() - shown) < (c.playing ? 0.5 : 0.1);
    }, 10000)) << c.name << ": frame " << player.shownFrame() << ", bar at " << barSeconds() << " s after a click in the middle";
    // Targets count from where the bar actually is, not from the exact middle.
    const double start = barSeconds();
    const double direction = c.key == Qt::Key_Right ? 1 : -1;
    // Each press steps kArrowStepSeconds, clamped to the movie: from 30 s, 8 presses of Left would
    // reach −10 and give 0.
    const auto target = [&](int pressed) { return std::clamp(start + direction * kArrowStepSeconds * pressed, 0.0, player.duration); };

    // Paused, each press's target exactly; playing, from it on to as far as playback can have gone.
    QElapsedTimer sincePress;
    int lastPressed = 0;
    int wrong = 0;
    // The timer restarts whenever the press count changes, so while playing the upper bound grows
    // with the time since that press, plus 0.5 s. The label shows whole seconds, so it is compared
    // with the floored bounds. Every miss counts, but only the first five are reported.
    const auto check = [&](int pressed) {
        if (pressed != lastPressed) {
            sincePress.start();
            lastPressed = pressed;
        }
        const double want = target(pressed);
        const double low = want - 0.15;
        const double high = want + (c.playing ? sincePress.elapsed() / 1000.0 + 0.5 : 0.15);
        const double bar = barSeconds();
        const int shown = shownSeconds(player.time->text());
        const bool barRight = bar >= low && bar <= high;
        // Paused at 35 s, the bounds 34.85 and 35.15 let the label show 0:34 or 0:35.
        const bool timeRight = shown >= int(std::floor(std::max(low, 0.0))) && shown <= int(std::floor(high));
        if ((!barRight || !timeRight) && ++wrong <= 5)
            ADD_FAILURE() << c.name << ", press " << pressed << ": bar at " << bar << " s, time \"" << player.time->text().toStdString()
                          << "\", wanted " << want << " s";
    };
    holdKey(player.bar, c.key, c.presses, c.repeatMs, check);
    EXPECT_EQ(wrong, 0) << c.name;

    // The picture lands on the last target and the bar and the time stay with it.
    const double last = target(c.presses);
    EXPECT_TRUE(waitUntil([&] {
        const int frame = player.shownFrame();
        const double ahead = c.playing ? sincePress.elapsed() / 1000.0 + 0.5 : 0;
        // The frame has to be within two frames of the last target, plus how far playback can have
        // gone: last 35 s at 25 fps needs at least frame 873.
        return frame >= std::lround(last * fps) - 2 && frame <= std::lround((last + ahead) * fps) + 2;
    }, 10000)) << c.name << ": frame " << player.shownFrame() << " shown, wanted about " << last * fps;
    // One more check after landing. A playing case ends by pausing the player.
    check(c.presses);
    if (c.playing)
        player.playPause->click();
}

void resetPlayerLoudness()
{
    PlayerLoudness::shared().setLevel(100);
    PlayerLoudness::shared().setMuted(false);
}
} // namespace testsupport
