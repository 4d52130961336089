/*
 * Shared building blocks for the teleprompter panes. TeleprompterStyle holds small factories for
 * fonts, translucent white, labels, dividers, zero-margin columns, transparent scroll areas, the
 * script header and the far-mode row. PaintedButton and ScriptRowButton are focusless buttons
 * drawn entirely in paintEvent from stored colours, icon assets and fonts. RealSlider maps a
 * double range onto QSlider's integer positions and reports only user moves. ScriptList stacks
 * ScriptRowButtons in a transparent scroll area. PrompterSliders wires speed, size and dim sliders
 * into TeleprompterSettings::shared(); refresh() reads the values back without the sliders writing
 * them again.
 */
#include "Views/Teleprompter/TeleprompterWidgets.h"

#include "Services/Teleprompter/TeleprompterSettings.h"
#include "Utilities/Theme.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <cmath>

namespace TeleprompterStyle {
QFont systemFont(qreal pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Rounds to whole pixels and never goes below 1: 9.6 becomes 10 and 0.4 becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(weight);
    return font;
}

QColor white(qreal alpha)
{
    QColor c(Qt::white);
    c.setAlphaF(float(alpha));
    return c;
}
QString transparentScrollSheet(const char* type)
{
    // %1 is the widget type. The rule also covers its viewport child and the content widget inside
    // that, so no layer paints a background. The vertical bar is 6 px with a rounded translucent
    // handle. Its arrow buttons collapse to zero height.
    return QStringLiteral("%1, %1 > QWidget, %1 > QWidget > QWidget { background: transparent; border: none; }"
                          "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
                          "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 20px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(QLatin1String(type));
}

QLabel* label(QWidget* parent, const QString& text, const QFont& font, const QColor& color)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette pal = l->palette();
    // Sets both colour roles, so the colour holds whichever role the style paints label text with.
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    l->setPalette(pal);
    return l;
}

QWidget* divider(QWidget* parent, const QColor& color)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // One pixel high, filled from the palette's Window colour, which is the colour passed in.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, color);
    line->setPalette(pal);
    return line;
}

QScrollArea* transparentScrollArea(QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // Resizable content follows the viewport width; with the horizontal bar off, nothing scrolls
    // sideways.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(transparentScrollSheet("QScrollArea"));
    area->viewport()->setAutoFillBackground(false);
    return area;
}

QHBoxLayout* scriptsHeader(QWidget* parent, int horizontalMargin, int verticalMargin)
{
    auto* header = new QHBoxLayout;
    header->setContentsMargins(horizontalMargin, verticalMargin, horizontalMargin, verticalMargin);
    // The title is left-aligned, and the trailing stretch pushes any widgets the caller adds
    // afterwards to the right edge.
    header->addWidget(label(parent, QStringLiteral("Scripts"), WFont::headline(), Qt::white));
    header->addStretch();
    return header;
}

QVBoxLayout* flushColumn(QWidget* owner)
{
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

PaintedButton* addFarModeRow(QWidget* parent, QBoxLayout* into, const QString& name, const QFont& font, const QColor& color)
{
    // The name label is on the left and the button on the right; the button's label and colours
    // come later from showFarMode.
    auto* row = new QHBoxLayout;
    row->addWidget(label(parent, name, font, color));
    row->addStretch();
    auto* button = new PaintedButton(parent);
    button->setPadding(8, 3);
    button->setCornerRadius(4);
    row->addWidget(button);
    into->addLayout(row);
    return button;
}

void showFarMode(PaintedButton* button, bool on, const QColor& offForeground, const QColor& offFill, bool outlinedWhenOn)
{
    // ON and OFF use a bold monospaced 10 px font.
    button->setLabel(on ? QStringLiteral("ON") : QStringLiteral("OFF"), systemFont(10, QFont::Bold, true));
    QColor onFill = Theme::statusGreen();
    onFill.setAlphaF(0.15f);
    const QColor onBorder = outlinedWhenOn ? Theme::statusGreen() : QColor(Qt::transparent);
    // Off uses the caller's foreground and fill with a transparent border. On uses status green on
    // a 15% green fill, with a 1 px green border only when outlinedWhenOn is set.
    button->setColors(on ? Theme::statusGreen() : offForeground, on ? onFill : offFill,
                      on ? onBorder : QColor(Qt::transparent), 1);
}
} // namespace TeleprompterStyle

PaintedButton::PaintedButton(QWidget* parent) : QAbstractButton(parent)
{
    // NoFocus: clicking one of these buttons leaves keyboard focus where it was, for example in
    // the script editor.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void PaintedButton::setIconAsset(const QString& name, int size)
{
    m_icon = name;
    m_iconSize = size;
    // The size hint depends on the icon size, so the layout is asked to recompute.
    updateGeometry();
    update();
}

void PaintedButton::setLabel(const QString& text, const QFont& font)
{
    m_text = text;
    m_font = font;
    setText(text);
    updateGeometry();
    update();
}

void PaintedButton::setColors(const QColor& foreground, const QColor& background, const QColor& border, qreal borderWidth)
{
    m_foreground = foreground;
    m_background = background;
    m_border = border;
    m_borderWidth = borderWidth;
    update();
}

void PaintedButton::setPadding(int horizontal, int vertical)
{
    m_padH = horizontal;
    m_padV = vertical;
    // Padding changes only the size hint; nothing new needs painting until the layout resizes the
    // button.
    updateGeometry();
}

QSize PaintedButton::sizeHint() const
{
    const QFontMetrics fm(m_font);
    const int textW = m_text.isEmpty() ? 0 : fm.horizontalAdvance(m_text);
    const int textH = m_text.isEmpty() ? 0 : fm.height();
    // The gap counts only when there is both an icon and text. Example: padding 10 by 5, a 10 px
    // icon, spacing 4 and text 30 px wide and 15 high give 20+10+4+30 = 64 by 10+15 = 25.
    const int gap = (m_iconSize > 0 && textW > 0) ? m_spacing : 0;
    return {m_padH * 2 + m_iconSize + gap + textW, m_padV * 2 + std::max(m_iconSize, textH)};
}

void PaintedButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.4);
    const QRectF r = QRectF(rect());
    if (m_background.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(r, m_radius, m_radius);
        // While pressed, the fill is darkened (darker(130)).
        p.fillPath(path, isDown() ? m_background.darker(130) : m_background);
    }
    if (m_border.alpha() > 0 && m_borderWidth > 0) {
        // The stroke is inset by half its width, and the corner radius is reduced by the same
        // amount, so the border stays inside the widget.
        const qreal half = m_borderWidth / 2;
        p.setPen(QPen(m_border, m_borderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(half, half, -half, -half), m_radius - half, m_radius - half);
    }
    const QFontMetrics fm(m_font);
    const int textW = m_text.isEmpty() ? 0 : fm.horizontalAdvance(m_text);
    const int gap = (m_iconSize > 0 && textW > 0) ? m_spacing : 0;
    const int contentW = m_iconSize + gap + textW;
    // Icon and text are centred as a group unless m_leading is set. Example: width 100 with 64 px
    // of content starts at x = 18.
    int x = m_leading ? m_padH : int((width() - contentW) / 2);
    if (m_iconSize > 0 && !m_icon.isEmpty()) {
        // With no icon colour of its own, the icon is tinted with the foreground.
        const QColor iconColor = m_iconColor.isValid() ? m_iconColor : m_foreground;
        p.drawPixmap(x, (height() - m_iconSize) / 2, Theme::iconPixmap(m_icon, iconColor, m_iconSize, devicePixelRatioF()));
        x += m_iconSize + gap;
    }
    if (textW > 0) {
        p.setFont(m_font);
        p.setPen(m_foreground);
        p.drawText(QRect(x, 0, textW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }
}

ScriptRowButton::ScriptRowButton(const TeleprompterScript& script, Mark mark, QWidget* parent)
    : QAbstractButton(parent), m_script(script), m_mark(mark)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setText(script.title);
    // Rows stretch to the list's width; their height stays at sizeHint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ScriptRowButton::setScript(const TeleprompterScript& script)
{
    m_script = script;
    setText(script.title);
    update();
}

void ScriptRowButton::setChosen(bool chosen)
{
    // Repaints only on a real change; setChosenId calls this for every row.
    if (m_chosen == chosen)
        return;
    m_chosen = chosen;
    update();
}

QString ScriptRowButton::wordsText(const TeleprompterScript& script)
{
    return QString::number(script.wordCount()) + QStringLiteral(" words");
}

QSize ScriptRowButton::sizeHint() const
{
    // The checkmark style (the side pane) is tighter: 7 px vertical padding and 1 px between
    // lines, against 8 and 2. The height is both paddings plus the title line, that spacing and
    // the caption line. The 200 px width is only a floor hint, since the rows expand.
    const int vPad = m_mark == Mark::checkmark ? 7 : 8;
    const int spacing = m_mark == Mark::checkmark ? 1 : 2;
    return {200, vPad * 2 + QFontMetrics(WFont::bodyMedium()).height() + spacing + QFontMetrics(WFont::caption()).height()};
}

void ScriptRowButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_chosen) {
        QColor fill = Theme::accentBlue();
        fill.setAlphaF(0.12f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, fill);
    }
    const bool pane = m_mark == Mark::checkmark;
    const int hPad = 12;
    const int vPad = pane ? 7 : 8;
    // Room for the mark plus an 8 px gap is reserved only when the row is chosen: 12+8 = 20 for
    // the checkmark, 8+8 = 16 for the dot.
    const int markW = m_chosen ? (pane ? 12 : 8) + 8 : 0;
    const QFont titleFont = WFont::bodyMedium();
    const QFont wordsFont = WFont::caption();
    const QFontMetrics tm(titleFont);
    // Example: a chosen pane row 300 px wide leaves 300 − 24 − 20 = 256 px, and the title is
    // elided with "…" to fit.
    const int textW = width() - 2 * hPad - markW;
    p.setFont(titleFont);
    p.setPen(Qt::white);
    p.drawText(QRect(hPad, vPad, textW, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(m_script.title, Qt::ElideRight, textW));
    p.setFont(wordsFont);
    p.setPen(pane ? TeleprompterStyle::white(0.35) : TeleprompterStyle::white(0.3));
    p.drawText(QRect(hPad, vPad + tm.height() + (pane ? 1 : 2), textW, QFontMetrics(wordsFont).height()),
               Qt::AlignLeft | Qt::AlignVCenter, wordsText(m_script));
    if (!m_chosen)
        return;
    // The checkmark style draws a blue checkmark icon; the other style draws an 8 px blue dot,
    // both vertically centred at the trailing padding.
    if (pane) {
        const int s = 12;
        p.drawPixmap(width() - hPad - s, (height() - s) / 2, Theme::iconPixmap(QStringLiteral("checkmark"), Theme::accentBlue(), s, devicePixelRatioF()));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accentBlue());
        p.drawEllipse(QRectF(width() - hPad - 8, (height() - 8) / 2.0, 8, 8));
    }
}

RealSlider::RealSlider(double minimum, double maximum, double step, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), m_min(minimum), m_max(maximum), m_step(step)
{
    setFocusPolicy(Qt::NoFocus);
    // With a step, the positions count whole steps: 0.5 to 6.0 in 0.5 steps gives positions 0 to
    // 11. Without a step, the range is split into 1000 positions.
    setRange(0, step > 0 ? int(std::lround((maximum - minimum) / step)) : 1000);
    setFixedHeight(16);
    setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,38); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: rgba(255,255,255,102); border-radius: 2px; }"
        "QSlider::handle:horizontal { background: white; width: 12px; height: 12px; margin: -4px 0; border-radius: 6px; }"));
    connect(this, &QSlider::valueChanged, this, [this] {
        // Only user moves are reported; setRealValue raises m_programmatic, so a refresh does not
        // write back into the settings.
        if (!m_programmatic)
            emit userChanged(realValue());
    });
}

void RealSlider::setRealValue(double value)
{
    // Non-finite input falls back to the minimum, and the rest is clamped into range. Example:
    // size 16 to 72 with no step, value 44 gives (28/56) × 1000 = position 500.
    const double clamped = std::isfinite(value) ? std::clamp(value, m_min, m_max) : m_min;
    const int position = int(std::lround((clamped - m_min) / (m_max - m_min) * maximum()));
    m_programmatic = true;
    setValue(position);
    m_programmatic = false;
}

double RealSlider::realValue() const
{
    // Example with a step: position 3 at step 0.5 from 0.5 gives 2.0. Without a step it is linear:
    // dim 0.1 to 0.9 at position 500 of 1000 gives 0.5.
    if (m_step > 0)
        return m_min + value() * m_step;
    return m_min + (m_max - m_min) * value() / maximum();
}

ScriptList::ScriptList(ScriptRowButton::Mark mark, int sideMargin, QWidget* parent) : QScrollArea(parent), m_mark(mark)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(TeleprompterStyle::transparentScrollSheet("QScrollArea"));
    viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(sideMargin, 0, sideMargin, 0);
    m_layout->setSpacing(2);
    // Rows are inserted above this stretch, so they stack at the top when the list is taller than
    // its rows.
    m_layout->addStretch();
    setWidget(m_content);
}

void ScriptList::setHeightCap(int maxHeight, int capFromRows)
{
    m_maxHeight = maxHeight;
    m_capFromRows = capFromRows;
}

void ScriptList::setScripts(const std::vector<TeleprompterScript>& scripts)
{
    // Rows are recreated only when the count changes; otherwise the existing rows are updated in
    // place below, so their widgets survive a rename or an edit.
    if (m_rows.size() != qsizetype(scripts.size())) {
        // Later: a row can be the one whose click or menu led here.
        for (auto* row : m_rows) {
            // Hidden right away so that the row leaves the layout and stops taking clicks before
            // its deferred deletion.
            row->hide();
            row->deleteLater();
        }
        m_rows.clear();
        for (const TeleprompterScript& script : scripts) {
            auto* row = new ScriptRowButton(script, m_mark, m_content);
            row->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(row, &QAbstractButton::clicked, this, [this, row] { emit rowClicked(row); });
            connect(row, &QWidget::customContextMenuRequested, this, [this, row] { emit rowMenuRequested(row); });
            // Inserts before the trailing stretch, keeping the rows in script order.
            m_layout->insertWidget(m_layout->count() - 1, row);
            row->show();
            m_rows.append(row);
        }
    }
    // Row i shows script i, so the rows follow the order of the vector.
    for (size_t i = 0; i < scripts.size(); ++i)
        m_rows[qsizetype(i)]->setScript(scripts[i]);
    int contentHeight = 0;
    for (auto* row : m_rows)
        contentHeight += row->sizeHint().height();
    contentHeight += std::max<qsizetype>(0, m_rows.size() - 1) * m_layout->spacing();
    // Height is the sum of the row hints plus spacing between rows. Example: four 40 px rows with
    // 2 px spacing give 166. Once the row count reaches m_capFromRows, a 140 px cap applies and
    // the rest scrolls; below that count the list takes its full height.
    setFixedHeight(m_rows.size() >= m_capFromRows ? std::min(m_maxHeight, contentHeight) : contentHeight);
}

void ScriptList::setChosenId(const std::optional<QUuid>& id)
{
    for (auto* row : m_rows)
        row->setChosen(id && *id == row->script().id);
}

PrompterSliders PrompterSliders::add(QWidget* parent, QVBoxLayout* into, const Look& look)
{
    PrompterSliders s;
    const QFont valueFont = TeleprompterStyle::systemFont(10, QFont::Medium, true);
    auto row = [&](const QString& name, QLabel*& value, RealSlider* slider, void (TeleprompterSettings::*write)(double)) {
        // Each user move writes straight into the shared settings through the given setter.
        QObject::connect(slider, &RealSlider::userChanged, slider, [write](double v) { (TeleprompterSettings::shared().*write)(v); });
        auto* column = new QVBoxLayout;
        column->setSpacing(look.rowSpacing);
        auto* top = new QHBoxLayout;
        top->addWidget(TeleprompterStyle::label(parent, name, look.nameFont, look.nameColor));
        top->addStretch();
        value = TeleprompterStyle::label(parent, QString(), valueFont, look.valueColor);
        top->addWidget(value);
        column->addLayout(top);
        column->addWidget(slider);
        into->addLayout(column);
        // commit() runs once, when the handle is released, after the writes made on each move.
        QObject::connect(slider, &QSlider::sliderReleased, slider, [] { TeleprompterSettings::shared().commit(); });
    };
    // Speed writes go through the settings; a running scroll restarts on the change.
    s.speed = new RealSlider(0.5, 6.0, look.speedStep, parent);
    row(look.names[0], s.speedValue, s.speed, &TeleprompterSettings::setScrollSpeed);
    // Size 16 to 72 and dim 0.1 to 0.9 are continuous (step 0, 1000 positions).
    s.size = new RealSlider(16, 72, 0, parent);
    row(look.names[1], s.sizeValue, s.size, &TeleprompterSettings::setFontSize);
    s.dim = new RealSlider(0.1, 0.9, 0, parent);
    row(look.names[2], s.dimValue, s.dim, &TeleprompterSettings::setOpacity);
    return s;
}

void PrompterSliders::refresh() const
{
    const auto& settings = TeleprompterSettings::shared();
    speedValue->setText(TeleprompterSettings::speedText(settings.scrollSpeed()));
    sizeValue->setText(TeleprompterSettings::sizeText(settings.fontSize()));
    dimValue->setText(TeleprompterSettings::dimText(settings.opacity()));
    // A slider being dragged keeps its handle where the user holds it, while its value label still
    // updates above.
    if (!speed->isSliderDown())
        speed->setRealValue(settings.scrollSpeed());
    if (!size->isSliderDown())
        size->setRealValue(settings.fontSize());
    if (!dim->isSliderDown())
        dim->setRealValue(settings.opacity());
}
