/*
 * Loads the bundled font files into the application font database and records the family and style
 * Qt gave each one, keyed by the PostScript name read from the font's "name" table.
 * fontForPostScriptName looks names up in that record and otherwise builds an Inter face.
 * resolvedPostScriptName reads back what the font system actually matches, and registerFonts logs
 * that for each checked name. Lookups find the bundled faces only after registerFonts has run.
 */
#include "Utilities/FontRegistry.h"

#include "Utilities/Log.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QRawFont>
#include <QtEndian>

namespace FontRegistry {
namespace {
struct Face {
    QString family;
    QString style;
};
// Filled only by registerFonts; a later face with the same PostScript name replaces the earlier
// one.
QHash<QString, Face>& registered()
{
    static QHash<QString, Face> faces;
    return faces;
}
} // namespace

const QList<QPair<QString, QString>>& fontFiles()
{
    static const QList<QPair<QString, QString>> files = {
        {"AlteHaasGroteskRegular", "ttf"}, {"AlteHaasGroteskBold", "ttf"}, {"Rajdhani-Bold", "ttf"},
        {"Rajdhani-SemiBold", "ttf"},      {"Rajdhani-Medium", "ttf"},     {"Rajdhani-Regular", "ttf"}};
    return files;
}

const QStringList& checkedPostScriptNames()
{
    static const QStringList names = {"AlteHaasGrotesk", "AlteHaasGrotesk_Bold", "Rajdhani-Bold"};
    return names;
}

QString postScriptNameFromNameTable(const QByteArray& table)
{
    // Reads a big-endian 16-bit field, or -1 when it would lie outside the table, so a short or
    // empty table ends the parse instead of reading past it.
    auto u16 = [&](int offset) -> int {
        if (offset < 0 || offset + 2 > table.size())
            return -1;
        return qFromBigEndian<quint16>(table.constData() + offset);
    };
    // OpenType name table header: record count at offset 2, string storage offset at 4; 12-byte
    // records follow from offset 6.
    const int count = u16(2);
    const int storage = u16(4);
    if (count < 0 || storage < 0)
        return {};
    QString mac;
    for (int i = 0; i < count; ++i) {
        const int rec = 6 + i * 12;
        const int platform = u16(rec), nameId = u16(rec + 6), length = u16(rec + 8), offset = u16(rec + 10);
        // Only name ID 6 records whose string lies wholly inside the table are used.
        if (nameId != 6 || length < 0 || offset < 0 || storage + offset + length > table.size())
            continue;
        const char* data = table.constData() + storage + offset;
        // Unicode (0) and Windows (3) strings are UTF-16 big-endian and are returned at once; a
        // Macintosh (1) string is read as Latin-1 and returned only if no such record comes after
        // it.
        if (platform == 3 || platform == 0) {
            QString text;
            for (int k = 0; k + 1 < length; k += 2)
                text.append(QChar(qFromBigEndian<quint16>(data + k)));
            return text;
        }
        if (platform == 1)
            mac = QString::fromLatin1(data, length);
    }
    return mac;
}

void registerFonts(const QString& resourceDir)
{
    for (const auto& [name, ext] : fontFiles()) {
        const QString path = resourceDir + "/" + name + "." + ext;
        QFile file(path);
        if (!file.exists()) {
            Log::line(QStringLiteral("⚠️ Font file not found in bundle: %1.%2").arg(name, ext));
            continue;
        }
        // A file that fails to open is passed on as empty data.
        const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const int id = QFontDatabase::addApplicationFontFromData(data);
        if (id < 0) {
            Log::line(QStringLiteral("⚠️ Font registration for %1: %2").arg(name, QStringLiteral("unknown")));
            continue;
        }
        // The pixel size is irrelevant here: the raw font is built only to read its "name" table
        // and style name.
        const QRawFont raw(data, 14);
        const QString ps = postScriptNameFromNameTable(raw.fontTable("name"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // Faces without a readable PostScript name or family are registered with Qt but not
        // recorded, so lookups by their name fall back to Inter.
        if (!ps.isEmpty() && !families.isEmpty())
            registered().insert(ps, {families.first(), raw.styleName()});
        Log::line(QStringLiteral("✅ Registered font: %1.%2").arg(name, ext));
    }
    // Each check resolves the name through the same lookup the app uses and logs a mismatch when
    // the font system answers with a different face.
    for (const QString& expected : checkedPostScriptNames()) {
        const QString actual = resolvedPostScriptName(expected);
        Log::line(QStringLiteral("🔍 Font check '%1': actual='%2' %3")
                      .arg(expected, actual, actual == expected ? QStringLiteral("✅") : QStringLiteral("❌ MISMATCH")));
    }
}

QFont fontForPostScriptName(const QString& postScriptName)
{
    const auto it = registered().constFind(postScriptName);
    if (it != registered().constEnd()) {
        QFont font(it->family);
        font.setStyleName(it->style);
        return font;
    }
    // Not available: the text faces fall back to Inter, keeping regular/bold apart.
    QFont font(QStringLiteral("Inter"));
    font.setStyleHint(QFont::SansSerif);
    // Weight comes from the name's suffix: "AlteHaasGrotesk_Bold" and "Rajdhani-Bold" give Bold,
    // while "Rajdhani-SemiBold" gives Normal.
    font.setWeight(postScriptName.endsWith(QLatin1String("_Bold")) || postScriptName.endsWith(QLatin1String("-Bold"))
                       ? QFont::Bold
                       : QFont::Normal);
    return font;
}

QString resolvedPostScriptName(const QString& postScriptName)
{
    // Goes through QRawFont::fromFont, so the answer reflects the face actually matched, including
    // the fallback.
    const QRawFont raw = QRawFont::fromFont(fontForPostScriptName(postScriptName));
    return postScriptNameFromNameTable(raw.fontTable("name"));
}
} // namespace FontRegistry
