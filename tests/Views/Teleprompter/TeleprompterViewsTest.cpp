/*
 * Tests for the teleprompter overlay, its side pane and mini controls, and the script panel, all
 * built on a Stage that puts them over a synthetic camera preview in one window, backed by a
 * ScriptManager on an in-memory cloud store. A choice made in either view comes back through
 * Stage::setChosen, which copies it into `chosen` and into both views, as a session screen would.
 * Each Stage clears the stored scripts and resets the shared settings first, so a fresh manager
 * starts with its sample script at the front. Settings are a process-wide singleton, so a case
 * that changes how they are stored puts that back at its end.
 */
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Platform/CloudKeyValueStore.h"
#include "Services/Teleprompter/DeferredSettings.h"
#include "Services/Teleprompter/ScriptManager.h"
#include "Services/Teleprompter/TeleprompterSettings.h"
#include "Utilities/FontRegistry.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/Components/CameraPreviewView.h"
#include "Views/Teleprompter/ScriptPanelView.h"
#include "Views/Teleprompter/TeleprompterMiniControls.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"
#include "Views/Teleprompter/TeleprompterSidePane.h"
#include "Views/Teleprompter/TeleprompterWidgets.h"
#include "support/ManualAnimationClock.h"
#include "support/StoredScripts.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>
#include <QWidgetAction>
#include <functional>
#include <gtest/gtest.h>

namespace {
// Every case and every view reads and writes this one shared instance, so values carry from one
// case into the next unless resetSettings runs.
TeleprompterSettings& settings() { return TeleprompterSettings::shared(); }

// Sets the values the expectations are written against: speed 2.0 reads "2x" and gives a step of
// 1.0 per tick, size 28 reads "28pt", opacity 0.35 reads "35%", far mode reads "OFF".
void resetSettings()
{
    settings().setScrollSpeed(2.0);
    settings().setFontSize(28.0);
    settings().setOpacity(0.35);
    settings().setLargeTextMode(false);
}

CaptureDevicePtr testCamera()
{
    // The list this returns is discarded; the call is made before the synthetic camera is looked
    // up by its id.
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    return DeviceMonitor::shared().device(SyntheticDevices::cameraID);
}

void click(QWidget* w, QPoint at = {})
{
    // A default QPoint is null, so leaving `at` out clicks the centre; an explicit QPoint(0, 0) is
    // null as well and also lands on the centre, not the corner.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
}

void saveScreenshot(QWidget& w, const QString& name)
{
    // The event loop runs for a moment before the grab so the frame shows what the case just did;
    // without the directory variable nothing is written.
    testsupport::spin(30);
    if (const QByteArray dir = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !dir.isEmpty())
        w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// The QMenu the last row menu opened, and its item with `text`.
void triggerMenuItem(const QString& text)
{
    // Searches every visible top-level QMenu and triggers the first action whose text matches
    // exactly; a miss is a non-fatal failure, so the case carries on.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
            for (QAction* a : menu->actions())
                if (a->text() == text) {
                    a->trigger();
                    return;
                }
    ADD_FAILURE() << "no visible menu item " << text.toStdString();
}

// Near-white in all three channels; the text is drawn light over the darkened picture, so the
// first such row marks where the text begins.
bool isTextPixel(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }

double meanLuma(const QImage& image, const QRect& r)
{
    double sum = 0;
    // Samples every second pixel in both directions, which is enough for the before-and-after
    // comparison of the dim test.
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2)
            sum += qGray(image.pixel(x, y));
    return sum / ((r.width() / 2 + 1) * (r.height() / 2 + 1));
}

// A session-like window: a live synthetic camera under the prompter, and (optionally) the
// script card at the trailing edge, bound together as a session screen binds them.
struct Stage {
    // Shared with the manager so a case can push a write "from another machine" through
    // externalWrite.
    std::shared_ptr<InMemoryCloudKeyValueStore> cloud = std::make_shared<InMemoryCloudKeyValueStore>();
    // Parent of the preview, overlay and panel, which are created with `new` and owned by it; the
    // raw pointers below are not deleted by Stage.
    QWidget window;
    CameraPreviewView* preview = nullptr;
    std::unique_ptr<ScriptManager> manager;
    TeleprompterOverlayView* overlay = nullptr;
    ScriptPanelView* panel = nullptr;
    // The test's copy of the selected script; it is empty once the last script is deleted or "No
    // teleprompter" is chosen.
    std::optional<TeleprompterScript> chosen;
    // Follows the panel's teleprompterVisibleChanged; it starts true to match
    // setTeleprompterVisible(true) below.
    bool teleprompterOn = true;
    // Counts closeRequested; the overlay asks for its removal and leaves it to the screen.
    int closes = 0;

    explicit Stage(bool withPanel = false, bool livePreview = false)
    {
        // A static initialiser runs once per process, so fonts and the dark appearance are set up
        // by the first Stage only.
        static const bool appearance = [] {
            FontRegistry::registerFonts();
            Theme::applyDarkAppearance();
            return true;
        }();
        Q_UNUSED(appearance);
        // Cleared before the manager is built, so its script list starts from nothing stored, and
        // front() below finds the sample script; front() on an empty list would be undefined.
        testsupport::clearStoredScripts();
        resetSettings();
        manager = std::make_unique<ScriptManager>(cloud);
        window.resize(1280, 800);
        preview = new CameraPreviewView(&window, 0);
        preview->videoGravity = CameraPreviewView::VideoGravity::resizeAspectFill;
        preview->setGeometry(window.rect());
        chosen = manager->scripts().front();
        TeleprompterOverlayView::Options options;
        // A 5 ms tick and zero-length pane and rewind animations make each call's result visible
        // at once; PaneSlidesInFromTheTrailingEdgeAndOut builds its own overlay with the default
        // options to watch the motion.
        options.tickIntervalMs = 5;
        options.paneAnimationMs = 0;
        options.rewindAnimationMs = 0;
        overlay = new TeleprompterOverlayView(manager.get(), &window, options);
        overlay->setGeometry(window.rect());
        overlay->setSelectedScript(chosen);
        // The overlay's own choice comes back to it through setChosen, together with the panel and
        // `chosen`.
        QObject::connect(overlay, &TeleprompterOverlayView::selectedScriptChanged, [this](const auto& s) { setChosen(s); });
        QObject::connect(overlay, &TeleprompterOverlayView::closeRequested, [this] { ++closes; });
        if (withPanel) {
            panel = new ScriptPanelView(manager.get(), &window);
            // 320 wide with a 16 margin at the right, top and bottom: in the 1280 × 800 window
            // that is x = 944, height 768.
            panel->setGeometry(window.width() - 320 - 16, 16, 320, window.height() - 32);
            panel->setSelectedScript(chosen);
            panel->setTeleprompterVisible(true);
            QObject::connect(panel, &ScriptPanelView::selectedScriptChanged, [this](const auto& s) { setChosen(s); });
            QObject::connect(panel, &ScriptPanelView::teleprompterVisibleChanged, [this](bool v) { teleprompterOn = v; });
        }
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        if (livePreview) {
            preview->updateCamera(testCamera(), {});
            // Waits for three frames beyond those already received, up to 10000, so the dim test
            // has a live picture to measure.
            const quint64 target = preview->framesReceived() + 3;
            EXPECT_TRUE(testsupport::waitUntil([&] { return preview->framesReceived() >= target; }, 10000));
        }
    }
    // The single route by which a choice from either view reaches the other view and `chosen`.
    void setChosen(const std::optional<TeleprompterScript>& s)
    {
        chosen = s;
        overlay->setSelectedScript(s);
        if (panel)
            panel->setSelectedScript(s);
    }
    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
    {
        // Keys go where a real key press would: the widget with the focus, else the window; `text`
        // is not used.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(target, Qt::Key(key), mods);
        Q_UNUSED(text);
    }
    void wheel(QPoint pixelDelta, QPoint angleDelta)
    {
        const QPointF at(200, 200);
        QWheelEvent event(at, window.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Sent to the QWindow rather than to a widget, so Qt routes it to the widget under (200,
        // 200), passing the overlay's monitor on the way.
        QApplication::sendEvent(window.windowHandle(), &event);
    }
};
} // namespace

TEST(TeleprompterOverlay, TicksMoveBySpeedHalfAndKeysBoundTheSpeed)
{
    Stage stage(false, true);
    auto* overlay = stage.overlay;
    stage.key(Qt::Key_Space);
    ASSERT_TRUE(overlay->isScrolling());
    // With the pane closed and the text stopped, Space toggles scrolling.
    EXPECT_DOUBLE_EQ(overlay->stepPerTick(), 1.0); // 2.0 × 15 / 30
    ASSERT_TRUE(testsupport::waitUntil([&] { return overlay->tickCount() >= 4; }));
    stage.key(Qt::Key_Space);
    EXPECT_FALSE(overlay->isScrolling());
    // Each tick adds exactly stepPerTick, so the offset equals ticks × 1.0.
    EXPECT_DOUBLE_EQ(overlay->scrollOffset(), double(overlay->tickCount()) * 1.0);

    settings().setScrollSpeed(5.8);
    stage.key(Qt::Key_Plus);
    // Plus from 5.8 stops at the 6.0 ceiling, and a second Plus leaves it there.
    EXPECT_DOUBLE_EQ(settings().scrollSpeed(), 6.0);
    stage.key(Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(settings().scrollSpeed(), 6.0);
    stage.key(Qt::Key_Space);
    // The step is half the speed: 6.0 gives 3.0, as 2.0 gave 1.0.
    EXPECT_DOUBLE_EQ(overlay->stepPerTick(), 3.0); // 90 points per second
    stage.key(Qt::Key_Space);
    settings().setScrollSpeed(1.0);
    stage.key(Qt::Key_Minus);
    stage.key(Qt::Key_Minus);
    // Minus stops at the 0.5 floor; speedText shows no fraction, so 0.5 reads "0x" (and 3.25 reads
    // "3x" in MiniControlsSliderSizeEyeAndClose).
    EXPECT_DOUBLE_EQ(settings().scrollSpeed(), 0.5);
    EXPECT_EQ(overlay->miniControls()->speedText(), "0x");

    // Up stops at the top; Down has no limit.
    overlay->setScrollOffset(30);
    stage.key(Qt::Key_Up);
    // Up from 30 is clamped at 0 rather than going negative.
    EXPECT_EQ(overlay->scrollOffset(), 0);
    for (int i = 0; i < 3; ++i)
        stage.key(Qt::Key_Down);
    // Each Down moves by a fixed 84, with no upper bound.
    EXPECT_EQ(overlay->scrollOffset(), 3 * 84);
}

TEST(TeleprompterOverlay, RewindPutsTheFirstLineBackBelowFortyPercent)
{
    Stage stage(false, true);
    auto* overlay = stage.overlay;
    const int h = overlay->height();
    const QRectF column = overlay->columnRect();
    // In the 1280-wide window 42% is 537.6, so the column is capped at 480.
    EXPECT_DOUBLE_EQ(column.width(), std::min(480.0, overlay->width() * 0.42));

    // Scans the column row by row from the top and returns the first row holding a text pixel, or
    // -1 if there is none.
    auto firstTextRow = [&] {
        const QImage image = stage.window.grab().toImage();
        for (int y = 0; y < h; ++y)
            for (int x = int(column.left()); x < int(column.right()); ++x)
                if (isTextPixel(image.pixel(x, y)))
                    return y;
        return -1;
    };
    const int start = firstTextRow();
    // With h = 800 the first text must start between row 320 and int(320 + 16.8 + 28) = 364.
    EXPECT_GE(start, int(0.4 * h));
    EXPECT_LE(start, int(0.4 * h + 28 * 0.6 + 28));

    stage.key(Qt::Key_Space);
    ASSERT_TRUE(testsupport::waitUntil([&] { return overlay->scrollOffset() >= 40; }));
    // R both stops the scroll and takes the offset back to 0, so the text lands on the same pixel
    // row it started on.
    stage.key(Qt::Key_R);
    EXPECT_FALSE(overlay->isScrolling());
    EXPECT_EQ(overlay->scrollOffset(), 0);
    EXPECT_EQ(firstTextRow(), start);
    // 0.4 × 800 + 28 × 0.6 = 336.8.
    EXPECT_DOUBLE_EQ(overlay->firstLineTop(), 0.4 * h + 28 * 0.6);
    saveScreenshot(stage.window, "teleprompter-overlay");

    settings().setLargeTextMode(true);
    // Far mode widens the column: 65% of 1280 is 832, capped at 720.
    EXPECT_DOUBLE_EQ(overlay->columnRect().width(), std::min(720.0, overlay->width() * 0.65));
    EXPECT_DOUBLE_EQ(overlay->firstLineTop(), 0.4 * h + 64.8);
    testsupport::spin(50);
    saveScreenshot(stage.window, "teleprompter-overlay-large-text");
    // Far mode leaves the stored font size alone; the mini controls still show 28.
    EXPECT_EQ(overlay->miniControls()->sizeText(), "28");
}

TEST(TeleprompterOverlay, WheelMovesPausedTextByPreciseOrLineDeltasAndPassesEventsOn)
{
    Stage stage(false, true);
    auto* overlay = stage.overlay;
    // Counts the wheel events that reach the widgets after the monitor has seen them.
    struct WheelCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            count += e->type() == QEvent::Wheel;
            return false;
        }
    } delivered;
    stage.overlay->installEventFilter(&delivered); // the widget under the pointer
    overlay->setScrollOffset(100);
    stage.wheel({0, -30}, {0, -60});
    // A precise pixel delta is used as it is: -30 takes the offset from 100 to 130.
    EXPECT_EQ(overlay->scrollOffset(), 130);
    stage.wheel({}, {0, 120});
    // Without a pixel delta the angle delta is used: one notch of 120 takes 130 back to 127.
    EXPECT_EQ(overlay->scrollOffset(), 127);
    stage.wheel({0, 500}, {0, 500});
    // +500 from 127 would go below the top, so it is clamped to 0.
    EXPECT_EQ(overlay->scrollOffset(), 0);

    EXPECT_EQ(delivered.count, 3) << "every wheel event goes on to the widgets";

    overlay->startScrolling();
    stage.wheel({0, -400}, {0, -400});
    overlay->stopScrolling();
    // Had the -400 wheel been applied the offset would have passed 100; while scrolling, only
    // ticks move the text.
    EXPECT_LT(overlay->scrollOffset(), 100) << "no wheel while scrolling, only ticks";

    overlay->setPaneOpen(true);
    const double paneOffset = overlay->scrollOffset();
    stage.wheel({0, -50}, {0, -50});
    // With the pane open the wheel belongs to the pane, so the offset stays put.
    EXPECT_EQ(overlay->scrollOffset(), paneOffset);
    overlay->setPaneOpen(false);
    delete overlay; // the monitor goes with the overlay
    // Nothing is checked after this event; the case fails only if handling it touches the deleted
    // monitor.
    stage.wheel({0, -50}, {0, -50});
}

TEST(TeleprompterOverlay, PaneNewScriptTypedTextPersistsAcrossRowChangeAndEditorKeysNeverDriveTheScroll)
{
    Stage stage;
    auto* overlay = stage.overlay;
    overlay->setScrollOffset(50);
    stage.key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(overlay->isPaneOpen());
    auto* pane = overlay->sidePane();
    EXPECT_FALSE(overlay->miniControls()->isVisible());
    // Only the sample script exists, and it is the chosen row.
    ASSERT_EQ(pane->rows().size(), 1);
    EXPECT_TRUE(pane->rows().first()->isChosen());
    EXPECT_EQ(ScriptRowButton::wordsText(pane->rows().first()->script()), "64 words");

    click(pane->newButton());
    ASSERT_EQ(stage.manager->scripts().size(), 2u);
    EXPECT_EQ(stage.chosen->title, "New Script");
    EXPECT_TRUE(pane->rows().last()->isChosen());
    // A new script starts at the top of its text.
    EXPECT_EQ(overlay->scrollOffset(), 0);

    pane->editor()->setFocus();
    // The typed text holds R, plus, minus and Space, each a prompter key elsewhere; in the editor
    // they must only edit.
    QTest::keyClicks(pane->editor(), "ready r+- go");
    EXPECT_EQ(overlay->editableContent(), "ready r+- go");
    EXPECT_FALSE(overlay->isScrolling());
    EXPECT_EQ(overlay->scrollOffset(), 0);
    // The prompter shows the chosen copy, not the working copy.
    EXPECT_EQ(stage.chosen->content, "");

    // Ctrl+E inside the editor closes the pane (the text field would take it otherwise)…
    QTest::keyClick(pane->editor(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_FALSE(overlay->isPaneOpen());
    // Closing the pane does not save; the typed text waits in the working copy.
    EXPECT_EQ(overlay->editableContent(), "ready r+- go") << "closing keeps unsaved text";
    stage.key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(overlay->isPaneOpen());
    EXPECT_EQ(pane->editor()->toPlainText(), "ready r+- go");

    // …and a click on another row writes the typed text into the script it belongs to.
    const QUuid newId = stage.chosen->id;
    click(pane->rows().first());
    // Leaving the new script for another row first writes its typed text into it.
    EXPECT_EQ(stage.manager->script(newId)->content, "ready r+- go");
    EXPECT_EQ(stage.chosen->title, "Sample Intro");
    EXPECT_EQ(pane->editor()->toPlainText(), ScriptManager::sampleIntroContent());
    // "ready r+- go" holds three words separated by spaces.
    EXPECT_EQ(ScriptRowButton::wordsText(pane->rows().last()->script()), "3 words");

    // Escape closes the pane; the title field saves on every keystroke.
    pane->titleField()->setFocus();
    QTest::keyClicks(pane->titleField(), "!");
    // The title is written to the store on each keystroke, with no separate save.
    EXPECT_EQ(stage.manager->scripts().front().title, "Sample Intro!");
    EXPECT_EQ(stage.chosen->title, "Sample Intro!");
    QTest::keyClick(pane->titleField(), Qt::Key_Escape);
    EXPECT_FALSE(overlay->isPaneOpen());
    // Returns false when neither the pane nor anything else is open for Escape to close.
    EXPECT_FALSE(overlay->handleEscape()) << "nothing left for Escape to close";

    // A screen that routes Escape itself (alert, countdown, pane) turns the overlay's key off.
    overlay->setEscapeShortcutEnabled(false);
    overlay->setPaneOpen(true);
    stage.key(Qt::Key_Escape);
    EXPECT_TRUE(overlay->isPaneOpen());
    // The screen then calls handleEscape itself, which still closes the pane.
    EXPECT_TRUE(overlay->handleEscape());
    EXPECT_FALSE(overlay->isPaneOpen());
    overlay->setEscapeShortcutEnabled(true);
    saveScreenshot(stage.window, "teleprompter-mini-controls");
}

TEST(TeleprompterOverlay, PaneDeleteNewAndSettingsRows)
{
    Stage stage(false, true);
    auto* overlay = stage.overlay;
    overlay->setPaneOpen(true);
    auto* pane = overlay->sidePane();
    click(pane->newButton());
    pane->editor()->setFocus();
    QTest::keyClicks(pane->editor(), "typed before New");
    // The second New saves the text typed into the first new script before creating another one.
    click(pane->newButton()); // the typed text goes into its script first
    ASSERT_EQ(stage.manager->scripts().size(), 3u);
    // Order is the sample, the first new script, then the second: index 1 is the one typed into.
    EXPECT_EQ(stage.manager->scripts()[1].content, "typed before New");
    EXPECT_EQ(pane->editor()->toPlainText(), "");
    EXPECT_EQ(stage.chosen->id, stage.manager->scripts()[2].id);
    saveScreenshot(stage.window, "teleprompter-side-pane");

    // Deleting a row that is not selected leaves selection and editor alone.
    QTest::keyClicks(pane->editor(), "keep");
    // Row 1 is the first new script, not the chosen one, so the unsaved "keep" stays in the
    // editor.
    pane->openRowMenu(pane->rows()[1]);
    triggerMenuItem("Delete");
    EXPECT_EQ(stage.manager->scripts().size(), 2u);
    EXPECT_EQ(overlay->editableContent(), "keep");
    // Deleting the selected one selects the first left.
    pane->openRowMenu(pane->rows()[1]);
    triggerMenuItem("Delete");
    EXPECT_EQ(stage.chosen->title, "Sample Intro");
    EXPECT_EQ(overlay->editableContent(), ScriptManager::sampleIntroContent());
    pane->openRowMenu(pane->rows()[0]);
    triggerMenuItem("Delete");
    // With no script left there is no choice, and the pane shows its placeholder in place of the
    // editor.
    EXPECT_FALSE(stage.chosen);
    EXPECT_TRUE(pane->placeholder()->isVisible());
    EXPECT_FALSE(pane->editor()->isVisible());

    EXPECT_EQ(pane->speedText(), "2x");
    EXPECT_EQ(pane->sizeText(), "28pt");
    EXPECT_EQ(pane->dimText(), "35%");
    click(pane->farModeButton());
    EXPECT_TRUE(settings().largeTextMode());
    EXPECT_EQ(pane->farModeButton()->label(), "ON");
    // The slider's maximum is opacity 0.9, shown as "90%".
    pane->dimSlider()->setValue(pane->dimSlider()->maximum());
    EXPECT_DOUBLE_EQ(settings().opacity(), 0.9);
    EXPECT_EQ(pane->dimText(), "90%");
}

TEST(TeleprompterOverlay, MiniControlsSliderSizeEyeAndClose)
{
    Stage stage;
    auto* overlay = stage.overlay;
    auto* mini = overlay->miniControls();
    auto* slider = mini->speedSlider();
    // The slider is vertical with the fastest speed at the top: a press at y = 0 gives the 6.0
    // ceiling.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(14, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(14, 0));
    EXPECT_DOUBLE_EQ(settings().scrollSpeed(), 6.0);
    EXPECT_EQ(mini->speedText(), "6x");
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(14, 45));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(14, 45));
    EXPECT_DOUBLE_EQ(settings().scrollSpeed(), 3.25);
    EXPECT_EQ(mini->speedText(), "3x");
    // Moving the knob changes only the speed, never whether the text scrolls.
    EXPECT_FALSE(overlay->isScrolling()) << "a drag while stopped does not start scrolling";
    click(mini->playButton());
    ASSERT_TRUE(overlay->isScrolling());
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(14, 80));
    QTest::mouseMove(slider, QPoint(14, 200));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(14, 200));
    // Dragged down past the end, the speed stops at the 0.5 floor.
    EXPECT_DOUBLE_EQ(settings().scrollSpeed(), 0.5);
    // A running scroll picks up the new speed at once: half of 0.5 is 0.25 per tick.
    EXPECT_DOUBLE_EQ(overlay->stepPerTick(), 0.25) << "the running scroll takes the new speed";
    click(mini->rewindButton());
    EXPECT_FALSE(overlay->isScrolling());
    EXPECT_EQ(overlay->scrollOffset(), 0);

    settings().setFontSize(70);
    click(mini->largerButton());
    click(mini->largerButton());
    // Two steps up from 70 stop at the 72 ceiling.
    EXPECT_EQ(settings().fontSize(), 72);
    settings().setFontSize(18);
    click(mini->smallerButton());
    click(mini->smallerButton());
    // Two steps down from 18 stop at the 16 floor.
    EXPECT_EQ(settings().fontSize(), 16);
    EXPECT_EQ(mini->sizeText(), "16");
    click(mini->largeTextButton());
    EXPECT_TRUE(settings().largeTextMode());

    // Close writes the working copy (so `updatedAt` moves) and asks the screen to remove it.
    const double updated = stage.manager->scripts().front().updatedAt;
    click(mini->playButton());
    click(mini->closeButton());
    EXPECT_FALSE(overlay->isScrolling());
    EXPECT_EQ(stage.closes, 1);
    // Close writes even though nothing was typed, which is why updatedAt grows.
    EXPECT_GT(stage.manager->scripts().front().updatedAt, updated);
    click(mini->paneButton());
    // The overlay does not remove itself on close; it is still there and still opens its pane.
    EXPECT_TRUE(overlay->isPaneOpen());
}

TEST(TeleprompterOverlay, EditsMadeElsewhereSurviveTheCloseButton)
{
    Stage stage(true);
    auto* panel = stage.panel;
    panel->editFromDetail();
    panel->contentEditor()->setPlainText("Edited in the panel");
    click(panel->saveButton());
    // The panel's save comes back through setChosen, so the overlay's working copy takes the
    // panel's text.
    EXPECT_EQ(stage.chosen->content, "Edited in the panel");
    EXPECT_EQ(stage.overlay->editableContent(), "Edited in the panel");

    // A newer copy from the cloud while the working copy is untouched.
    auto fromCloud = stage.manager->scripts();
    fromCloud.front().content = "From the other machine";
    fromCloud.front().updatedAt += 10;
    // A list with a later updatedAt arrives as if written by another machine.
    stage.cloud->externalWrite(TeleprompterScript::encodeList(fromCloud), ScriptManager::cloudKey);
    // The manager takes the external write in later, not during the call, hence the wait.
    ASSERT_TRUE(testsupport::waitUntil([&] { return stage.manager->scripts().front().content == "From the other machine"; }));

    click(stage.overlay->miniControls()->closeButton());
    EXPECT_EQ(stage.closes, 1);
    // The close button, which writes the working copy, must leave the newer text from the cloud in
    // place.
    EXPECT_EQ(stage.manager->scripts().front().content, "From the other machine");
}

TEST(TeleprompterOverlay, PanelSpeedChangesARunningScrollAndDimDarkensThePicture)
{
    Stage stage(true, true);
    auto* overlay = stage.overlay;
    auto* panel = stage.panel;
    ASSERT_TRUE(panel->prompterControls()->isVisible());
    EXPECT_EQ(panel->speedText(), "2x");
    EXPECT_EQ(panel->sizeText(), "28pt");
    EXPECT_EQ(panel->dimText(), "35%");
    EXPECT_EQ(panel->farModeButton()->label(), "OFF");

    overlay->startScrolling();
    ASSERT_DOUBLE_EQ(overlay->stepPerTick(), 1.0);
    panel->speedSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    panel->speedSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Two single steps of 0.5 take 2.0 to 3.0.
    EXPECT_DOUBLE_EQ(settings().scrollSpeed(), 3.0) << "single steps of 0.5";
    EXPECT_EQ(panel->speedText(), "3x");
    EXPECT_TRUE(overlay->isScrolling());
    // The running scroll keeps going and takes the new step, half of 3.0.
    EXPECT_DOUBLE_EQ(overlay->stepPerTick(), 1.5);
    overlay->stopScrolling();

    // Dim compared on the picture beside the text column.
    const QRect probe(40, 40, 200, 200);
    const double light = meanLuma(stage.window.grab().toImage(), probe);
    panel->dimSlider()->setValue(panel->dimSlider()->maximum());
    EXPECT_EQ(panel->dimText(), "90%");
    const double dark = meanLuma(stage.window.grab().toImage(), probe);
    // The undimmed picture must be bright enough for the comparison to mean anything, which needs
    // the live camera this Stage waits for.
    EXPECT_GT(light, 40);
    // At 90% dim the probe must fall below 30% of its undimmed brightness.
    EXPECT_LT(dark, light * 0.3);
    click(panel->farModeButton());
    EXPECT_EQ(panel->farModeButton()->label(), "ON");
    EXPECT_TRUE(settings().largeTextMode());
}

TEST(ScriptPanel, ActionTable)
{
    Stage stage(true);
    auto* panel = stage.panel;
    saveScreenshot(stage.window, "script-panel-detail");

    // No teleprompter, then Choose.
    click(panel->noTeleprompterButton());
    // "No teleprompter" clears the choice and switches the prompter off, leaving only the list.
    EXPECT_FALSE(stage.chosen);
    EXPECT_FALSE(stage.teleprompterOn);
    EXPECT_FALSE(panel->detailSection()->isVisible());
    EXPECT_FALSE(panel->prompterControls()->isVisible());
    saveScreenshot(stage.window, "script-panel-list");
    click(panel->rows().first());
    EXPECT_EQ(stage.chosen->title, "Sample Intro");
    // Choosing a row switches the prompter back on.
    EXPECT_TRUE(stage.teleprompterOn);
    EXPECT_TRUE(panel->rows().first()->isChosen());
    EXPECT_EQ(panel->detailContent()->text(), ScriptManager::sampleIntroContent());

    // New Script + Save: a new id of the store's, chosen and shown.
    click(panel->newScriptButton());
    ASSERT_TRUE(panel->isEditing());
    // The id the form works under; Save gives the script a different id of the store's own.
    const QUuid formId = *panel->editingScriptId();
    EXPECT_FALSE(panel->deleteButton()->isVisible());
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    stage.overlay->setScrollOffset(40);
    QTest::keyClicks(panel->titleField(), "   ");
    // A title of only spaces does not enable Save.
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    QTest::keyClicks(panel->titleField(), "Outro ");
    EXPECT_TRUE(panel->saveButton()->isEnabled());
    QTest::keyClicks(panel->contentEditor(), "r+- ");
    // Keys typed into the panel's fields never drive the prompter behind it.
    EXPECT_EQ(stage.overlay->scrollOffset(), 40);
    EXPECT_FALSE(stage.overlay->isScrolling());
    EXPECT_EQ(settings().scrollSpeed(), 2.0);
    panel->contentEditor()->setPlainText("Thanks for listening");
    saveScreenshot(stage.window, "script-panel-edit");
    click(panel->saveButton());
    ASSERT_EQ(stage.manager->scripts().size(), 2u);
    const auto created = stage.manager->scripts().back();
    // Enabling Save ignores the spaces, but the title is stored exactly as typed, leading and
    // trailing spaces included.
    EXPECT_EQ(created.title, "   Outro ");
    EXPECT_NE(created.id, formId);
    EXPECT_EQ(stage.chosen->id, created.id);
    EXPECT_TRUE(panel->rows().last()->isChosen());
    EXPECT_FALSE(panel->isEditing());

    // Cancel after New leaves the store unchanged.
    click(panel->newScriptButton());
    click(panel->cancelButton());
    EXPECT_EQ(stage.manager->scripts().size(), 2u);

    // Edit from the menu of the first row: chooses it and opens the form with Delete visible.
    panel->openRowMenu(panel->rows().first());
    triggerMenuItem("Edit");
    EXPECT_EQ(stage.chosen->title, "Sample Intro");
    // Delete shows only in the form of a script that already exists, not in New.
    EXPECT_TRUE(panel->deleteButton()->isVisible());
    panel->contentEditor()->setPlainText("Short intro");
    click(panel->saveButton());
    EXPECT_EQ(panel->detailContent()->text(), "Short intro");
    EXPECT_EQ(stage.manager->scripts().front().content, "Short intro");

    // Deleting a script that is not chosen leaves choice and open form alone.
    panel->editFromDetail();
    panel->openRowMenu(panel->rows().last());
    triggerMenuItem("Delete");
    // The last row is "   Outro ", not the chosen script, so the open form and the choice stay.
    EXPECT_EQ(stage.manager->scripts().size(), 1u);
    EXPECT_TRUE(panel->isEditing());
    EXPECT_EQ(stage.chosen->title, "Sample Intro");
    // Delete from the form of the chosen script clears the choice and hides the prompter.
    click(panel->deleteButton());
    EXPECT_TRUE(stage.manager->scripts().empty());
    EXPECT_FALSE(stage.chosen);
    // Deleting the chosen script from its own form also switches the prompter off.
    EXPECT_FALSE(stage.teleprompterOn);
    EXPECT_FALSE(panel->isEditing());

    // From five scripts the list is capped and scrolls.
    for (int i = 0; i < 4; ++i)
        stage.manager->createScript(QString("S%1").arg(i), "a b");
    const int four = panel->listArea()->height();
    stage.manager->createScript("S4", "a b");
    EXPECT_GT(four, 180) << "four rows take their own height";
    // With four rows the list is taller than 180; the fifth row caps it at 180 and the list
    // scrolls.
    EXPECT_EQ(panel->listArea()->height(), 180);
    saveScreenshot(stage.window, "script-panel-five-scripts");
    panel->openRowMenu(panel->rows().first());
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QPointer<QMenu> menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) {
            // Without a screenshot directory the path is empty and nothing is written.
            menu->grab().save(qEnvironmentVariableIsEmpty("VELMARINTH_SCREENSHOT_DIR")
                                  ? QString()
                                  : qEnvironmentVariable("VELMARINTH_SCREENSHOT_DIR") + "/script-panel-row-menu.png");
            if (menu)
                menu->close();
        }

    int dismissed = 0;
    panel->onDismiss = [&] { ++dismissed; };
    click(panel->closeButton());
    // The close button calls onDismiss exactly once.
    EXPECT_EQ(dismissed, 1);
}

TEST(TeleprompterOverlay, ClickOnTextTogglesAndShowingAgainStartsAfresh)
{
    Stage stage;
    auto* overlay = stage.overlay;
    // A click on the text area toggles scrolling like Space.
    click(overlay, QPoint(300, 300));
    EXPECT_TRUE(overlay->isScrolling());
    click(overlay, QPoint(300, 300));
    EXPECT_FALSE(overlay->isScrolling());
    // The strip's own background is not the text.
    auto* mini = overlay->miniControls();
    // A click just below the play button on the strip's own background goes to the strip, not the
    // text.
    click(mini, QPoint(mini->width() / 2, mini->playButton()->geometry().bottom() + 3));
    EXPECT_FALSE(overlay->isScrolling());

    // Hidden with typed text: the text goes into its script first, and the overlay shown again
    // starts afresh from the stored script.
    overlay->setPaneOpen(true);
    overlay->sidePane()->editor()->setPlainText("typed, then hidden");
    overlay->setScrollOffset(80);
    overlay->hide();
    // Hiding saves the typed text into its script before anything else.
    EXPECT_EQ(stage.manager->scripts().front().content, "typed, then hidden");
    overlay->show();
    EXPECT_FALSE(overlay->isPaneOpen());
    EXPECT_EQ(overlay->scrollOffset(), 0);
    EXPECT_EQ(overlay->editableContent(), "typed, then hidden");
    // Shown again, the pane is closed, the offset is 0, and the working copy matches what is
    // stored.
    EXPECT_FALSE(overlay->hasUnsavedEdits());
}

TEST(TeleprompterOverlay, DeletedWhileItsEditorHoldsTheKeyboardSavesTheTypedTextFirst)
{
    Stage stage;
    QPointer<TeleprompterOverlayView> overlay = stage.overlay;
    stage.key(Qt::Key_E, Qt::ControlModifier);
    QPlainTextEdit* editor = overlay->sidePane()->editor();
    // A click into the viewport gives the editor the keyboard, as a user's click would.
    click(editor->viewport());
    ASSERT_EQ(QApplication::focusWidget(), editor);
    // Ctrl+End puts the cursor after the existing text so the typing is appended.
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(editor, " and more");
    const QUuid id = stage.chosen->id;
    const QString typed = overlay->editableContent();
    ASSERT_TRUE(typed.endsWith(" and more"));
    delete overlay.data(); // the editor goes with it, the keyboard still its
    // The overlay's destruction writes the typed text before the editor with the focus goes.
    EXPECT_EQ(stage.manager->script(id)->content, typed);
    // No widget is left holding the keyboard.
    EXPECT_FALSE(QApplication::focusWidget());
}

TEST(TeleprompterOverlay, PaneSlidesInFromTheTrailingEdgeAndOut)
{
    Stage stage;
    // Animations advance only through advanceBy, so each position can be checked.
    testsupport::ManualAnimationClock clock; // the pane moves only as far as the test says
    // On the stack and declared after `stage`, so it is destroyed first and leaves the window's
    // list of children before the window goes.
    TeleprompterOverlayView overlay(stage.manager.get(), &stage.window); // default 0.2 s animation
    overlay.setGeometry(stage.window.rect());
    overlay.setSelectedScript(stage.chosen);
    overlay.show();
    auto* pane = overlay.sidePane();
    overlay.setPaneOpen(true);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_GT(pane->x(), overlay.width() - 320) << "starts outside";
    // The reading area narrows by the pane's 320 as soon as opening begins, before the pane
    // arrives.
    EXPECT_EQ(overlay.readingArea().width(), overlay.width() - 320);
    clock.advanceBy(200);
    EXPECT_EQ(pane->x(), overlay.width() - 320);
    // At rest the pane has no graphics effect left on it.
    EXPECT_FALSE(pane->graphicsEffect());
    overlay.setPaneOpen(false);
    clock.advanceBy(60);
    EXPECT_GT(pane->x(), overlay.width() - 320) << "on its way out";
    // Reversing part way continues from the current position rather than jumping to either end.
    overlay.setPaneOpen(true); // reversed part way: carries on from where it is
    EXPECT_LT(pane->x(), overlay.width());
    EXPECT_GT(pane->x(), overlay.width() - 320);
    clock.advanceBy(200);
    EXPECT_EQ(pane->x(), overlay.width() - 320);
    overlay.setPaneOpen(false);
    clock.advanceBy(200);
    EXPECT_FALSE(pane->isVisible());
    // Fully closed, the pane is hidden and the mini controls are back.
    EXPECT_TRUE(overlay.miniControls()->isVisible());
}

TEST(TeleprompterOverlay, HeldSliderWritesAtOnceKeepsItsPlaceAndStoresOnRelease)
{
    Stage stage(true);
    stage.overlay->setPaneOpen(true);
    auto* pane = stage.overlay->sidePane();
    // One row per place the speed slider appears; both must behave the same.
    struct Rows {
        const char* where;
        RealSlider* speed;
        std::function<QString()> speedText;
    };
    const Rows table[] = {
        {"script panel", stage.panel->speedSlider(), [&] { return stage.panel->speedText(); }},
        {"side pane", pane->speedSlider(), [&] { return pane->speedText(); }},
    };
    auto& store = DeferredSettings::shared();
    // With a 60000 delay no timed write comes during the case, so each counted write comes from a
    // release.
    store.setWriteDelayMs(60000); // only a release writes during the case
    for (const Rows& rows : table) {
        SCOPED_TRACE(rows.where);
        settings().setScrollSpeed(2.0);
        // Writes anything pending so the count below is a clean starting point.
        store.flush();
        const int writes = store.writeCount();
        rows.speed->setSliderDown(true);
        rows.speed->setValue(rows.speed->maximum());
        // While held, the setting changes at once, so the prompter already follows the knob.
        EXPECT_DOUBLE_EQ(settings().scrollSpeed(), 6.0);
        EXPECT_EQ(rows.speedText(), "6x");
        EXPECT_EQ(store.writeCount(), writes) << "nothing stored while the knob is held";

        // A change from elsewhere shows in the value, but the held knob stays under the pointer.
        settings().setScrollSpeed(1.0);
        EXPECT_EQ(rows.speedText(), "1x");
        // A held knob does not jump to the new value; only the text does.
        EXPECT_EQ(rows.speed->value(), rows.speed->maximum());

        rows.speed->setSliderDown(false);
        EXPECT_EQ(store.writeCount(), writes + 1);
        // Release stores the current setting, 1.0, not the knob's maximum.
        EXPECT_DOUBLE_EQ(Settings::value("teleprompter.scrollSpeed").toDouble(), 1.0);
        settings().setScrollSpeed(3.0);
        // After release the knob follows the setting again.
        EXPECT_NEAR(rows.speed->realValue(), 3.0, 0.01) << "a let-go knob follows the setting";
    }
    // Puts the write delay and the stored speed back so later cases start from the usual values.
    store.setWriteDelayMs(500);
    settings().setScrollSpeed(2.0);
    store.flush();
}
