// Text typed into the prompter's side pane reaches the stored scripts (the settings file and the
// cloud file) whichever way the prompter goes: the screen is left, the prompter is switched off,
// the window closes or the app quits.
#include "PrompterSessionFixture.h"

#include "App/AppState.h"
#include "App/VelmarinthApp.h"
#include "Models/TeleprompterScript.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Teleprompter/ScriptManager.h"
#include "Utilities/AppError.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "Views/Components/SheetHost.h"
#include "Views/Session/SessionControlBar.h"
#include "Views/Session/SessionView.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"
#include "Views/Teleprompter/TeleprompterSidePane.h"
#include "support/ScreenWindow.h"
#include "support/StoredScripts.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using testsupport::waitUntil;

namespace {
// The pane's text must end with this suffix, which is how both the fixture test and the child
// process tell that typing happened.
const QString kTyped = QStringLiteral(" and typed before leaving");

// The content of script `id` in a stored list; none when the list or the script is not there.
std::optional<QString> contentIn(const QByteArray& list, const QUuid& id)
{
    // An AppError while decoding counts as the script not being there, so callers get none rather
    // than an exception.
    try {
        for (const TeleprompterScript& script : TeleprompterScript::decodeList(list))
            if (script.id == id)
                return script.content;
    } catch (const AppError&) {
    }
    return std::nullopt;
}

// The end of a stored text, for failure messages.
std::string shown(const std::optional<QString>& text)
{
    // Only the last 40 characters are shown, since the typed suffix sits at the end of the text.
    return text ? QStringLiteral("...%1").arg(text->right(40)).toStdString() : "<none>";
}

std::optional<QString> inSettingsFile(const QString& path, const QUuid& id)
{
    const QSettings file(path, QSettings::IniFormat);
    // The settings file holds the encoded script list under ScriptManager's persistence key.
    return contentIn(file.value(QLatin1String(ScriptManager::persistenceKey)).toByteArray(), id);
}

std::optional<QString> inCloudFile(const QString& path, const QUuid& id)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file that is not a JSON object gives an empty object, so no script with `id` is found.
    const QJsonObject values = QJsonDocument::fromJson(file.readAll()).object();
    // The cloud file stores the encoded list as a base64 string under ScriptManager's cloud key.
    return contentIn(QByteArray::fromBase64(values.value(QLatin1String(ScriptManager::cloudKey)).toString().toLatin1()), id);
}

// Opens the prompter (Ctrl+T) and its pane (Ctrl+E) and types at the end of the shown script.
// Returns the overlay, or null when a step did not happen.
TeleprompterOverlayView* typeIntoThePane(SessionView* view)
{
    // Keys go straight to the view's window rather than through the fixture's press, because this
    // function also runs in the child process, where there is no fixture.
    QTest::keyClick(view->window(), Qt::Key_T, Qt::ControlModifier);
    TeleprompterOverlayView* overlay = view->teleprompterOverlay();
    if (!overlay)
        return nullptr;
    QTest::keyClick(view->window(), Qt::Key_E, Qt::ControlModifier);
    if (!overlay->isPaneOpen())
        return nullptr;
    QPlainTextEdit* editor = overlay->sidePane()->editor();
    editor->setFocus();
    // The cursor goes to the end, so kTyped is appended after the script's text and the result
    // ends with it.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, kTyped);
    return overlay;
}

class PrompterEditsOnTheWayOut : public PrompterSessionTest {
protected:
    void SetUp() override
    {
        // Old scripts and any leftover cloud file are removed, so a value from an earlier run
        // cannot satisfy the file checks.
        testsupport::clearStoredScripts();
        QFile::remove(cloudPath());
        PrompterSessionTest::SetUp();
    }

    static QString cloudPath() { return testsupport::appSupportDir() + "/CloudKeyValueStore.json"; }
    // This is the file a default-constructed QSettings uses, which is read back as INI.
    static QString settingsPath() { return QSettings().fileName(); }
};
} // namespace

TEST_F(PrompterEditsOnTheWayOut, TypedTextIsStoredWhicheverWayThePrompterGoes)
{
    enum class Way { endSession, joinLink, prompterOff, windowClosed, windowDeleted };
    const struct {
        Way way;
        const char* name;
    } rows[] = {
        {Way::endSession, "hang up, then End Session"},
        {Way::joinLink, "a join link leads to the green room"},
        {Way::prompterOff, "Ctrl+T switches the prompter off"},
        {Way::windowClosed, "the window closes"},
        {Way::windowDeleted, "the window goes without closing (quit)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row ends with TearDown, which resets `w`, so every row after the first builds a
        // fresh window and session here.
        if (!w)
            SetUp();
        ASSERT_TRUE(view);
        TeleprompterOverlayView* overlay = typeIntoThePane(view);
        ASSERT_TRUE(overlay);
        const QUuid id = overlay->selectedScript()->id;
        const QString typed = overlay->sidePane()->editor()->toPlainText();
        ASSERT_TRUE(typed.endsWith(kTyped));
        ASSERT_EQ(overlay->editableContent(), typed);
        // The manager's copy still differs from the pane's text, so only the way out can carry the
        // typed text into the files.
        ASSERT_NE(view->scriptManager()->script(id)->content, typed) << "nothing is saved while typing";
        w->screenshot(QStringLiteral("prompter-pane-typed"));

        switch (row.way) {
        case Way::endSession: {
            QTest::mouseClick(view->controlBar()->leaveButton(), Qt::LeftButton);
            QWidget* card = view->endAlertHost()->card();
            ASSERT_TRUE(card);
            QPushButton* end = nullptr;
            // Every button in the card is checked; if several are labelled End Session, the last
            // one found is used.
            for (QPushButton* button : card->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("End Session"))
                    end = button;
            ASSERT_TRUE(end);
            QTest::mouseClick(end, Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return w->state->currentScreen().as<AppScreen::Main>() != nullptr; }));
            break;
        }
        case Way::joinLink:
            // Handling an invite with a fresh id moves the app to the green room and so leaves the
            // session screen.
            w->state->handleJoinInvite(Uuid::makeText());
            ASSERT_TRUE(w->state->currentScreen().as<AppScreen::GreenRoom>());
            break;
        case Way::prompterOff:
            press(Qt::Key_T, Qt::ControlModifier);
            ASSERT_FALSE(view->teleprompterOverlay());
            break;
        case Way::windowClosed:
            // close() runs the window's closing path before it is deleted.
            w->window->close();
            w.reset();
            break;
        case Way::windowDeleted:
            // Deleting the window without close() covers teardown as on quit, where no close event
            // is sent.
            w->window.reset();
            w.reset();
            break;
        }

        // Nothing forces a write here: what was saved reaches both files by itself.
        EXPECT_TRUE(waitUntil([&] { return inSettingsFile(settingsPath(), id) == typed; }, 5000))
            << shown(inSettingsFile(settingsPath(), id));
        // Both files get up to 5 seconds, since they are written with nothing in the test forcing
        // a flush.
        EXPECT_TRUE(waitUntil([&] { return inCloudFile(cloudPath(), id) == typed; }, 5000))
            << shown(inCloudFile(cloudPath(), id));
        // TearDown handles a null `w`, as left by the two window rows, and gtest calls it once
        // more after the last row.
        TearDown();
    }
}

namespace {
// Flushing makes each line reach the parent at once, because the parent reads the child's output
// through a pipe while the child keeps running.
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// In the child: the real window on the session screen with text typed into the prompter's pane;
// then it says so, and (when asked) quits without closing the window.
void driveToTypedText(bool quitItself)
{
    // The window is looked up among the top-level widgets; if there are several ContentViews, the
    // last one wins.
    ContentView* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* content = qobject_cast<ContentView*>(widget))
            window = content;
    // The window may not exist yet when the first queued call runs, so this retries every 20 ms
    // until it does.
    if (!window) {
        QTimer::singleShot(20, qApp, [quitItself] { driveToTypedText(quitItself); });
        return;
    }
    AppState* state = window->appState();
    window->setScreenOptions(ScreenWindow::fastOptions());
    state->deviceManager()->refreshDevices();
    state->joinSession(state->studios().front(), QStringLiteral("Episode 4"), SessionMode::solo);
    window->activateWindow();
    // The polling timer is parented to the window, so it is deleted along with the window.
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [window, poll, quitItself] {
        auto* view = qobject_cast<SessionView*>(window->currentPage());
        // The shortcuts answer once the window is active.
        if (!view || !window->isActiveWindow())
            return;
        // The timer is stopped before typing, so the pane is typed into only once.
        poll->stop();
        TeleprompterOverlayView* overlay = typeIntoThePane(view);
        if (!overlay) {
            say(QStringLiteral("NOT TYPED"));
            return;
        }
        // The line reads "TYPED <id>|<base64 of the UTF-8 content>": base64 keeps any line feeds
        // in the content from breaking the line, which the parent splits on '|' and '\n'.
        say(QStringLiteral("TYPED ") + Uuid::text(overlay->selectedScript()->id) + QLatin1Char('|')
            + QString::fromLatin1(overlay->editableContent().toUtf8().toBase64()));
        // In "quit" mode the app quits itself once the line has been said; in "signal" mode it
        // waits for the parent's SIGTERM.
        if (quitItself)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    poll->start(50);
}
} // namespace

// Runs only as the child process of the next test.
TEST(PrompterEditsOnQuit, ChildTypesUntilItQuits)
{
    const QString how = qEnvironmentVariable("VELMARINTH_TEST_PROMPTER_CHILD");
    // Only the parent test sets this variable, so a normal test run skips this test.
    if (how.isEmpty())
        GTEST_SKIP() << "only run by TypedTextIsStoredWhenTheAppQuits";
    Settings::setValue("recordingsFolder", qEnvironmentVariable("VELMARINTH_TEST_XDG_ROOT") + "/Recordings");
    Settings::setValue("DeviceManager.lastResolutionID", "640x480");
    // The child gets the same unreachable API address as the fixture, so the session falls back to
    // a local id.
    Settings::setValue("api_base_url", QStringLiteral("http://127.0.0.1:9"));
    const bool quitItself = how == QLatin1String("quit");
    QTimer::singleShot(0, qApp, [quitItself] { driveToTypedText(quitItself); });
    // runInstance's exit code must be 0, whichever way the app was made to quit.
    EXPECT_EQ(VelmarinthApp::runInstance({"velmarinth"}), 0);
}

TEST(PrompterEditsOnQuit, TypedTextIsStoredWhenTheAppQuits)
{
    // Two ways of quitting are covered: SIGTERM from outside, and the app's own quit.
    for (const char* how : {"signal", "quit"}) {
        SCOPED_TRACE(how);
        // Each way gets a fresh temporary directory, holding the child's home and tmp, so the two
        // runs cannot see each other's files.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(root.path() + "/tmp");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VELMARINTH_TEST_PROMPTER_CHILD", how);
        environment.insert("VELMARINTH_TEST_XDG_ROOT", root.path() + "/home");
        environment.insert("TMPDIR", root.path() + "/tmp");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The same test binary is started again, filtered to run only the child test.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PrompterEditsOnQuit.ChildTypesUntilItQuits"});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        QUuid id;
        QString typed;
        const bool said = waitUntil(
            [&] {
                // Output is gathered across polls, because the line may arrive in pieces; parsing
                // waits until a "TYPED " line has its line feed.
                output += child.readAll();
                const qsizetype at = output.indexOf("TYPED ");
                const qsizetype end = output.indexOf('\n', at);
                if (at < 0 || end < 0)
                    return false;
                // For "TYPED abc|Zm9v\n", the six characters after `at` are skipped, which leaves
                // "abc|Zm9v" to split into id and content.
                const QList<QByteArray> parts = output.mid(at + 6, end - at - 6).split('|');
                id = QUuid(QString::fromLatin1(parts.value(0)));
                typed = QString::fromUtf8(QByteArray::fromBase64(parts.value(1)));
                return true;
            },
            30000);
        ASSERT_TRUE(said) << output.toStdString();
        ASSERT_TRUE(typed.endsWith(kTyped)) << output.toStdString();

        if (QLatin1String(how) == QLatin1String("signal"))
            ::kill(pid_t(child.processId()), SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 15000));
        output += child.readAll();
        // Qt reports a process killed by a signal as a crash, so a normal exit here means the app
        // caught SIGTERM and shut down on its own.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();

        const QString home = root.path() + "/home";
        // The files are read at once, without waiting, because the child has already exited.
        const auto inSettings = inSettingsFile(home + "/config/Velmarinth/Velmarinth.ini", id);
        EXPECT_TRUE(inSettings == typed) << shown(inSettings);
        const auto inCloud = inCloudFile(home + "/data/Velmarinth/CloudKeyValueStore.json", id);
        EXPECT_TRUE(inCloud == typed) << shown(inCloud);
    }
}
