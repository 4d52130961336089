/*
 * Small helpers shared by the views: styled labels, alpha scaling, a text-input test, resize
 * callbacks and opacity fades. Each widget carries at most one running fade animation, which is
 * found by its object name. It also carries one opacity effect that a new fade reuses, so a fade
 * started midway continues from the current opacity.
 */
#include "Views/Components/ViewKit.h"

#include "Utilities/Easing.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QVariantAnimation>

namespace {
// Lives on the watched widget, so it goes with it.
class ResizeWatcher : public QObject {
public:
    // The watcher is parented to the watched widget, so it is deleted with it, and it filters that
    // widget's events itself.
    ResizeWatcher(QWidget* watched, QObject* context, std::function<void()> resized)
        : QObject(watched), m_context(context), m_resized(std::move(resized))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Once the context object is destroyed the QPointer is null and the callback no longer
        // runs, though the watcher stays until the widget goes. The event is always passed on,
        // never consumed.
        if (watched == parent() && event->type() == QEvent::Resize && m_context)
            m_resized();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QObject> m_context;
    std::function<void()> m_resized;
};

const QString fadeName = QStringLiteral("viewKitFade");

// Fades `widget` from `from` to `to` through an opacity effect, from where a running fade stands.
QVariantAnimation* startFade(QWidget* widget, double from, double to, int durationMs)
{
    // The name is cleared before stopping, so an animation that DeleteWhenStopped is about to
    // delete is not matched by a later search. stop() does not emit finished, so the interrupted
    // fade's cleanup (effect removal or deletion) does not run.
    for (auto* running : widget->findChildren<QVariantAnimation*>(fadeName, Qt::FindDirectChildrenOnly)) {
        running->setObjectName(QString());
        running->stop();
    }
    // An existing opacity effect overrides `from` with its current opacity. An effect of any other
    // type is replaced by a new opacity effect.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (effect) {
        from = effect->opacity();
    } else {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(from);
        widget->setGraphicsEffect(effect);
    }
    auto* animation = new QVariantAnimation(widget);
    animation->setObjectName(fadeName);
    animation->setDuration(durationMs);
    animation->setEasingCurve(Easing::easeInOut());
    animation->setStartValue(from);
    animation->setEndValue(to);
    // The effect can leave the widget before this animation ends (fadeIn removes it when done),
    // hence the guard.
    QPointer<QGraphicsOpacityEffect> target(effect);
    QObject::connect(animation, &QVariantAnimation::valueChanged, widget, [target](const QVariant& value) {
        if (target)
            target->setOpacity(value.toDouble());
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}
} // namespace

namespace ViewKit {
void styleLabel(QLabel* label, const QFont& font, const QColor& color)
{
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    styleLabel(l, font, color);
    return l;
}

QColor withAlpha(QColor color, qreal alpha)
{
    // This multiplies the alphas: a colour at alpha 0.5 with alpha 0.4 becomes 0.2.
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}
bool isTextInput(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
           || qobject_cast<const QPlainTextEdit*>(widget);
}

void onResize(QWidget* watched, QObject* context, std::function<void()> resized)
{
    new ResizeWatcher(watched, context, std::move(resized));
}

void fadeIn(QWidget* widget, int durationMs)
{
    QVariantAnimation* animation = startFade(widget, 0.0, 1.0, durationMs);
    QPointer<QWidget> guard(widget);
    // This runs only when the fade reaches its end. Removing the effect returns the widget to
    // plain painting at full opacity.
    QObject::connect(animation, &QVariantAnimation::finished, widget, [guard] {
        if (guard)
            guard->setGraphicsEffect(nullptr);
    });
}

void fadeOutAndDelete(QWidget* widget, int durationMs)
{
    // This is set before the fade starts, so clicks pass through to whatever is beneath from the
    // first frame.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    QVariantAnimation* animation = startFade(widget, 1.0, 0.0, durationMs);
    QObject::connect(animation, &QVariantAnimation::finished, widget, &QObject::deleteLater);
}
} // namespace ViewKit
