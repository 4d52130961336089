/*
 * Exercises shared screen pieces: theme fonts, invite links built from Settings, the SheetHost
 * alert card and the main window's new-studio prompt. It also covers opening a recording for
 * post-production, RecordingEngine's codec choice, MenuButton, FileManager's test hooks and
 * VideoPlayerWidget playback. Tests that change process-wide Settings keys or FileManager hooks
 * put them back before returning, so later tests see the defaults. Widget tests call
 * testsupport::loadTheme first so fonts and styles are in place.
 */
#include "App/AppState.h"
#include "App/VelmarinthApp.h"
#include "Platform/FileManager.h"
#include "Services/Backend/APIClient.h"
#include "Services/Recording/RecordingEngine.h"
#include "Utilities/InviteLink.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/Components/MenuButton.h"
#include "Views/Components/SheetHost.h"
#include "Views/Components/VideoFrameView.h"
#include "Views/Components/VideoPlayerWidget.h"
#include "Views/ContentView.h"
#include "support/ClipMediaFixtures.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

TEST(ScreenKitTest, FontsAreLogicalPixelsWhateverTheDpi)
{
    testsupport::loadTheme();
    const QFont caption = WFont::caption();
    // The caption size is set in pixels, so it stays 12 whatever the screen's dpi.
    EXPECT_EQ(caption.pixelSize(), 12);
    // 14 px text must fit the width 14 px text takes, not 14 pt (18.7 px at 96 dpi).
    EXPECT_LE(QFontMetrics(WFont::bodyDefault()).height(), 20);
}

TEST(ScreenKitTest, InviteLinkEncodesTheIdAsOneSegment)
{
    // With no web join base set, the link falls back to the API base plus join, and the base's
    // trailing slash is not doubled.
    Settings::remove(QStringLiteral("web_join_base_url"));
    Settings::setValue(QStringLiteral("api_base_url"), QStringLiteral("http://127.0.0.1:9/"));
    // Characters that would split or end a path segment are percent-encoded. The ids . and ..
    // become %2E forms, so they cannot act as dot segments.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("ABC-123"), QStringLiteral("http://127.0.0.1:9/join/ABC-123")},
        {QStringLiteral("a b/c?d#e"), QStringLiteral("http://127.0.0.1:9/join/a%20b%2Fc%3Fd%23e")},
        {QStringLiteral(".."), QStringLiteral("http://127.0.0.1:9/join/%2E%2E")},
        {QStringLiteral("."), QStringLiteral("http://127.0.0.1:9/join/%2E")},
    };
    for (const auto& [id, link] : cases)
        EXPECT_EQ(InviteLink::url(id), link) << id.toStdString();

    Settings::setValue(QStringLiteral("web_join_base_url"), QStringLiteral("https://join.example.test/s"));
    // A web join base replaces both the API base and the join path, and the id follows it after
    // one slash.
    EXPECT_EQ(InviteLink::url(QStringLiteral("X1")), QStringLiteral("https://join.example.test/s/X1"));
    Settings::remove(QStringLiteral("web_join_base_url"));

    Studio studio;
    studio.id = QUuid(QStringLiteral("6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2"));
    // With no session id, the link uses the studio's UUID lowercased and cut to its first group,
    // so 6F1C2B3A-… gives 6f1c2b3a. When a session id is given, it is used and encoded instead.
    EXPECT_EQ(InviteLink::forSession(std::nullopt, studio), QStringLiteral("http://127.0.0.1:9/join/6f1c2b3a"));
    EXPECT_EQ(InviteLink::forSession(QStringLiteral("S 1"), studio), QStringLiteral("http://127.0.0.1:9/join/S%201"));
    Settings::remove(QStringLiteral("api_base_url"));
}

TEST(ScreenKitTest, SheetReturnPressesTheDefaultButtonAndSilencesShortcutsBehindIt)
{
    testsupport::loadTheme();
    QWidget window;
    window.resize(600, 400);
    int behind = 0;
    // A shortcut on the window behind the sheet; behind counts how often it fires.
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+R")), &window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++behind; });
    auto* host = new SheetHost(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto* card = new AlertCard(QStringLiteral("End Session?"), QStringLiteral("first"));
    QPushButton* cancel = card->addButton(QStringLiteral("Cancel"));
    // The true argument makes this the default button, the one Return presses. As the second
    // button added, it is also what button(1) returns.
    QPushButton* confirm = card->addButton(QStringLiteral("End Session"), true);
    int confirmed = 0, cancelled = 0;
    QObject::connect(confirm, &QPushButton::clicked, [&] { ++confirmed; });
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancelled; });
    host->present(card);
    // Lets the presented card take focus before keys are sent. Each key goes to whatever has
    // focus, or to the host when nothing does.
    QApplication::processEvents();

    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : host, Qt::Key_R, Qt::ControlModifier);
    // While the sheet is up, Ctrl+R does not reach the window's shortcut.
    EXPECT_EQ(behind, 0);
    card->setMessage(QStringLiteral("second"));
    card->setTitle(QStringLiteral("Stop & Upload?"));
    EXPECT_EQ(card->message(), QStringLiteral("second"));
    EXPECT_EQ(card->button(1), confirm);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : host, Qt::Key_Return);
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(cancelled, 0);

    host->dismiss();
    QApplication::processEvents();
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(behind, 1);
}

TEST(ScreenKitTest, ReturnInTheNewStudioFieldCreatesOneStudio)
{
    testsupport::loadTheme();
    AppState state(AppStateIntervals{60, 60});
    std::unique_ptr<ContentView> window(static_cast<ContentView*>(VelmarinthApp::createWindow(&state)));
    // The unique_ptr owns the window, so closing it must not delete it a second time.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    const size_t before = state.studios().size();
    // createStudio presents a card with a text field in the window's alert host. Return in that
    // field should create exactly one studio and dismiss the card.
    state.createStudio();
    QApplication::processEvents();
    auto* field = window->alertHost()->card()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("Night Shift"));
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(state.studios().size(), before + 1);
    EXPECT_FALSE(window->alertHost()->isPresenting());
}

TEST(ScreenKitTest, OpenPostProductionTakesTheStudioByNameAndNeedsBothFiles)
{
    AppState state(AppStateIntervals{60, 60});
    QTemporaryDir dir;
    // The take's files sit in a host subfolder, and a guest's folder sits beside it under the same
    // parent.
    const QString folder = dir.filePath(QStringLiteral("s/2026-12-12-1000/host"));
    QDir().mkpath(folder);
    QFile video(folder + QStringLiteral("/video.mp4"));
    ASSERT_TRUE(video.open(QIODevice::WriteOnly));
    video.write("v");
    video.close();

    Recording recording;
    recording.id = QUuid::createUuid();
    recording.studioName = state.studios().front().name;
    recording.sessionName = QStringLiteral("Episode 4");
    recording.videoPath = video.fileName();
    recording.duration = 12;
    // With only the video present, post-production cannot open; audio-pcm.wav in the same folder
    // is the second file it needs.
    EXPECT_FALSE(recording.canOpenPostProduction());

    QFile audio(folder + QStringLiteral("/audio-pcm.wav"));
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("aa");
    audio.close();
    EXPECT_TRUE(recording.canOpenPostProduction());

    state.setSelectedRecording(recording);
    state.openPostProduction(recording);
    // Opening post-production clears the selected recording and switches to the Processing screen,
    // with the studio found by the recording's studio name.
    EXPECT_FALSE(state.selectedRecording().has_value());
    const auto* screen = state.currentScreen().as<AppScreen::Processing>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->studio.id, state.studios().front().id);
    // The entry keeps no mode: with only the host's track it is a solo recording,
    // whatever the studio's default.
    EXPECT_EQ(screen->mode, SessionMode::solo);
    EXPECT_EQ(screen->sessionName, QStringLiteral("Episode 4"));
    EXPECT_EQ(screen->track.videoURL, video.fileName());
    EXPECT_EQ(screen->track.audioURL, audio.fileName());
    // audioSize is the audio file's size in bytes, and "aa" is 2.
    EXPECT_EQ(screen->track.audioSize, 2);
    EXPECT_TRUE(screen->markers.empty());

    recording.studioName = QStringLiteral("No Such Studio");
    state.openPostProduction(recording);
    screen = state.currentScreen().as<AppScreen::Processing>();
    ASSERT_NE(screen, nullptr);
    // An unknown studio name yields a studio of that name with a fresh, non-null id.
    EXPECT_EQ(screen->studio.name, QStringLiteral("No Such Studio"));
    EXPECT_EQ(screen->mode, SessionMode::solo);
    EXPECT_FALSE(screen->studio.id.isNull());

    // A guest's track beside the host's makes it a group recording.
    const QString guest = dir.filePath(QStringLiteral("s/2026-12-12-1000/guest"));
    QDir().mkpath(guest);
    QFile guestAudio(guest + QStringLiteral("/audio-pcm.wav"));
    ASSERT_TRUE(guestAudio.open(QIODevice::WriteOnly));
    // The guest's audio file is empty; its presence alone turns the mode to group.
    guestAudio.close();
    state.openPostProduction(recording);
    screen = state.currentScreen().as<AppScreen::Processing>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->mode, SessionMode::group);
}

TEST(ScreenKitTest, RecordingEngineTellsWhatItWillRecord)
{
    RecordingEngine::Options withHevc;
    withHevc.hardwareHevcEncoder = [] { return QStringLiteral("vah265enc"); };
    RecordingEngine::Options without;
    without.hardwareHevcEncoder = [] { return QString(); };
    // The codec follows the hardwareHevcEncoder callback: any encoder name gives HEVC, and an
    // empty name gives H.264.
    EXPECT_EQ(RecordingEngine(nullptr, withHevc).videoCodecToRecord(), RecordingSession::VideoCodec::hevc);
    EXPECT_EQ(RecordingEngine(nullptr, without).videoCodecToRecord(), RecordingSession::VideoCodec::h264);
    EXPECT_EQ(RecordingEngine(nullptr, without).wavSampleRateToRecord(nullptr), 48000);
}

TEST(ScreenKitTest, MenuButtonChecksTheCurrentItem)
{
    testsupport::loadTheme();
    MenuButton button;
    button.setItems({{QStringLiteral("a"), QStringLiteral("Alpha")}, {QStringLiteral("b"), QStringLiteral("Beta")}});
    button.setCurrentId(QStringLiteral("b"));
    const QList<QAction*> actions = button.menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    // Only the current item, b, carries an icon, which is how it shows as checked.
    EXPECT_TRUE(actions[0]->icon().isNull());
    EXPECT_FALSE(actions[1]->icon().isNull());
    QString picked;
    QObject::connect(&button, &MenuButton::chosen, [&](const QString& id) { picked = id; });
    // Triggering an item emits chosen with its id, not its label.
    actions[0]->trigger();
    EXPECT_EQ(picked, QStringLiteral("a"));
}

TEST(ScreenKitTest, FileManagerHookStandsInForTheDesktop)
{
    QStringList calls;
    // While the hook is set, it receives each desktop action as an action and a path instead of
    // the desktop carrying it out.
    FileManager::setHookForTests([&](const QString& action, const QString& path) { calls << action + ":" + path; });
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("video.mp4"));
    QFile(file).open(QIODevice::WriteOnly);
    FileManager::reveal(file);
    FileManager::openFolder(file);
    FileManager::setHookForTests({});
    // reveal passes the file itself, while openFolder passes the directory that contains it.
    EXPECT_EQ(calls, QStringList({"reveal:" + file, "open:" + dir.path()}));
    FileManager::setDirectoryChooserForTests([](const QString& start) { return start + QStringLiteral("/chosen"); });
    // The replacement chooser is given the start directory, and its result comes back from
    // chooseDirectory unchanged.
    EXPECT_EQ(FileManager::chooseDirectory(nullptr, QStringLiteral("/tmp")), QStringLiteral("/tmp/chosen"));
    FileManager::setDirectoryChooserForTests({});
}

TEST(ScreenKitTest, VideoPlayerShowsFramesOfARealMovieFitted)
{
    testsupport::loadTheme();
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("video.mp4"));
    // A two-second 320 × 240 clip at 30 frames a second; up to 15 seconds are allowed for five
    // frames to be shown.
    ASSERT_TRUE(clipmedia::makeCounterVideo(movie, 2.0, 320, 240, 30));
    VideoPlayerWidget player;
    player.resize(640, 300);
    player.setSource(movie);
    player.show();
    EXPECT_TRUE(player.controlsVisible());
    player.play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return player.frameView()->frameCount() >= 5; }, 15000));
    EXPECT_TRUE(player.isPlaying());
    // 4:3 in a wider view: fitted, black bars left and right.
    const QRectF frame = player.frameView()->frameRect();
    EXPECT_NEAR(frame.width() / frame.height(), 4.0 / 3.0, 0.02);
    // A 4:3 picture in a 640-wide player is limited by its height. It is therefore centred with
    // bars on both sides, and its left edge sits well inside the view.
    EXPECT_GT(frame.left(), 10);
    player.setControlsVisible(false);
    EXPECT_FALSE(player.controlsVisible());
    player.pause();
    player.seek(1.0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return std::abs(player.position() - 1.0) < 0.2; }, 5000));
}
