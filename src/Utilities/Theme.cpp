/*
 * Holds the app's fixed dark palette, type scale and custom button painting. applyDarkAppearance()
 * pushes the colours and the body font onto the whole application. Icons come from SVG resources
 * read once into a locked cache, are recoloured by replacing currentColor, rasterised per colour,
 * size and pixel ratio, and kept in QPixmapCache. Fonts are looked up through FontRegistry at
 * pixel sizes, and both button classes draw through the shared paintButton helper.
 */
#include "Utilities/Theme.h"

#include "Utilities/FontRegistry.h"

#include <QApplication>

#include <algorithm>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmapCache>
#include <QStyleFactory>
#include <QSvgRenderer>

namespace Theme {
QColor backgroundPrimary() { return QColor::fromRgbF(0.07f, 0.08f, 0.12f); }
QColor backgroundSecondary() { return QColor::fromRgbF(0.09f, 0.10f, 0.15f); }
QColor surfacePrimary() { return QColor::fromRgbF(0.11f, 0.12f, 0.18f); }
QColor surfaceSecondary() { return QColor::fromRgbF(0.14f, 0.15f, 0.22f); }
QColor borderSubtle() { return QColor::fromRgbF(0.20f, 0.22f, 0.30f); }
QColor accentBlue() { return QColor::fromRgbF(0.25f, 0.52f, 1.00f); }
QColor accentRed() { return QColor::fromRgbF(0.95f, 0.25f, 0.25f); }
QColor statusGreen() { return QColor::fromRgbF(0.20f, 0.85f, 0.45f); }
QColor statusOrange() { return QColor::fromRgbF(1.00f, 0.65f, 0.00f); }
QColor statusRed() { return QColor::fromRgbF(0.95f, 0.25f, 0.25f); }
// White at alpha 140 of 255, about 55 %; tertiaryText below uses 64, about 25 %.
QColor secondaryText() { return QColor(255, 255, 255, 140); }
QColor tertiaryText() { return QColor(255, 255, 255, 64); }
QColor purple() { return QColor(191, 90, 242); }
QColor pink() { return QColor(255, 55, 95); }
QColor grey() { return QColor(152, 152, 157); }
QColor orange() { return QColor(255, 159, 10); }
QColor green() { return QColor(48, 209, 88); }
QColor red() { return QColor(255, 69, 58); }
QColor material() { return QColor(30, 32, 40, 150); }

void applyDarkAppearance()
{
    // Qt's Fusion style paints from QPalette, so the roles set below drive its look.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor text(Qt::white);
    p.setColor(QPalette::Window, backgroundPrimary());
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, backgroundSecondary());
    p.setColor(QPalette::AlternateBase, surfacePrimary());
    p.setColor(QPalette::ToolTipBase, surfaceSecondary());
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, secondaryText());
    p.setColor(QPalette::Button, surfaceSecondary());
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, accentRed());
    p.setColor(QPalette::Highlight, accentBlue());
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::Link, accentBlue());
    p.setColor(QPalette::Mid, borderSubtle());
    // The primary background darkened by darker(130), that is to about 1/1.3 of its value.
    p.setColor(QPalette::Dark, backgroundPrimary().darker(130));
    // Only these three text roles get a disabled colour; every other role keeps the colour set
    // above in all groups, because setColor without a group sets them all.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, secondaryText());
    QApplication::setPalette(p);
    QApplication::setFont(WFont::bodyDefault());
}

namespace {
QByteArray svgData(const QString& assetName)
{
    // Function-local statics shared by every caller; the mutex lets several threads use the one
    // cache.
    static QMutex mutex;
    static QHash<QString, QByteArray> cache;
    QMutexLocker lock(&mutex);
    auto it = cache.find(assetName);
    if (it != cache.end())
        return *it;
    QFile file(QStringLiteral(":/icons/%1.svg").arg(assetName));
    // A missing or unreadable resource gives an empty array, and that is cached too, so it is not
    // reopened and hasIcon() reports false for it.
    QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    cache.insert(assetName, data);
    return data;
}
} // namespace

bool hasIcon(const QString& assetName) { return !svgData(assetName).isEmpty(); }

QPixmap iconPixmap(const QString& assetName, const QColor& color, int size, qreal devicePixelRatio)
{
    // Views paint icons on every frame; render each look once.
    const QString key = QStringLiteral("icon:%1:%2:%3:%4")
                            .arg(assetName)
                            .arg(color.rgba(), 8, 16)
                            .arg(size)
                            .arg(devicePixelRatio);
    // For example, Film02 in opaque white at 16 px and ratio 2 gives the key
    // icon:Film02:ffffffff:16:2, so each colour, size and ratio is a separate cache entry.
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    // The replacement works on this copy, so the cached SVG bytes keep currentColor. The hex name
    // drops the colour's alpha; the alpha is applied below as painter opacity instead.
    QByteArray data = svgData(assetName);
    // The artwork strokes with currentColor; give it ours.
    data.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    // The pixmap holds size × ratio device pixels, e.g. 32 × 32 for size 16 at ratio 2, while the
    // renderer draws into the 16 × 16 logical rect.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    // If the SVG is empty or does not parse, the transparent pixmap is still cached and returned.
    QSvgRenderer renderer(data);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon icon(const QString& assetName, const QColor& color)
{
    QIcon result;
    // Each size is rendered at ratio 1 and added, so QIcon can pick the nearest of the five.
    for (int size : {16, 24, 32, 48, 64})
        result.addPixmap(iconPixmap(assetName, color, size));
    return result;
}
} // namespace Theme

namespace WFont {
QString bodyFaceName(FontWeight weight)
{
    // medium, semibold and bold map to the bold face; every other weight, heavy and black
    // included, gets the regular face.
    switch (weight) {
    case FontWeight::bold:
    case FontWeight::semibold:
    case FontWeight::medium:
        return QStringLiteral("AlteHaasGrotesk_Bold");
    default:
        return QStringLiteral("AlteHaasGrotesk");
    }
}

QString headingFaceName() { return QStringLiteral("Rajdhani-Bold"); }

// Looks the face up through FontRegistry, then sets a whole pixel size: 14.6 gives 15 px, and
// anything below 1.5 gives 1 px.
QFont face(const QString& postScriptName, qreal size)
{
    QFont font = FontRegistry::fontForPostScriptName(postScriptName);
    // Sizes are logical pixels, whatever the screen's dpi.
    font.setPixelSize(std::max(1, qRound(size)));
    return font;
}

QFont body(qreal size, FontWeight weight) { return face(bodyFaceName(weight), size); }
QFont heading(qreal size, FontWeight) { return face(headingFaceName(), size); }

// The scale: headings at 32, 24, 20 and 18 px, body styles from 15 down to 12 px.
QFont largeTitle() { return heading(32, FontWeight::bold); }
QFont title() { return heading(24, FontWeight::bold); }
QFont title2() { return heading(20, FontWeight::semibold); }
QFont title3() { return heading(18, FontWeight::semibold); }
QFont headline() { return body(15, FontWeight::semibold); }
QFont bodyDefault() { return body(14, FontWeight::regular); }
QFont bodyMedium() { return body(14, FontWeight::medium); }
QFont subheadline() { return body(13, FontWeight::regular); }
QFont caption() { return body(12, FontWeight::regular); }
QFont captionBold() { return body(12, FontWeight::semibold); }
} // namespace WFont

namespace {
// Shared painter for both button classes: a rounded card of radius 10, an optional 1 px outline,
// then the icon and text centred together as one group.
void paintButton(QPushButton* button, const QColor& fill, const QColor& textColor, const QColor* outline,
                 const QString& iconAsset, int iconSizePx)
{
    QPainter p(button);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1 px outline on pixel centres, so the stroke falls on whole
    // pixels inside the widget.
    const QRectF r = QRectF(button->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(r, 10, 10);
    p.fillPath(path, fill);
    if (outline) {
        p.setPen(QPen(*outline, 1));
        p.drawPath(path);
    }
    p.setFont(button->font());
    p.setPen(textColor);
    const QFontMetrics fm(button->font());
    const int textWidth = fm.horizontalAdvance(button->text());
    // Without an icon, both the icon width and the 8 px gap count as zero, so the text alone is
    // centred.
    const int iconSize = iconAsset.isEmpty() ? 0 : iconSizePx;
    const int spacing = iconAsset.isEmpty() ? 0 : 8;
    // For a 200 px wide button with 80 px of text and a 16 px icon: x = (200 − 104) / 2 = 48, so
    // the icon sits at 48 and the text at 72.
    int x = (button->width() - (textWidth + iconSize + spacing)) / 2;
    if (iconSize) {
        // The icon takes the text colour, alpha included, so it fades together with the text.
        p.drawPixmap(x, (button->height() - iconSize) / 2,
                     Theme::iconPixmap(iconAsset, textColor, iconSize, button->devicePixelRatioF()));
        x += iconSize + spacing;
    }
    // The text rect is two pixels wider than the measured advance and left-aligned at x, so it
    // follows the icon.
    p.drawText(QRect(x, 0, textWidth + 2, button->height()), Qt::AlignVCenter | Qt::AlignLeft, button->text());
}
} // namespace

// Height is fixed at 48 while width expands; sizeHint() reports the same height.
WPrimaryButton::WPrimaryButton(const QString& text, qreal fontSize, QWidget* parent) : QPushButton(text, parent)
{
    setFont(WFont::heading(fontSize));
    setFixedHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void WPrimaryButton::setIconAsset(const QString& assetName, int size)
{
    m_iconAsset = assetName;
    m_iconSize = size;
    // updateGeometry() is needed because sizeHint() depends on the icon.
    updateGeometry();
    update();
}

QSize WPrimaryButton::sizeHint() const
{
    // Text advance plus 48 px of padding, plus the icon and the 8 px gap when one is set: 100 px
    // of text with a 16 px icon gives 172 × 48.
    return {QFontMetrics(font()).horizontalAdvance(text()) + 48 + (m_iconAsset.isEmpty() ? 0 : m_iconSize + 8), 48};
}

void WPrimaryButton::paintEvent(QPaintEvent*)
{
    QColor fill = Theme::accentBlue();
    QColor text(Qt::white);
    // Disabled: fill at 0.35 and text at 0.5 alpha, pressed or not. Enabled: the fill drops to 0.7
    // only while held down.
    if (!isEnabled()) {
        fill.setAlphaF(0.35f);
        text.setAlphaF(0.5f);
    } else {
        fill.setAlphaF(isDown() ? 0.7f : 1.0f);
    }
    paintButton(this, fill, text, nullptr, m_iconAsset, m_iconSize);
}

// Same geometry as WPrimaryButton; only the paint differs.
WSecondaryButton::WSecondaryButton(const QString& text, qreal fontSize, QWidget* parent) : QPushButton(text, parent)
{
    setFont(WFont::heading(fontSize));
    setFixedHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void WSecondaryButton::setIconAsset(const QString& assetName, int size)
{
    m_iconAsset = assetName;
    m_iconSize = size;
    updateGeometry();
    update();
}

QSize WSecondaryButton::sizeHint() const
{
    // Same sizing rule as WPrimaryButton::sizeHint(), matching the layout in paintButton().
    return {QFontMetrics(font()).horizontalAdvance(text()) + 48 + (m_iconAsset.isEmpty() ? 0 : m_iconSize + 8), 48};
}

void WSecondaryButton::paintEvent(QPaintEvent*)
{
    QColor fill = Theme::surfaceSecondary();
    // Being pressed dims the fill even while disabled; being disabled only fades the text, to 0.4.
    fill.setAlphaF(isDown() ? 0.5f : 1.0f);
    QColor text(Qt::white);
    text.setAlphaF(isEnabled() ? 0.9f : 0.4f);
    const QColor outline = Theme::borderSubtle();
    paintButton(this, fill, text, &outline, m_iconAsset, m_iconSize);
}
