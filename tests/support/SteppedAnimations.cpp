#include "support/SteppedAnimations.h"

#include <QAnimationDriver>
#include <QCoreApplication>

namespace testsupport {
class SteppedAnimations::Driver : public QAnimationDriver {
public:
    qint64 elapsed() const override { return m_ms; }
    void step(int ms)
    {
        // Animations started since the last step register with the timer from the event loop,
        // in two queued hops.
        for (int i = 0; i < 2; ++i)
            QCoreApplication::sendPostedEvents();
        m_ms += ms;
        advance();
    }

private:
    qint64 m_ms = 0;
};

SteppedAnimations::SteppedAnimations() : m_driver(std::make_unique<Driver>())
{
    m_driver->install();
}

SteppedAnimations::~SteppedAnimations()
{
    m_driver->uninstall();
}

void SteppedAnimations::advance(int ms)
{
    m_driver->step(ms);
}
} // namespace testsupport
