#pragma once

#include <QObject>
#include <functional>

class QVariantAnimation;

// A number that eases (ease-in-out) towards the last target it was given, from wherever it is at
// that moment, and reports every step.
class EasedValue : public QObject {
    Q_OBJECT
public:
    EasedValue(double value, int durationMs, std::function<void(double)> moved, QObject* parent);

    // A target it already has changes nothing.
    void animateTo(double target);
    double value() const { return m_value; }
    double target() const { return m_target; }

signals:
    // The value has reached its target.
    void finished();

private:
    std::function<void(double)> m_moved;
    QVariantAnimation* m_animation;
    double m_value;
    double m_target;
};
