#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// Application fonts: registration from resources and lookup by PostScript name.
namespace FontRegistry {
// The six font files in registration order (file name, extension).
const QList<QPair<QString, QString>>& fontFiles();
// The PostScript names checked after registration.
const QStringList& checkedPostScriptNames();

// Registers the font files from `resourceDir` (default ":/fonts") and logs the outcome and the check lines.
void registerFonts(const QString& resourceDir = QStringLiteral(":/fonts"));

// A font for the PostScript name: the registered face when there is one, else the fallback
// (AlteHaasGrotesk → Inter, matching weight).
QFont fontForPostScriptName(const QString& postScriptName);

// What the font system actually gives for the PostScript name (its own PostScript name).
QString resolvedPostScriptName(const QString& postScriptName);

// The PostScript name (name ID 6) stored in a font's "name" table; empty when there is none.
QString postScriptNameFromNameTable(const QByteArray& nameTable);
} // namespace FontRegistry
