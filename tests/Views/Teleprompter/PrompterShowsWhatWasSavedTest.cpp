// One script, one text: after the prompter saved typed text, whatever shows or edits that script
// (the prompter shown again, the script panel's detail and its Edit form) reads what was saved,
// and "+ New" or another script chosen in the pane first save the typed text, as a close would.
#include "PrompterSessionFixture.h"

#include "Services/Teleprompter/ScriptManager.h"
#include "Views/Session/SessionView.h"
#include "Views/Teleprompter/ScriptPanelView.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"
#include "Views/Teleprompter/TeleprompterSidePane.h"
#include "support/StoredScripts.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {
class PrompterShowsWhatWasSaved : public PrompterSessionTest {
protected:
    void SetUp() override
    {
        testsupport::clearStoredScripts();
        PrompterSessionTest::SetUp();
        if (HasFatalFailure())
            return;
        // Without scripts the script action opens the script panel; two are written there.
        ScriptManager* scripts = view->scriptManager();
        for (const TeleprompterScript& script : std::vector(scripts->scripts()))
            scripts->deleteScript(script.id);
        press(Qt::Key_T, Qt::ControlModifier);
        ASSERT_TRUE(view->scriptPanel());
        intro = scripts->createScript(QStringLiteral("Intro"), QStringLiteral("First paragraph\n\nSecond paragraph")).id;
        outro = scripts->createScript(QStringLiteral("Outro"), QStringLiteral("Thanks for listening")).id;
        ASSERT_EQ(view->scriptPanel()->rows().size(), 2);
    }

    ScriptPanelView* panel() const { return view->scriptPanel(); }
    // Texts as plain strings, so a failure prints them.
    std::string stored(const QUuid& id) const { return view->scriptManager()->script(id)->content.toStdString(); }
    // What the prompter lays out, one line feed between its lines.
    std::string prompted() const { return view->teleprompterOverlay()->scriptLines().join(QLatin1Char('\n')).toStdString(); }
    std::string panelDetail() const { return panel()->detailContent()->text().toStdString(); }

    ScriptRowButton* panelRow(const QUuid& id) const
    {
        for (ScriptRowButton* row : panel()->rows())
            if (row->script().id == id)
                return row;
        return nullptr;
    }

    // Ctrl+E, a click into the script text, then `text` typed over all of it; the pane stays open
    // with the text unsaved in it.
    void typeInThePane(const QString& text)
    {
        QPointer<TeleprompterOverlayView> overlay = view->teleprompterOverlay();
        ASSERT_TRUE(overlay);
        ASSERT_NO_FATAL_FAILURE(typeIntoOpeningPane(overlay, text));
        ASSERT_TRUE(overlay->isPaneOpen());
        ASSERT_TRUE(overlay->hasUnsavedEdits());
    }

    QUuid intro;
    QUuid outro;
};
} // namespace

TEST_F(PrompterShowsWhatWasSaved, AfterTheTextWasSavedEveryViewReadsItAndNothingWritesTheOldTextBack)
{
    QTest::mouseClick(panelRow(intro), Qt::LeftButton);
    ASSERT_TRUE(view->teleprompterOverlay());
    ASSERT_EQ(view->teleprompterOverlay()->selectedScript()->id, intro);

    // Switched off: the typed text is saved. Switched on again: that is what shows.
    typeInThePane(QStringLiteral("Hello"));
    QPointer<TeleprompterOverlayView> first = view->teleprompterOverlay();
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
    ASSERT_EQ(stored(intro), "Hello");
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(view->teleprompterOverlay());
    EXPECT_EQ(prompted(), "Hello");
    EXPECT_EQ(view->selectedScript()->content.toStdString(), "Hello");
    EXPECT_EQ(panelDetail(), "Hello");
    w->screenshot(QStringLiteral("prompter-shown-again-after-save"));

    // The panel's Edit opens the saved text, and Save keeps it.
    QTest::mouseClick(panel()->editButton(), Qt::LeftButton);
    ASSERT_TRUE(panel()->isEditing());
    EXPECT_EQ(panel()->contentEditor()->toPlainText().toStdString(), "Hello");
    QTest::mouseClick(panel()->saveButton(), Qt::LeftButton);
    EXPECT_EQ(stored(intro), "Hello");

    // "+ New" in the pane saves the open script's typed text first.
    typeInThePane(QStringLiteral("Hello again"));
    QTest::mouseClick(view->teleprompterOverlay()->sidePane()->newButton(), Qt::LeftButton);
    EXPECT_EQ(stored(intro), "Hello again");
    const QUuid created = view->teleprompterOverlay()->selectedScript()->id;
    EXPECT_NE(created, intro);
    EXPECT_EQ(view->teleprompterOverlay()->sidePane()->editor()->toPlainText(), "");
    press(Qt::Key_E, Qt::ControlModifier);

    // Another script chosen in the pane: the typed text goes into the script it was typed in, and
    // the panel, back once the pane is closed, shows the choice.
    typeInThePane(QStringLiteral("Brand new words"));
    TeleprompterSidePane* pane = view->teleprompterOverlay()->sidePane();
    for (ScriptRowButton* row : pane->rows())
        if (row->script().id == outro)
            QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(stored(created), "Brand new words");
    EXPECT_EQ(stored(intro), "Hello again");
    press(Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(view->teleprompterOverlay());
    EXPECT_EQ(prompted(), "Thanks for listening");
    ASSERT_TRUE(waitUntil([&] { return panel()->isVisible(); }));
    EXPECT_EQ(panelDetail(), "Thanks for listening");
    QTest::mouseClick(panelRow(created), Qt::LeftButton);
    EXPECT_EQ(prompted(), "Brand new words");
}
