#include "support/PlayerGestures.h"

#include "Views/Components/PlayerControls.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>

namespace testsupport {
namespace {
QPointF pointAt(const QSlider* slider, double fraction)
{
    return QPointF(slider->width() * fraction, slider->height() / 2.0);
}

void send(QSlider* slider, QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons held)
{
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
    for (int i = 1; i <= kSteps; ++i)
        send(slider, QEvent::MouseMove, pointAt(slider, from + (to - from) * i / kSteps), Qt::NoButton, Qt::LeftButton);
    send(slider, QEvent::MouseButtonRelease, pointAt(slider, to), Qt::LeftButton, Qt::NoButton);
}

void perform(QSlider* slider, const SeekGesture& gesture)
{
    if (gesture.from == gesture.to)
        clickSliderAt(slider, gesture.from);
    else
        dragSlider(slider, gesture.from, gesture.to);
}

void resetPlayerLoudness()
{
    PlayerLoudness::shared().setLevel(100);
    PlayerLoudness::shared().setMuted(false);
}
} // namespace testsupport
