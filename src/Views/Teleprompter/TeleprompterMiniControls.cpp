/*
 * Builds the translucent vertical strip of small controls that sits over the prompter overlay, and
 * the painted speed slider inside it. Each button either forwards to the overlay (close, play or
 * pause, rewind, open the pane) or writes the shared TeleprompterSettings directly (text size,
 * large-text mode, speed). The strip caches no values: refresh() reads the current speed, size,
 * large-text flag and the overlay's scrolling state into its labels and button colors, and the
 * overlay calls it when settings change and when scrolling starts or stops. The slider likewise
 * reads the speed only when it paints, so its knob follows changes made from any other view.
 */
#include "Views/Teleprompter/TeleprompterMiniControls.h"

#include "Services/Teleprompter/TeleprompterSettings.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Services/Teleprompter/ScriptManager.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"
#include "Views/Teleprompter/TeleprompterWidgets.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace {
TeleprompterSettings& settings() { return TeleprompterSettings::shared(); }
using TeleprompterStyle::white;

// Shared look for the strip's small buttons: a 28×28 rounded square with a faint white fill. The
// tip becomes the accessible name only when one is given, since the button shows just an icon.
PaintedButton* miniButton(QWidget* parent, const QString& icon, int size, const char* tip = nullptr)
{
    auto* b = new PaintedButton(parent);
    b->setIconAsset(icon, size);
    b->setColors(white(0.6), white(0.08));
    b->setCornerRadius(6);
    b->setFixedSize(28, 28);
    if (tip)
        b->setAccessibleName(QLatin1String(tip));
    return b;
}

// The icon is rendered at the parent's device pixel ratio so it stays sharp on high-density
// screens, and it lets mouse events pass through to the strip.
QLabel* iconLabel(QWidget* parent, const QString& icon, int size, qreal alpha)
{
    auto* l = new QLabel(parent);
    l->setPixmap(Theme::iconPixmap(icon, white(alpha), size, parent->devicePixelRatioF()));
    l->setAlignment(Qt::AlignCenter);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// A small bold caption for a value; like the icons it ignores the mouse, so clicks on it reach the
// strip.
QLabel* valueLabel(QWidget* parent, qreal alpha)
{
    auto* l = new QLabel(parent);
    l->setFont(TeleprompterStyle::systemFont(9, QFont::Bold, true));
    l->setAlignment(Qt::AlignCenter);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, white(alpha));
    l->setPalette(pal);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}
} // namespace

TeleprompterSpeedSlider::TeleprompterSpeedSlider(QWidget* parent) : QWidget(parent)
{
    setFixedSize(28, trackHeight);
    setCursor(Qt::SizeVerCursor);
}

// Maps speed linearly onto the track: 0.5 gives trackHeight (90, the bottom) and 6 gives 0 (the
// top). For example, speed 3.25 gives (1 − 2.75/5.5)·90 = 45, the middle. Speeds outside 0.5…6
// fall off the track, so callers clamp the result.
double TeleprompterSpeedSlider::knobY(double speed) { return (1 - (speed - 0.5) / 5.5) * trackHeight; }

// This is the inverse of knobY, but the position is clamped to the track first, so a drag above or
// below the strip pins the speed at 6 or 0.5. For example, y = 45 gives 0.5 + 5.5·0.5 = 3.25.
double TeleprompterSpeedSlider::speedAt(double y)
{
    const double clamped = std::clamp(y, 0.0, double(trackHeight));
    return 0.5 + 5.5 * (1 - clamped / trackHeight);
}

void TeleprompterSpeedSlider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cx = width() / 2.0;
    const double speed = settings().scrollSpeed();
    // A stored speed outside the range (an outside edit) draws clamped rather than off the strip.
    const double y = std::isfinite(speed) ? std::clamp(knobY(speed), 0.0, double(trackHeight)) : 0.0;
    // The whole track is drawn dim. The brighter fill covers the span from the top of the track
    // down to the knob.
    QPainterPath track;
    track.addRoundedRect(QRectF(cx - 2, 0, 4, trackHeight), 2, 2);
    p.fillPath(track, white(0.15));
    QPainterPath fill;
    fill.addRoundedRect(QRectF(cx - 2, 0, 4, y), 2, 2);
    p.fillPath(fill, white(0.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 77));
    // The shadow disc sits 1 point below the knob. Both centers are clamped so discs of radius 7
    // and 6 stay inside the 90-point widget at either end of the range.
    p.drawEllipse(QPointF(cx, std::clamp(y + 1, 6.0, trackHeight - 5.0)), 7, 7);
    p.setBrush(white(0.9));
    p.drawEllipse(QPointF(cx, std::clamp(y, 6.0, trackHeight - 6.0)), 6, 6);
}

void TeleprompterSpeedSlider::mousePressEvent(QMouseEvent* event)
{
    settings().setScrollSpeed(speedAt(event->position().y())); // a running scroll follows at once
    update();
}

void TeleprompterSpeedSlider::mouseMoveEvent(QMouseEvent* event)
{
    // Plain hover moves are ignored. While the left button is held, the speed follows the pointer
    // even outside the widget, and speedAt keeps it in range.
    if (event->buttons() & Qt::LeftButton) {
        settings().setScrollSpeed(speedAt(event->position().y()));
        update();
    }
}

// Press and move write the speed on every step; commit() runs only here, once per gesture.
void TeleprompterSpeedSlider::mouseReleaseEvent(QMouseEvent*) { settings().commit(); }

// The overlay is both the parent and the target of every button action, so the strip lives and
// dies with it.
TeleprompterMiniControls::TeleprompterMiniControls(TeleprompterOverlayView* overlay) : QWidget(overlay), m_overlay(overlay)
{
    setAttribute(Qt::WA_NoMousePropagation); // a click on the strip is not a click on the text
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 10, 6, 10);
    layout->setSpacing(6);
    auto addCentered = [layout](QWidget* w) { layout->addWidget(w, 0, Qt::AlignHCenter); };

    m_close = miniButton(this, QStringLiteral("xmark"), 9, "Close");
    // Typed text is saved and the scroll stopped before the close request goes out, so nothing
    // typed is lost and no tick runs after it.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        m_overlay->saveCurrentEdits();
        m_overlay->stopScrolling();
        emit m_overlay->closeRequested();
    });
    addCentered(m_close);
    layout->addSpacing(4);

    // The play button gets no icon or colors here; refresh() sets both from the scrolling state.
    m_play = new PaintedButton(this);
    m_play->setFixedSize(36, 36);
    m_play->setCornerRadius(8);
    connect(m_play, &QAbstractButton::clicked, this, [this] { m_overlay->toggleScrolling(); });
    addCentered(m_play);

    m_rewind = miniButton(this, QStringLiteral("arrow.counterclockwise"), 10, "Rewind");
    connect(m_rewind, &QAbstractButton::clicked, this, [this] { m_overlay->rewind(); });
    addCentered(m_rewind);
    layout->addSpacing(8);

    auto* speedGroup = new QVBoxLayout;
    speedGroup->setSpacing(4);
    speedGroup->addWidget(iconLabel(this, QStringLiteral("hare.fill"), 9, 0.5), 0, Qt::AlignHCenter);
    m_slider = new TeleprompterSpeedSlider(this);
    speedGroup->addWidget(m_slider, 0, Qt::AlignHCenter);
    speedGroup->addWidget(iconLabel(this, QStringLiteral("tortoise.fill"), 9, 0.5), 0, Qt::AlignHCenter);
    m_speedLabel = valueLabel(this, 0.6);
    speedGroup->addWidget(m_speedLabel, 0, Qt::AlignHCenter);
    layout->addLayout(speedGroup);
    layout->addSpacing(8);

    auto* sizeGroup = new QVBoxLayout;
    sizeGroup->setSpacing(2);
    m_larger = miniButton(this, QStringLiteral("textformat.size.larger"), 10, "Larger text");
    // Larger and smaller step the stored size by 4 within 16…72. For example, 70 becomes 72 rather
    // than 74, and 18 becomes 16. They change the stored size even while large-text mode shows a
    // fixed size.
    connect(m_larger, &QAbstractButton::clicked, this, [] { settings().setFontSize(std::min(72.0, settings().fontSize() + 4)); });
    sizeGroup->addWidget(m_larger, 0, Qt::AlignHCenter);
    m_sizeLabel = valueLabel(this, 0.5);
    sizeGroup->addWidget(m_sizeLabel, 0, Qt::AlignHCenter);
    m_smaller = miniButton(this, QStringLiteral("textformat.size.smaller"), 10, "Smaller text");
    connect(m_smaller, &QAbstractButton::clicked, this, [] { settings().setFontSize(std::max(16.0, settings().fontSize() - 4)); });
    sizeGroup->addWidget(m_smaller, 0, Qt::AlignHCenter);
    layout->addLayout(sizeGroup);
    layout->addSpacing(8);

    m_eye = new PaintedButton(this);
    m_eye->setFixedSize(28, 28);
    m_eye->setCornerRadius(6);
    m_eye->setIconAsset(QStringLiteral("eye"), 10);
    // Only the flag is flipped here; the eye's colors follow when the settings' change signal
    // leads to refresh().
    connect(m_eye, &QAbstractButton::clicked, this, [] { settings().setLargeTextMode(!settings().largeTextMode()); });
    addCentered(m_eye);
    layout->addSpacing(8);

    m_pane = miniButton(this, QStringLiteral("sidebar.right"), 10, "Scripts");
    connect(m_pane, &QAbstractButton::clicked, this, [this] { m_overlay->setPaneOpen(true); });
    addCentered(m_pane);

    // Fills the labels and styles the play and eye buttons before the strip is first shown.
    refresh();
}

QString TeleprompterMiniControls::speedText() const { return m_speedLabel->text(); }
QString TeleprompterMiniControls::sizeText() const { return m_sizeLabel->text(); }

void TeleprompterMiniControls::refresh()
{
    // While scrolling, the play button shows pause on a dim fill; otherwise it shows play on
    // green.
    const bool scrolling = m_overlay->isScrolling();
    m_play->setIconAsset(scrolling ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), 11);
    m_play->setColors(Qt::white, scrolling ? white(0.2) : Theme::statusGreen());
    m_speedLabel->setText(TeleprompterSettings::speedText(settings().scrollSpeed()));
    // The size shows the stored size, also in large-text mode; the fraction is cut off.
    m_sizeLabel->setText(TeleprompterSettings::sizeText(settings().fontSize()).chopped(2));
    const bool large = settings().largeTextMode();
    QColor onFill = Theme::statusGreen();
    onFill.setAlphaF(0.25f);
    // In large-text mode the eye is green on a 25%-alpha green fill with a 1.5-wide green border.
    // Otherwise it is dim white with a transparent border.
    m_eye->setColors(large ? Theme::statusGreen() : white(0.6), large ? onFill : white(0.08),
                     large ? Theme::statusGreen() : QColor(Qt::transparent), 1.5);
    // The slider draws its knob from the stored speed, so a repaint is enough to move it.
    m_slider->update();
}

void TeleprompterMiniControls::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    // The strip paints only this half-transparent rounded black backing; its children draw
    // themselves on top.
    p.fillPath(path, QColor(0, 0, 0, 128));
}
