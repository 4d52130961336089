#include "App/AppState.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Teleprompter/ScriptManager.h"
#include "Services/Teleprompter/TeleprompterSettings.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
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
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::spin;
using testsupport::waitUntil;

namespace {

// The session screen of the real window with the prompter shown over it.
class PrompterBehindAlertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        Settings::setValue("recordingsFolder", root.path());
        Settings::setValue("DeviceManager.lastResolutionID", "640x480");
        TeleprompterSettings::shared().setScrollSpeed(2.0);
        // Nothing listens there: the session falls back to a local id.
        w = std::make_unique<ScreenWindow>(QStringLiteral("http://127.0.0.1:9"));
        w->state->deviceManager()->refreshDevices();
        const Studio studio{Uuid::make(), QStringLiteral("Morning Show"), QStringLiteral("morning-show"), 0, std::nullopt,
                            SessionMode::solo};
        w->state->joinSession(studio, QStringLiteral("Episode 12"), SessionMode::solo);
        view = qobject_cast<SessionView*>(w->window->currentPage());
        ASSERT_TRUE(view);
        w->window->activateWindow();
        QApplication::processEvents();

        ScriptManager* scripts = view->scriptManager();
        if (scripts->scripts().empty())
            scripts->createScript(QStringLiteral("Intro"), QStringLiteral("One\nTwo\nThree\nFour\nFive\nSix"));
        press(Qt::Key_T, Qt::ControlModifier);
        overlay = view->teleprompterOverlay();
        ASSERT_TRUE(overlay);
        ASSERT_FALSE(overlay->isPaneOpen());
    }
    void TearDown() override
    {
        if (w && w->state)
            w->state->leaveSession();
        w.reset();
        TeleprompterSettings::shared().setScrollSpeed(2.0);
    }

    // A key as the keyboard sends it: to whatever has the focus.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key), modifiers);
        QApplication::processEvents();
    }

    QTemporaryDir root;
    std::unique_ptr<ScreenWindow> w;
    QPointer<SessionView> view;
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
    auto* cancel = qobject_cast<QPushButton*>(host->focusableControls().value(0));
    ASSERT_TRUE(cancel);
    ASSERT_EQ(cancel->text(), QStringLiteral("Cancel"));

    // Space first: after Tab it is the focused button's own key, pressed last.
    const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys{
        {Qt::Key_Space, Qt::NoModifier},    {Qt::Key_Down, Qt::NoModifier},  {Qt::Key_Up, Qt::NoModifier},
        {Qt::Key_R, Qt::NoModifier},        {Qt::Key_Plus, Qt::NoModifier},  {Qt::Key_Plus, Qt::ShiftModifier},
        {Qt::Key_Plus, Qt::KeypadModifier}, {Qt::Key_Minus, Qt::NoModifier}, {Qt::Key_E, Qt::ControlModifier},
    };
    auto expectUntouched = [&](const char* when, size_t from) {
        for (size_t i = from; i < keys.size(); ++i) {
            const auto& [key, modifiers] = keys[i];
            const std::string name = std::string(when) + " " + QKeySequence(int(modifiers) | key).toString().toStdString();
            press(key, modifiers);
            spin(50); // a rewind animates
            EXPECT_EQ(overlay->scrollOffset(), offset) << name;
            EXPECT_FALSE(overlay->isScrolling()) << name;
            EXPECT_FALSE(overlay->isPaneOpen()) << name;
            EXPECT_DOUBLE_EQ(TeleprompterSettings::shared().scrollSpeed(), 2.0) << name;
            ASSERT_TRUE(host->isPresenting()) << name;
            // Arrows may move between the card's buttons, never out of the card.
            QWidget* focus = QApplication::focusWidget();
            EXPECT_TRUE(focus == host || host->card()->isAncestorOf(focus)) << name;
        }
    };
    expectUntouched("before Tab:", 0);

    // Tab puts the ring on Cancel; the keys still are not the prompter's.
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), cancel);
    EXPECT_TRUE(host->focusRing()->isVisible());
    w->screenshot(QStringLiteral("session-end-alert-over-prompter"));
    expectUntouched("on Cancel:", 1);
    ASSERT_EQ(QApplication::focusWidget(), cancel) << "Down and Up went there and back";
    press(Qt::Key_Space);
    EXPECT_FALSE(host->isPresenting()) << "Space presses the focused Cancel";
    EXPECT_EQ(w->window->currentPage(), view.data()) << "cancelled, not ended";
    EXPECT_FALSE(overlay->isScrolling());
    EXPECT_EQ(overlay->scrollOffset(), offset);

    // With the alert gone the keys are the prompter's again.
    press(Qt::Key_Down);
    EXPECT_GT(overlay->scrollOffset(), offset);
    press(Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(TeleprompterSettings::shared().scrollSpeed(), 2.5);
}
