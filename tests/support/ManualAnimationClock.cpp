#include "support/ManualAnimationClock.h"

#include <QCoreApplication>

namespace testsupport {
void ManualAnimationClock::advanceBy(int ms)
{
    // A started animation joins the clock through two queued calls, one posting the other.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    m_elapsedMs += ms;
    advanceAnimation();
    QCoreApplication::processEvents();
}

void ManualAnimationClock::start()
{
    // Animations start from nothing running, and their time from here.
    m_elapsedMs = 0;
    QAnimationDriver::start();
}
} // namespace testsupport
