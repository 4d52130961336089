#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <functional>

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
// Runs `resized` after every resize of `watched` while `context` lives; goes with `watched`.
void onResize(QWidget* watched, QObject* context, std::function<void()> resized);
// Fades `widget` in from transparent (ease-in-out); the opacity effect goes once it is in. A fade
// already running on it stops where it is and this one starts from there.
void fadeIn(QWidget* widget, int durationMs);
// Fades `widget` out (ease-in-out) and deletes it; it takes no clicks on the way.
void fadeOutAndDelete(QWidget* widget, int durationMs);
} // namespace ViewKit
