#pragma once

#include "Views/Components/ViewKit.h"

#include <QColor>
#include <QLabel>
#include <QWidget>

class QBoxLayout;

// A container painted as a filled rounded rectangle with an optional outline; its children sit
// in a box layout inset by the given padding.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(Qt::Orientation orientation, QColor fill, qreal radius, QWidget* parent = nullptr);

    QBoxLayout* box() const { return m_box; }
    void setPadding(int horizontal, int vertical);
    void setFill(const QColor& fill);
    void setOutline(const QColor& color, qreal width);
    QColor fill() const { return m_fill; }
    // A clickable box emits clicked() on a left click anywhere inside it, its children included.
    void setClickable(bool clickable);
    QColor outlineColor() const { return m_outline; }
    qreal outlineWidth() const { return m_outlineWidth; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QBoxLayout* m_box;
    bool m_clickable = false;
    bool m_pressed = false;
    QColor m_fill;
    QColor m_outline;
    qreal m_radius;
    qreal m_outlineWidth = 0;
};

// One line of text that shows its beginning and end with an ellipsis in the middle when short of
// room (or, with ElideRight, its beginning and an ellipsis).
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString& text);
    void setColor(const QColor& color);
    void setElideMode(Qt::TextElideMode mode);
    // What is drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    QColor m_color;
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};

// An indeterminate activity indicator: a turning arc of `size` pixels.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    class QTimer* m_timer;
    int m_angle = 0;
};

// A label in a font and colour.
QLabel* styledLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// A one-line name in a font and colour that ends in "…" when short of room, taking no more room
// than its whole text.
ElidedLabel* elidedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
void setLabelColor(QLabel* label, const QColor& color);
// An asset icon of `size` pixels in `color` as a fixed-size label.
QLabel* iconLabel(const QString& asset, const QColor& color, int size, QWidget* parent = nullptr);
void setIconLabel(QLabel* label, const QString& asset, const QColor& color, int size);
using ViewKit::withAlpha;
