#pragma once

#include "Views/Components/ViewKit.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMargins>
#include <QPixmap>
#include <QWidget>

class QHBoxLayout;

// Small drawing pieces the session screen's bars, layouts and overlays share.
namespace SessionPieces {

// A filled circle; takes no clicks.
class Dot : public QWidget {
public:
    Dot(int diameter, const QColor& color, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;
};

// A row on a rounded background (optionally outlined): the pills and labels of the screen.
class Pill : public QFrame {
public:
    Pill(const QColor& background, qreal radius, QMargins padding, int spacing, QWidget* parent = nullptr);
    QHBoxLayout* row() const { return m_row; }
    void setBackground(const QColor& background);
    void setOutline(const QColor& outline) { m_outline = outline; update(); }
    QColor background() const { return m_background; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_background;
    QColor m_outline;
    qreal m_radius;
    QHBoxLayout* m_row;
};

using ViewKit::label;
// A named icon tinted `color`, fitted into a `size` square.
QLabel* icon(const QString& name, const QColor& color, int size, QWidget* parent = nullptr);
// Theme::iconPixmap, rendered once per name, colour, size and pixel ratio: controls repaint with
// every camera frame under them.
QPixmap iconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio);
using ViewKit::withAlpha;

} // namespace SessionPieces
