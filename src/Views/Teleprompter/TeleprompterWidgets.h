#pragma once

#include "Models/TeleprompterScript.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QScrollArea>
#include <QSlider>
#include <QString>
#include <QUuid>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class PaintedButton;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class RealSlider;

// Small painted pieces shared by the overlay, its side pane and the script panel.
namespace TeleprompterStyle {
// The platform's system font at a pixel size; `monospaced` picks the fixed-pitch design.
QFont systemFont(qreal pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);
QColor white(qreal alpha);
// Style sheet for a scroll area or text editor that lets the dark surface under it show, with
// a thin scroll bar.
QString transparentScrollSheet(const char* type);
QLabel* label(QWidget* parent, const QString& text, const QFont& font, const QColor& color);
// A 1 px line across its column.
QWidget* divider(QWidget* parent, const QColor& color);
// A frameless scroll area on that sheet that scrolls only up and down and resizes its widget.
QScrollArea* transparentScrollArea(QWidget* parent);
// The "Scripts" title row of a script list's card; its buttons go after the stretch.
QHBoxLayout* scriptsHeader(QWidget* parent, int horizontalMargin, int verticalMargin);
// A column on `owner` with no margins and no spacing.
QVBoxLayout* flushColumn(QWidget* owner);
// A row in `into`: the switch's name at the leading edge, the far-mode switch at the trailing one.
PaintedButton* addFarModeRow(QWidget* parent, QBoxLayout* into, const QString& name, const QFont& font, const QColor& color);
// The far-mode switch: "ON" on a faint green fill, or "OFF" in the given colours.
void showFarMode(PaintedButton* button, bool on, const QColor& offForeground, const QColor& offFill, bool outlinedWhenOn);
} // namespace TeleprompterStyle

// A plain button drawn by hand: an optional rounded fill and border, then an optional icon and
// text side by side, centred (or at the leading edge). Never takes keyboard focus, so it leaves
// the prompter's keys alone.
class PaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PaintedButton(QWidget* parent = nullptr);

    void setIconAsset(const QString& name, int size);
    void setLabel(const QString& text, const QFont& font);
    void setColors(const QColor& foreground, const QColor& background, const QColor& border = Qt::transparent,
                   qreal borderWidth = 1);
    void setCornerRadius(qreal radius) { m_radius = radius; update(); }
    void setPadding(int horizontal, int vertical);
    void setSpacing(int spacing) { m_spacing = spacing; updateGeometry(); }
    void setLeading(bool leading) { m_leading = leading; update(); }
    void setIconColor(const QColor& color) { m_iconColor = color; update(); }
    QString label() const { return m_text; }
    QColor foreground() const { return m_foreground; }
    QColor background() const { return m_background; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_icon;
    int m_iconSize = 0;
    QString m_text;
    QFont m_font;
    QColor m_foreground = Qt::white;
    QColor m_iconColor;
    QColor m_background = Qt::transparent;
    QColor m_border = Qt::transparent;
    qreal m_borderWidth = 1;
    qreal m_radius = 6;
    int m_padH = 0;
    int m_padV = 0;
    int m_spacing = 4;
    bool m_leading = false;
};

// One script in a list: title (one line, elided) over "<n> words", and on the chosen row a
// trailing mark (a checkmark or a dot) on a faint accent fill.
class ScriptRowButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Mark { checkmark, dot };
    ScriptRowButton(const TeleprompterScript& script, Mark mark, QWidget* parent = nullptr);

    void setScript(const TeleprompterScript& script);
    const TeleprompterScript& script() const { return m_script; }
    void setChosen(bool chosen);
    bool isChosen() const { return m_chosen; }
    static QString wordsText(const TeleprompterScript& script);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TeleprompterScript m_script;
    Mark m_mark;
    bool m_chosen = false;
};

// A horizontal slider over a real range (continuous, or snapping to `step`), small, tinted.
// userChanged fires only for the user's moves; released when the knob is let go.
class RealSlider : public QSlider {
    Q_OBJECT
public:
    RealSlider(double minimum, double maximum, double step, QWidget* parent = nullptr);
    void setRealValue(double value); // no signal
    double realValue() const;

signals:
    void userChanged(double value);

private:
    double m_min;
    double m_max;
    double m_step;
    bool m_programmatic = false;
};

// The scripts as rows in a scroll area, as tall as its rows up to a cap. Rows are reused while
// the count stays; the owner marks the chosen one.
class ScriptList : public QScrollArea {
    Q_OBJECT
public:
    ScriptList(ScriptRowButton::Mark mark, int sideMargin, QWidget* parent);

    // From `capFromRows` rows on (0: always) the list is at most `maxHeight` tall and scrolls.
    void setHeightCap(int maxHeight, int capFromRows = 0);
    void setScripts(const std::vector<TeleprompterScript>& scripts);
    void setChosenId(const std::optional<QUuid>& id);
    const QList<ScriptRowButton*>& rows() const { return m_rows; }

signals:
    void rowClicked(ScriptRowButton* row);
    void rowMenuRequested(ScriptRowButton* row);

private:
    ScriptRowButton::Mark m_mark;
    QWidget* m_content;
    QVBoxLayout* m_layout;
    QList<ScriptRowButton*> m_rows;
    int m_maxHeight = QWIDGETSIZE_MAX;
    int m_capFromRows = 0;
};

// The speed, size and dim rows over the shared teleprompter settings: name and value over a
// slider. A move writes the setting; letting go stores it.
struct PrompterSliders {
    struct Look {
        std::array<QString, 3> names; // speed, size, dim
        QFont nameFont;
        QColor nameColor;
        QColor valueColor;
        int rowSpacing = 2;
        double speedStep = 0;
    };
    static PrompterSliders add(QWidget* parent, QVBoxLayout* into, const Look& look);
    // Values from the settings; a slider the user holds keeps its place.
    void refresh() const;

    RealSlider* speed = nullptr;
    RealSlider* size = nullptr;
    RealSlider* dim = nullptr;
    QLabel* speedValue = nullptr;
    QLabel* sizeValue = nullptr;
    QLabel* dimValue = nullptr;
};
