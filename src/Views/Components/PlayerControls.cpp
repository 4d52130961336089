/*
 * Provides the seek bar, the time text and the shared volume pieces that a player uses. SeekSlider
 * keeps positions in whole milliseconds. It blocks signals during programmatic range and position
 * updates, and emits a seek only when the handle is released or when a key or wheel step moves it
 * outside a drag. PlayerLoudness is one process-wide object, and every VolumeControl listens to
 * its changed signal. Moving any control's slider or mute button therefore updates all of them.
 */
#include "Views/Components/PlayerControls.h"

#include "Utilities/Log.h"
#include "Utilities/Theme.h"

#include <QApplication>
#include <QAudio>
#include <QHBoxLayout>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// The application's style, except that the left button sets a slider where it is pressed.
class ClickToSetStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* data) const override
    {
        // With both left and middle in this hint, a press moves the handle straight to the pressed
        // point instead of paging toward it.
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton | Qt::MiddleButton;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

QStyle* clickToSetStyle()
{
    // One for every seek bar, made on the application's style and gone with the application.
    static QPointer<QStyle> style;
    // QPointer becomes null if the style is destroyed, and a new one is then made on the next
    // call.
    if (!style) {
        // Wraps a fresh instance of the application's current style, found by name, so the bars
        // keep the native look.
        style = new ClickToSetStyle(QStyleFactory::create(QApplication::style()->name()));
        style->setParent(qApp);
    }
    return style;
}

int toMs(double seconds)
{
    // NaN and infinities map to 0. Other values round to whole milliseconds and clamp to
    // 0…INT_MAX, so 5.0 becomes 5000 and −1 becomes 0.
    if (!std::isfinite(seconds))
        return 0;
    return int(std::clamp<double>(std::round(seconds * 1000.0), 0, INT_MAX));
}
} // namespace

SeekSlider::SeekSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setStyle(clickToSetStyle());
    // The range stays empty until setDuration supplies a length.
    setRange(0, 0);
    setSingleStep(toMs(kStepSeconds));
    setPageStep(toMs(kStepSeconds));
    // A drag emits a single seek when the handle is released, not one for every move.
    connect(this, &QSlider::sliderReleased, this, &SeekSlider::requestSeek);
}

void SeekSlider::setDuration(double seconds)
{
    const int length = toMs(seconds);
    if (maximum() != length) {
        // Signals are blocked so that a range change which clamps the value does not emit
        // valueChanged.
        const QSignalBlocker block(this);
        setRange(0, length);
    }
}

void SeekSlider::showPosition(double seconds)
{
    // Playback updates leave a handle the user is holding where it is.
    if (isSliderDown())
        return;
    const QSignalBlocker block(this);
    setValue(toMs(seconds));
}

void SeekSlider::keyPressEvent(QKeyEvent* event)
{
    const int before = value();
    // The base handler moves the value by a single or page step. A seek follows only if the value
    // really changed, so a key pressed at either end does nothing.
    QSlider::keyPressEvent(event);
    requestIfMoved(before);
}

void SeekSlider::wheelEvent(QWheelEvent* event)
{
    const int before = value();
    QSlider::wheelEvent(event);
    requestIfMoved(before);
}

void SeekSlider::requestIfMoved(int before)
{
    // While the handle is held, a key or wheel step does not seek; the release will seek instead.
    if (value() != before && !isSliderDown())
        requestSeek();
}

void SeekSlider::requestSeek()
{
    // The very end holds no picture: a seek there lands just before it, on the last frame.
    const int at = value() == maximum() ? std::max(minimum(), maximum() - 1) : value();
    // For example, with a maximum of 14000 and the value at 14000, the seek goes to 13.999 s. An
    // empty range stays at 0, because max(0, −1) is 0.
    emit seekRequested(at / 1000.0);
}

QString playerTimeText(double position, double duration)
{
    // A position less than 2 ms short of a positive duration is shown as the duration itself, so
    // 13.999 of 14.0 reads as 0:14.
    if (duration > 0 && position < duration && duration - position < 0.002)
        position = duration;
    return Fmt::duration(position) + QStringLiteral(" / ") + Fmt::duration(duration);
}

PlayerLoudness& PlayerLoudness::shared()
{
    // A function-local static, made on first use and shared by every player.
    static PlayerLoudness chosen;
    return chosen;
}

float PlayerLoudness::volume() const
{
    // The 0…100 level is read as a logarithmic-scale volume and converted to the linear scale the
    // output takes.
    return float(QAudio::convertVolume(m_level / 100.0, QAudio::LogarithmicVolumeScale, QAudio::LinearVolumeScale));
}

void PlayerLoudness::setLevel(int level)
{
    // Out-of-range input is clamped, so 120 is stored as 100. An unchanged level emits nothing.
    level = std::clamp(level, 0, 100);
    if (level == m_level)
        return;
    m_level = level;
    emit changed();
}

void PlayerLoudness::setMuted(bool muted)
{
    if (muted == m_muted)
        return;
    m_muted = muted;
    emit changed();
}

VolumeControl::VolumeControl(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_mute = new QToolButton(this);
    m_mute->setAutoRaise(true);
    m_mute->setIconSize(QSize(16, 16));
    m_mute->setFocusPolicy(Qt::NoFocus);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, 100);
    m_slider->setFixedWidth(72);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setToolTip(QStringLiteral("Volume"));
    row->addWidget(m_mute);
    row->addWidget(m_slider);

    PlayerLoudness& loudness = PlayerLoudness::shared();
    // The singleton is captured by reference; as a static, it outlives every control.
    connect(m_mute, &QToolButton::clicked, this, [&loudness] { loudness.setMuted(!loudness.muted()); });
    connect(m_slider, &QSlider::valueChanged, this, [&loudness](int value) {
        // Moving the level is meant to be heard.
        loudness.setLevel(value);
        // The level is set first and then unmuted; each call emits changed by itself only if it
        // changes something.
        loudness.setMuted(false);
    });
    connect(&loudness, &PlayerLoudness::changed, this, [this] {
        sync();
        // This control's own edits also return through changed, so sync runs for them as well as
        // for other players' edits.
        emit changed();
    });
    sync();
}

void VolumeControl::sync()
{
    const PlayerLoudness& loudness = PlayerLoudness::shared();
    // Level 0 shows the silent icon even when unmuted. The tooltip follows only the mute flag.
    const bool silent = loudness.muted() || loudness.level() == 0;
    m_mute->setIcon(Theme::icon(silent ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill")));
    m_mute->setToolTip(loudness.muted() ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
    if (m_slider->value() != loudness.level()) {
        // Signals are blocked so that syncing the slider does not run the valueChanged handler,
        // which would unmute.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(loudness.level());
    }
}
