/*
 * Drives the session screen through a whole application window, pressing keys and clicking the way
 * a user would, and checks what the screen shows and what it hands on afterwards. The fixture
 * points the recordings folder at a temporary directory and picks the 640x480 resolution. It aims
 * the backend at a loopback port nothing listens on, and feeds the recording engine a free-space
 * figure that tests can change while it runs. Each test joins a session through the state, then
 * takes the session view from the window's current page, so open or attach must run before the
 * view is used. Most tests end on the post-recording screen, and teardown leaves the session and
 * waits for uploads to settle before the window goes.
 */
#include "App/AppState.h"
#include "App/VelmarinthApp.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Recording/RecordingEngine.h"
#include "Services/Teleprompter/ScriptManager.h"
#include "Services/Upload/UploadManager.h"
#include "Utilities/AppPaths.h"
#include "Utilities/MediaDuration.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "Views/Components/SheetHost.h"
#include "Views/GreenRoom/GreenRoomSettingsPanel.h"
#include "Views/GreenRoom/GreenRoomView.h"
#include "Utilities/Theme.h"
#include "Views/MainView.h"
#include "Views/Session/AudioWaveformOverlay.h"
#include "Views/Session/NewSessionSheet.h"
#include "Views/Session/PostRecordingView.h"
#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Views/Session/ControlButton.h"
#include "Views/Session/CountdownOverlay.h"
#include "Views/Session/InterviewLayout.h"
#include "Views/Session/InviteLinkViews.h"
#include "Views/Session/ResolutionPicker.h"
#include "Views/Session/SessionControlBar.h"
#include "Views/Session/SessionTopBar.h"
#include "Views/Session/SessionView.h"
#include "Views/Session/SoloLayout.h"
#include "Views/Teleprompter/ScriptPanelView.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"
#include "support/DevBackendProcess.h"
#include "support/FileSystemFaults.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWindow>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>

using testsupport::spin;
using testsupport::waitUntil;

namespace {

// Gathers the text of every label and then every push button anywhere under root, labels first,
// searching nested children too. Button texts have "&&" turned back into "&", because a button
// shows a doubled ampersand as one literal "&". Callers can then compare against the visible text,
// such as "Stop & Upload".
QStringList texts(QWidget* root)
{
    QStringList result;
    // A null root gives an empty list, so a check on a missing card fails its expectation rather
    // than dereferencing null.
    if (!root)
        return result;
    for (QLabel* label : root->findChildren<QLabel*>())
        result << label->text();
    for (QPushButton* button : root->findChildren<QPushButton*>())
        result << QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
    return result;
}

// Returns the first push button under root whose visible text, with "&&" read as "&", equals text,
// or nullptr when none matches.
QPushButton* buttonNamed(QWidget* root, const QString& text)
{
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) == text)
            return button;
    return nullptr;
}

// Shared setup for the session screen tests: one window and state per test, a solo studio, a
// counter of screen changes and a guarded pointer to the session view.
class SessionViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every recording a test makes lands in this directory, so it must exist before anything
        // is recorded.
        ASSERT_TRUE(root.isValid());
        // Recordings go under the temporary directory and are removed with it when the fixture
        // ends.
        Settings::setValue("recordingsFolder", root.path());
        // Fixes the capture resolution so each test starts from the same camera format.
        Settings::setValue("DeviceManager.lastResolutionID", "640x480");
        // Nothing listens there: sessions fall back to local ids, uploads fail (on loopback).
        w = std::make_unique<ScreenWindow>(QStringLiteral("http://127.0.0.1:9"));
        ScreenOptions options = ScreenWindow::fastOptions();
        // Sets the marker toast to 400 ms. In the first test the marker is pressed at 1 s of
        // recording and the test expects the toast gone by 2 s, which leaves it ample time.
        options.toastMs = 400;
        // Each call reads the atomic, so a test that stores a new figure in freeSpace is seen at
        // the engine's next query. The atomic makes that read well defined whatever thread the
        // engine queries from.
        options.recording.freeSpace = [this] { return freeSpace.load(); };
        w->window->setScreenOptions(options);
        // The device list is refreshed before asserting a selected camera, because every recording
        // test needs one.
        w->state->deviceManager()->refreshDevices();
        ASSERT_TRUE(w->state->deviceManager()->selectedCamera());
        // A solo studio whose slug is "morning-show". Tests later expect recordings in a folder
        // named by this slug or by "Morning Show".
        studio = Studio{Uuid::make(), QStringLiteral("Morning Show"), QStringLiteral("morning-show"), 0, std::nullopt,
                        SessionMode::solo};
        // Counts every screen change of the state. attach sets the count back to zero, so tests
        // count only the changes after their session opened.
        QObject::connect(w->state.get(), &AppState::currentScreenChanged, [this] { ++screenChanges; });
    }
    void TearDown() override
    {
        // Uploads a post-recording screen started finish (they fail on the closed port) before the
        // state goes, so no reply outlives its queue.
        if (w && w->state) {
            // Leaving the session first means a post-recording screen's uploads, which fail on the
            // closed port, finish within 5 s. The 100 ms spin then lets their last events run
            // before the window and state are destroyed.
            w->state->leaveSession();
            waitUntil([&] { return !w->state->uploadManager()->isUploading(); }, 5000);
            spin(100);
        }
        // Destroys the window and state explicitly, before the temporary directory member holding
        // the recordings is destroyed.
        w.reset();
    }

    // Joins the fixture's studio as "Episode 12" in the given mode and returns the session view
    // that the join puts on screen.
    SessionView* open(SessionMode mode)
    {
        w->state->joinSession(studio, QStringLiteral("Episode 12"), mode);
        return attach();
    }
    // qobject_cast gives null when the current page is not a session view, and tests assert on the
    // result. Activating the window lets the simulated key presses reach it.
    SessionView* attach()
    {
        screenChanges = 0;
        view = qobject_cast<SessionView*>(w->window->currentPage());
        w->window->activateWindow();
        QApplication::processEvents();
        return view;
    }
    void shot(const QString& name) { w->screenshot(name); }
    // Keys go to the window rather than a widget, as a shortcut would. Events are then processed
    // so the effect can be checked on the next line.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(w->window.get(), Qt::Key(key), modifiers);
        QApplication::processEvents();
    }
    // True once the view reports recording, or false after 5 s.
    bool waitForRecording() { return waitUntil([&] { return view->isRecording(); }, 5000); }
    // Null unless the state's current screen is the post-recording one. Tests poll this to learn
    // that the hand-over happened.
    const AppScreen::PostRecording* postRecording() const
    {
        return w->state->currentScreen().as<AppScreen::PostRecording>();
    }

    QTemporaryDir root;
    std::unique_ptr<ScreenWindow> w;
    Studio studio;
    // 500 GB by default, far above the low-disk threshold, so no banner shows unless a test lowers
    // it.
    std::atomic<qint64> freeSpace{500000000000};
    // A guarded pointer, so it reads null once the session view is destroyed instead of dangling.
    QPointer<SessionView> view;
    int screenChanges = 0;
};

} // namespace

TEST_F(SessionViewTest, SoloRecordingWithAMarkerReachesThePostRecordingScreenOnce)
{
    // Ticks far enough apart that a busy machine cannot fold two into one look.
    ScreenOptions options = w->window->screenOptions();
    // 250 ms ticks against the 5 ms polling below give about fifty looks per value, so each of 5,
    // 4, 3, 2, 1 is seen.
    options.countdownTickMs = 250;
    w->window->setScreenOptions(options);
    // From the main screen: new session for a solo studio, the green room, then the session.
    w->state->setStudios({studio});
    // Once studios are set, the current page is the main view whose sidebar holds the new-session
    // button.
    auto* main = qobject_cast<MainView*>(w->window->currentPage());
    ASSERT_TRUE(main);
    QTest::mouseClick(main->sidebar()->newSessionButton(), Qt::LeftButton);
    auto* sheet = qobject_cast<NewSessionSheet*>(w->window->sheetHost()->card());
    ASSERT_TRUE(sheet);
    // The sheet's proposed name is kept so the post-recording data can be checked against it at
    // the end.
    const QString sessionName = sheet->sessionName();
    QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
    GreenRoomView* room = nullptr;
    // The assignment inside the condition keeps the green room view for the join click that
    // follows.
    ASSERT_TRUE(waitUntil([&] { return (room = qobject_cast<GreenRoomView*>(w->window->currentPage())); }, 5000));
    QTest::mouseClick(room->settingsPanel()->joinButton(), Qt::LeftButton);
    ASSERT_TRUE(attach());
    EXPECT_TRUE(waitUntil([&] { return w->window->windowTitle() == QGuiApplication::applicationDisplayName(); }, 1000))
        << "the frame reads the application's name alone while the session shows";
    ASSERT_TRUE(view->soloLayout());
    EXPECT_TRUE(view->topBar()->isReadyPillShown());
    EXPECT_FALSE(view->topBar()->isBadgeShown()) << "no connection badge in a solo session";
    // The meter runs before recording: the bars move.
    ASSERT_TRUE(waitUntil([&] { return view->shownAudioLevel() > 0.05f; }, 5000));
    EXPECT_GT(view->soloLayout()->singleCameraView()->levelBars()->level(), 0.05f);
    shot("session-solo-ready");

    // Ctrl+R does not record at once: it opens a countdown starting at 5, and the control bar
    // already shows its recording form.
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(view->countdownOverlay());
    EXPECT_EQ(view->countdownValue(), 5);
    EXPECT_TRUE(view->controlBar()->isRecording()) << "the bar treats the countdown as recording";
    QList<int> seen{view->countdownValue()};
    // Records each new value the overlay shows until recording begins. A value is appended only
    // when it differs from the last one, so repeats are ignored; the cap of 20 bounds the loop if
    // values keep changing.
    while (!view->isRecording() && seen.size() < 20) {
        spin(5);
        if (view->showCountdown() && view->countdownValue() != seen.last())
            seen.append(view->countdownValue());
    }
    // Every value appears once and in order: none skipped, none repeated.
    EXPECT_EQ(seen, QList<int>({5, 4, 3, 2, 1}));
    ASSERT_TRUE(view->isRecording());
    EXPECT_FALSE(view->countdownOverlay());
    EXPECT_TRUE(view->topBar()->isRecPillShown());

    // At least a second of recording before the marker, so its toast reads a time of "00:0"
    // followed by a nonzero digit.
    ASSERT_TRUE(waitUntil([&] { return view->recordingEngine()->elapsedTime() >= 1.0; }, 5000));
    key(Qt::Key_B);
    EXPECT_TRUE(view->showMarkerToast());
    EXPECT_TRUE(view->markerToast()->isVisible());
    EXPECT_TRUE(view->markerToastText().startsWith("Marker added at 00:0")) << view->markerToastText().toStdString();
    EXPECT_TRUE(view->topBar()->isMarkerPillShown());
    // The marker pill counts markers, here the one just added.
    EXPECT_EQ(view->topBar()->markerText(), "1");
    shot("session-solo-recording-marker");
    // By 2 s at least a second has passed since the press, well past the 400 ms toast set in
    // SetUp.
    ASSERT_TRUE(waitUntil([&] { return view->recordingEngine()->elapsedTime() >= 2.0; }, 5000));
    EXPECT_FALSE(view->showMarkerToast()) << "hidden after its own interval";
    EXPECT_TRUE(waitUntil([&] { return !view->markerToast()->isVisible(); }, 1000)) << "fades out, then hides";

    // Two presses in quick succession: one stop, one hand-over.
    key(Qt::Key_R, Qt::ControlModifier);
    // The second Ctrl+R lands while the stop is under way and must neither start a countdown nor
    // cause a second hand-over.
    key(Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(view->showCountdown()) << "no countdown while stopping";
    EXPECT_TRUE(view->controlBar()->isRecording()) << "the bar keeps its recording form while stopping";
    ASSERT_TRUE(waitUntil([&] { return postRecording() != nullptr; }, 10000));
    // The 300 ms spin gives a stray second hand-over time to appear before the count is checked.
    spin(300);
    EXPECT_EQ(screenChanges, 1);
    const AppScreen::PostRecording* post = postRecording();
    ASSERT_EQ(post->markers.size(), 1u);
    EXPECT_EQ(post->markers[0].label, "Marker 1");
    EXPECT_EQ(post->sessionName, sessionName);
    // The duration handed over must match what the video file really holds, within 0.3 s.
    EXPECT_NEAR(mediaDurationSeconds(post->track.videoURL), post->track.duration, 0.3);
    // Either the studio's slug or its name is accepted as the folder.
    EXPECT_TRUE(post->track.videoURL.contains("/morning-show/") || post->track.videoURL.contains("/Morning Show/"))
        << post->track.videoURL.toStdString();
}

// B marks the recording's time at the press, not the clock's last once-a-second tick.
TEST_F(SessionViewTest, AMarkerHoldsTheRecordingsTimeAtThePress)
{
    ScreenOptions options = w->window->screenOptions();
    // The engine publishes its elapsed time once a second, so a marker taken from that figure
    // could lag the press by up to a second.
    options.recording.elapsedIntervalMs = 1000;
    w->window->setScreenOptions(options);
    open(SessionMode::solo);
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitForRecording());
    RecordingEngine* engine = view->recordingEngine();
    struct Press {
        double after;         // pressed once the recording is this far
        double earliest = 0;  // the recording's time just before and just after the press
        double latest = 0;
    };
    // 1.4, 2.7 and 3.2 s all fall between the once-a-second ticks, where a tick-based time would
    // read 1, 2 and 3 and fail the bounds below.
    std::vector<Press> presses{{1.4}, {2.7}, {3.2}};
    for (Press& press : presses) {
        ASSERT_TRUE(waitUntil([&] { return engine->liveElapsedTime() >= press.after; }, 10000));
        // The recording's time is read just before and just after the key press. The marker's
        // timestamp must lie between the two readings.
        press.earliest = engine->recordingTime();
        key(Qt::Key_B);
        press.latest = engine->recordingTime();
        ASSERT_FALSE(engine->markers().empty());
        // The toast shows the stored timestamp formatted by formatTime, the same value the summary
        // later carries.
        EXPECT_EQ(view->markerToastText(), "Marker added at " + SessionView::formatTime(engine->markers().back().timestamp));
    }
    // Past the last marker by more than one audio buffer, so the files hold it.
    ASSERT_TRUE(waitUntil([&] { return engine->recordingTime() >= presses.back().latest + 0.2; }, 10000));
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return postRecording() != nullptr; }, 10000));
    const AppScreen::PostRecording* post = postRecording();
    ASSERT_EQ(post->markers.size(), presses.size());
    for (size_t i = 0; i < presses.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(post->markers[i].label, QStringLiteral("Marker %1").arg(i + 1));
        // Each marker lies within its own press window, in press order, and is labelled "Marker
        // 1", "Marker 2" and "Marker 3".
        EXPECT_GE(post->markers[i].timestamp, presses[i].earliest);
        EXPECT_LE(post->markers[i].timestamp, presses[i].latest);
        EXPECT_LT(post->markers[i].timestamp, post->track.duration) << "within what the files hold";
    }
}

TEST_F(SessionViewTest, EndingWhileTheStopIsUnderWayAwaitsThatStop)
{
    open(SessionMode::solo);
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitForRecording());
    // 600 ms of recording, so the stopped audio file holds more than a header.
    spin(600);
    // The stop is started directly, so the key presses that follow arrive while the view is still
    // stopping.
    view->handleRecordToggle(); // the stop begins
    ASSERT_TRUE(view->isStopping());
    key(Qt::Key_R, Qt::ControlModifier);
    // Neither key may act during the stop: Ctrl+R starts no countdown, and B adds no marker, which
    // the empty marker list below confirms.
    key(Qt::Key_B);
    EXPECT_FALSE(view->showCountdown());
    // Asking to end while stopping must offer "Stop & Upload", which then waits for the stop that
    // is already running.
    view->requestEndSession();
    QWidget* card = view->endAlertHost()->card();
    ASSERT_TRUE(card);
    EXPECT_TRUE(texts(card).contains("Stop & Upload")) << texts(card).join('|').toStdString();
    buttonNamed(card, "Stop & Upload")->click();
    ASSERT_TRUE(waitUntil([&] { return postRecording() != nullptr; }, 10000));
    spin(300);
    // Only one screen change: the post-recording screen, and no return to the main screen in
    // between.
    EXPECT_EQ(screenChanges, 1) << "one hand-over, no return to the main screen";
    EXPECT_TRUE(postRecording()->markers.empty());
    // 44 bytes is the size of a canonical WAV header, so a larger file holds audio samples.
    EXPECT_GT(QFileInfo(postRecording()->track.audioURL).size(), 44);
}

TEST_F(SessionViewTest, EndConfirmationFollowsTheStateAndDecidesAtTheClick)
{
    open(SessionMode::solo);
    key(Qt::Key_R, Qt::ControlModifier);
    // The end request arrives during the countdown, so the card first asks only whether to leave.
    view->requestEndSession();
    QWidget* card = view->endAlertHost()->card();
    ASSERT_TRUE(card);
    EXPECT_TRUE(texts(card).contains("End Session"));
    EXPECT_TRUE(texts(card).contains("Are you sure you want to leave this session?"));
    ASSERT_TRUE(waitForRecording()) << "the countdown runs on behind the confirmation";
    // The card is fetched again because its text changes once recording starts, offering to stop
    // and upload instead.
    card = view->endAlertHost()->card();
    ASSERT_TRUE(card);
    EXPECT_TRUE(texts(card).contains("Stop & Upload")) << texts(card).join('|').toStdString();
    EXPECT_TRUE(texts(card).contains("This will stop recording and begin uploading your tracks."));
    shot("session-solo-end-confirmation");
    // Half a second of recording before the click, so the stop has something to finish.
    spin(500);
    buttonNamed(card, "Stop & Upload")->click();
    ASSERT_TRUE(waitUntil([&] { return postRecording() != nullptr; }, 10000));
    // The click leads to the post-recording screen, not back to the main screen as a plain leave
    // would.
    EXPECT_FALSE(w->state->currentScreen().as<AppScreen::Main>());
}

TEST_F(SessionViewTest, LowDiskBannerBoundaries)
{
    open(SessionMode::solo);
    // 1999999999 bytes is just under the 2,000,000,000-byte threshold. The banner reads "2.0 GB"
    // because 1.999999999 GB rounds to one decimal.
    freeSpace = 1999999999;
    // The banner shows only while recording, whatever the free space.
    EXPECT_FALSE(view->lowDiskBanner()->isVisible()) << "never while not recording";
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitForRecording());
    EXPECT_TRUE(view->lowDiskBanner()->isVisible());
    EXPECT_EQ(view->lowDiskBannerText(), "Low disk space: 2.0 GB remaining");
    shot("session-solo-low-disk");
    const struct {
        qint64 free;
        bool shown;
    } rows[] = {{2000000000, false}, {1, true}, {0, false}, {-5, false}, {999999, true}};
    for (const auto& row : rows) {
        freeSpace = row.free;
        // Waits until the engine has polled the new figure, so the banner check sees that figure
        // and not the previous one.
        ASSERT_TRUE(waitUntil([&] { return view->recordingEngine()->diskSpaceRemaining() == row.free; }, 3000));
        EXPECT_EQ(view->lowDiskBanner()->isVisible(), row.shown) << row.free;
    }
    // The last figure in the table, 999999 bytes, is 999.999 KB, shown rounded as "1000 KB".
    EXPECT_EQ(view->lowDiskBannerText(), "Low disk space: 1000 KB remaining");
    // The recording is stopped and its task awaited, so the test does not end while the take is
    // still being written.
    auto stop = view->stopRecordingAndUpload();
    testsupport::awaitTask(std::move(stop));
}

TEST_F(SessionViewTest, NoCameraShowsTheRecordingErrorAndRestartsTheMeter)
{
    open(SessionMode::solo);
    spin(500); // the device monitor's first announcements re-select a camera
    // Clearing the camera after the monitor has settled means no announcement selects one again
    // before Ctrl+R.
    w->state->deviceManager()->setSelectedCamera(nullptr);
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return view->showRecordingError(); }, 5000));
    EXPECT_FALSE(view->isRecording());
    EXPECT_EQ(view->recordingError(), QString("No camera available"));
    QWidget* card = view->errorAlertHost()->card();
    ASSERT_TRUE(card);
    EXPECT_TRUE(texts(card).contains("Recording Error"));
    EXPECT_TRUE(texts(card).contains("No camera available"));
    shot("session-solo-recording-error");
    EXPECT_TRUE(view->topBar()->isReadyPillShown());
    EXPECT_FALSE(view->controlBar()->isRecording());
    // The meter stopped for the start and runs again.
    ASSERT_TRUE(waitUntil([&] { return w->state->deviceManager()->audioLevel() > 0.05f; }, 5000));
    // Dismissing the error keeps the user in the session, ready to try again.
    buttonNamed(card, "OK")->click();
    EXPECT_FALSE(view->showRecordingError());
    EXPECT_TRUE(w->state->currentScreen().as<AppScreen::Session>());
}

TEST_F(SessionViewTest, AReadOnlyRecordingsFolderIsNamedAndTheSessionRecordsOnceItIsWritable)
{
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    const QString disk = root.path() + "/disk";
    ASSERT_TRUE(QDir().mkpath(disk));
    // A 64 MiB (64 << 20 bytes) filesystem mounted over the folder, made read-only before any
    // session opens.
    testsupport::TmpfsMount mount(disk, 64 << 20);
    ASSERT_TRUE(mount.ok()) << mount.error().toStdString();
    ASSERT_TRUE(mount.setReadOnly(true)) << mount.error().toStdString();
    Settings::setValue("recordingsFolder", disk);
    open(SessionMode::solo);
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return view->showRecordingError(); }, 5000));
    // The expected text names the folder and gives the system's reason, "Read-only file system".
    const QString failure = QStringLiteral("Could not write to the folder \"%1\": Read-only file system").arg(disk);
    EXPECT_EQ(view->recordingError().value_or(QString()).toStdString(), failure.toStdString());
    QWidget* card = view->errorAlertHost()->card();
    ASSERT_TRUE(card);
    EXPECT_TRUE(texts(card).contains(failure)) << texts(card).join('|').toStdString();
    shot("session-solo-read-only-folder");
    EXPECT_FALSE(view->isRecording());
    EXPECT_TRUE(view->topBar()->isReadyPillShown());
    buttonNamed(card, "OK")->click();
    EXPECT_FALSE(view->showRecordingError());

    // Writable again: the next Ctrl+R of the same session records.
    ASSERT_TRUE(mount.setReadOnly(false)) << mount.error().toStdString();
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitForRecording());
    ASSERT_TRUE(waitUntil([&] { return view->recordingEngine()->elapsedTime() >= 1.0; }, 5000));
    auto stop = view->stopRecordingAndUpload();
    testsupport::awaitTask(std::move(stop));
    ASSERT_TRUE(waitUntil([&] { return postRecording() != nullptr; }, 10000));
    // The take lands in the studio's folder inside the remounted disk.
    EXPECT_TRUE(postRecording()->track.audioURL.startsWith(disk + "/morning-show/"));
    // After at least 1 s of recording, the audio file must hold more than 0.8 s.
    EXPECT_GT(mediaDurationSeconds(postRecording()->track.audioURL), 0.8);
}

TEST_F(SessionViewTest, AFullDiskEndsTheTakeByItselfNamesTheFolderAndTheSummarySaysItEndedEarly)
{
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    const QString disk = root.path() + "/disk";
    ASSERT_TRUE(QDir().mkpath(disk));
    // 6 MiB (6 << 20 bytes) fills within a few seconds of recording, so the take runs out of space
    // while the test waits.
    testsupport::TmpfsMount mount(disk, 6 << 20); // a few seconds of a take
    ASSERT_TRUE(mount.ok()) << mount.error().toStdString();
    Settings::setValue("recordingsFolder", disk);
    open(SessionMode::solo);
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitForRecording());
    // The folder is taken from the engine's audio file path. The error must name that folder, not
    // the configured root.
    const QString folder = QFileInfo(*view->recordingEngine()->audioURL()).absolutePath();

    // Nothing more can be written: the take stops by itself and the alert says where and why.
    ASSERT_TRUE(waitUntil([&] { return !view->isRecording() && !view->isStopping(); }, 60000));
    const QString failure = QStringLiteral("Could not write to the folder \"%1\": No space left on device").arg(folder);
    ASSERT_TRUE(view->showRecordingError());
    EXPECT_EQ(view->recordingError().value_or(QString()).toStdString(), failure.toStdString());
    QWidget* card = view->errorAlertHost()->card();
    ASSERT_TRUE(card);
    EXPECT_TRUE(texts(card).contains(failure)) << texts(card).join('|').toStdString();
    EXPECT_FALSE(view->topBar()->isRecPillShown()) << "the REC clock stopped";
    // Kept at once, before the alert is read.
    ASSERT_EQ(w->state->recordings().size(), 1u);
    shot("session-solo-full-disk");
    buttonNamed(card, "OK")->click();

    ASSERT_TRUE(waitUntil([&] { return postRecording() != nullptr; }, 10000));
    const AppScreen::PostRecording* post = postRecording();
    auto* page = qobject_cast<PostRecordingView*>(w->window->currentPage());
    ASSERT_TRUE(page);
    // A take that stopped by itself is titled "Recording Ended Early", and the error is shown
    // beside it.
    EXPECT_EQ(page->title(), "Recording Ended Early");
    EXPECT_EQ(page->lastErrorText().toStdString(), failure.toStdString());
    shot("post-recording-full-disk");
    // One entry, as long as its files are.
    spin(300);
    ASSERT_EQ(w->state->recordings().size(), 1u);
    const Recording& entry = w->state->recordings().front();
    EXPECT_EQ(entry.audioPath, post->track.audioURL);
    // The entry's length must be the longer of the two files' real durations, within 0.1 s, and
    // the first stat shows that length.
    const double held =
        std::max(mediaDurationSeconds(post->track.videoURL), mediaDurationSeconds(post->track.audioURL));
    EXPECT_GT(held, 0.1);
    EXPECT_NEAR(entry.duration, held, 0.1);
    EXPECT_EQ(page->statTexts().value(0), PostRecordingView::formatDuration(entry.duration));
}

TEST_F(SessionViewTest, ATakesEntryHoldsTheLengthOfItsFilesNotTheLastTickOfTheClock)
{
    ScreenOptions options = w->window->screenOptions();
    // Elapsed time is published once a second, so a stop at 2.6 s falls well after the last tick
    // at 2 s.
    options.recording.elapsedIntervalMs = 1000;
    w->window->setScreenOptions(options);
    open(SessionMode::solo);
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitForRecording());
    // Stopped well between two ticks of the engine's clock.
    ASSERT_TRUE(waitUntil([&] { return view->recordingEngine()->liveElapsedTime() >= 2.6; }, 10000));
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return postRecording() != nullptr; }, 10000));
    auto* page = qobject_cast<PostRecordingView*>(w->window->currentPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "Recording Complete");
    const AppScreen::PostRecording* post = postRecording();
    ASSERT_TRUE(waitUntil([&] { return !w->state->recordings().empty(); }, 3000));
    const double held =
        std::max(mediaDurationSeconds(post->track.videoURL), mediaDurationSeconds(post->track.audioURL));
    // The files hold more than 2.2 s, so a length taken from the last tick (2.0) would fail the
    // 0.1 s tolerance below.
    EXPECT_GT(held, 2.2); // past the last tick (2 s)
    EXPECT_NEAR(w->state->recordings().front().duration, held, 0.1);
}

TEST_F(SessionViewTest, MuteShowsSilenceAndTheLinkEndsInTheStudioIdWithoutASession)
{
    // A fixed studio id, so the invite link's ending can be compared.
    studio.id = QUuid(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    open(SessionMode::solo);
    // Without a session id the link ends in the studio id's first eight hex digits, in lower case.
    EXPECT_TRUE(view->inviteLink().endsWith("/join/e621e1f8")) << view->inviteLink().toStdString();
    ASSERT_TRUE(waitUntil([&] { return view->shownAudioLevel() > 0.05f; }, 5000));
    // M mutes the microphone. The shown level and the bars drop to exactly zero, even though the
    // device still picks up sound.
    key(Qt::Key_M);
    EXPECT_TRUE(view->isMicMuted());
    EXPECT_EQ(view->shownAudioLevel(), 0);
    EXPECT_EQ(view->soloLayout()->singleCameraView()->levelBars()->level(), 0);
    EXPECT_TRUE(view->controlBar()->micButton()->isDestructive());
    // Turning the camera off replaces the picture with a placeholder.
    view->toggleCamera();
    EXPECT_TRUE(view->soloLayout()->singleCameraView()->placeholder());
}

TEST_F(SessionViewTest, ScriptActionOpensThePanelWithoutScriptsWhereAChoiceShowsThePrompter)
{
    open(SessionMode::solo);
    ScriptManager* scripts = view->scriptManager();
    // The list is copied first, because deleting scripts changes the list being iterated.
    for (const TeleprompterScript& script : std::vector(scripts->scripts()))
        scripts->deleteScript(script.id);
    ASSERT_TRUE(scripts->scripts().empty());

    // No scripts at all: the panel opens so one can be written, and the top bar moves clear of it.
    const int full = view->topBar()->width();
    key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(view->showScriptSidebar());
    ASSERT_TRUE(view->scriptPanel());
    EXPECT_TRUE(view->controlBar()->scriptButton()->isHighlighted());
    EXPECT_FALSE(view->isTeleprompterVisible());
    // 340 is the panel's 320 width plus 20 of margin. The panel sits 12 from the right edge, 56
    // from the top and 80 above the bottom.
    ASSERT_TRUE(waitUntil([&] { return view->topBar()->width() == full - 340; }, 2000));
    ASSERT_TRUE(waitUntil([&] { return view->scriptPanel()->x() == view->width() - 12 - 320; }, 2000));
    EXPECT_EQ(view->scriptPanel()->geometry(), QRect(view->width() - 12 - 320, 56, 320, view->height() - 56 - 80));
    shot("session-solo-script-panel");

    // Choosing a new script in the panel shows it over the picture, the panel still open.
    const TeleprompterScript first = scripts->createScript(QStringLiteral("Intro"), QStringLiteral("Welcome to the show."));
    // Choosing a script shows the prompter at once while the panel stays open.
    view->scriptPanel()->choose(first);
    ASSERT_TRUE(view->isTeleprompterVisible());
    ASSERT_TRUE(view->selectedScript());
    EXPECT_EQ(view->selectedScript()->id, first.id);
    ASSERT_TRUE(view->teleprompterOverlay());
    EXPECT_EQ(view->teleprompterOverlay()->selectedScript()->id, first.id);
    EXPECT_TRUE(view->showScriptSidebar());
    shot("session-solo-teleprompter-panel");
    // The action now hides the prompter, then shows the chosen script again.
    key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_FALSE(view->isTeleprompterVisible());
    EXPECT_FALSE(view->teleprompterOverlay());
    EXPECT_FALSE(view->scriptPanel()->isTeleprompterVisible());
    key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(view->isTeleprompterVisible());
    // Dismissing the panel gives its width back to the top bar. The panel is deleted only after
    // sliding out, while the prompter stays.
    view->scriptPanel()->onDismiss();
    EXPECT_FALSE(view->showScriptSidebar());
    ASSERT_TRUE(waitUntil([&] { return view->topBar()->width() == full; }, 2000));
    EXPECT_TRUE(waitUntil([&] { return view->scriptPanel() == nullptr; }, 2000)) << "slides out, then goes";
    EXPECT_TRUE(view->teleprompterOverlay()) << "closing the panel keeps the prompter";
}

TEST_F(SessionViewTest, EscapeCancelsTheCountdownBeforeThePrompterPane)
{
    open(SessionMode::solo);
    key(Qt::Key_T, Qt::ControlModifier); // nothing chosen yet: the first script shows
    ASSERT_TRUE(view->teleprompterOverlay());
    EXPECT_EQ(view->selectedScript()->id, view->scriptManager()->scripts().front().id);
    shot("session-solo-teleprompter");
    // The pane is opened so that both the countdown and the pane are open when Escape is pressed.
    view->teleprompterOverlay()->setPaneOpen(true);
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(view->showCountdown());
    // Long enough for a look, not for the countdown to run out.
    shot("session-solo-countdown");
    // The first Escape cancels only the countdown, which returns to 5 for the next start. The pane
    // stays open until the second Escape.
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->showCountdown());
    EXPECT_EQ(view->countdownValue(), 5);
    EXPECT_TRUE(view->teleprompterOverlay()->isPaneOpen());
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->teleprompterOverlay()->isPaneOpen());
    EXPECT_FALSE(view->isRecording());
}

// A join link that arrives while recording waits through the recording's summary too: it opens
// only once the user has left that screen with "Done".
TEST_F(SessionViewTest, AJoinLinkWhileRecordingWaitsUntilTheSummaryIsLeft)
{
    open(SessionMode::solo);
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitForRecording());
    // A join link arriving during recording is held: the screen and recording stay as they are.
    VelmarinthApp::handleDeepLink(w->state.get(), QStringLiteral("velmarinth://join/abc123"));
    spin(200);
    EXPECT_TRUE(w->state->currentScreen().as<AppScreen::Session>());
    EXPECT_TRUE(view->isRecording());

    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return postRecording() != nullptr; }, 10000));
    QPointer<PostRecordingView> summary = qobject_cast<PostRecordingView*>(w->window->currentPage());
    ASSERT_TRUE(summary);
    // 1.5 s on the summary, and the held link still does not replace it.
    spin(1500);
    EXPECT_TRUE(postRecording()) << "the link took over the summary";
    EXPECT_EQ(w->window->currentPage(), summary.data());
    EXPECT_EQ(screenChanges, 1);
    EXPECT_FALSE(w->state->isInvitedGuest());
    shot("post-recording-with-a-held-link");

    // Done leaves the summary, and only then does the held link open, passing through the main
    // screen to the green room.
    QTest::mouseClick(summary->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return w->state->currentScreen().as<AppScreen::GreenRoom>() != nullptr; }, 5000));
    // Counted from the session: the summary, the main screen, then the green room.
    EXPECT_EQ(screenChanges, 3) << "post-recording, the main screen, then the green room";
    EXPECT_TRUE(qobject_cast<GreenRoomView*>(w->window->currentPage()));
    EXPECT_EQ(w->state->currentScreen().as<AppScreen::GreenRoom>()->sessionName, "Session abc123");
    EXPECT_EQ(w->state->activeSessionId(), QString("abc123"));
    EXPECT_TRUE(w->state->isInvitedGuest());
    // Once it has been used, the held invite is cleared.
    EXPECT_FALSE(w->state->heldJoinInvite());
}

TEST_F(SessionViewTest, ClosingMidRecordingFinishesBothFilesForTheNextStart)
{
    // Started as the sheet starts it: the session gets an id (a local one, the backend is away).
    w->state->startSession(studio, QStringLiteral("Episode 12"), SessionMode::solo);
    auto starting = w->state->lastStartSession();
    testsupport::awaitTask(std::move(starting));
    open(SessionMode::solo);
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitForRecording());
    ASSERT_TRUE(waitUntil([&] { return view->recordingEngine()->elapsedTime() >= 1.0; }, 5000));
    const QString video = *view->recordingEngine()->videoURL();
    const QString audio = *view->recordingEngine()->audioURL();
    const std::optional<QString> session = w->state->activeSessionId();
    ASSERT_TRUE(session);
    // Closing the window mid-recording must finish both files: each then holds more than 0.8 s of
    // its at least 1 s take.
    w->window.reset(); // closing the window
    EXPECT_GT(mediaDurationSeconds(video), 0.8);
    EXPECT_GT(mediaDurationSeconds(audio), 0.8);
    // The state is destroyed too, so the next state below reads only what was stored.
    w->state.reset();

    // The take is the session's, as the summary would have kept it, and both files wait in the
    // stored upload queue for the next start.
    AppState next(AppStateIntervals{60, 60});
    // Exactly one entry, so the take stored at close is not added a second time by a scan of the
    // folder.
    ASSERT_EQ(next.recordings().size(), 1u) << "kept once, not found again by the folder scan";
    const Recording& kept = next.recordings().front();
    EXPECT_EQ(kept.videoPath, video);
    EXPECT_EQ(kept.audioPath, audio);
    EXPECT_EQ(kept.sessionName, "Episode 12");
    EXPECT_EQ(kept.studioName, "Morning Show");
    EXPECT_EQ(kept.sessionMode, SessionMode::solo);
    EXPECT_EQ(Uuid::text(kept.sessionId), *session);
    QStringList queued;
    // Every queued upload belongs to the closed session and the "host" participant, video first
    // and then audio.
    for (const UploadTask& task : next.uploadManager()->tasks()) {
        EXPECT_EQ(task.sessionId, *session);
        EXPECT_EQ(task.participantId, "host");
        queued << task.localURL;
    }
    EXPECT_EQ(queued, QStringList({video, audio}));
}

TEST_F(SessionViewTest, ACameraThatStopsMidRecordingIsToldAtOnceAndBothFilesAreKept)
{
    // A synthetic camera described by a GStreamer caps string: raw I420 frames, 640x480, at 30
    // frames per second.
    const QString id = SyntheticDevices::addCamera(
        QStringLiteral("Aa Session Camera"),
        QStringLiteral("video/x-raw, format=(string)I420, width=(int)640, height=(int)480, framerate=(fraction)30/1"));
    // The monitor's camera list is queried before the camera is looked up by its id.
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    const CaptureDevicePtr camera = DeviceMonitor::shared().device(id);
    ASSERT_TRUE(camera);
    w->state->deviceManager()->setSelectedCamera(camera);
    open(SessionMode::solo);
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitForRecording());
    // Past the movie's first fragment (one a second), so some picture is in the file.
    ASSERT_TRUE(waitUntil([&] { return view->recordingEngine()->elapsedTime() >= 2.0; }, 5000));
    const QString audio = *view->recordingEngine()->audioURL();

    // Removing the device while recording must raise an alert at once, while the audio carries on.
    SyntheticDevices::remove(id); // unplugged mid-recording
    ASSERT_TRUE(waitUntil([&] { return view->showRecordingError(); }, 5000));
    EXPECT_EQ(view->recordingError(), QString("Camera stopped: recording continues with audio only"));
    QWidget* card = view->errorAlertHost()->card();
    ASSERT_TRUE(card);
    EXPECT_TRUE(texts(card).contains("Recording Error"));
    EXPECT_TRUE(texts(card).contains("Camera stopped: recording continues with audio only"));
    shot("session-solo-camera-stopped");
    EXPECT_TRUE(view->isRecording()) << "the microphone records on";
    EXPECT_TRUE(view->topBar()->isRecPillShown());
    // The WAV file's size when the alert showed. Over the next 1.5 s it must grow by more than
    // 48000 * 3 / 2 = 72000 bytes.
    const qint64 wavAtAlert = QFileInfo(audio).size();
    spin(1500);
    EXPECT_GT(QFileInfo(audio).size(), wavAtAlert + 48000 * 3 / 2) << "the WAV keeps growing";
    buttonNamed(card, "OK")->click();
    EXPECT_FALSE(view->showRecordingError());
    EXPECT_TRUE(view->isRecording());

    // The stop finishes both files; the summary says what went wrong beside its figures. The take
    // ran until the user's stop, so it reads complete.
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return postRecording() != nullptr; }, 10000));
    const AppScreen::PostRecording* post = postRecording();
    EXPECT_EQ(post->lastError, "Writer failed: The device was removed.");
    auto* page = qobject_cast<PostRecordingView*>(w->window->currentPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "Recording Complete");
    EXPECT_EQ(page->lastErrorText(), "Writer failed: The device was removed.");
    EXPECT_EQ(page->statTexts().size(), 3);
    shot("post-recording-with-error");
    // The audio covers the whole take. The video stops more than a second short, since the camera
    // went at 2 s or later.
    EXPECT_NEAR(mediaDurationSeconds(post->track.audioURL), post->track.duration, 0.4);
    EXPECT_GT(mediaDurationSeconds(post->track.videoURL), 0.5);
    EXPECT_LT(mediaDurationSeconds(post->track.videoURL), post->track.duration - 1.0);
    // The library keeps the entry with both files.
    ASSERT_TRUE(waitUntil([&] { return !w->state->recordings().empty(); }, 3000));
    const Recording& entry = w->state->recordings().front();
    // The library entry keeps both files, including the shortened video.
    EXPECT_EQ(entry.videoPath, post->track.videoURL);
    EXPECT_EQ(entry.audioPath, post->track.audioURL);
    EXPECT_TRUE(QFileInfo::exists(post->track.videoURL));
    EXPECT_TRUE(QFileInfo::exists(post->track.audioURL));
}

TEST_F(SessionViewTest, ACountdownTickAsTheScreenIsLeftStartsNothing)
{
    open(SessionMode::solo);
    key(Qt::Key_R, Qt::ControlModifier);
    // Waits for the countdown's last value, so the next tick is the one that would start
    // recording.
    ASSERT_TRUE(waitUntil([&] { return view->countdownValue() == 1; }, 5000));
    QTimer* tick = nullptr;
    // The countdown's tick timer is found as the view's active timer whose interval equals the
    // countdown tick.
    for (QTimer* timer : view->findChildren<QTimer*>())
        if (timer->isActive() && timer->interval() == w->window->screenOptions().countdownTickMs)
            tick = timer;
    ASSERT_TRUE(tick);
    // The last tick and a join link (to the green room) in the same moment.
    bool left = false;
    // Runs on that timer's next timeout, the same event as the view's last tick. The flag makes
    // the join happen once, and the join leaves for the green room.
    QObject::connect(tick, &QTimer::timeout, [&] {
        if (!left)
            w->state->handleJoinInvite(QStringLiteral("abc123"));
        left = true;
    });
    ASSERT_TRUE(waitUntil([&] { return w->state->currentScreen().as<AppScreen::GreenRoom>() != nullptr; }, 5000));
    spin(800);

    // Any WAV or MP4 file anywhere under the recordings root would mean the last tick started a
    // recording.
    QDirIterator files(root.path(), {QStringLiteral("*.wav"), QStringLiteral("*.mp4")}, QDir::Files,
                       QDirIterator::Subdirectories);
    // The streamed message is evaluated only when the expectation fails, so next() is called only
    // when a file exists.
    EXPECT_FALSE(files.hasNext()) << "recorded " << files.next().toStdString();
    // The green room's meter runs on.
    int levels = 0;
    // Several level changes with a real level show the green room's meter running, not one stale
    // value.
    QObject::connect(w->state->deviceManager(), &DeviceManager::audioLevelChanged, [&] { ++levels; });
    EXPECT_TRUE(waitUntil([&] { return levels > 3 && w->state->deviceManager()->audioLevel() > 0.05f; }, 3000));
}

TEST_F(SessionViewTest, AScreenThatWasLeftStartsNoRecording)
{
    open(SessionMode::solo);
    // The view is told it has left the screen, and a direct start afterwards must leave the engine
    // idle.
    view->onDisappear();
    view->startRecording();
    spin(300);
    EXPECT_FALSE(view->isRecording());
    EXPECT_EQ(view->recordingEngine()->state(), RecordingState::idle);
}

TEST_F(SessionViewTest, TheRecClockCountsFromTheStartWhateverTheEnginesTick)
{
    // The engine publishes no elapsed time during this test: the clock reads its own start.
    ScreenOptions options = w->window->screenOptions();
    // 60 s between the engine's elapsed updates means none arrive during the test, so the top
    // bar's clock must count on its own.
    options.recording.elapsedIntervalMs = 60000;
    w->window->setScreenOptions(options);
    open(SessionMode::solo);
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitForRecording());
    EXPECT_EQ(view->topBar()->clockText(), "00:00");
    QStringList seen{view->topBar()->clockText()};
    // Collects each distinct clock text until "00:03" shows, within 10 s.
    waitUntil(
        [&] {
            const QString shown = view->topBar()->clockText();
            if (shown != seen.last())
                seen << shown;
            return shown == "00:03";
        },
        10000);
    // The clock shows each second once, in order: none repeated and none skipped.
    EXPECT_EQ(seen, (QStringList{"00:00", "00:01", "00:02", "00:03"})) << "every second once, none skipped";
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return postRecording() != nullptr; }, 15000));
}

TEST_F(SessionViewTest, TheWindowReadsTheAppNameAloneDuringTheSession)
{
    // The title before the session, which must return once the session is left.
    const QString before = w->window->windowTitle();
    open(SessionMode::solo);
    const QString name = QGuiApplication::applicationDisplayName();
    ASSERT_FALSE(name.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return w->window->windowTitle() == name; }, 2000)) << w->window->windowTitle().toStdString();
    w->state->leaveSession();
    EXPECT_TRUE(waitUntil([&] { return w->window->windowTitle() == before; }, 2000));
}

TEST_F(SessionViewTest, TheInvitePanelKeepsItsShadowAndClosesLikeAPopover)
{
    open(SessionMode::solo);
    QWidget* frame = view->invitePanelFrame();
    // The panel has settled when its frame carries no effect, meaning the fade has finished and
    // the effect has been removed.
    auto settled = [&] { return !frame->graphicsEffect(); };
    // Clicks go through the window at the mapped point rather than straight to a widget, so they
    // are routed as a real click would be, including clicks outside the panel.
    auto clickAt = [&](QWidget* widget, QPoint point) {
        QTest::mouseClick(w->window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(w->window.get(), point));
        QApplication::processEvents();
    };
    QAbstractButton* tile = view->controlBar()->inviteButton()->tile();

    clickAt(tile, tile->rect().center());
    ASSERT_TRUE(view->showInvitePanel());
    // The fade works on the frame, which draws the card's shadow: there once it has faded in.
    ASSERT_TRUE(waitUntil([&] { return frame->isVisible() && settled(); }, 3000));
    const QRect card = view->invitePanel()->geometry();
    // The frame extends beyond the card by at least 20 at each side, 12 above and 16 below, the
    // room its shadow needs.
    EXPECT_TRUE(frame->rect().contains(card.adjusted(-20, -12, 20, 16)));
    // Grabbing forces a paint, so the shadow image exists before it is read.
    frame->grab(); // painted at least once
    const QImage drawn = static_cast<CardShadowFrame*>(frame)->shadowImage();
    // The image is kept in device pixels: the frame's size times the device pixel ratio.
    ASSERT_EQ(drawn.size(), frame->size() * drawn.devicePixelRatio());
    // Reads the alpha at a point given in logical coordinates, scaled by the device pixel ratio
    // into the image.
    auto alphaAt = [&](int x, int y) { return qAlpha(drawn.pixel(int(x * drawn.devicePixelRatio()), int(y * drawn.devicePixelRatio()))); };
    // The shadow is darkest 6 below the card, fainter 4 to its left, and empty at the frame's
    // corner.
    EXPECT_GT(alphaAt(card.center().x(), card.bottom() + 6), 40) << "dark below the card";
    EXPECT_GT(alphaAt(card.left() - 4, card.center().y()), 10) << "and faintly beside it";
    EXPECT_LT(alphaAt(card.left() - 4, card.center().y()), alphaAt(card.center().x(), card.bottom() + 6));
    EXPECT_EQ(alphaAt(2, 2), 0) << "nothing at the frame's far corner";
    shot("session-invite-panel-shadow");

    // Escape closes it.
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->showInvitePanel());
    ASSERT_TRUE(waitUntil([&] { return !frame->isVisible(); }, 2000));

    // A press inside keeps it; a press anywhere else closes it.
    view->toggleInvitePanel();
    ASSERT_TRUE(waitUntil(settled, 2000));
    // A click inside the card at (40, 20) keeps the panel open, and so does the copy button.
    clickAt(view->invitePanel(), QPoint(40, 20));
    EXPECT_TRUE(view->showInvitePanel());
    QTest::mouseClick(view->invitePanel()->copyButton(), Qt::LeftButton);
    EXPECT_TRUE(view->showInvitePanel()) << "copying keeps it open";
    // A click on the session view, a quarter of the way across, closes it like a popover.
    clickAt(view, QPoint(view->width() / 4, view->height() / 2));
    EXPECT_FALSE(view->showInvitePanel());

    // The invite control still opens and closes it, once per click.
    clickAt(tile, tile->rect().center());
    EXPECT_TRUE(view->showInvitePanel());
    clickAt(tile, tile->rect().center());
    EXPECT_FALSE(view->showInvitePanel());
}

TEST_F(SessionViewTest, TheBarsMoveClearOfThePromptersSidePane)
{
    open(SessionMode::solo);
    key(Qt::Key_T, Qt::ControlModifier);
    TeleprompterOverlayView* overlay = view->teleprompterOverlay();
    ASSERT_TRUE(overlay);
    const int full = view->width();
    // The pane's left edge in view coordinates: the full width minus the pane's width.
    const int paneLeft = full - TeleprompterOverlayView::paneWidth;
    overlay->setPaneOpen(true);
    // The top bar, control bar, leave button and resolution picker must all end left of the pane.
    ASSERT_TRUE(waitUntil([&] { return view->topBar()->geometry().right() < paneLeft; }, 2000));
    ASSERT_TRUE(waitUntil([&] { return view->controlBar()->geometry().right() < paneLeft; }, 2000));
    QAbstractButton* leave = view->controlBar()->leaveButton();
    // The leave button's right edge, mapped into the view.
    EXPECT_LT(leave->mapTo(view, QPoint(leave->width(), 0)).x(), paneLeft);
    EXPECT_LT(view->resolutionPicker()->geometry().right(), paneLeft);
    shot("session-teleprompter-pane-clear");

    // Once the pane closes, both bars grow back to the full width.
    overlay->setPaneOpen(false);
    ASSERT_TRUE(waitUntil([&] { return view->topBar()->width() == full; }, 2000));
    EXPECT_TRUE(waitUntil([&] { return view->controlBar()->width() == full; }, 2000));
}

TEST_F(SessionViewTest, ALongNameEndsInAnEllipsisBeforeTheTrailingPillsAtEveryWindowSize)
{
    // 120 characters with no spaces, so the title cannot break at a word.
    const QString unbroken = QStringLiteral("Roundtable").repeated(12);
    // Eleven copies of "Roundtable " make 121 characters. left(120) drops the trailing space.
    const QString spaced = QStringLiteral("Roundtable ").repeated(11).left(120);
    for (const QString& name : {unbroken, spaced, QStringLiteral("Episode 12")}) {
        w->state->joinSession(studio, name, SessionMode::solo);
        attach();
        ASSERT_TRUE(view);
        SessionTopBar* bar = view->topBar();
        QWidget* title = bar->titleLabel();
        QStringList shownAt;
        // Two window sizes, so the shown title can be compared between the wider and the narrower
        // window.
        for (const QSize size : {QSize(1200, 800), QSize(900, 600)}) {
            w->window->resize(size);
            QApplication::processEvents();
            ASSERT_EQ(view->size(), size);
            const std::string row = name.left(12).toStdString() + " at " + std::to_string(size.width());
            EXPECT_EQ(bar->titleText(), name) << row;
            const QString shown = bar->shownTitle();
            shownAt << shown;
            // "Episode 12" (10 characters) shows whole. The 120-character names end in an ellipsis
            // (U+2026) after a leading part of the name, trimmed of any space before the ellipsis.
            if (name.size() < 20) {
                EXPECT_EQ(shown, name) << row;
            } else {
                ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << row << ": " << shown.toStdString();
                EXPECT_TRUE(name.startsWith(shown.chopped(1).trimmed())) << row;
            }
            // The shown text fits within the title label's own width.
            EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->width()) << row;
            // Everything else in the bar keeps its place at the trailing edge, after the title.
            EXPECT_TRUE(view->rect().contains(bar->geometry())) << row;
            // Every other visible direct child of the bar lies inside the bar and right of the
            // title.
            for (QWidget* piece : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (piece == title || piece->isHidden())
                    continue;
                EXPECT_TRUE(bar->rect().contains(piece->geometry())) << row;
                EXPECT_GT(piece->geometry().left(), title->geometry().right()) << row;
            }
            if (name == unbroken)
                shot(QStringLiteral("session-top-bar-long-name-%1x%2").arg(size.width()).arg(size.height()));
        }
        // At 900 pixels wide, fewer characters of a long name show than at 1200.
        if (name.size() > 20) {
            EXPECT_GT(shownAt[0].size(), shownAt[1].size()) << "the narrower window shows less of the name";
        }
        // Each name gets a fresh session, so the session is left before the next name joins.
        w->state->leaveSession();
        QApplication::processEvents();
    }
}

TEST_F(SessionViewTest, KeysTypedIntoAFieldNeverDriveThePrompter)
{
    open(SessionMode::solo);
    ScriptManager* scripts = view->scriptManager();
    for (const TeleprompterScript& script : std::vector(scripts->scripts()))
        scripts->deleteScript(script.id);
    // With no scripts, Ctrl+T opens the panel, where a script is then written and chosen.
    key(Qt::Key_T, Qt::ControlModifier); // no scripts: the panel opens
    ScriptPanelView* panel = view->scriptPanel();
    ASSERT_TRUE(panel);
    const TeleprompterScript script = scripts->createScript(QStringLiteral("Intro"), QStringLiteral("One\nTwo\nThree"));
    panel->choose(script);
    TeleprompterOverlayView* overlay = view->teleprompterOverlay();
    ASSERT_TRUE(overlay);
    ASSERT_FALSE(overlay->isPaneOpen());
    // Editing brings up the title field and content editor, which take the typed keys below.
    panel->editFromDetail();
    ASSERT_TRUE(panel->titleField()->isVisible());

    for (QWidget* field : {static_cast<QWidget*>(panel->titleField()), static_cast<QWidget*>(panel->contentEditor())}) {
        field->setFocus();
        QApplication::processEvents();
        // Down, Down, Up and Space, typed into each field in turn, must leave the prompter
        // unscrolled and still.
        for (int k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Space})
            QTest::keyClick(field, Qt::Key(k));
        QApplication::processEvents();
        EXPECT_EQ(overlay->scrollOffset(), 0);
        EXPECT_FALSE(overlay->isScrolling());
    }
    // Out of the fields the keys drive it again.
    panel->contentEditor()->clearFocus();
    key(Qt::Key_Down);
    EXPECT_GT(overlay->scrollOffset(), 0);
}

TEST_F(SessionViewTest, CountdownAndPrompterFadeInAndOut)
{
    open(SessionMode::solo);
    // A widget is fading while it carries an opacity effect below 1.
    auto fading = [](QWidget* widget) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        return effect && effect->opacity() < 1;
    };

    // The prompter fades in, then carries no effect; going, it fades out and is gone.
    key(Qt::Key_T, Qt::ControlModifier);
    TeleprompterOverlayView* overlay = view->teleprompterOverlay();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(fading(overlay));
    // When the fade-in ends, the overlay's effect is removed.
    ASSERT_TRUE(waitUntil([&] { return !overlay->graphicsEffect(); }, 2000));
    shot(QStringLiteral("session-teleprompter"));
    // Hiding detaches the overlay from the view at once, but it stays visible while it fades out
    // and is then destroyed.
    key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_FALSE(view->teleprompterOverlay());
    QPointer<TeleprompterOverlayView> leaving = overlay;
    ASSERT_TRUE(leaving);
    EXPECT_TRUE(leaving->isVisible());
    EXPECT_TRUE(leaving->isLeaving());
    const double offset = leaving->scrollOffset();
    // Keys reach no overlay while it is leaving: its scroll offset stays as it was.
    key(Qt::Key_Down);
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->scrollOffset(), offset) << "its keys are off while it goes";
    EXPECT_TRUE(waitUntil([&] { return leaving && fading(leaving); }, 1000));
    EXPECT_TRUE(waitUntil([&] { return leaving.isNull(); }, 2000));

    // A cancelled countdown fades out instead of vanishing.
    key(Qt::Key_R, Qt::ControlModifier);
    QPointer<CountdownOverlay> countdown = view->countdownOverlay();
    ASSERT_TRUE(countdown);
    // A cancelled countdown is detached from the view, disabled and still visible while it fades
    // out, then destroyed.
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->countdownOverlay());
    ASSERT_TRUE(countdown);
    EXPECT_TRUE(countdown->isVisible());
    EXPECT_FALSE(countdown->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return countdown.isNull(); }, 2000));

    // So does one that runs out: recording starts under it.
    key(Qt::Key_R, Qt::ControlModifier);
    countdown = view->countdownOverlay();
    ASSERT_TRUE(countdown);
    bool fadingAtStart = false;
    // At the moment recording begins, the old countdown must still be visible but no longer the
    // view's, so it fades over the picture. The view as context ends the connection if the view
    // goes.
    QObject::connect(view->recordingEngine(), &RecordingEngine::stateChanged, view, [&] {
        if (view->isRecording())
            fadingAtStart = countdown && countdown->isVisible() && !view->countdownOverlay();
    });
    ASSERT_TRUE(waitForRecording());
    EXPECT_TRUE(fadingAtStart);
    EXPECT_TRUE(waitUntil([&] { return countdown.isNull(); }, 2000));
    key(Qt::Key_R, Qt::ControlModifier);
    // The take is stopped, so the test ends on the post-recording screen.
    ASSERT_TRUE(waitUntil([&] { return postRecording() != nullptr; }, 15000));
}

TEST_F(SessionViewTest, TheHostsNameLabelShowsItsFieldAndNewNameWholeAboveTheBar)
{
    open(SessionMode::solo);
    HostCameraView* host = view->soloLayout()->singleCameraView();
    EditableParticipantLabel* label = host->nameLabel();
    QWidget* row = host->labelRow();
    // True when the widget's rectangle, mapped into the label row, lies wholly inside the row.
    auto inRow = [&](QWidget* part) { return row->rect().contains(QRect(part->mapTo(row, QPoint(0, 0)), part->size())); };
    // A click turns the name label into an editable field, which must fit inside the row.
    QTest::mouseClick(label, Qt::LeftButton);
    ASSERT_TRUE(label->isEditing());
    EXPECT_TRUE(inRow(label->field()));
    label->field()->selectAll();
    QTest::keyClicks(label->field(), QStringLiteral("Alexandra Montgomery-Whitfield"));
    shot("session-name-editing");
    QTest::keyClick(label->field(), Qt::Key_Return);
    ASSERT_FALSE(label->isEditing());
    auto* text = label->findChild<QLabel*>();
    ASSERT_TRUE(text);
    // After Return, the new name shows at least its full preferred width, not cut short.
    EXPECT_GE(text->width(), text->sizeHint().width());
    EXPECT_TRUE(inRow(text));
    EXPECT_EQ(view->participantName(), "Alexandra Montgomery-Whitfield");
    // The row's bottom edge stays at least 10 pixels above the control bar.
    EXPECT_LE(row->mapTo(view, QPoint(0, row->height())).y(), view->controlBar()->y() - 10);
    shot("session-name-renamed");
}

// The top bar's upload pill shows only while the queue transfers something: not after the last
// recording's files are all up (the queue's progress then stays at 100 %).
TEST(SessionUploadPillTest, HiddenOnceTheQueueHasNothingLeftToSend)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    Settings::setValue("recordingsFolder", root.path());
    Settings::setValue("DeviceManager.lastResolutionID", "640x480");
    // A local development backend, so uploads really finish and the queue's progress reaches 1.0.
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    ScreenWindow w(backend.baseUrl());
    w.window->setScreenOptions(ScreenWindow::fastOptions());
    w.state->deviceManager()->refreshDevices();
    const Studio studio{Uuid::make(), QStringLiteral("Pill"), QStringLiteral("pill"), 0, std::nullopt, SessionMode::solo};
    UploadManager* uploads = w.state->uploadManager();

    // Joins a session under the given name, toggles recording on, runs the callback while
    // recording, toggles it off, and waits up to 15 s for the post-recording screen.
    const auto record = [&](const QString& name, const std::function<void(SessionView*)>& whileRecording) {
        w.state->joinSession(studio, name, SessionMode::solo);
        QPointer<SessionView> view = qobject_cast<SessionView*>(w.window->currentPage());
        ASSERT_TRUE(view);
        w.window->activateWindow();
        QApplication::processEvents();
        view->handleRecordToggle();
        ASSERT_TRUE(waitUntil([&] { return view->isRecording(); }, 5000));
        whileRecording(view);
        view->handleRecordToggle();
        ASSERT_TRUE(waitUntil([&] { return w.state->currentScreen().as<AppScreen::PostRecording>() != nullptr; }, 15000));
    };
    record(QStringLiteral("First"), [](SessionView*) { testsupport::spin(1000); });
    // The first take's uploads must finish before the second recording, leaving the queue idle at
    // progress 1.0.
    ASSERT_TRUE(waitUntil([&] { return !uploads->isUploading() && uploads->overallProgress() == 1.0; }, 30000));
    w.state->leaveSession();

    record(QStringLiteral("Second"), [&](SessionView* view) {
        testsupport::spin(300);
        // The progress still reads 1.0 from the finished queue, yet the pill stays hidden because
        // nothing is being sent.
        EXPECT_EQ(uploads->overallProgress(), 1.0);
        EXPECT_FALSE(view->topBar()->isUploadPillShown()) << view->topBar()->uploadText().toStdString() << " Uploading";
        w.screenshot(QStringLiteral("session-recording-after-uploads"));
    });
    // The second take's uploads are given time to finish before the session is left and the window
    // goes.
    waitUntil([&] { return !uploads->isUploading(); }, 30000);
    w.state->leaveSession();
}
