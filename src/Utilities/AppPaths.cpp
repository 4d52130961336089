#include "Utilities/AppPaths.h"

#include "Utilities/Settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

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

namespace {
// Length of the longest prefix of `text` that fits in `budget` UTF-8 bytes and ends on a
// boundary of `type`.
qsizetype fittingPrefix(const QString& text, QTextBoundaryFinder::BoundaryType type, qsizetype budget)
{
    QTextBoundaryFinder boundaries(type, text);
    qsizetype fits = 0;
    qsizetype bytes = 0;
    for (qsizetype next = boundaries.toNextBoundary(); next != -1; next = boundaries.toNextBoundary()) {
        bytes += QStringView(text).mid(fits, next - fits).toUtf8().size();
        if (bytes > budget)
            break;
        fits = next;
    }
    return fits;
}
} // namespace

QString studioFolderName(const QString& studioName)
{
    QString name = studioName.toLower();
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    // Keep every folder below the root: no separators, no NUL, no dot names.
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QChar(0), QLatin1Char('-'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("untitled-studio");
    const QByteArray encoded = name.toUtf8();
    if (encoded.size() <= maxFolderNameBytes)
        return name;
    // Too long for the file system: cut between two characters as the user sees them, and tag
    // the cut with a hash of the whole name so long names that begin alike keep apart.
    const QString tag = QLatin1Char('-')
        + QString::fromLatin1(QCryptographicHash::hash(encoded, QCryptographicHash::Sha1).toHex().left(8));
    const qsizetype budget = maxFolderNameBytes - tag.size();
    qsizetype cut = fittingPrefix(name, QTextBoundaryFinder::Grapheme, budget);
    if (cut == 0) // one huge cluster (a letter with hundreds of marks): cut between code points
        for (qsizetype bytes = 0; cut < name.size();) {
            const qsizetype step = name.at(cut).isHighSurrogate() && cut + 1 < name.size() ? 2 : 1;
            bytes += QStringView(name).mid(cut, step).toUtf8().size();
            if (bytes > budget)
                break;
            cut += step;
        }
    return name.left(cut) + tag;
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
