#pragma once

#include <QAnimationDriver>

namespace testsupport {
// While it lives, every Qt animation of the process moves only when the test calls
// advanceBy(): a test can look at an animation part way through however busy the machine is.
class ManualAnimationClock : public QAnimationDriver {
public:
    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }

    // Lets animations started since the last step join in, then moves them on by `ms`.
    void advanceBy(int ms);

    // Time since the animations last started from none running.
    qint64 elapsed() const override { return m_elapsedMs; }

protected:
    void start() override;

private:
    qint64 m_elapsedMs = 0;
};
} // namespace testsupport
