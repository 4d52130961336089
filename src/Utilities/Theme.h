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

// Primary button: heading font in white, full width, 48 high, accent fill (0.7 pressed), radius 10.
class WPrimaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit WPrimaryButton(const QString& text, qreal fontSize, QWidget* parent = nullptr);
    void setIconAsset(const QString& assetName);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_iconAsset;
};

// Secondary button: white at 0.9, surface fill (0.5 pressed) with a 1 px subtle outline.
class WSecondaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit WSecondaryButton(const QString& text, qreal fontSize = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};
