#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

// User-defaults values that change often (sliders, keystrokes) or are large (the script list):
// readers see a new value at once, while the settings file is written once the changes have
// paused, when asked (a slider's release) and when the application quits.
class DeferredSettings : public QObject {
    Q_OBJECT
public:
    static DeferredSettings& shared();

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    void setValue(const QString& key, const QVariant& value);
    // Writes everything pending now.
    void flush();
    bool hasPendingWrites() const { return !m_pending.isEmpty(); }
    // How long writes wait for a pause (tests shorten it).
    void setWriteDelayMs(int ms) { m_timer.setInterval(ms); }
    int writeCount() const { return m_writeCount; }

private:
    DeferredSettings();

    QHash<QString, QVariant> m_pending;
    QTimer m_timer;
    int m_writeCount = 0;
};
