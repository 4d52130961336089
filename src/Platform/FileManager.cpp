/*
 * Opens or reveals paths in the desktop's file manager and asks the user for a folder. Each
 * function first checks a test override kept in a function-local static and, when one is set,
 * calls it instead of touching the desktop. reveal asks the freedesktop FileManager1 D-Bus service
 * to show the item, and when that call fails it opens the item's folder through openFolder.
 */
#include "Platform/FileManager.h"

#include "Utilities/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace FileManager {
namespace {
// A function-local static exists on first use regardless of initialisation order; an empty
// function means no override.
std::function<void(const QString&, const QString&)>& hook()
{
    static std::function<void(const QString&, const QString&)> instance;
    return instance;
}

std::function<QString(const QString&)>& chooser()
{
    static std::function<QString(const QString&)> instance;
    return instance;
}

// A directory gives its own absolute path, and anything else, including a path that does not
// exist, gives its parent: "docs/a.txt" gives the absolute path of "docs".
QString folderOf(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}
} // namespace

// Passing an empty function restores the real behaviour.
void setHookForTests(std::function<void(const QString&, const QString&)> h) { hook() = std::move(h); }
void setDirectoryChooserForTests(std::function<QString(const QString&)> c) { chooser() = std::move(c); }

void openFolder(const QString& path)
{
    const QString folder = folderOf(path);
    if (hook()) {
        hook()(QStringLiteral("open"), folder);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        Log::line(QStringLiteral("⚠️ Could not open folder: ") + folder);
}

void reveal(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (hook()) {
        hook()(QStringLiteral("reveal"), absolute);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, left empty here.
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    // Asked without waiting: a slow or absent file manager must not freeze the window.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [absolute](QDBusPendingCallWatcher* w) {
        // An error, a timeout or an absent service included, falls back to opening the folder that
        // contains the item.
        if (w->isError())
            openFolder(absolute);
        w->deleteLater();
    });
}

QString chooseDirectory(QWidget* parent, const QString& start, const QString& title)
{
    // The test chooser receives only the start folder; parent and title are not passed to it.
    if (chooser())
        return chooser()(start);
    return QFileDialog::getExistingDirectory(parent, title, start);
}
} // namespace FileManager
