// The prompter switched off while its side pane's editor holds the keyboard (Ctrl+T, or the
// control bar's script button): the app lives on and the typed text is in its script.
#include "PrompterSessionFixture.h"

#include "Services/Teleprompter/ScriptManager.h"
#include "Views/Session/ControlButton.h"
#include "Views/Session/SessionControlBar.h"
#include "Views/Session/SessionView.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"
#include "Views/Teleprompter/TeleprompterSidePane.h"
#include "support/StoredScripts.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {
const QString kTyped = QStringLiteral("Typed with the pane open");

class PrompterSwitchedOffWhileTyping : public PrompterSessionTest {
protected:
    void SetUp() override
    {
        testsupport::clearStoredScripts();
        PrompterSessionTest::SetUp();
    }
};
} // namespace

TEST_F(PrompterSwitchedOffWhileTyping, TheAppLivesOnAndTheTypedTextIsStored)
{
    enum class Off { ctrlT, scriptButton };
    const struct {
        Off off;
        const char* name;
    } rows[] = {
        {Off::ctrlT, "Ctrl+T"},
        {Off::scriptButton, "the script button"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        press(Qt::Key_T, Qt::ControlModifier);
        QPointer<TeleprompterOverlayView> overlay = view->teleprompterOverlay();
        ASSERT_TRUE(overlay);
        const QUuid id = overlay->selectedScript()->id;
        ASSERT_NO_FATAL_FAILURE(typeIntoOpeningPane(overlay, kTyped));
        w->screenshot(QStringLiteral("prompter-pane-typing"));

        if (row.off == Off::ctrlT)
            press(Qt::Key_T, Qt::ControlModifier); // to the editor, which holds the keyboard
        else
            QTest::mouseClick(view->controlBar()->scriptButton()->tile(), Qt::LeftButton);
        EXPECT_FALSE(view->teleprompterOverlay());
        // It fades out and goes; the editor goes with it while it still has the keyboard.
        ASSERT_TRUE(waitUntil([&] { return overlay.isNull(); }));
        ASSERT_TRUE(view);
        EXPECT_EQ(view->scriptManager()->script(id)->content, kTyped);
        w->screenshot(QStringLiteral("prompter-switched-off"));
    }
}

// These walks again in a child process whose allocator fills freed memory and keeps no
// per-thread cache of it, so a read of something already destroyed fails every time, not now and
// then: the prompter switched off in the window, and the overlay deleted with its editor focused.
TEST(PrompterGoesWhileTypingStrictMemory, TheAppLivesOn)
{
    if (qEnvironmentVariableIsSet("VELMARINTH_TEST_STRICT_MEMORY"))
        GTEST_SKIP() << "already the child";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELMARINTH_TEST_STRICT_MEMORY", "1");
    environment.insert("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0");
    environment.insert("MALLOC_PERTURB_", "165");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=PrompterSwitchedOffWhileTyping.*:TeleprompterOverlay.DeletedWhileItsEditorHoldsTheKeyboard*"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}
