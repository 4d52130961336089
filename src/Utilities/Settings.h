#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

// User defaults: one INI file under the XDG config folder, mode 0600.
namespace Settings {
// Sets the organisation/application names and the INI format; call once at start.
void configure();
// A handle on the app's settings (cheap; QSettings shares its backing store).
std::unique_ptr<QSettings> open();
QVariant value(const QString& key, const QVariant& fallback = {});
// The value when the key holds a string, else an empty string.
QString string(const QString& key);
bool contains(const QString& key);
void setValue(const QString& key, const QVariant& value);
void remove(const QString& key);
} // namespace Settings
