#pragma once

#include "App/AppState.h"
#include "Services/Capture/DeviceManager.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "Views/Session/SessionView.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"
#include "Views/Teleprompter/TeleprompterSidePane.h"
#include "support/TestEnvironment.h"
#include "support/ScreenWindow.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// The real window on a solo session screen, active, so the window's shortcuts answer.
class PrompterSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        Settings::setValue("recordingsFolder", root.path());
        Settings::setValue("DeviceManager.lastResolutionID", "640x480");
        // Nothing listens there: the session falls back to a local id.
        w = std::make_unique<ScreenWindow>(QStringLiteral("http://127.0.0.1:9"));
        w->state->deviceManager()->refreshDevices();
        const Studio studio{Uuid::make(), QStringLiteral("Morning Show"), QStringLiteral("morning-show"), 0, std::nullopt,
                            SessionMode::solo};
        w->state->joinSession(studio, QStringLiteral("Episode 12"), SessionMode::solo);
        view = qobject_cast<SessionView*>(w->window->currentPage());
        ASSERT_TRUE(view);
        w->window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w->window.get()));
    }
    void TearDown() override
    {
        if (w && w->state)
            w->state->leaveSession();
        w.reset();
    }

    // A key as the keyboard sends it: to whatever has the focus.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key), modifiers);
        QApplication::processEvents();
    }

    // Ctrl+E opens the side pane; once it has slid in, a click into the script text, select all
    // and `text` typed, as a user would: the editor keeps the keyboard.
    static void typeIntoOpeningPane(TeleprompterOverlayView* overlay, const QString& text)
    {
        press(Qt::Key_E, Qt::ControlModifier);
        ASSERT_TRUE(overlay->isPaneOpen());
        TeleprompterSidePane* pane = overlay->sidePane();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return pane->isVisible() && pane->x() == overlay->width() - TeleprompterOverlayView::paneWidth; }));
        QPlainTextEdit* editor = pane->editor();
        QTest::mouseClick(editor->viewport(), Qt::LeftButton, Qt::NoModifier, editor->viewport()->rect().center());
        ASSERT_EQ(QApplication::focusWidget(), editor);
        press(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), text);
        ASSERT_EQ(overlay->editableContent(), text);
    }

    QTemporaryDir root;
    std::unique_ptr<ScreenWindow> w;
    QPointer<SessionView> view;
};
