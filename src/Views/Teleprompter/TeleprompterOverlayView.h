#pragma once

#include "Models/TeleprompterScript.h"
#include "Services/Teleprompter/ScriptManager.h"

#include <QElapsedTimer>
#include <QGlyphRun>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <optional>
#include <vector>

class QShortcut;
class QVariantAnimation;
class TeleprompterMiniControls;
class TeleprompterSidePane;

// The prompter laid over the session's picture.
//
//   auto* overlay = new TeleprompterOverlayView(scriptManager, sessionContent);
//   overlay->setSelectedScript(chosen);            // the session's chosen script (its id is kept)
//   overlay->setGeometry(sessionContent->rect());  // covers what it dims; raise() it
//   connect(overlay, &TeleprompterOverlayView::selectedScriptChanged, …);  // the pane chose,
//                                                  // created, renamed or deleted: store it
//   connect(overlay, &TeleprompterOverlayView::closeRequested, …);  // the close button: the
//                                                  // screen turns the teleprompter off and removes it
//
// It paints a black layer at the stored opacity and the script's lines; everything else is
// transparent, so the widgets under it show through. Keys (Ctrl for Command) are window
// shortcuts while it is shown: Space, Up, Down, "+", "-", "r" while the side pane is closed,
// Ctrl+E always, Escape while the pane is open. A screen that routes Escape itself (alert,
// then countdown, then pane) turns the overlay's own Escape off and calls handleEscape().
// The scroll wheel moves the text while paused and the pane is closed (application-wide).
// Only the chosen script's id is kept: what shows is the store's current text. Text typed into
// the side pane goes into its script when the pane closes (Ctrl+E, Escape, its ×), whenever the
// overlay goes (its close button, leave(), hidden, deleted) and before another script takes its
// place (a row, "+ New", the screen's choice).
class TeleprompterOverlayView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        double tickIntervalMs = 1000.0 / 30.0; // the scroll timer
        int paneAnimationMs = 200;              // pane in and out (ease-in-out)
        int rewindAnimationMs = 350;            // "r" and the rewind button
    };

    static constexpr int paneWidth = 320;

    explicit TeleprompterOverlayView(ScriptManager* scriptManager, QWidget* parent = nullptr);
    TeleprompterOverlayView(ScriptManager* scriptManager, QWidget* parent, Options options);
    ~TeleprompterOverlayView() override;

    ScriptManager* scriptManager() const { return m_scriptManager; }

    // The chosen script as the store holds it now (none when it is not stored).
    std::optional<TeleprompterScript> selectedScript() const;
    std::optional<QUuid> selectedScriptId() const { return m_selectedScriptId; }
    // The screen's choice. A new id saves the typed text into the script chosen until now, then
    // reloads the working copy and starts the text from the top (a running scroll keeps running).
    void setSelectedScript(const std::optional<TeleprompterScript>& script);

    // Scroll engine.
    bool isScrolling() const { return m_isScrolling; }
    double scrollOffset() const { return m_scrollOffset; }
    void setScrollOffset(double offset);
    void startScrolling();
    void stopScrolling();
    void toggleScrolling();
    void restartIfScrolling();
    // Stops, then brings the first line back to its starting place (animated).
    void rewind();
    // The step one tick adds: speed × 15 points per second over 1/30 s.
    double stepPerTick() const { return m_stepPerTick; }
    quint64 tickCount() const { return m_tickCount; }

    // It is on its way out (fading): typed text is saved, the scroll stops, and keys, clicks, the
    // wheel and application-wide signals no longer reach it.
    void leave();
    bool isLeaving() const { return m_leaving; }

    // Side pane.
    bool isPaneOpen() const { return m_isPaneOpen; }
    void setPaneOpen(bool open); // animated; opening stops the scroll, closing saves typed text
    bool handleEscape();          // closes an open pane; false when there was nothing to do
    void setEscapeShortcutEnabled(bool enabled);

    // The pane's working copy of the selected script.
    QString editableContent() const { return m_editableContent; }
    std::optional<QUuid> editingScriptId() const { return m_editingScriptId; }
    bool hasUnsavedEdits() const { return m_contentEdited; }
    void saveCurrentEdits();

    // What the pane does (also reachable here for the screen and tests).
    void selectScript(const TeleprompterScript& script); // saves the working copy first
    void createNewScript();
    void deleteScriptFromPane(const QUuid& id);
    void setTitleFromPane(const QString& title);
    void setEditableContentFromPane(const QString& content);

    // Geometry of what is drawn, in this widget's coordinates.
    QRect readingArea() const;
    QRectF columnRect() const;
    double firstLineTop() const; // top of the first line, including the scroll offset
    QStringList scriptLines() const;

    // Room at the trailing edge that a layer above the overlay takes (the script panel): the
    // text and the mini controls stand clear of it, as they do of the side pane.
    void setTrailingInset(int inset);

    TeleprompterMiniControls* miniControls() const { return m_miniControls; }
    TeleprompterSidePane* sidePane() const { return m_sidePane; }

signals:
    void selectedScriptChanged(const std::optional<TeleprompterScript>& script);
    void closeRequested();
    void scrollingChanged(bool scrolling);
    void scrollOffsetChanged(double offset);
    void paneOpenChanged(bool open);
    void workingCopyChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct VisualLine {
        double top = 0;    // in the stack, from the top of the first block
        double bottom = 0;
        double x = 0;      // from the column's left edge
        QList<QGlyphRun> runs;
    };

    void setupShortcuts();
    // Cuts what reaches it from outside (timers, the wheel hook, focus, settings and store
    // signals); run on the way out while everything it uses is still whole.
    void detach();
    void updateClosedPaneShortcuts();
    void installScrollMonitor();
    void removeScrollMonitor();
    void tick();
    void applyScrollOffset(double offset);
    void scheduleNextTick();
    void loadWorkingCopy();
    void followStore();
    // saveCurrentEdits() when text was typed since the working copy was loaded or saved.
    void saveUnsavedEdits();
    void invalidateLayout();
    void ensureLayout() const;
    void layoutChildren();
    void updateColumn();
    void setSelectedInternal(const std::optional<QUuid>& id, bool announce);
    // The text the prompter shows: the chosen script's stored content, else the working copy.
    QString shownText() const;

    double effectiveFontSize() const;
    double effectiveLineSpacing() const;
    double effectiveColumnFraction() const;
    double effectiveColumnMax() const;

    QPointer<ScriptManager> m_scriptManager;
    Options m_options;
    std::optional<QUuid> m_selectedScriptId;

    double m_scrollOffset = 0;
    bool m_isScrolling = false;
    double m_stepPerTick = 0;
    QTimer m_scrollTimer;
    QElapsedTimer m_clock;
    qint64 m_startNs = 0;
    quint64 m_tickIndex = 0;
    quint64 m_tickCount = 0;
    QVariantAnimation* m_rewindAnimation = nullptr;

    bool m_isPaneOpen = false;
    QString m_editableContent;
    std::optional<QUuid> m_editingScriptId;
    bool m_contentEdited = false;
    bool m_monitorInstalled = false;

    QList<QShortcut*> m_closedPaneShortcuts;
    QShortcut* m_escapeShortcut = nullptr;
    bool m_escapeShortcutEnabled = true;
    bool m_leaving = false;

    TeleprompterMiniControls* m_miniControls = nullptr;
    TeleprompterSidePane* m_sidePane = nullptr;
    QVariantAnimation* m_paneAnimation = nullptr;
    double m_paneProgress = 0; // 0 closed … 1 open, follows the animation
    int m_trailingInset = 0;

    // Text layout cache.
    mutable bool m_layoutValid = false;
    mutable QString m_layoutText;
    mutable std::vector<VisualLine> m_lines;
    mutable double m_layoutWidth = 0;
    mutable double m_layoutHeight = 0;
    bool m_pressedOnText = false;
    bool m_hiddenAfterShowing = false;
};
