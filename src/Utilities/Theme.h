#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QString>

// The one dark theme: palette, type scale and button looks.
namespace Theme {
QColor backgroundPrimary();
QColor backgroundSecondary();
QColor surfacePrimary();
QColor surfaceSecondary();
QColor borderSubtle();
QColor accentBlue();
QColor accentRed();
QColor statusGreen();
QColor statusOrange();
QColor statusRed();
// The platform's standard secondary (neutral) colour on the dark palette.
QColor secondaryText();
// The tertiary foreground style: fainter than secondary.
QColor tertiaryText();
// The platform's system colours the screens name.
QColor purple();
QColor pink();
QColor grey();
QColor orange();
QColor green();
QColor red();
// Stands for the platform's ultra-thin translucent material: a dark fill, no blur.
QColor material();

// Applies the dark palette and style to the whole application, whatever the desktop theme.
void applyDarkAppearance();

// An asset icon ("Film02", "PlusCircle", …) drawn in `color` at `size` device-independent pixels.
QPixmap iconPixmap(const QString& assetName, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon icon(const QString& assetName, const QColor& color = Qt::white);
bool hasIcon(const QString& assetName);
} // namespace Theme

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

// Type scale. Faces are named by PostScript name; a face that is not available falls back.
namespace WFont {
QFont body(qreal size, FontWeight weight = FontWeight::regular);
QFont heading(qreal size, FontWeight weight = FontWeight::bold);
// The PostScript name body() asks for at this weight.
QString bodyFaceName(FontWeight weight);
QString headingFaceName();
// The font for a PostScript name at a size (fallbacks applied).
QFont face(const QString& postScriptName, qreal size);

QFont largeTitle();
QFont title();
QFont title2();
QFont title3();
QFont headline();
QFont bodyDefault();
QFont bodyMedium();
QFont subheadline();
QFont caption();
QFont captionBold();
} // namespace WFont

// Primary button: heading font in white, full width, 48 high, accent fill (0.7 pressed), radius 10;
// dimmed while disabled.
class WPrimaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit WPrimaryButton(const QString& text, qreal fontSize, QWidget* parent = nullptr);
    // An icon drawn before the text at `size` pixels.
    void setIconAsset(const QString& assetName, int size = 16);
    QString iconAsset() const { return m_iconAsset; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_iconAsset;
    int m_iconSize = 16;
};

// Secondary button: white at 0.9, surface fill (0.5 pressed) with a 1 px subtle outline.
class WSecondaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit WSecondaryButton(const QString& text, qreal fontSize = 16, QWidget* parent = nullptr);
    void setIconAsset(const QString& assetName, int size = 16);
    QString iconAsset() const { return m_iconAsset; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_iconAsset;
    int m_iconSize = 16;
};
