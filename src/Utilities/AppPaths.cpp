#include "Utilities/AppPaths.h"

#include "Utilities/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace AppPaths {
QString appSupportDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Velmarinth");
}

QString defaultRecordingsDir() { return appSupportDir() + QStringLiteral("/Recordings"); }

QString recordingsDir()
{
    const QString chosen = Settings::string("recordingsFolder");
    // Cleaned, so a chosen "…/Recordings/" never puts "//" into the recordings' paths.
    return chosen.isEmpty() ? defaultRecordingsDir() : QDir::cleanPath(chosen);
}

QString cachesDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Velmarinth");
}

QString privateTempDir()
{
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
            return runtime;
    }
    const QString cache = cachesDir();
    QDir().mkpath(cache);
    QFile::setPermissions(cache, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return cache;
}

QString studioFolderName(const QString& studioName)
{
    QString name = studioName.toLower();
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    // Keep every folder below the root: no separators, no NUL, no dot names.
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QChar(0), QLatin1Char('-'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("untitled-studio");
    return name;
}

QString startTimeFolderName(const QDateTime& start)
{
    return start.toLocalTime().toString(QLatin1String(startTimeFormat));
}

QString unreadableAsidePath(const QString& path)
{
    return path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}
} // namespace AppPaths
