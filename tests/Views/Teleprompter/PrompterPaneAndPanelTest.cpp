// The prompter's side pane closed by itself, beside the script panel, and emptied of scripts: what
// was typed is saved and shown, the pane and the panel never lie over each other, and the Script
// button agrees with the prompter.
#include "PrompterSessionFixture.h"

#include "Services/Teleprompter/ScriptManager.h"
#include "Views/Session/ControlButton.h"
#include "Views/Session/SessionControlBar.h"
#include "Views/Session/SessionView.h"
#include "Views/Teleprompter/ScriptPanelView.h"
#include "Views/Teleprompter/TeleprompterMiniControls.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"
#include "Views/Teleprompter/TeleprompterSidePane.h"
#include "support/StoredScripts.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {
class PrompterPaneAndPanel : public PrompterSessionTest {
protected:
    void SetUp() override
    {
        testsupport::clearStoredScripts();
        PrompterSessionTest::SetUp();
    }

    std::string stored(const QUuid& id) const { return view->scriptManager()->script(id)->content.toStdString(); }
    // What the prompter lays out, one line feed between its lines.
    std::string prompted() const { return view->teleprompterOverlay()->scriptLines().join(QLatin1Char('\n')).toStdString(); }
    bool scriptButtonLit() const { return view->controlBar()->scriptButton()->isHighlighted(); }

    // The row's context menu, and a click on its "Delete", as the user does it.
    static void deleteFromMenu(TeleprompterSidePane* pane, ScriptRowButton* row)
    {
        pane->openRowMenu(row);
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QMenu*>(widget); shown && shown->isVisible())
                    menu = shown;
            return menu != nullptr;
        }));
        ASSERT_EQ(menu->actions().size(), 1);
        ASSERT_EQ(menu->actions().first()->text(), "Delete");
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(menu->actions().first()).center());
    }
};
} // namespace

// Ctrl+E, the pane's × or Escape: the typed text is in its script, and the prompter reads it.
TEST_F(PrompterPaneAndPanel, ClosingThePaneSavesWhatWasTypedAndThePrompterShowsIt)
{
    enum class Close { ctrlE, closeButton, escape };
    const struct {
        Close close;
        const char* name;
        QString typed;
    } rows[] = {
        {Close::ctrlE, "Ctrl+E", QStringLiteral("Closed with Ctrl+E")},
        {Close::closeButton, "the pane's close button", QStringLiteral("Closed with the cross")},
        {Close::escape, "Escape", QStringLiteral("Closed with Escape")},
    };
    press(Qt::Key_T, Qt::ControlModifier);
    QPointer<TeleprompterOverlayView> overlay = view->teleprompterOverlay();
    ASSERT_TRUE(overlay);
    const QUuid id = overlay->selectedScript()->id;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(typeIntoOpeningPane(overlay, row.typed));
        switch (row.close) {
        case Close::ctrlE:
            press(Qt::Key_E, Qt::ControlModifier);
            break;
        case Close::closeButton:
            QTest::mouseClick(overlay->sidePane()->closeButton(), Qt::LeftButton);
            break;
        case Close::escape:
            press(Qt::Key_Escape);
            break;
        }
        ASSERT_FALSE(overlay->isPaneOpen());
        EXPECT_EQ(stored(id), row.typed.toStdString());
        EXPECT_EQ(prompted(), row.typed.toStdString());
        EXPECT_FALSE(overlay->hasUnsavedEdits());
        ASSERT_TRUE(waitUntil([&] { return !overlay->sidePane()->isVisible(); }));
        w->screenshot(QStringLiteral("prompter-pane-closed-shows-typed"));
    }
    // The prompter, switched off and on, reads the same.
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return overlay.isNull(); }));
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(view->teleprompterOverlay());
    EXPECT_EQ(prompted(), rows[2].typed.toStdString());
}

// The script panel open and a script chosen there: the pane opened (Ctrl+E, or the mini controls'
// pane button, which stands clear of the panel) takes the edge alone; the panel steps aside as it
// is, a form half typed included, and comes back when the pane closes.
TEST_F(PrompterPaneAndPanel, ThePaneAndTheScriptPanelNeverLieOverEachOther)
{
    ScriptManager* scripts = view->scriptManager();
    for (const TeleprompterScript& script : std::vector(scripts->scripts()))
        scripts->deleteScript(script.id);
    // Without scripts the script action opens the panel; a script is written there.
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return view->scriptPanel() && view->showScriptSidebar(); }));
    QPointer<ScriptPanelView> panel = view->scriptPanel();
    QTest::mouseClick(panel->newScriptButton(), Qt::LeftButton);
    QTest::keyClicks(panel->titleField(), QStringLiteral("Opening"));
    panel->contentEditor()->setFocus();
    QTest::keyClicks(panel->contentEditor(), QStringLiteral("Good morning"));
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    QPointer<TeleprompterOverlayView> overlay = view->teleprompterOverlay();
    ASSERT_TRUE(overlay);
    const QUuid id = overlay->selectedScript()->id;
    TeleprompterSidePane* pane = overlay->sidePane();
    const auto panelIn = [&] {
        return panel && panel->isVisible() && panel->geometry().right() == view->width() - 13;
    };
    const auto paneIn = [&] {
        return overlay->isPaneOpen() && pane->isVisible() && pane->x() == overlay->width() - TeleprompterOverlayView::paneWidth;
    };

    const struct {
        const char* name;
        bool typeIntoPanel;
        bool miniControls;
    } rows[] = {
        {"Ctrl+E while typing in the panel's form", true, false},
        {"the mini controls' pane button, the panel showing the script", false, true},
    };
    QString saved = QStringLiteral("Good morning");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(waitUntil(panelIn));
        QString inForm;
        if (row.typeIntoPanel) {
            QTest::mouseClick(panel->editButton(), Qt::LeftButton);
            ASSERT_TRUE(panel->isEditing());
            QTest::mouseClick(panel->contentEditor()->viewport(), Qt::LeftButton);
            ASSERT_EQ(QApplication::focusWidget(), panel->contentEditor());
            panel->contentEditor()->moveCursor(QTextCursor::End);
            QTest::keyClicks(panel->contentEditor(), QStringLiteral(" and welcome"));
            inForm = panel->contentEditor()->toPlainText();
            press(Qt::Key_E, Qt::ControlModifier);
        } else {
            QWidget* strip = overlay->miniControls();
            const QRect stripRect(strip->mapTo(view, QPoint()), strip->size());
            ASSERT_TRUE(strip->isVisible());
            ASSERT_FALSE(stripRect.intersects(panel->geometry())) << "the script panel lies over the prompter's controls";
            QTest::mouseClick(overlay->miniControls()->paneButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(overlay->isPaneOpen());
        // The pane alone at the edge, showing the stored text; the panel kept as it was.
        ASSERT_TRUE(waitUntil([&] { return paneIn() && !panel->isVisible(); })) << "the panel lies over the pane";
        EXPECT_TRUE(view->showScriptSidebar());
        EXPECT_TRUE(scriptButtonLit());
        EXPECT_EQ(pane->editor()->toPlainText(), saved);
        EXPECT_EQ(panel->isEditing(), row.typeIntoPanel);
        w->screenshot(QStringLiteral("prompter-pane-over-the-panel-edge"));

        // The pane's own typing is saved as it closes, and the panel comes back as it was.
        QTest::mouseClick(pane->editor()->viewport(), Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), pane->editor());
        pane->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(pane->editor(), QStringLiteral("!"));
        saved += QStringLiteral("!");
        QTest::mouseClick(pane->closeButton(), Qt::LeftButton);
        EXPECT_EQ(stored(id), saved.toStdString());
        EXPECT_EQ(prompted(), saved.toStdString());
        ASSERT_TRUE(waitUntil([&] { return panelIn() && !pane->isVisible(); }));
        if (row.typeIntoPanel) {
            ASSERT_TRUE(panel->isEditing());
            EXPECT_EQ(panel->contentEditor()->toPlainText(), inForm);
            QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
            saved = inForm;
            EXPECT_EQ(stored(id), saved.toStdString());
            EXPECT_EQ(prompted(), saved.toStdString());
        } else {
            EXPECT_EQ(panel->detailContent()->text(), saved);
        }
        w->screenshot(QStringLiteral("prompter-panel-back-after-pane"));
    }
}

// The last script deleted from the pane: the prompter goes, the Script button goes dark, and the
// next Ctrl+T does what it does without scripts (opens the script panel).
TEST_F(PrompterPaneAndPanel, DeletingTheLastScriptFromThePaneSwitchesThePrompterOff)
{
    press(Qt::Key_T, Qt::ControlModifier);
    QPointer<TeleprompterOverlayView> overlay = view->teleprompterOverlay();
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(scriptButtonLit());
    press(Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(overlay->isPaneOpen());
    TeleprompterSidePane* pane = overlay->sidePane();
    while (!view->scriptManager()->scripts().empty()) {
        const size_t before = view->scriptManager()->scripts().size();
        ASSERT_NO_FATAL_FAILURE(deleteFromMenu(pane, pane->rows().last()));
        ASSERT_EQ(view->scriptManager()->scripts().size(), before - 1);
    }
    // The menu is gone and the window has the keyboard again.
    w->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w->window.get()));
    EXPECT_FALSE(view->teleprompterOverlay());
    EXPECT_FALSE(view->isTeleprompterVisible());
    EXPECT_FALSE(scriptButtonLit());
    ASSERT_TRUE(waitUntil([&] { return overlay.isNull(); }));
    w->screenshot(QStringLiteral("prompter-last-script-deleted"));

    press(Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(view->showScriptSidebar());
    EXPECT_TRUE(scriptButtonLit());
    ASSERT_TRUE(waitUntil([&] { return view->scriptPanel() && view->scriptPanel()->isVisible(); }));
    press(Qt::Key_T, Qt::ControlModifier);
    EXPECT_FALSE(view->showScriptSidebar());
    EXPECT_FALSE(scriptButtonLit());
}
