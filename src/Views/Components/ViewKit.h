#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

// The smallest painted pieces the screens build their rows and overlays from.
namespace ViewKit {
// A plain label in a font and colour.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// Gives an existing label the font and text colour `label` would.
void styleLabel(QLabel* label, const QFont& font, const QColor& color);
// A colour at an opacity, relative to its own.
QColor withAlpha(QColor color, qreal alpha);
// A field the user types into: keys meant for it never drive anything else.
bool isTextInput(const QWidget* widget);
} // namespace ViewKit
