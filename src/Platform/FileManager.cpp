#include "Platform/FileManager.h"

#include "Utilities/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace FileManager {
namespace {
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

QString folderOf(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}
} // namespace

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
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        openFolder(absolute);
}

QString chooseDirectory(QWidget* parent, const QString& start)
{
    if (chooser())
        return chooser()(start);
    return QFileDialog::getExistingDirectory(parent, QString(), start);
}
} // namespace FileManager
