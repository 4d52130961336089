#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>

class EasedValue;
class QLabel;
class QGraphicsOpacityEffect;

// A 44 × 44 rounded tile with a glyph in its centre, as the control bar draws its controls; the
// look is asked for at every paint.
class IconTile : public QAbstractButton {
public:
    struct Look {
        QColor fill;
        QColor pressedFill;
        QString icon;
        QColor glyph;
        int glyphSize = 20;
    };
    IconTile(std::function<Look()> look, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<Look()> m_look;
};

// The square icon tile of the session's control bar: a 44 × 44 tile with a 20 × 20 glyph, a
// tooltip, and a small caption under it that fades in while the pointer is over the control.
// Red when destructive, else blue when highlighted, else the plain surface.
class ControlButton : public QWidget {
    Q_OBJECT
public:
    ControlButton(const QString& icon, const QString& tooltip, const std::optional<QString>& label,
                  bool isDestructive, bool isHighlighted = false, std::function<void()> action = {},
                  QWidget* parent = nullptr);

    void setIcon(const QString& icon);
    void setTooltip(const QString& tooltip);
    void setDestructive(bool destructive);
    void setHighlighted(bool highlighted);
    void setAction(std::function<void()> action) { m_action = std::move(action); }

    QString icon() const { return m_icon; }
    QString tooltip() const;
    bool isDestructive() const { return m_isDestructive; }
    bool isHighlighted() const { return m_isHighlighted; }
    bool isHovered() const { return m_isHovered; }
    QAbstractButton* tile() const;
    QLabel* captionLabel() const { return m_label; }
    // The caption's current opacity (0 when there is none).
    qreal captionOpacity() const;

    // Tile fill and glyph colour by the rule above.
    static QColor tileFill(bool isDestructive, bool isHighlighted);
    static QColor glyphColor(bool isDestructive, bool isHighlighted);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    QString m_icon;
    bool m_isDestructive;
    bool m_isHighlighted;
    bool m_isHovered = false;
    std::function<void()> m_action;
    IconTile* m_tile;
    QLabel* m_label = nullptr;
    QGraphicsOpacityEffect* m_labelEffect = nullptr;
    EasedValue* m_labelFade = nullptr;
};
