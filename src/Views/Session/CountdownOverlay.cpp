/*
 * Covers its area with a dimmed layer showing a rolling countdown number, a caption and a Cancel
 * button. setValue stores the number and forwards it to Digits, which restarts a 0.3 s roll from
 * the old value to the new one and repaints on each animation step. Cancelling through the button
 * or the window-wide Escape shortcut calls the same callback, which is skipped when empty; the
 * Escape shortcut can be switched off on its own.
 */
#include "Views/Session/CountdownOverlay.h"

#include "Utilities/Easing.h"
#include "Utilities/Theme.h"
#include "Views/Session/SessionPieces.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>

// The number, changing with a 0.3 s ease-in-out roll: the old value moves up and fades while the
// new one comes in from below.
class CountdownOverlay::Digits : public QWidget {
public:
    Digits(int value, QWidget* parent) : QWidget(parent), m_value(value), m_previous(value)
    {
        setFont(WFont::heading(120, FontWeight::bold));
        const QFontMetrics fm(font());
        // Sized for two digits plus 20, so the widget never resizes as the number changes.
        setFixedSize(fm.horizontalAdvance(QStringLiteral("00")) + 20, fm.height());
        m_transition = Easing::progressAnimation(this, 300, Easing::easeInOut());
        connect(m_transition, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

    void setValue(int value)
    {
        // An equal value starts no roll, so repeating a number does not animate.
        if (value == m_value)
            return;
        // The old value is kept only so the roll can draw it leaving.
        m_previous = m_value;
        m_value = value;
        m_transition->stop();
        m_transition->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font());
        // When no roll runs, t = 1 and only the current value is drawn at full opacity.
        const double t = m_transition->state() == QAbstractAnimation::Running ? m_transition->currentValue().toDouble() : 1.0;
        // Height 160 gives shift 40: at t = 0.5 the old number sits 20 up at half opacity and the
        // new one 20 down at half opacity.
        const int shift = height() / 4;
        if (t < 1.0) {
            p.setOpacity(1.0 - t);
            p.setPen(Qt::white);
            p.drawText(rect().translated(0, int(-shift * t)), Qt::AlignCenter, QString::number(m_previous));
        }
        p.setOpacity(t);
        p.setPen(Qt::white);
        p.drawText(rect().translated(0, int(shift * (1.0 - t))), Qt::AlignCenter, QString::number(m_value));
    }

private:
    int m_value;
    int m_previous;
    QVariantAnimation* m_transition;
};

namespace {
class CancelButton : public QAbstractButton {
public:
    explicit CancelButton(QWidget* parent) : QAbstractButton(parent)
    {
        setText(QStringLiteral("Cancel"));
        setFont(WFont::body(14, FontWeight::medium));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        const QFontMetrics fm(font());
        // Padded 24 on each side and 10 above and below the text.
        setFixedSize(fm.horizontalAdvance(text()) + 48, fm.height() + 20);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        // Twice as opaque while pressed.
        p.fillPath(shape, SessionPieces::withAlpha(Qt::white, isDown() ? 0.2 : 0.1));
        p.setPen(SessionPieces::withAlpha(Qt::white, 0.7));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};
} // namespace

CountdownOverlay::CountdownOverlay(int value, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), m_value(value), m_onCancel(std::move(onCancel))
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    // Equal stretches above and below centre the column vertically.
    column->addStretch(1);
    m_digits = new Digits(value, this);
    column->addWidget(m_digits, 0, Qt::AlignHCenter);
    column->addWidget(SessionPieces::label(QStringLiteral("Recording starts in..."), WFont::body(16),
                                           SessionPieces::withAlpha(Qt::white, 0.5), this),
                      0, Qt::AlignHCenter);
    m_cancel = new CancelButton(this);
    column->addWidget(m_cancel, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // One handler for both the button and Escape.
    auto cancel = [this] {
        if (m_onCancel)
            m_onCancel();
    };
    connect(m_cancel, &QAbstractButton::clicked, this, cancel);
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works anywhere in the window, not only when the overlay has focus.
    m_escape->setContext(Qt::WindowShortcut);
    connect(m_escape, &QShortcut::activated, this, cancel);
}

// Disabling affects only Escape; the Cancel button still cancels.
void CountdownOverlay::setEscapeShortcutEnabled(bool enabled) { m_escape->setEnabled(enabled); }

void CountdownOverlay::setValue(int value)
{
    m_value = value;
    m_digits->setValue(value);
}

void CountdownOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Alpha 153 of 255 is a 60 % black dim over what lies beneath.
    p.fillRect(rect(), QColor(0, 0, 0, 153));
}
