/*
 * Checks that, while the End Session alert is shown over a running prompter, none of the
 * prompter's keys reach the overlay and the keyboard focus stays inside the alert's card. It also
 * checks that Space presses the focused Cancel button, and that the prompter's keys work again
 * once the alert is gone. Before each test, SetUp pins the shared scroll speed at 2.0, makes sure
 * a script exists and switches the prompter on with Ctrl+T. TearDown puts the speed back, because
 * the settings object is shared and outlives each test's window.
 */
#include "PrompterSessionFixture.h"

#include "Services/Teleprompter/ScriptManager.h"
#include "Services/Teleprompter/TeleprompterSettings.h"
#include "Views/Components/SheetHost.h"
#include "Views/Session/SessionControlBar.h"
#include "Views/Session/SessionView.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::spin;
using testsupport::waitUntil;

namespace {

// The session screen of the real window with the prompter shown over it.
class PrompterBehindAlertsTest : public PrompterSessionTest {
protected:
    void SetUp() override
    {
        // This is set before the base SetUp, so the overlay starts from a known speed: one Plus
        // later takes 2.0 to 2.5.
        TeleprompterSettings::shared().setScrollSpeed(2.0);
        PrompterSessionTest::SetUp();
        if (HasFatalFailure())
            return;
        ScriptManager* scripts = view->scriptManager();
        // Ctrl+T needs a script to show; with none it would open the script panel instead of the
        // overlay.
        if (scripts->scripts().empty())
            scripts->createScript(QStringLiteral("Intro"), QStringLiteral("One\nTwo\nThree\nFour\nFive\nSix"));
        press(Qt::Key_T, Qt::ControlModifier);
        overlay = view->teleprompterOverlay();
        ASSERT_TRUE(overlay);
        ASSERT_FALSE(overlay->isPaneOpen());
    }
    void TearDown() override
    {
        PrompterSessionTest::TearDown();
        // The reset comes after the base TearDown, so nothing left in the session can change the
        // speed again afterwards.
        TeleprompterSettings::shared().setScrollSpeed(2.0);
    }

    // A QPointer turns null if the overlay is destroyed, so the ASSERT_TRUE checks catch an
    // overlay that went away.
    QPointer<TeleprompterOverlayView> overlay;
};

} // namespace

TEST_F(PrompterBehindAlertsTest, ThePromptersKeysAreOffBehindEndSessionAndSpacePressesTheFocusedButton)
{
    // Moved down first, so a rewind behind the alert would show.
    press(Qt::Key_Down);
    const double offset = overlay->scrollOffset();
    ASSERT_GT(offset, 0);

    QTest::mouseClick(view->controlBar()->leaveButton(), Qt::LeftButton);
    SheetHost* host = view->endAlertHost();
    ASSERT_TRUE(host->isPresenting());
    // The card's first focusable control must be Cancel, since Space later presses it to dismiss
    // the alert.
    auto* cancel = qobject_cast<QPushButton*>(host->focusableControls().value(0));
    ASSERT_TRUE(cancel);
    ASSERT_EQ(cancel->text(), QStringLiteral("Cancel"));

    // Space first: after Tab it is the focused button's own key, pressed last.
    const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys{
        {Qt::Key_Space, Qt::NoModifier},    {Qt::Key_Down, Qt::NoModifier},  {Qt::Key_Up, Qt::NoModifier},
        {Qt::Key_R, Qt::NoModifier},        {Qt::Key_Plus, Qt::NoModifier},  {Qt::Key_Plus, Qt::ShiftModifier},
        {Qt::Key_Plus, Qt::KeypadModifier}, {Qt::Key_Minus, Qt::NoModifier}, {Qt::Key_E, Qt::ControlModifier},
    };
    // `from` picks the first key to try: 0 includes Space, while 1 skips it once Cancel has focus,
    // because Space would then dismiss the alert.
    auto expectUntouched = [&](const char* when, size_t from) {
        for (size_t i = from; i < keys.size(); ++i) {
            const auto& [key, modifiers] = keys[i];
            const std::string name = std::string(when) + " " + QKeySequence(int(modifiers) | key).toString().toStdString();
            press(key, modifiers);
            // This waits 50 ms so an animated rewind would have time to move the offset before it
            // is compared.
            spin(50); // a rewind animates
            EXPECT_EQ(overlay->scrollOffset(), offset) << name;
            EXPECT_FALSE(overlay->isScrolling()) << name;
            EXPECT_FALSE(overlay->isPaneOpen()) << name;
            EXPECT_DOUBLE_EQ(TeleprompterSettings::shared().scrollSpeed(), 2.0) << name;
            ASSERT_TRUE(host->isPresenting()) << name;
            // Arrows may move between the card's buttons, never out of the card.
            QWidget* focus = QApplication::focusWidget();
            // The focus may sit on the host itself or on any widget inside its card.
            EXPECT_TRUE(focus == host || host->card()->isAncestorOf(focus)) << name;
        }
    };
    // Before Tab no button has the ring yet, so Space is expected to do nothing at all.
    expectUntouched("before Tab:", 0);

    // Tab puts the ring on Cancel; the keys still are not the prompter's.
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), cancel);
    EXPECT_TRUE(host->focusRing()->isVisible());
    w->screenshot(QStringLiteral("session-end-alert-over-prompter"));
    expectUntouched("on Cancel:", 1);
    // Down and Up, pressed in that order, may move the focus to the next button and back, ending
    // on Cancel again.
    ASSERT_EQ(QApplication::focusWidget(), cancel) << "Down and Up went there and back";
    press(Qt::Key_Space);
    EXPECT_FALSE(host->isPresenting()) << "Space presses the focused Cancel";
    // The current page is still this session view, so Cancel dismissed the alert without ending
    // the session.
    EXPECT_EQ(w->window->currentPage(), view.data()) << "cancelled, not ended";
    EXPECT_FALSE(overlay->isScrolling());
    EXPECT_EQ(overlay->scrollOffset(), offset);

    // With the alert gone the keys are the prompter's again.
    press(Qt::Key_Down);
    EXPECT_GT(overlay->scrollOffset(), offset);
    press(Qt::Key_Plus);
    // A single Plus step raises the speed from 2.0 to 2.5.
    EXPECT_DOUBLE_EQ(TeleprompterSettings::shared().scrollSpeed(), 2.5);
}
