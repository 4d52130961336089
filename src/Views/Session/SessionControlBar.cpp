/*
 * Builds the session's bottom bar: a centred group of microphone, marker, record, camera, optional
 * script and invite controls, with the leave button at the right edge. Each control and shortcut
 * calls the matching function in the Actions it was given, and skips any that is empty. The
 * setters only store the state they are told and change how the controls look. The record button
 * draws an idle red ring itself; while recording it hands drawing to a pulsing red disc with a
 * white square on top. A mask limits clicks to the controls and is rebuilt whenever the size or
 * layout changes.
 */
#include "Views/Session/SessionControlBar.h"

#include "Utilities/Theme.h"
#include "Views/Session/ControlButton.h"
#include "Views/Components/PulseAnimation.h"
#include "Views/Session/SessionPieces.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>

namespace {
// A plain key must not fire while the user types.
bool isTyping()
{
    // Text fields of these three kinds count; focus in any other widget, or in none, lets plain
    // keys through.
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus);
}

class WhiteSquare : public QWidget {
public:
    explicit WhiteSquare(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(20, 20);
        // Clicks pass through the square to the record button beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath square;
        square.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(square, Qt::white);
    }
};

// The red leave button: "phone.down.fill" on a faint red tile.
IconTile* makeLeaveButton(QWidget* parent)
{
    auto* button = new IconTile(
        [] {
            IconTile::Look look;
            look.fill = SessionPieces::withAlpha(Theme::accentRed(), 0.15);
            look.pressedFill = SessionPieces::withAlpha(Theme::accentRed(), 0.25);
            look.icon = QStringLiteral("phone.down.fill");
            look.glyph = Theme::accentRed();
            look.glyphSize = 18;
            return look;
        },
        parent);
    button->setToolTip(QStringLiteral("Leave Session"));
    return button;
}
} // namespace

// ---- record button ------------------------------------------------------------------------------

RecordButton::RecordButton(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(56, 56);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Start Recording (Ctrl+R)"));
}

void RecordButton::setRecording(bool recording)
{
    if (m_recording == recording)
        return;
    m_recording = recording;
    setToolTip(recording ? QStringLiteral("Stop Recording (Ctrl+R)") : QStringLiteral("Start Recording (Ctrl+R)"));
    // Both children are removed on every real change; with recording false, the button is left to
    // paint the idle look itself.
    delete m_square;
    delete m_disc;
    m_square = nullptr;
    m_disc = nullptr;
    if (recording) {
        // A fresh disc each time, so the pulse starts afresh.
        m_disc = new SessionPieces::Dot(56, Theme::accentRed(), this);
        m_disc->move(0, 0);
        m_disc->show();
        PulseAnimation::attach(m_disc);
        m_square = new WhiteSquare(this);
        // Offset 18 centres the 20-pixel square on the 56-pixel button: 18 + 20 + 18 = 56.
        m_square->move(18, 18);
        m_square->show();
    }
    update();
}

void RecordButton::paintEvent(QPaintEvent*)
{
    if (m_recording)
        return; // the children draw it
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::accentRed(), 3));
    p.setBrush(Qt::NoBrush);
    // The 3-pixel ring is drawn on a rectangle inset by 1.5, half its width, so it covers the
    // outermost 3 pixels; the 42-pixel disc from 7 to 49 leaves a 4-pixel gap inside it.
    p.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::accentRed());
    p.drawEllipse(QRectF(7, 7, 42, 42));
}

// ---- bar ------------------------------------------------------------------------------------------

SessionControlBar::SessionControlBar(Actions actions, QWidget* parent) : QWidget(parent), m_actions(std::move(actions))
{
    // Wraps an action so that an unset std::function gives a click or shortcut that does nothing,
    // instead of throwing bad_function_call.
    auto call = [](const std::function<void()>& action) {
        return [action] {
            if (action)
                action();
        };
    };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 14, 24, 14);
    row->setSpacing(20);

    m_group = new QWidget(this);
    auto* group = new QHBoxLayout(m_group);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(12);

    m_mic = new ControlButton(QStringLiteral("Microphone01"), QStringLiteral("Mute (M)"), QStringLiteral("Mic"), false,
                              false, call(m_actions.onToggleMic), m_group);
    m_marker = new ControlButton(QStringLiteral("BookmarkAdd"), QStringLiteral("Add Marker (B)"),
                                 QStringLiteral("Marker"), false, false, call(m_actions.onAddMarker), m_group);
    m_record = new RecordButton(m_group);
    connect(m_record, &QAbstractButton::clicked, this, call(m_actions.onToggleRecord));
    m_camera = new ControlButton(QStringLiteral("VideoRecorder"), QStringLiteral("Hide Camera"),
                                 QStringLiteral("Camera"), false, false, call(m_actions.onToggleCamera), m_group);
    // The script button and its Ctrl+T shortcut exist only when a teleprompter action was given.
    if (m_actions.onTeleprompter)
        m_script = new ControlButton(QStringLiteral("AlignLeft"), QStringLiteral("Script (Ctrl+T)"),
                                     QStringLiteral("Script"), false, false, call(m_actions.onTeleprompter), m_group);
    m_invite = new ControlButton(QStringLiteral("UserPlus01"), QStringLiteral("Invite Guest"), QStringLiteral("Invite"),
                                 false, false, call(m_actions.onShare), m_group);
    // groupControls fixes the left-to-right order: mic, marker, record, camera, script when
    // present, then invite.
    for (QWidget* control : groupControls())
        group->addWidget(control, 0, Qt::AlignVCenter);

    m_leave = makeLeaveButton(this);
    connect(m_leave, &QAbstractButton::clicked, this, call(m_actions.onEndSession));

    row->addStretch(1);
    row->addWidget(m_group, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_leave, 0, Qt::AlignVCenter);

    // The Ctrl combinations fire even while a text field has focus; plain M and B pass true so
    // they yield to typing.
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), false, call(m_actions.onToggleRecord));
    addShortcut(QKeySequence(Qt::Key_M), true, call(m_actions.onToggleMic));
    addShortcut(QKeySequence(Qt::Key_B), true, call(m_actions.onAddMarker));
    if (m_actions.onTeleprompter)
        addShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), false, call(m_actions.onTeleprompter));
}

QShortcut* SessionControlBar::addShortcut(const QKeySequence& keys, bool plainKey, std::function<void()> action)
{
    auto* shortcut = new QShortcut(keys, this);
    // Window context: the key works anywhere in the bar's window, not only when the bar has focus.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [plainKey, action = std::move(action)] {
        if (plainKey && isTyping())
            return;
        action();
    });
    return shortcut;
}

QList<QWidget*> SessionControlBar::groupControls() const
{
    QList<QWidget*> controls{m_mic, m_marker, m_record, m_camera};
    if (m_script)
        controls.append(m_script);
    controls.append(m_invite);
    return controls;
}

void SessionControlBar::setRecording(bool recording)
{
    m_isRecording = recording;
    m_record->setRecording(recording);
}

void SessionControlBar::setMicMuted(bool muted)
{
    m_isMicMuted = muted;
    m_mic->setIcon(muted ? QStringLiteral("MicrophoneOff01") : QStringLiteral("Microphone01"));
    m_mic->setTooltip(muted ? QStringLiteral("Unmute (M)") : QStringLiteral("Mute (M)"));
    // Muted shows the off icon, the unmute tooltip and the destructive look; unmuting restores all
    // three.
    m_mic->setDestructive(muted);
}

void SessionControlBar::setCameraMuted(bool muted)
{
    m_isCameraMuted = muted;
    m_camera->setIcon(muted ? QStringLiteral("VideoRecorderOff") : QStringLiteral("VideoRecorder"));
    m_camera->setTooltip(muted ? QStringLiteral("Show Camera") : QStringLiteral("Hide Camera"));
    m_camera->setDestructive(muted);
}

void SessionControlBar::setTeleprompterActive(bool active)
{
    if (m_script)
        m_script->setHighlighted(active);
}

void SessionControlBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateMask();
}

bool SessionControlBar::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // A layout pass can move the group or the leave button without resizing the bar, so the mask
    // is rebuilt then as well as on resize.
    if (event->type() == QEvent::LayoutRequest)
        updateMask();
    return handled;
}

void SessionControlBar::updateMask()
{
    // Only the controls take clicks; the empty row lets them reach the video below.
    QRegion region(m_group->geometry());
    // The region is the union of the group's and the leave button's rectangles; the stretch and
    // gaps between them are left out.
    region += m_leave->geometry();
    setMask(region);
}
