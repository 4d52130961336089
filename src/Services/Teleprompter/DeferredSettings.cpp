/*
 * Keeps pending writes in a hash that value() reads first. All of them are written to the settings
 * store in one batch when the single-shot timer fires, when flush is called or when the
 * application is about to quit. Every setValue restarts the timer, so writes wait for a 500 ms
 * pause.
 */
#include "Services/Teleprompter/DeferredSettings.h"

#include "Utilities/Settings.h"

#include <QCoreApplication>

DeferredSettings& DeferredSettings::shared()
{
    static DeferredSettings* instance = new DeferredSettings; // lives for the whole run
    return *instance;
}

DeferredSettings::DeferredSettings()
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &DeferredSettings::flush);
    // The quit hook is connected only if an application object exists at the first call to
    // shared().
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &DeferredSettings::flush);
}

QVariant DeferredSettings::value(const QString& key, const QVariant& fallback) const
{
    const auto it = m_pending.constFind(key);
    if (it != m_pending.constEnd())
        return *it;
    return Settings::value(key, fallback);
}

void DeferredSettings::setValue(const QString& key, const QVariant& value)
{
    m_pending.insert(key, value);
    m_timer.start();
}

void DeferredSettings::flush()
{
    m_timer.stop();
    // An empty flush neither opens the store nor counts as a write.
    if (m_pending.isEmpty())
        return;
    const auto settings = Settings::open();
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it)
        settings->setValue(it.key(), it.value());
    settings->sync();
    m_pending.clear();
    ++m_writeCount;
}
