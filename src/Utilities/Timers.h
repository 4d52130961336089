#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// Publisher helpers on the main run loop.

// Debounce: runs the action once `interval` has passed without a new trigger.
class Debouncer : public QObject {
    Q_OBJECT
public:
    Debouncer(int intervalMs, std::function<void()> action, QObject* parent = nullptr);
    void trigger();
    bool isPending() const { return m_timer.isActive(); }
    // Runs a pending action now (used when quitting so nothing is lost).
    void flush();

private:
    QTimer m_timer;
    std::function<void()> m_action;
};

// Throttle (latest): the first trigger runs at once, later ones at most once per
// interval with the latest value seen in that interval.
class Throttler : public QObject {
    Q_OBJECT
public:
    Throttler(int intervalMs, std::function<void()> action, QObject* parent = nullptr);
    void trigger();

private:
    QTimer m_timer;
    std::function<void()> m_action;
    bool m_pending = false;
};
