/*
 * Test environment helpers. useXdgRoot makes and sets the XDG data, config, cache and runtime
 * folders under one root. waitUntil polls a condition while running events, with a deadline that
 * grows fourfold under AddressSanitizer. spin runs events for a fixed time. appSupportDir follows
 * the data folder.
 */
#include "support/TestEnvironment.h"

#include <QDir>
#include <QEventLoop>
#include <QStandardPaths>
#include <QThread>

namespace testsupport {

void useXdgRoot(const QString& root)
{
    for (const char* name : {"data", "config", "cache"}) {
        const QString dir = root + "/" + name;
        QDir().mkpath(dir);
        // "data" becomes XDG_DATA_HOME, and likewise for config and cache.
        qputenv(QByteArray("XDG_") + QByteArray(name).toUpper() + "_HOME", dir.toUtf8());
    }
    qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
    QDir().mkpath(root + "/runtime");
    // The runtime folder is owner-only (rwx------), as runtime directories are expected to be.
    QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A build under AddressSanitizer runs several times slower; its waits get the room for that.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 waitScale = 4;
#else
constexpr qint64 waitScale = 1;
#endif

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs * waitScale);
    // The condition is checked before the first wait, so an already true condition returns at
    // once.
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from spinning the CPU when no events are pending.
        QThread::msleep(2);
    }
    return true;
}

void spin(int ms)
{
    // Unlike waitUntil, this fixed wait is not scaled.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

QString appSupportDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Velmarinth";
}

} // namespace testsupport
