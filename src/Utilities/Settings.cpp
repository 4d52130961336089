/*
 * Wraps QSettings for the app. configure() names the organisation and application and selects the
 * INI format, which every later default-constructed QSettings depends on, and creates the file
 * owner-only. Each other helper builds a fresh QSettings for a single read, write or removal, so
 * configure() has to run before any of them.
 */
#include "Utilities/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Settings {
void configure()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velmarinth"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmarinth"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Create the file owner-only before Qt first writes it; rewrites keep the mode.
    const QString path = QSettings().fileName();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An existing file is left as it is; if it cannot be created, setPermissions below finds no
    // file and changes nothing.
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

std::unique_ptr<QSettings> open() { return std::make_unique<QSettings>(); }

QVariant value(const QString& key, const QVariant& fallback) { return QSettings().value(key, fallback); }

QString string(const QString& key)
{
    const QVariant v = QSettings().value(key);
    // A missing key or a value of any other type, such as a number or a list, gives an empty
    // string rather than a conversion.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool contains(const QString& key) { return QSettings().contains(key); }
void setValue(const QString& key, const QVariant& value) { QSettings().setValue(key, value); }
void remove(const QString& key) { QSettings().remove(key); }
} // namespace Settings
