/*
 * Draws a full-window teleprompter: a dimmed backdrop with the chosen script's text centered in a
 * column and scrolled upward, plus the mini-control strip and a side pane that slides in. The
 * choice is kept only as an id, and the stored text is looked up from the ScriptManager on demand.
 * A working copy holds what the pane's editor types and is written back on switching, closing,
 * hiding, leaving or destruction. Scrolling runs on a single-shot precise timer rescheduled
 * against a fixed nanosecond grid, and wheel input arrives through an application-wide event
 * filter installed while the overlay is shown. Text is laid out lazily into cached visual lines,
 * and painting draws only the lines inside the dirty rectangle.
 */
#include "Views/Teleprompter/TeleprompterOverlayView.h"

#include "Services/Teleprompter/ScriptManager.h"
#include "Services/Teleprompter/TeleprompterSettings.h"
#include "Utilities/Easing.h"
#include "Utilities/Theme.h"
#include "Views/Components/ViewKit.h"
#include "Views/Teleprompter/TeleprompterMiniControls.h"
#include "Views/Teleprompter/TeleprompterSidePane.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QShortcut>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {
TeleprompterSettings& settings() { return TeleprompterSettings::shared(); }

// Only tabs and Unicode space separators count as blank. Any other character, a carriage return
// included, makes the line non-blank.
bool isBlank(const QString& line)
{
    for (const QChar c : line)
        if (c != QLatin1Char('\t') && c.category() != QChar::Separator_Space)
            return false;
    return true;
}
// The prompter's lines: one per line feed, blank lines empty.
QStringList linesOf(const QString& text)
{
    // For example, "a\n  \nb" gives ["a", "", "b"], and an empty text gives a single empty line.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (isBlank(line))
            line.clear();
    return lines;
}
} // namespace

TeleprompterOverlayView::TeleprompterOverlayView(ScriptManager* scriptManager, QWidget* parent)
    : TeleprompterOverlayView(scriptManager, parent, Options{})
{
}

// Options carry the tick interval and the rewind and pane animation durations. A duration of zero
// or less makes the rewind and the pane jump instead of animate.
TeleprompterOverlayView::TeleprompterOverlayView(ScriptManager* scriptManager, QWidget* parent, Options options)
    : QWidget(parent), m_scriptManager(scriptManager), m_options(options)
{
    // The backdrop is painted entirely by paintEvent. The overlay never takes keyboard focus; its
    // shortcuts work window-wide instead.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Single-shot: each tick schedules the next with a wait computed from the clock, instead of a
    // fixed repeating interval.
    m_scrollTimer.setSingleShot(true);
    m_scrollTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_scrollTimer, &QTimer::timeout, this, &TeleprompterOverlayView::tick);
    // m_clock is the nanosecond time base for all tick deadlines.
    m_clock.start();

    m_miniControls = new TeleprompterMiniControls(this);
    m_sidePane = new TeleprompterSidePane(this);
    // m_paneProgress, from 0 (closed) to 1 (open), drives both the pane's x position and its
    // opacity.
    m_sidePane->hide();

    m_paneAnimation = new QVariantAnimation(this);
    m_paneAnimation->setEasingCurve(Easing::easeInOut());
    // Each animation frame stores the progress, applies it as the pane's opacity while the
    // temporary effect exists, and repositions the pane.
    connect(m_paneAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_paneProgress = v.toDouble();
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_sidePane->graphicsEffect()))
            effect->setOpacity(m_paneProgress);
        layoutChildren();
    });
    // At the end, progress snaps to the exact target and the opacity effect is removed, so the
    // settled pane paints without it. A closed pane is hidden here, not at the start of the slide.
    connect(m_paneAnimation, &QVariantAnimation::finished, this, [this] {
        m_paneProgress = m_isPaneOpen ? 1 : 0;
        m_sidePane->setGraphicsEffect(nullptr);
        m_sidePane->setVisible(m_isPaneOpen);
        layoutChildren();
    });

    auto& s = settings();
    // A speed change from any view reaches a running scroll at once.
    connect(&s, &TeleprompterSettings::scrollSpeedChanged, this, &TeleprompterOverlayView::restartIfScrolling);
    // Size and mode changes alter line wrapping, so the cached layout is dropped. Opacity changes
    // only need a repaint.
    connect(&s, &TeleprompterSettings::fontSizeChanged, this, &TeleprompterOverlayView::invalidateLayout);
    connect(&s, &TeleprompterSettings::largeTextModeChanged, this, &TeleprompterOverlayView::invalidateLayout);
    connect(&s, &TeleprompterSettings::opacityChanged, this, qOverload<>(&QWidget::update));
    // The generic change signal refreshes both control surfaces, so the strip and the pane always
    // show the stored values.
    connect(&s, &TeleprompterSettings::changed, this, [this] {
        m_miniControls->refresh();
        m_sidePane->refreshSettings();
    });
    if (m_scriptManager)
        connect(m_scriptManager, &ScriptManager::scriptsChanged, this, [this] {
            followStore();
            m_sidePane->rebuildRows();
            update(); // the shown text is the store's
        });

    setupShortcuts();
    m_sidePane->rebuildRows();
    // The side pane must already exist, because loading the working copy refreshes its editor. The
    // workingCopyChanged emitted here reaches no one yet.
    loadWorkingCopy();
    layoutChildren();
}

TeleprompterOverlayView::~TeleprompterOverlayView()
{
    // First, while the children and the store are whole: destroying the editor moves the focus,
    // and nothing may reach this half-destroyed overlay then.
    saveUnsavedEdits();
    // Runs after the save, so the store connection is still in place while the edit is written.
    detach();
}

void TeleprompterOverlayView::detach()
{
    // Stops everything that could call back into the overlay (timer, animations, wheel filter) and
    // drops every connection from the application, the settings and the store. Both the destructor
    // and leave() use it.
    m_scrollTimer.stop();
    m_paneAnimation->stop();
    if (m_rewindAnimation)
        m_rewindAnimation->stop();
    removeScrollMonitor();
    QObject::disconnect(qApp, nullptr, this, nullptr);
    QObject::disconnect(&settings(), nullptr, this, nullptr);
    if (m_scriptManager)
        QObject::disconnect(m_scriptManager, nullptr, this, nullptr);
}

// MARK: selection and working copy

std::optional<TeleprompterScript> TeleprompterOverlayView::selectedScript() const
{
    // The script is looked up afresh on each call. The result is none when nothing is chosen,
    // there is no store, or the store no longer holds that id.
    if (!m_selectedScriptId || !m_scriptManager)
        return std::nullopt;
    return m_scriptManager->script(*m_selectedScriptId);
}

void TeleprompterOverlayView::setSelectedScript(const std::optional<TeleprompterScript>& script)
{
    // A choice set from outside does not emit selectedScriptChanged, so a screen mirroring the
    // choice does not loop back.
    setSelectedInternal(script ? std::optional<QUuid>(script->id) : std::nullopt, false);
}

void TeleprompterOverlayView::setSelectedInternal(const std::optional<QUuid>& id, bool announce)
{
    // Only a real change saves, reloads and rewinds. The same id still refreshes the pane's
    // selection and may still announce.
    if (id != m_selectedScriptId) {
        // The text typed into the script chosen until now goes into it before another takes its place.
        saveUnsavedEdits();
        m_selectedScriptId = id;
        loadWorkingCopy();
        setScrollOffset(0);
        update();
    }
    m_sidePane->refreshSelection();
    if (announce)
        emit selectedScriptChanged(selectedScript());
}

void TeleprompterOverlayView::loadWorkingCopy()
{
    // The copy resets to the stored content, or to empty when nothing is stored. Clearing the
    // edited flag lets followStore track the store again.
    const auto script = selectedScript();
    m_editableContent = script ? script->content : QString();
    m_editingScriptId = script ? std::optional<QUuid>(script->id) : std::nullopt;
    m_contentEdited = false;
    m_sidePane->refreshEditor();
    emit workingCopyChanged();
}

void TeleprompterOverlayView::followStore()
{
    // While the user has not typed, the working copy is the store's current text, so a
    // write on close or on a row change never reverts an edit made elsewhere.
    if (m_contentEdited || !m_editingScriptId || !m_scriptManager)
        return;
    const auto stored = m_scriptManager->script(*m_editingScriptId);
    if (!stored || stored->content == m_editableContent)
        return;
    m_editableContent = stored->content;
    update();
    m_sidePane->refreshEditor();
    emit workingCopyChanged();
}

// A pane edit marks the copy as edited. That stops followStore from replacing it and makes
// saveUnsavedEdits write it later.
void TeleprompterOverlayView::setEditableContentFromPane(const QString& content)
{
    if (content == m_editableContent)
        return;
    m_editableContent = content;
    m_contentEdited = true;
    if (!selectedScript())
        update(); // without a stored selection the prompter shows the working copy
    emit workingCopyChanged();
}

void TeleprompterOverlayView::saveCurrentEdits()
{
    if (!m_selectedScriptId || !m_scriptManager)
        return;
    // Writes the working copy as the selected script's content and leaves the title (nullopt) as
    // stored; the copy then counts as saved. Without a selection or a store nothing is written and
    // the edited flag stays as it was.
    m_scriptManager->updateScript(*m_selectedScriptId, std::nullopt, m_editableContent);
    m_contentEdited = false;
}

void TeleprompterOverlayView::saveUnsavedEdits()
{
    // Typed text goes into its script before the overlay goes, however it goes (its close
    // button, switched off, the screen left, the window closed, the app quitting).
    if (m_contentEdited)
        saveCurrentEdits();
}

void TeleprompterOverlayView::selectScript(const TeleprompterScript& script)
{
    // The copy is written even when unedited. Unedited, it holds the text last loaded or followed
    // from the store.
    saveCurrentEdits();
    setSelectedInternal(script.id, true);
    loadWorkingCopy(); // also for the row already chosen: the text as just saved
    // setSelectedInternal rewinds only when the id changes, so choosing the current row again
    // needs this reset too.
    setScrollOffset(0);
}

void TeleprompterOverlayView::createNewScript()
{
    if (!m_scriptManager)
        return;
    // The typed text goes into the script chosen until now first, as a close would save it.
    saveUnsavedEdits();
    // The new script is empty, so selecting it loads an empty working copy, rewinds and announces
    // the choice.
    const TeleprompterScript script = m_scriptManager->createScript(QStringLiteral("New Script"), QString());
    setSelectedInternal(script.id, true);
}

void TeleprompterOverlayView::deleteScriptFromPane(const QUuid& id)
{
    if (!m_scriptManager)
        return;
    // The check must come before the delete, since the store forgets the id afterwards.
    const bool wasSelected = m_selectedScriptId == id;
    m_scriptManager->deleteScript(id);
    if (!wasSelected)
        return;
    // The deleted script's typed text goes with it.
    m_contentEdited = false;
    // The next choice is the store's first remaining script, or none when the store is empty. For
    // example, deleting the only script leaves nothing chosen and an empty working copy.
    const auto& rest = m_scriptManager->scripts();
    setSelectedInternal(rest.empty() ? std::nullopt : std::optional<QUuid>(rest.front().id), true);
    loadWorkingCopy();
}

void TeleprompterOverlayView::setTitleFromPane(const QString& title)
{
    if (!m_selectedScriptId || !m_scriptManager)
        return;
    // The store takes the title before it announces the change, so the list's refresh finds the
    // field up to date and leaves the cursor where the user types.
    const QUuid id = *m_selectedScriptId;
    m_scriptManager->updateScript(id, title, std::nullopt);
    // The store's change notifications run inside updateScript. The signal goes out only if the
    // same script is still chosen afterwards.
    if (m_selectedScriptId == id)
        emit selectedScriptChanged(selectedScript());
}

// MARK: scroll engine

void TeleprompterOverlayView::setScrollOffset(double offset)
{
    // An explicit offset cancels a running rewind, so the animation's next frame cannot overwrite
    // it.
    if (m_rewindAnimation)
        m_rewindAnimation->stop();
    applyScrollOffset(offset);
}

void TeleprompterOverlayView::applyScrollOffset(double offset)
{
    // The exact-equality guard skips the repaint and the signal when nothing moves.
    if (offset == m_scrollOffset)
        return;
    m_scrollOffset = offset;
    updateColumn();
    emit scrollOffsetChanged(m_scrollOffset);
}

void TeleprompterOverlayView::startScrolling()
{
    if (m_rewindAnimation)
        m_rewindAnimation->stop();
    m_isScrolling = true;
    // The step is fixed when the scroll starts: speed × 15 points per second, 1/30 s per tick.
    m_stepPerTick = settings().scrollSpeed() * 15.0 / 30.0;
    // The deadline grid restarts at every start, counting from now.
    m_startNs = m_clock.nsecsElapsed();
    m_tickIndex = 0;
    scheduleNextTick();
    m_miniControls->refresh();
    emit scrollingChanged(true);
}

void TeleprompterOverlayView::stopScrolling()
{
    // The strip is always refreshed, but scrollingChanged is emitted only on a real change.
    const bool was = m_isScrolling;
    m_isScrolling = false;
    m_scrollTimer.stop();
    m_miniControls->refresh();
    if (was)
        emit scrollingChanged(false);
}

void TeleprompterOverlayView::toggleScrolling()
{
    if (m_isScrolling)
        stopScrolling();
    else
        startScrolling();
}

void TeleprompterOverlayView::restartIfScrolling()
{
    if (!m_isScrolling)
        return;
    // Stopping and starting recomputes the step for the new speed and restarts the grid. Listeners
    // see scrollingChanged(false) and then scrollingChanged(true).
    stopScrolling();
    startScrolling();
}

void TeleprompterOverlayView::scheduleNextTick()
{
    // Deadlines on a fixed grid from the start, so ticks do not drift with the millisecond timer.
    const double intervalNs = m_options.tickIntervalMs * 1e6;
    // Tick n+1 is due at start + (n+1)·interval. The wait is cut to whole milliseconds and never
    // negative, so a missed deadline fires at once.
    const qint64 due = m_startNs + qint64(double(m_tickIndex + 1) * intervalNs);
    const qint64 waitNs = std::max<qint64>(0, due - m_clock.nsecsElapsed());
    m_scrollTimer.start(int(waitNs / 1000000));
}

void TeleprompterOverlayView::tick()
{
    if (!m_isScrolling)
        return;
    // m_tickIndex counts grid slots; m_tickCount counts every tick handled.
    ++m_tickIndex;
    ++m_tickCount;
    // Catch up on the grid after a stall instead of firing a burst of late ticks.
    const double intervalNs = m_options.tickIntervalMs * 1e6;
    const qint64 now = m_clock.nsecsElapsed();
    // due is the number of whole intervals elapsed since the start. For example, at a 33.3 ms
    // interval, 200 ms in and index 2, due is 6, so the index jumps to 6 and the next deadline is
    // 7·33.3 ≈ 233 ms. The offset still advances only one step, so a stall loses distance rather
    // than jumping ahead.
    const quint64 due = quint64(double(now - m_startNs) / intervalNs);
    if (due > m_tickIndex)
        m_tickIndex = due;
    m_scrollOffset += m_stepPerTick;
    updateColumn();
    emit scrollOffsetChanged(m_scrollOffset);
    scheduleNextTick();
}

void TeleprompterOverlayView::rewind()
{
    stopScrolling();
    // The rewind is immediate when animation is disabled or the text is already at the top.
    if (m_options.rewindAnimationMs <= 0 || m_scrollOffset == 0) {
        setScrollOffset(0);
        return;
    }
    // The animation is created once and reused. Its frames go through applyScrollOffset, because
    // setScrollOffset would stop the animation itself.
    if (!m_rewindAnimation) {
        m_rewindAnimation = new QVariantAnimation(this);
        m_rewindAnimation->setEasingCurve(Easing::easeInOut());
        connect(m_rewindAnimation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { applyScrollOffset(v.toDouble()); });
    }
    m_rewindAnimation->stop();
    m_rewindAnimation->setDuration(m_options.rewindAnimationMs);
    m_rewindAnimation->setStartValue(m_scrollOffset);
    m_rewindAnimation->setEndValue(0.0);
    m_rewindAnimation->start();
}

// MARK: pane

void TeleprompterOverlayView::setPaneOpen(bool open)
{
    // Asking for the current state does nothing and emits no signal.
    if (open == m_isPaneOpen)
        return;
    if (open)
        stopScrolling();
    else
        saveUnsavedEdits(); // what was typed is what the prompter reads once the pane is gone
    m_isPaneOpen = open;
    updateClosedPaneShortcuts();
    // Escape is active only while the pane is open and the host has allowed it.
    m_escapeShortcut->setEnabled(open && m_escapeShortcutEnabled);
    m_miniControls->setVisible(!open);
    if (open) {
        m_sidePane->rebuildRows();
        m_sidePane->refreshEditor();
        m_sidePane->refreshSettings();
    }
    m_paneAnimation->stop();
    // With animation disabled, the pane jumps straight to its end state.
    if (m_options.paneAnimationMs <= 0) {
        m_paneProgress = open ? 1 : 0;
        m_sidePane->setVisible(open);
    } else {
        // Slides in from the trailing edge and fades; a reversal continues from where it is.
        if (!m_sidePane->graphicsEffect()) {
            // The effect is added only when absent and starts at the current progress, so a
            // reversal midway continues without a flash.
            auto* effect = new QGraphicsOpacityEffect(m_sidePane);
            effect->setOpacity(m_paneProgress);
            m_sidePane->setGraphicsEffect(effect);
        }
        // The pane is shown even when closing, so it can slide out visibly; the finished handler
        // hides it.
        m_sidePane->show();
        m_paneAnimation->setDuration(m_options.paneAnimationMs);
        m_paneAnimation->setStartValue(m_paneProgress);
        m_paneAnimation->setEndValue(open ? 1.0 : 0.0);
        m_paneAnimation->start();
    }
    // The reading area shrinks or grows at once, which changes the column width, so the text
    // layout is dropped.
    invalidateLayout();
    layoutChildren();
    emit paneOpenChanged(open);
}

bool TeleprompterOverlayView::handleEscape()
{
    // Returns whether Escape was consumed, which happens only when the pane was open.
    if (!m_isPaneOpen)
        return false;
    setPaneOpen(false);
    return true;
}

void TeleprompterOverlayView::setEscapeShortcutEnabled(bool enabled)
{
    m_escapeShortcutEnabled = enabled;
    m_escapeShortcut->setEnabled(m_isPaneOpen && enabled);
}

void TeleprompterOverlayView::setupShortcuts()
{
    // The window-wide context keeps the shortcuts working wherever focus is in the window.
    // Auto-repeat keeps a held arrow key scrolling.
    auto add = [this](QList<QKeySequence> keys, auto action) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(keys);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, this, action);
        // Several keys of one shortcut can match the same press ("+" with and without Shift).
        connect(shortcut, &QShortcut::activatedAmbiguously, this, action);
        return shortcut;
    };
    // These closed-pane shortcuts are switched together by updateClosedPaneShortcuts. Up and Down
    // move by three font sizes (3·40 = 120 points at size 40), and Up stops at 0. Plus and minus
    // step the speed by 0.5 within 0.5…6.
    m_closedPaneShortcuts = {
        add({QKeySequence(Qt::Key_Space)}, [this] { toggleScrolling(); }),
        add({QKeySequence(Qt::Key_Up)}, [this] { setScrollOffset(std::max(0.0, m_scrollOffset - 3 * settings().fontSize())); }),
        add({QKeySequence(Qt::Key_Down)}, [this] { setScrollOffset(m_scrollOffset + 3 * settings().fontSize()); }),
        add({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::ShiftModifier | Qt::Key_Plus), QKeySequence(Qt::KeypadModifier | Qt::Key_Plus)},
            [this] { settings().setScrollSpeed(std::min(6.0, settings().scrollSpeed() + 0.5)); }),
        add({QKeySequence(Qt::Key_Minus), QKeySequence(Qt::KeypadModifier | Qt::Key_Minus)},
            [this] { settings().setScrollSpeed(std::max(0.5, settings().scrollSpeed() - 0.5)); }),
        add({QKeySequence(Qt::Key_R)}, [this] { rewind(); }),
    };
    // Ctrl+E is outside the closed-pane set, so it also works while the pane is open or a field
    // has focus.
    add({QKeySequence(Qt::ControlModifier | Qt::Key_E)}, [this] { setPaneOpen(!m_isPaneOpen); });
    m_escapeShortcut = add({QKeySequence(Qt::Key_Escape)}, [this] { handleEscape(); });
    m_escapeShortcut->setEnabled(false);
    // Keys typed into a text field (the script panel's title, say) are the field's.
    connect(qApp, &QApplication::focusChanged, this, &TeleprompterOverlayView::updateClosedPaneShortcuts);
    updateClosedPaneShortcuts();
}

void TeleprompterOverlayView::updateClosedPaneShortcuts()
{
    // Enabled only when the pane is closed, focus is not in a text input, and the overlay is not
    // leaving.
    const bool typing = ViewKit::isTextInput(QApplication::focusWidget());
    for (QShortcut* shortcut : std::as_const(m_closedPaneShortcuts))
        shortcut->setEnabled(!m_isPaneOpen && !typing && !m_leaving);
}

void TeleprompterOverlayView::leave()
{
    // leave() is one-way. After it, the overlay has saved, stopped and detached, ignores keys and
    // lets the mouse through. m_leaving keeps the closed-pane shortcuts off should they be updated
    // again.
    saveUnsavedEdits();
    m_leaving = true;
    stopScrolling();
    detach();
    for (QShortcut* shortcut : findChildren<QShortcut*>())
        shortcut->setEnabled(false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// MARK: scroll wheel

void TeleprompterOverlayView::installScrollMonitor()
{
    // Removing first keeps the filter from being installed twice.
    removeScrollMonitor();
    qApp->installEventFilter(this);
    m_monitorInstalled = true;
}

void TeleprompterOverlayView::removeScrollMonitor()
{
    if (!m_monitorInstalled)
        return;
    qApp->removeEventFilter(this);
    m_monitorInstalled = false;
}

bool TeleprompterOverlayView::eventFilter(QObject* watched, QEvent* event)
{
    // Each wheel event reaches its window once before it is handed down (and up) the widgets;
    // counting it there sees every event exactly once. The event always goes on.
    if (event->type() == QEvent::Wheel && watched->isWindowType() && !m_isPaneOpen && !m_isScrolling) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const bool precise = !wheel->pixelDelta().isNull();
        // Pixel deltas count one for one. A wheel notch (120 angle units) counts 1 and is tripled,
        // so one notch up moves the offset back 3 points, stopping at 0. Scrolling down raises the
        // offset. Wheel input is ignored while the pane is open or the text scrolls.
        const double delta = precise ? wheel->pixelDelta().y() : wheel->angleDelta().y() / 120.0;
        const double multiplier = precise ? 1 : 3;
        setScrollOffset(std::max(0.0, m_scrollOffset - delta * multiplier));
    }
    return QWidget::eventFilter(watched, event);
}

// MARK: layout and painting

double TeleprompterOverlayView::effectiveFontSize() const { return settings().largeTextMode() ? 72 : settings().fontSize(); }
// Large-text mode fixes the size at 72 with spacing 64.8 and a column of 65% of the area up to
// 720. Otherwise the stored size is used, with 0.6× spacing and 42% up to 480.
double TeleprompterOverlayView::effectiveLineSpacing() const { return settings().largeTextMode() ? 72 * 0.9 : settings().fontSize() * 0.6; }
double TeleprompterOverlayView::effectiveColumnFraction() const { return settings().largeTextMode() ? 0.65 : 0.42; }
double TeleprompterOverlayView::effectiveColumnMax() const { return settings().largeTextMode() ? 720 : 480; }

QString TeleprompterOverlayView::shownText() const
{
    const auto script = selectedScript();
    return script ? script->content : m_editableContent;
}

QStringList TeleprompterOverlayView::scriptLines() const { return linesOf(shownText()); }

QRect TeleprompterOverlayView::readingArea() const
{
    // The reading area gives way to the pane (or a panel above) at once; the pane itself slides.
    const int pane = std::max(m_isPaneOpen ? paneWidth : 0, m_trailingInset);
    // The area loses the wider of the open pane and the trailing inset, and never becomes
    // negative.
    return QRect(0, 0, std::max(0, width() - pane), height());
}

QRectF TeleprompterOverlayView::columnRect() const
{
    const QRect area = readingArea();
    // For example, a 1000-wide area in normal mode gives min(480, 420) = 420, centered at x 290.
    const double w = std::max(0.0, std::min(effectiveColumnMax(), area.width() * effectiveColumnFraction()));
    return QRectF(area.x() + (area.width() - w) / 2, area.y(), w, area.height());
}

double TeleprompterOverlayView::firstLineTop() const
{
    // The first line starts 40% down the area plus one line spacing, moved up by the offset. For
    // example, height 800 at size 40 gives 320 + 24 − offset.
    return readingArea().y() + 0.4 * readingArea().height() + effectiveLineSpacing() - m_scrollOffset;
}

void TeleprompterOverlayView::invalidateLayout()
{
    m_layoutValid = false;
    update();
}

void TeleprompterOverlayView::ensureLayout() const
{
    const QRectF column = columnRect();
    const QString text = shownText();
    // The cache is keyed on the valid flag, the column width and the text. Font and mode changes
    // reach it through invalidateLayout.
    if (m_layoutValid && m_layoutWidth == column.width() && m_layoutText == text)
        return;
    m_lines.clear();
    m_layoutWidth = column.width();
    m_layoutText = text;
    QFont font = WFont::heading(effectiveFontSize());
    // The pixel size is the effective size rounded, and at least 1.
    font.setPixelSize(std::max(1, int(std::lround(effectiveFontSize()))));
    const QFontMetricsF metrics(font);
    const double spacing = effectiveLineSpacing();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    double y = 0;
    bool first = true;
    // Paragraphs are separated by the line spacing. A blank paragraph takes one font line's height
    // with no glyphs. Words wrap at boundaries, or mid-word when a single word is wider than the
    // column.
    for (const QString& paragraph : linesOf(text)) {
        if (!first)
            y += spacing;
        first = false;
        if (paragraph.isEmpty()) {
            m_lines.push_back({y, y + metrics.height(), 0, {}});
            y += metrics.height();
            continue;
        }
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        double h = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A width of at least 1 lets a zero-width column still lay out.
            line.setLineWidth(std::max(1.0, m_layoutWidth));
            line.setPosition(QPointF(0, h));
            h += line.height();
        }
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            VisualLine visual;
            visual.top = y + line.y();
            visual.bottom = visual.top + line.height();
            // Each visual line is centered on its own natural width.
            visual.x = (m_layoutWidth - line.naturalTextWidth()) / 2;
            visual.runs = line.glyphRuns();
            // Glyph positions are relative to the paragraph; make them relative to the line.
            for (QGlyphRun& run : visual.runs) {
                QList<QPointF> positions = run.positions();
                for (QPointF& p : positions)
                    p.ry() -= line.y();
                run.setPositions(positions);
            }
            m_lines.push_back(std::move(visual));
        }
        y += h;
    }
    // m_layoutHeight is the total height of the laid-out text.
    m_layoutHeight = y;
    m_layoutValid = true;
}

void TeleprompterOverlayView::updateColumn()
{
    // Only the text column changes while scrolling; the rest of the layer stays as painted.
    const QRectF column = columnRect();
    // Widened by 4 on each side for glyph overhang, then limited to the reading area.
    update(column.toAlignedRect().adjusted(-4, 0, 4, 0) & readingArea());
}

void TeleprompterOverlayView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const double opacity = settings().opacity();
    // The backdrop's alpha comes from the opacity setting, with a non-finite value treated as 0,
    // clamped to 0…255. For example, 0.5 gives 128.
    p.fillRect(event->rect(), QColor(0, 0, 0, std::clamp(int(std::lround((std::isfinite(opacity) ? opacity : 0) * 255)), 0, 255)));

    const QRect area = readingArea();
    const QRectF column = columnRect();
    const QRect clip = event->rect() & area;
    // When the dirty rectangle misses the column, only the backdrop is painted and no layout is
    // computed.
    if (clip.isEmpty() || !column.intersects(clip))
        return;
    ensureLayout();
    p.setClipRect(clip);
    p.setPen(Qt::white);
    const double originY = firstLineTop();
    // The clip is converted into layout coordinates. Since lines are stored top to bottom,
    // lower_bound finds the first line reaching the visible top, and the loop ends at the first
    // line starting below the visible bottom.
    const double visibleTop = clip.top() - originY;
    const double visibleBottom = clip.bottom() + 1 - originY;
    auto it = std::lower_bound(m_lines.begin(), m_lines.end(), visibleTop,
                               [](const VisualLine& line, double top) { return line.bottom < top; });
    for (; it != m_lines.end() && it->top <= visibleBottom; ++it)
        for (const QGlyphRun& run : it->runs)
            p.drawGlyphRun(QPointF(column.x() + it->x, originY + it->top), run);
}

void TeleprompterOverlayView::layoutChildren()
{
    const QSize strip = m_miniControls->sizeHint();
    // The strip is centered vertically, 8 points in from the trailing inset.
    m_miniControls->setGeometry(width() - 8 - m_trailingInset - strip.width(), (height() - strip.height()) / 2, strip.width(),
                                strip.height());
    // The pane's x slides from width (progress 0, off-screen) to width − paneWidth (progress 1).
    const int paneX = width() - int(std::lround(paneWidth * m_paneProgress));
    m_sidePane->setGeometry(paneX, 0, paneWidth, height());
    // Raised so the pane covers the strip and the text while it slides.
    m_sidePane->raise();
}

void TeleprompterOverlayView::setTrailingInset(int inset)
{
    if (inset == m_trailingInset)
        return;
    m_trailingInset = inset;
    invalidateLayout();
    layoutChildren();
}

void TeleprompterOverlayView::resizeEvent(QResizeEvent*)
{
    // A resize drops the cached layout; the next paint rebuilds it.
    m_layoutValid = false;
    layoutChildren();
}

void TeleprompterOverlayView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show, such as a restored window, changes nothing. Only a programmatic show
    // after a programmatic hide starts afresh.
    if (event->spontaneous())
        return;
    if (m_hiddenAfterShowing) {
        // Shown again: it starts afresh, as a new overlay would.
        m_hiddenAfterShowing = false;
        setPaneOpen(false);
        loadWorkingCopy();
        setScrollOffset(0);
    }
    installScrollMonitor();
}

void TeleprompterOverlayView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        // A programmatic hide saves typed text, stops scrolling and removes the wheel filter.
        saveUnsavedEdits();
        stopScrolling();
        removeScrollMonitor();
        m_hiddenAfterShowing = true;
    }
}

void TeleprompterOverlayView::mousePressEvent(QMouseEvent* event)
{
    // A toggle needs a left press and release both inside the reading area. Accepting the press
    // keeps it from reaching widgets beneath the overlay.
    m_pressedOnText = event->button() == Qt::LeftButton && readingArea().contains(event->position().toPoint());
    event->accept();
}

void TeleprompterOverlayView::mouseReleaseEvent(QMouseEvent* event)
{
    // A single click anywhere in the reading area plays or pauses.
    if (m_pressedOnText && event->button() == Qt::LeftButton && readingArea().contains(event->position().toPoint()))
        toggleScrolling();
    m_pressedOnText = false;
    event->accept();
}
