#include "Utilities/AppPaths.h"

#include "Utilities/AppError.h"
#include "Utilities/Settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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

QString folderWriteError(const QString& folder, int error)
{
    return folderWriteError(folder, QString::fromLocal8Bit(std::strerror(error)));
}

namespace {
const QString folderWriteLead = QStringLiteral("Could not write to the folder \"");
}

QString folderWriteError(const QString& folder, const QString& reason)
{
    return folderWriteLead + folder + QStringLiteral("\": ") + reason;
}

bool isFolderWriteError(const QString& text) { return text.startsWith(folderWriteLead); }

void makeFolder(const QString& path)
{
    const QString folder = QDir::cleanPath(path);
    // Each level in turn, so a failure names the folder that refused it (QDir::mkpath keeps no reason).
    for (qsizetype slash = folder.indexOf(QLatin1Char('/'), 1);; slash = folder.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString level = slash < 0 ? folder : folder.left(slash);
        if (::mkdir(QFile::encodeName(level).constData(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            throw AppError(folderWriteError(QFileInfo(level).path(), error));
        }
        if (slash < 0)
            break;
    }
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        const int error = errno;
        throw AppError(folderWriteError(folder, error));
    }
    if (!S_ISDIR(info.st_mode))
        throw AppError(folderWriteError(folder, ENOTDIR));
}

std::optional<QString> writeFileWhole(const QString& path, const QByteArray& data,
                                      std::optional<QFileDevice::Permissions> permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (permissions)
        file.setPermissions(*permissions);
    // commit() renames even when flushing the buffered bytes failed: they are flushed and checked first.
    if (file.write(data) != data.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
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
