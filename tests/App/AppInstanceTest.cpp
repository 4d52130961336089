// The app as the desktop starts it: real processes of the built binary, one per launch.
#include "App/AppState.h"
#include "App/VelmarinthApp.h"
#include "Models/Studio.h"
#include "Platform/DeepLinkHandoff.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Recording/RecordingEngine.h"
#include "Services/Upload/UploadTestSupport.h"
#include "Utilities/MediaDuration.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "Views/ContentView.h"
#include "Views/Session/SessionView.h"
#include "support/DevBackendProcess.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using testsupport::waitUntil;

namespace {
// Launches of the app binary that share one user's folders and one hand-off socket folder.
class AppLaunches : public ::testing::Test {
protected:
    // Runs before each test of the fixture and stops it at once if the socket folder could not be
    // made, since every launch points its TMPDIR there.
    void SetUp() override
    {
        ASSERT_TRUE(socketDir.isValid());
        // Nothing listens there: nothing the app might ask leaves the machine.
        Settings::setValue("api_base_url", QStringLiteral("http://127.0.0.1:9"));
    }
    // Kills only the launches still running, so no app outlives its test; each wait is capped at 5
    // s. A launch that already quit is left alone.
    void TearDown() override
    {
        for (auto& process : launches)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
    }

    // The launches get socketDir as TMPDIR, so this is where the test expects the hand-off socket,
    // under the name DeepLinkHandoff gives it by default.
    QString socketPath() const { return socketDir.path() + "/" + DeepLinkHandoff::defaultName(); }

    // Starts the built app binary with `arguments` on the offscreen platform, so no display is
    // needed. Its stdout and stderr are merged, so one readAll sees all of its output. The fixture
    // owns the process. The caller's pointer stays valid until the fixture is destroyed, because
    // only the unique_ptr moves when `launches` grows.
    QProcess* launch(const QStringList& arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", socketDir.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(VELMARINTH_BIN_DIR "/velmarinth"), arguments);
        // EXPECT rather than ASSERT: a failed start is reported, but the pointer is still
        // returned, and the caller's later waits fail on it.
        EXPECT_TRUE(process->waitForStarted());
        launches.push_back(std::move(process));
        return launches.back().get();
    }

    // Someone of ours answers on the hand-off socket.
    bool answering() const
    {
        // A socket file whose listener is gone refuses the connection, so a file left by a killed
        // process reads as not answering.
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // Counts as an answer only if the connection is made within 200 ms.
        return socket.waitForConnected(200);
    }

    // Polls the process state until it stops or `timeoutMs` passes. It returns false instead of
    // failing, so callers choose ASSERT or EXPECT.
    static bool finished(QProcess* process, int timeoutMs)
    {
        return waitUntil([&] { return process->state() == QProcess::NotRunning; }, timeoutMs);
    }

    // Uses SIGTERM instead of QProcess::kill so the app goes through its own way out. The process
    // must then end within 15 s.
    static void terminate(QProcess* process)
    {
        ::kill(pid_t(process->processId()), SIGTERM);
        EXPECT_TRUE(finished(process, 15000));
    }

    // Members are destroyed in reverse order, so the processes in `launches` go before the folder
    // they use as TMPDIR is removed.
    QTemporaryDir socketDir;
    std::vector<std::unique_ptr<QProcess>> launches;
};
} // namespace

namespace {
using testsupport::contentWindow;

// The parent reads the child's output through a pipe and waits for whole lines. The flush stops a
// line from sitting in the buffered stdout.
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// In the child: keeps the app's window behind another window (minimised, the other one
// active) and reports each time something brings it to the front, and each join link it shows.
void watchFirstWindow()
{
    ContentView* window = contentWindow();
    // The app builds its window only after its event loop runs, so this retries every 20 ms until
    // the window exists.
    if (!window) {
        QTimer::singleShot(20, qApp, watchFirstWindow);
        return;
    }
    // A second top-level window that takes activation. "Behind" means the app's window is
    // minimised while this one is active.
    auto* other = new QWidget(nullptr, Qt::Window);
    other->resize(300, 200);
    other->show();
    // Shared with the timer lambda through shared_ptr. `behind` makes BEHIND and FRONT alternate,
    // and `fronts` numbers the returns, giving BEHIND 0, FRONT 1, BEHIND 1, FRONT 2.
    struct Watch {
        bool behind = false;
        int fronts = 0;
        QString joined;
    };
    auto watch = std::make_shared<Watch>();
    auto pushBehind = [window, other] {
        window->showMinimized();
        other->activateWindow();
    };
    pushBehind();
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [window, other, watch, pushBehind] {
        const bool front = !window->isMinimized() && window->isActiveWindow();
        // BEHIND carries the current count and is printed only once per stay behind, so after
        // FRONT 1 the next line is BEHIND 1.
        if (!watch->behind && window->isMinimized() && other->isActiveWindow()) {
            watch->behind = true;
            say(QStringLiteral("BEHIND %1").arg(watch->fronts));
        } else if (watch->behind && front) {
            watch->behind = false;
            say(QStringLiteral("FRONT %1").arg(++watch->fronts));
            QTimer::singleShot(100, window, pushBehind);
        }
        AppState* state = window->appState();
        // The session id counts only while the app shows the green room as an invited guest; on
        // any other screen it is empty.
        const QString joined = state->currentScreen().as<AppScreen::GreenRoom>() && state->isInvitedGuest()
                                   ? state->activeSessionId().value_or(QString())
                                   : QString();
        // Printed only when the id changes to a non-empty one, so one link gives one JOINED line.
        // Clearing `joined` on the way out lets a later join of the same id print again.
        if (joined != watch->joined && !joined.isEmpty())
            say(QStringLiteral("JOINED %1").arg(joined));
        watch->joined = joined;
    });
    poll->start(20);
}
} // namespace

// Runs only as the child process of the next test: the first instance.
TEST(AppInstance, ChildRunsTheFirstInstance)
{
    // The variable marks the child run. In a plain test run this test is skipped.
    if (qEnvironmentVariableIsEmpty("VELMARINTH_TEST_FIRST_INSTANCE"))
        GTEST_SKIP() << "only run by SecondLaunchHandsOverAndTheFirstKeepsTheSocket";
    // Queued at 0 ms so it runs once runInstance's event loop starts; runInstance returns only
    // when the app quits.
    QTimer::singleShot(0, qApp, watchFirstWindow);
    EXPECT_EQ(VelmarinthApp::runInstance({"velmarinth"}), 0);
}

// The first instance is this same test binary, running the child test above, so the watch code
// runs inside the app. Later launches are the real app binary. All of them share one TMPDIR, so
// they meet on one socket.
TEST_F(AppLaunches, SecondLaunchHandsOverAndTheFirstKeepsTheSocket)
{
    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELMARINTH_TEST_FIRST_INSTANCE", "1");
    environment.insert("TMPDIR", socketDir.path());
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AppInstance.ChildRunsTheFirstInstance"});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray output;
    // Adds new child output to `output`, then waits for the line with its newline. For example,
    // "FRONT 1\n" does not match "FRONT 12". Output only grows, so a line seen once stays seen.
    const auto said = [&](const QByteArray& line, int timeoutMs = 10000) {
        return waitUntil([&] { return (output += first.readAll()).contains(line + '\n'); }, timeoutMs);
    };
    // Up to 30 s for the first instance to build its window and be pushed behind.
    ASSERT_TRUE(said("BEHIND 0", 30000)) << output.toStdString();
    // The first instance must be listening before the second launch, or the second would start as
    // an instance of its own.
    ASSERT_TRUE(answering());

    QProcess* second = launch();
    // A plain second launch hands over to the first and exits within 10 s with code 0.
    ASSERT_TRUE(finished(second, 10000)) << "a plain second launch ends at once";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    // Reads the second launch's merged output for the line that would show it went on to set up
    // its own UI.
    EXPECT_FALSE(second->readAll().contains("Registered font")) << "it never started a window of its own";
    // The hand-off must raise the first window, and the first must keep running.
    EXPECT_TRUE(said("FRONT 1")) << output.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    // The window must be behind again, so the link launch below has to raise it a second time.
    ASSERT_TRUE(said("BEHIND 1")) << output.toStdString();

    // After the second launch has gone, a link still reaches the first window, and brings it up.
    QProcess* link = launch({"velmarinth://join/abc123"});
    ASSERT_TRUE(finished(link, 10000)) << link->readAll().toStdString();
    EXPECT_EQ(link->exitCode(), 0);
    // The id comes from the link's path, and the first instance, not the link launch, shows it.
    EXPECT_TRUE(said("JOINED abc123")) << output.toStdString();
    EXPECT_TRUE(said("FRONT 2")) << output.toStdString();

    ::kill(pid_t(first.processId()), SIGTERM);
    // SIGTERM must end the first instance within 15 s with a normal exit and code 0.
    ASSERT_TRUE(waitUntil([&] { return first.state() == QProcess::NotRunning; }, 15000));
    output += first.readAll();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << output.toStdString();
    // A normal quit removes the socket file.
    EXPECT_FALSE(QFile::exists(socketPath())) << "the instance takes its socket with it";
}

TEST_F(AppLaunches, SocketLeftByAKilledInstanceDoesNotBlockTheNextStart)
{
    QProcess* killed = launch();
    // Waits for the first launch to listen before killing it.
    ASSERT_TRUE(waitUntil([&] { return answering(); }, 20000));
    ::kill(pid_t(killed->processId()), SIGKILL);
    ASSERT_TRUE(finished(killed, 5000));
    // SIGKILL leaves the socket file with nothing listening on it: the state this test sets up.
    ASSERT_TRUE(QFile::exists(socketPath()));
    ASSERT_FALSE(answering());

    QProcess* next = launch();
    // The next launch must listen on the same path despite the stale file.
    ASSERT_TRUE(waitUntil([&] { return answering(); }, 20000)) << next->readAll().toStdString();
    EXPECT_EQ(next->state(), QProcess::Running);
    // It listens before its window is built; on a busy machine the answer waits for that.
    EXPECT_TRUE(DeepLinkHandoff(socketPath()).forward(QString(), 20000));
    // The exit code is read after terminate has seen the process end.
    terminate(next);
    EXPECT_EQ(next->exitCode(), 0);
}

// Both launches start at once and race for the socket. Exactly one may quit, with code 0.
TEST_F(AppLaunches, TwoLaunchesAtOnceLeaveOneInstance)
{
    QProcess* a = launch();
    QProcess* b = launch();
    ASSERT_TRUE(waitUntil([&] { return a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning; },
                          20000));
    // Whichever one stopped first is the one that gave way; the other is the survivor.
    QProcess* gone = a->state() == QProcess::NotRunning ? a : b;
    QProcess* running = gone == a ? b : a;
    EXPECT_EQ(gone->exitCode(), 0);
    // Waits half a second so the survivor is seen still running and answering, not merely slower
    // to quit.
    testsupport::spin(500);
    EXPECT_EQ(running->state(), QProcess::Running);
    EXPECT_TRUE(answering());
    terminate(running);
}

// ---- quitting by signal ------------------------------------------------------------------

namespace {
// The rename made in the child and checked on disk by the parent. Both run in this binary, so they
// share the constant.
const QString kRenamed = QStringLiteral("Renamed Before The Signal");

void recordInSession(ContentView* window, AppState* state);

// In the child: the real window on the session screen, recording, with a studio rename whose
// save is still waiting; then it reports the recording's files and its session.
void driveToRecording()
{
    ContentView* window = contentWindow();
    if (!window) {
        QTimer::singleShot(20, qApp, driveToRecording);
        return;
    }
    AppState* state = window->appState();
    window->setScreenOptions(ScreenWindow::fastOptions());
    state->deviceManager()->refreshDevices();
    // Started as the sheet starts it, so the session has the backend's id.
    state->startSession(state->studios().front(), QStringLiteral("Episode 3"), SessionMode::solo);
    // Polls until the session has an id from the backend, then joins it and starts recording.
    auto* wait = new QTimer(window);
    QObject::connect(wait, &QTimer::timeout, window, [window, state, wait] {
        if (!state->activeSessionId())
            return;
        wait->stop();
        state->joinSession(state->studios().front(), QStringLiteral("Episode 3"), SessionMode::solo);
        recordInSession(window, state);
    });
    wait->start(20);
}

void recordInSession(ContentView* window, AppState* state)
{
    // The window is activated first, so the Ctrl+R shortcut can reach it.
    window->activateWindow();
    auto* poll = new QTimer(window);
    auto pressed = std::make_shared<bool>(false);
    // The poll waits for the session page, presses Ctrl+R once, and then waits for recording time.
    QObject::connect(poll, &QTimer::timeout, window, [window, state, poll, pressed] {
        auto* view = qobject_cast<SessionView*>(window->currentPage());
        if (!view)
            return;
        // The shortcut answers once the window is active.
        if (!*pressed && window->isActiveWindow()) {
            *pressed = true;
            QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
        }
        // 1.5 s of recording; the parent checks that each file lasts more than 1.2 s.
        if (view->recordingEngine()->elapsedTime() < 1.5)
            return;
        poll->stop();
        // The rename goes through setStudios. With the child's 60 s save interval it is still
        // unsaved when SIGTERM arrives.
        std::vector<Studio> studios = state->studios();
        studios.front().name = kRenamed;
        state->setStudios(std::move(studios));
        // One line in the form "RECORDING video|audio|session" for the parent to parse.
        say(QStringLiteral("RECORDING ") + *view->recordingEngine()->videoURL() + QLatin1Char('|')
            + *view->recordingEngine()->audioURL() + QLatin1Char('|') + *state->activeSessionId());
    });
    poll->start(50);
}
} // namespace

// Runs only as the child process of the next test.
TEST(QuitBySignal, ChildRecordsUntilSignalled)
{
    // The variable carries the recordings folder. When it is empty, this is a plain run and the
    // test is skipped.
    const QString recordings = qEnvironmentVariable("VELMARINTH_TEST_QUIT_CHILD");
    if (recordings.isEmpty())
        GTEST_SKIP() << "only run by TermWhileRecordingFinishesLikeClosingTheWindow";
    Settings::setValue("recordingsFolder", recordings);
    Settings::setValue("DeviceManager.lastResolutionID", "640x480");
    Settings::setValue("api_base_url", qEnvironmentVariable("VELMARINTH_TEST_QUIT_BACKEND"));
    QTimer::singleShot(0, qApp, driveToRecording);
    // Saves wait a minute: only the way out can write the rename.
    EXPECT_EQ(VelmarinthApp::runInstance({"velmarinth"}, AppStateIntervals{60000, 1000}), 0);
}

TEST(QuitBySignal, TermWhileRecordingFinishesLikeClosingTheWindow)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString recordings = root.path() + "/Recordings";
    QDir().mkpath(root.path() + "/tmp");
    // A local dev backend gives the session its id and later takes the uploads.
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELMARINTH_TEST_QUIT_CHILD", recordings);
    environment.insert("VELMARINTH_TEST_QUIT_BACKEND", backend.baseUrl());
    environment.insert("BACKEND_HOST", "127.0.0.1");
    environment.insert("BACKEND_PORT", QString::number(backend.port()));
    // Afterwards the child's data is read from root/home, where the next launch's XDG folders also
    // point.
    environment.insert("VELMARINTH_TEST_XDG_ROOT", root.path() + "/home");
    environment.insert("TMPDIR", root.path() + "/tmp");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=QuitBySignal.ChildRecordsUntilSignalled"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    QString video, audio, session;
    const bool recording = waitUntil(
        [&] {
            output += child.readAll();
            // Parses the first RECORDING line once it is complete. The offset 10 skips "RECORDING
            // ". For example, "RECORDING /v.mp4|/a.wav|id" splits into three parts, and a missing
            // part reads as empty.
            const qsizetype at = output.indexOf("RECORDING ");
            const qsizetype end = output.indexOf('\n', at);
            if (at < 0 || end < 0)
                return false;
            const QStringList paths = QString::fromUtf8(output.mid(at + 10, end - at - 10)).split('|');
            video = paths.value(0);
            audio = paths.value(1);
            session = paths.value(2);
            return true;
        },
        30000);
    ASSERT_TRUE(recording) << output.toStdString();

    QElapsedTimer quitting;
    quitting.start();
    ::kill(pid_t(child.processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 15000));
    output += child.readAll();
    // Quitting, including finishing both files and saving, must take under 8 s.
    EXPECT_LT(quitting.elapsed(), 8000);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();

    // The rename that was still waiting is on disk.
    QFile studiosFile(root.path() + "/home/data/Velmarinth/studios.json");
    ASSERT_TRUE(studiosFile.open(QIODevice::ReadOnly));
    // The rename that was still pending is the first studio's name in the file.
    EXPECT_EQ(Studio::decodeList(studiosFile.readAll()).front().name, kRenamed);

    // Both files were finished by the stop (the WAV's header holds its length only after it),
    // and the take is in the library as the summary would have kept it.
    EXPECT_GT(mediaDurationSeconds(video), 1.2);
    EXPECT_GT(mediaDurationSeconds(audio), 1.2);
    QFile recordingsFile(root.path() + "/home/data/Velmarinth/recordings.json");
    ASSERT_TRUE(recordingsFile.open(QIODevice::ReadOnly));
    // Exactly one take was kept. Its studio name matches the first sample studio, not kRenamed,
    // because the take was recorded before the rename.
    const std::vector<Recording> kept = Recording::decodeList(recordingsFile.readAll());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].videoPath, video);
    EXPECT_EQ(kept[0].audioPath, audio);
    EXPECT_EQ(kept[0].sessionName, "Episode 3");
    EXPECT_EQ(kept[0].studioName, Studio::sampleStudios().front().name);
    EXPECT_EQ(kept[0].sessionMode, SessionMode::solo);
    EXPECT_EQ(Uuid::text(kept[0].sessionId), session);

    // The next start of the app uploads both files by itself.
    QProcess next;
    QProcessEnvironment nextEnvironment = QProcessEnvironment::systemEnvironment();
    // Points every XDG folder of the next launch at the child's home, so it finds the same
    // recordings.json.
    for (const char* folder : {"config", "data", "cache", "runtime"})
        nextEnvironment.insert(QStringLiteral("XDG_%1_HOME").arg(QString(folder).toUpper()), root.path() + "/home/" + folder);
    nextEnvironment.insert("XDG_RUNTIME_DIR", root.path() + "/home/runtime");
    nextEnvironment.insert("TMPDIR", root.path() + "/tmp");
    nextEnvironment.insert("QT_QPA_PLATFORM", "offscreen");
    // The next launch uses synthetic devices and the same backend.
    nextEnvironment.insert("VELMARINTH_SYNTHETIC_DEVICES", "1");
    nextEnvironment.insert("BACKEND_HOST", "127.0.0.1");
    nextEnvironment.insert("BACKEND_PORT", QString::number(backend.port()));
    next.setProcessEnvironment(nextEnvironment);
    next.setProcessChannelMode(QProcess::MergedChannels);
    next.start(QStringLiteral(VELMARINTH_BIN_DIR "/velmarinth"), {});
    ASSERT_TRUE(next.waitForStarted(10000));
    // The first upload whose session id and file name match decides. It counts only if the
    // backend's sha256 equals the hash of the local file.
    const auto uploaded = [&](const QString& path) {
        for (const QJsonValue& upload : backend.uploads())
            if (upload.toObject().value("sessionId").toString() == session
                && upload.toObject().value("filename").toString() == QFileInfo(path).fileName())
                return upload.toObject().value("sha256").toString() == uploadtest::sha256Of(path);
        return false;
    };
    // The next launch gets up to 90 s to upload both files.
    const bool both = waitUntil([&] { return uploaded(video) && uploaded(audio); }, 90000);
    // Killed in every case; on failure, the backend's upload list and the app's output are
    // printed.
    next.kill();
    next.waitForFinished(5000);
    EXPECT_TRUE(both) << QJsonDocument(backend.uploads()).toJson().toStdString() << next.readAll().toStdString();
}
