/*
 * Both helpers wrap a single-shot QTimer owned by the object. Debouncer restarts it on each
 * trigger and runs the action when it fires, while Throttler runs the action at once and uses the
 * timer as a cooldown.
 */
#include "Utilities/Timers.h"

Debouncer::Debouncer(int intervalMs, std::function<void()> action, QObject* parent)
    : QObject(parent), m_action(std::move(action))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_action(); });
}

void Debouncer::trigger() { m_timer.start(); }

void Debouncer::flush()
{
    // Stopping the timer before running the action keeps it from running again when the interval
    // ends.
    if (m_timer.isActive()) {
        m_timer.stop();
        m_action();
    }
}

Throttler::Throttler(int intervalMs, std::function<void()> action, QObject* parent)
    : QObject(parent), m_action(std::move(action))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_pending) {
            m_pending = false;
            m_action();
            m_timer.start();
        }
    });
}

// With 100 ms: triggers at 0, 30 and 60 ms run the action at 0 and at 100 ms; the cooldown then
// restarts and ends with nothing pending.
void Throttler::trigger()
{
    if (m_timer.isActive()) {
        m_pending = true;
        return;
    }
    m_action();
    m_timer.start();
}
