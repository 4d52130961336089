/*
 * Exercises AppState through its public calls: screen navigation, starting a session against a
 * local HTTP test server or an address nothing answers, creating studios, the delayed saving of
 * studios.json and recordings.json, the scan that adopts recording folders absent from the list,
 * deletion, upload-status syncing and behaviour on a full disk. Each test builds its own AppState,
 * mostly with the short intervals in fast, and observes it through accessors, QSignalSpy, captured
 * stdout and the files under the app support directory. Settings values and files on disk persist
 * between tests in one process, so several tests clear the library first or reset a setting at the
 * end. Asynchronous work is awaited with the testsupport helpers spin, awaitTask and waitUntil.
 */
#include "App/AppState.h"
#include "Services/Recording/RecordingEngine.h"
#include "Services/Upload/UploadManager.h"
#include "Utilities/AppPaths.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "support/FileSystemFaults.h"
#include "support/HttpTestServer.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"
#include "Services/Upload/UploadTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// The first interval is the quiet period before a changed list is written: with 150 the file is
// still absent after spin(50) below, and with 10000 only destruction writes it. The second governs
// how soon upload progress reaches the list; DeleteKeepsWhatAnotherEntryPointsTo sets it to 0 so
// progress arrives at once.
const AppStateIntervals fast{60, 60};

// Locations of the two lists AppState loads at construction and saves after changes.
QString studiosFile() { return testsupport::appSupportDir() + "/studios.json"; }
QString recordingsFile() { return testsupport::appSupportDir() + "/recordings.json"; }

// Parent folders are created first so tests can place files deep inside a recordings tree. A
// failing ASSERT_TRUE in a void helper returns only from the helper; gtest still records the
// failure.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Returns an empty array for an absent or unreadable file, so a comparison with expected list
// bytes fails rather than stopping the test.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each call makes a new id, so two studios built from one name differ only by id. The slug here is
// just the lowercased name, and the mode is solo, unlike studios created through
// confirmCreateStudio.
Studio studio(const QString& name)
{
    return {Uuid::make(), name, name.toLower(), 0, std::nullopt, SessionMode::solo};
}

// The last two numbers are byte sizes; SaveRecordingEntriesAndStudioCounts expects their sum, 1000
// + 500 = 1500, as the entry's totalSize.
RecordingTrack track(const QString& video = "/r/video.mp4", const QString& audio = "/r/audio-pcm.wav")
{
    return {video, audio, 12.5, 1000, 500};
}

// No list and no recordings folder, whatever an earlier test in this process left.
void freshLibrary()
{
    // Both steps are needed: a folder left behind would be adopted by the scan on the next
    // construction, and a stale list would be loaded as it stands.
    QFile::remove(recordingsFile());
    QDir(AppPaths::recordingsDir()).removeRecursively();
}

// Accepts only the 36-character 8-4-4-4-12 form in upper-case hex, so a lower-case or braced id
// fails; used on ids the state makes itself.
bool isUpperUuid(const QString& text)
{
    return QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$").match(text).hasMatch();
}
} // namespace

TEST(AppStateTest, FirstStartShowsSamplesAndWritesNothing)
{
    // Default construction with no saved lists.
    AppState state(fast);
    EXPECT_EQ(state.studios(), Studio::sampleStudios());
    EXPECT_TRUE(state.recordings().empty());
    EXPECT_TRUE(state.currentScreen().is<AppScreen::Main>());
    EXPECT_EQ(state.selectedSidebarItem(), SidebarItem::studios);
    EXPECT_FALSE(state.showNewSessionSheet());
    testsupport::spin(200);
    // Even after 200 ms the support directory does not exist: loading the defaults alone writes
    // nothing.
    EXPECT_FALSE(QFileInfo::exists(testsupport::appSupportDir()));
}

TEST(AppStateTest, StartSessionWithoutBackendUsesALocalIdAndWaitsForTheSheet)
{
    // Nothing answers on this port, so the backend request fails and the state falls back to an id
    // it makes locally.
    Settings::setValue("api_base_url", "http://127.0.0.1:1");
    AppState state(fast);
    QSignalSpy screens(&state, &AppState::currentScreenChanged);
    state.setShowNewSessionSheet(true);
    const Studio s = state.studios().front();

    // Stdout is captured so the logged fallback message, which includes the generated id, can be
    // checked.
    testing::internal::CaptureStdout();
    state.startSession(s, "Ep 1", SessionMode::solo);
    testsupport::awaitTask(state.lastStartSession());
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());

    // The id is an upper-case UUID with no invite link, and the sheet is closed. The screen stays
    // Main with only a pending screen set, and no currentScreenChanged has fired: navigation waits
    // for applyPendingNavigation.
    ASSERT_TRUE(state.activeSessionId());
    EXPECT_TRUE(isUpperUuid(*state.activeSessionId()));
    EXPECT_FALSE(state.activeWebInviteLink());
    EXPECT_TRUE(out.contains("[AppState] Backend session creation failed, using local ID: " + *state.activeSessionId() + "\n"));
    EXPECT_FALSE(state.showNewSessionSheet());
    EXPECT_TRUE(state.currentScreen().is<AppScreen::Main>());
    ASSERT_TRUE(state.pendingScreen());
    EXPECT_EQ(screens.count(), 0);

    // Applying moves to the GreenRoom with the studio, name and mode passed to startSession; the
    // signal's first argument is true here.
    state.applyPendingNavigation();
    const auto* room = state.currentScreen().as<AppScreen::GreenRoom>();
    ASSERT_TRUE(room);
    EXPECT_EQ(room->studio.id, s.id);
    EXPECT_EQ(room->sessionName, "Ep 1");
    EXPECT_EQ(room->mode, SessionMode::solo);
    EXPECT_EQ(screens.last().at(0).toBool(), true);
    EXPECT_FALSE(state.pendingScreen());
    // A second apply finds nothing pending and emits nothing, so the count stays 1.
    state.applyPendingNavigation();
    EXPECT_EQ(screens.count(), 1);
}

TEST(AppStateTest, StartSessionTakesTheBackendIdAndInviteLink)
{
    HttpTestServer server;
    // Replies 201 with a backend id and a web invite link, which the state adopts in place of a
    // local id.
    server.route("POST", "/api/sessions", [](const auto&) {
        return HttpTestServer::json(201, R"({"id":"backend-7","inviteCode":"c","inviteLink":"l","webInviteLink":"http://w/join/backend-7","status":"waiting"})");
    });
    Settings::setValue("api_base_url", server.baseUrl());
    AppState state(fast);
    const Studio s = state.studios().front();
    state.startSession(s, "Name", SessionMode::group);
    testsupport::awaitTask(state.lastStartSession());
    EXPECT_EQ(state.activeSessionId(), "backend-7");
    EXPECT_EQ(state.activeWebInviteLink(), "http://w/join/backend-7");
    // The request body carries the studio id as UUID text and the group mode as the string "group
    // recording".
    const QJsonObject body = QJsonDocument::fromJson(server.requests().at(0).body).object();
    EXPECT_EQ(body["studioId"].toString(), Uuid::text(s.id));
    EXPECT_EQ(body["mode"].toString(), "group recording");
}

TEST(AppStateTest, ReplyAfterTheSheetWasClosedIsDropped)
{
    HttpTestServer server;
    server.route("POST", "/api/sessions", [](const auto&) {
        // The third argument delays the reply so the sheet can be closed while the request is
        // still in flight.
        return HttpTestServer::json(201, R"({"id":"late","inviteCode":"c","inviteLink":"l","webInviteLink":"w","status":"s"})", 200);
    });
    Settings::setValue("api_base_url", server.baseUrl());
    AppState state(fast);
    QSignalSpy sheet(&state, &AppState::showNewSessionSheetChanged);
    state.setShowNewSessionSheet(true);
    state.startSession(state.studios().front(), "N", SessionMode::group);
    // The user closes the sheet while the backend is still busy.
    state.setShowNewSessionSheet(false);
    // With the sheet closed before the reply, applying navigation stays on Main, and afterwards no
    // pending screen, session id or invite link is set.
    state.applyPendingNavigation();
    testsupport::awaitTask(state.lastStartSession());
    EXPECT_TRUE(state.currentScreen().is<AppScreen::Main>());
    EXPECT_FALSE(state.pendingScreen());
    EXPECT_FALSE(state.activeSessionId());
    EXPECT_FALSE(state.activeWebInviteLink());
    // A later, unrelated presentation closes without moving anywhere.
    state.setShowNewSessionSheet(true);
    state.setShowNewSessionSheet(false);
    state.applyPendingNavigation();
    EXPECT_TRUE(state.currentScreen().is<AppScreen::Main>());
    // Four changes: open, close, open, close. The late reply emitted no sheet change of its own.
    EXPECT_EQ(sheet.count(), 4) << "the late reply did not touch the sheet flag";
}

TEST(AppStateTest, OneStartPerSheetWhileTheBackendIsBusy)
{
    HttpTestServer server;
    int created = 0;
    // The counter gives each reply its own id, s1, s2 and so on, so the test can tell which
    // request's reply the state took; each reply is delayed by 150.
    server.route("POST", "/api/sessions", [&created](const auto&) {
        ++created;
        return HttpTestServer::json(
            201, QStringLiteral(R"({"id":"s%1","inviteCode":"c","inviteLink":"l","webInviteLink":"w%1","status":"s"})")
                     .arg(created)
                     .toUtf8(),
            150);
    });
    Settings::setValue("api_base_url", server.baseUrl());
    AppState state(fast);
    const Studio s = state.studios().front();

    state.setShowNewSessionSheet(true);
    // Three starts while the first request is busy send one request only (checked below).
    for (int i = 0; i < 3; ++i)
        state.startSession(s, "N", SessionMode::group);
    testsupport::awaitTask(state.lastStartSession());
    // Extra time lets any second request reach the server before the count is checked.
    testsupport::spin(300);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(state.activeSessionId(), "s1");
    EXPECT_FALSE(state.showNewSessionSheet());
    state.applyPendingNavigation();
    EXPECT_TRUE(state.currentScreen().is<AppScreen::GreenRoom>());
    // Returns to Main so the same sheet flag can be used for the next round.
    state.leaveSession();

    // Cancelled while busy, then opened again: the new sheet may start at once, and only
    // its own reply counts.
    state.setShowNewSessionSheet(true);
    // The start for "Old" sends request 2; cancelling and reopening lets "New" send request 3 at
    // once, and only its reply, s3, is taken.
    state.startSession(s, "Old", SessionMode::group);
    state.setShowNewSessionSheet(false);
    state.setShowNewSessionSheet(true);
    state.startSession(s, "New", SessionMode::solo);
    testsupport::awaitTask(state.lastStartSession());
    // Waits for the server to have seen all three requests before checking which reply the state
    // kept.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.requests().size() == 3; }));
    testsupport::spin(300);
    EXPECT_EQ(state.activeSessionId(), "s3");
    state.applyPendingNavigation();
    const auto* room = state.currentScreen().as<AppScreen::GreenRoom>();
    ASSERT_TRUE(room);
    EXPECT_EQ(room->sessionName, "New");

    // A finished start frees the sheet's Start again (a later sheet, same flag state).
    state.leaveSession();
    // After leaving, a start without reopening the sheet is accepted again and sends a fourth
    // request.
    state.startSession(s, "Again", SessionMode::group);
    testsupport::awaitTask(state.lastStartSession());
    EXPECT_EQ(server.requests().size(), 4);
}

TEST(AppStateTest, ScreenMovesAndLeaving)
{
    AppState state(fast);
    QSignalSpy screens(&state, &AppState::currentScreenChanged);
    const Studio s = studio("A");
    // Set first to show that leaving a session keeps the sidebar choice.
    state.setSelectedSidebarItem(SidebarItem::recordings);
    // Joining moves straight to the Session screen, without a pending step.
    state.joinSession(s, "N", SessionMode::group);
    EXPECT_TRUE(state.currentScreen().is<AppScreen::Session>());
    state.showPostRecording(s, "N", track(), {}, SessionMode::group);
    EXPECT_TRUE(state.currentScreen().is<AppScreen::PostRecording>());
    EXPECT_TRUE(screens.last().at(0).toBool());
    // Makes the state an invited guest, so leaving can be shown to clear that flag.
    state.handleJoinInvite("abc");
    state.leaveSession();
    EXPECT_TRUE(state.currentScreen().is<AppScreen::Main>());
    // Returning to Main gives false as the signal's argument, where the post-recording move gave
    // true.
    EXPECT_FALSE(screens.last().at(0).toBool()) << "returning to main is immediate";
    EXPECT_FALSE(state.activeSessionId());
    EXPECT_FALSE(state.isInvitedGuest());
    EXPECT_EQ(state.selectedSidebarItem(), SidebarItem::recordings);

    // AppScreen equality compares only which screen it is, not its payload: two GreenRooms with
    // different studios, names and modes are equal, while a GreenRoom and a Session differ.
    EXPECT_EQ(AppScreen(AppScreen::GreenRoom{{studio("A"), "x", SessionMode::group}}),
              AppScreen(AppScreen::GreenRoom{{studio("B"), "y", SessionMode::solo}}));
    EXPECT_NE(AppScreen(AppScreen::GreenRoom{}), AppScreen(AppScreen::Session{}));
}

TEST(AppStateTest, JoinInviteOpensTheGreenRoomAsGuest)
{
    AppState state(fast);
    // A 12-character id is cut to its first 8 characters in the session name; a 3-character id is
    // used whole.
    for (const auto& [id, name] : QList<QPair<QString, QString>>{{"abcdefghijkl", "Session abcdefgh"}, {"abc", "Session abc"}}) {
        state.handleJoinInvite(id);
        const auto* room = state.currentScreen().as<AppScreen::GreenRoom>();
        ASSERT_TRUE(room);
        EXPECT_EQ(room->sessionName, name);
        EXPECT_EQ(room->studio.name, "Joined Session");
        EXPECT_EQ(room->studio.slug, "joined");
        EXPECT_EQ(room->mode, SessionMode::group);
        // The invite id is kept exactly as given, not turned into a UUID.
        EXPECT_EQ(state.activeSessionId(), id);
        EXPECT_TRUE(state.isInvitedGuest());
    }
    // Two is the sample studio count, so the placeholder studio shown in the GreenRoom never joins
    // the list.
    EXPECT_EQ(state.studios().size(), 2u) << "the placeholder studio is not added";
}

TEST(AppStateTest, CreatingStudiosAndTheDebouncedSave)
{
    AppState state({150, 60});
    state.createStudio();
    EXPECT_TRUE(state.showNewStudioAlert());
    // A name of only whitespace is refused: the two sample studios remain and the alert stays
    // open.
    state.setNewStudioName("   ");
    state.confirmCreateStudio();
    EXPECT_EQ(state.studios().size(), 2u);
    EXPECT_TRUE(state.showNewStudioAlert());

    // The ends are trimmed but the inner double space is kept; the slug lowercases and turns each
    // space into a hyphen, giving "late--night-show".
    state.setNewStudioName("  Late  Night Show \n");
    state.confirmCreateStudio();
    ASSERT_EQ(state.studios().size(), 3u);
    const Studio created = state.studios().back();
    EXPECT_EQ(created.name, "Late  Night Show");
    EXPECT_EQ(created.slug, "late--night-show");
    EXPECT_EQ(created.recordingCount, 0);
    EXPECT_FALSE(created.lastSessionDate);
    // Studios created here default to group mode, with no recordings and no last session date.
    EXPECT_EQ(created.defaultMode, SessionMode::group);
    EXPECT_FALSE(state.showNewStudioAlert());

    // At 50 ms the 150 ms quiet period has not passed, so the file must not exist yet.
    testsupport::spin(50);
    EXPECT_FALSE(QFile::exists(studiosFile())) << "saved only after the quiet period";
    ASSERT_TRUE(testsupport::waitUntil([] { return QFile::exists(studiosFile()); }, 3000));
    EXPECT_EQ(Studio::decodeList(readFile(studiosFile())), state.studios());
}

TEST(AppStateTest, PendingSaveIsWrittenWhenTheStateGoesAway)
{
    {
        // A 10000 quiet period cannot elapse inside this scope, so the file below exists only
        // because destruction writes the pending save.
        AppState state({10000, 60});
        state.setNewStudioName("Quit Soon");
        state.confirmCreateStudio();
    }
    ASSERT_TRUE(QFile::exists(studiosFile()));
    // A new state loads the studio the destroyed one wrote.
    AppState again(fast);
    EXPECT_EQ(again.studios().back().name, "Quit Soon");
}

TEST(AppStateTest, LoadFallbacksKeepUnreadableFilesAside)
{
    // An empty studio array falls back to the samples without logging a failure; the truncated
    // recordings JSON is logged and loads as no recordings.
    writeFile(studiosFile(), "[]");
    writeFile(recordingsFile(), "[{\"id\":");
    testing::internal::CaptureStdout();
    AppState state(fast);
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(state.studios(), Studio::sampleStudios());
    EXPECT_TRUE(state.recordings().empty());
    EXPECT_TRUE(out.contains("[AppState] Failed to load recordings: "));
    EXPECT_FALSE(out.contains("Failed to load studios"));

    // The unreadable list is moved aside under a name beginning "recordings.json.unreadable-",
    // with its bytes unchanged.
    const QStringList aside = QDir(testsupport::appSupportDir()).entryList({"recordings.json.unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(testsupport::appSupportDir() + "/" + aside.first()), "[{\"id\":");

    // A later save writes a fresh recordings.json and leaves the moved-aside copy as it was.
    state.saveRecording("X", "S", track(), {}, std::nullopt);
    ASSERT_TRUE(testsupport::waitUntil([] { return QFile::exists(recordingsFile()); }, 3000));
    EXPECT_EQ(Recording::decodeList(readFile(recordingsFile())).size(), 1u);
    EXPECT_EQ(readFile(testsupport::appSupportDir() + "/" + aside.first()), "[{\"id\":");
}

TEST(AppStateTest, SaveRecordingEntriesAndStudioCounts)
{
    AppState state(fast);
    // Two studios with one name, so the count update can be shown to reach only one of them.
    std::vector<Studio> studios = {studio("Twin"), studio("Twin")};
    state.setStudios(studios);

    const QString upper = Uuid::makeText();
    state.saveRecording("Twin", "First", track(), {}, upper);
    // The lower-case form of the same id yields the same stored session id, printed upper-case.
    state.saveRecording("Twin", "Second", track(), {}, upper.toLower());
    // "backend-id" is no UUID, so that entry gets a newly made one, checked below.
    state.saveRecording("Joined Session", "Third", track(), {}, QString("backend-id"));
    ASSERT_EQ(state.recordings().size(), 3u);
    // New entries go to the front, so index 2 holds the first save.
    const Recording& newest = state.recordings().front();
    EXPECT_EQ(newest.sessionName, "Third");
    EXPECT_TRUE(isUpperUuid(Uuid::text(newest.sessionId)));
    EXPECT_EQ(Uuid::text(state.recordings()[1].sessionId), upper);
    EXPECT_EQ(Uuid::text(state.recordings()[2].sessionId), upper);
    const Recording& first = state.recordings()[2];
    // Two tracks because the entry has both a video and an audio path; the status starts as
    // uploading.
    EXPECT_EQ(first.trackCount, 2);
    EXPECT_EQ(first.uploadStatus, UploadStatus::uploading);
    EXPECT_EQ(first.totalSize, 1500);
    EXPECT_EQ(first.videoPath, "/r/video.mp4");
    EXPECT_EQ(first.audioPath, "/r/audio-pcm.wav");
    EXPECT_FALSE(first.transcriptPath);
    // Two saves named "Twin" count toward the first studio only; "Joined Session" matches no
    // studio, and the second Twin stays at 0.
    EXPECT_EQ(state.studios()[0].recordingCount, 2);
    EXPECT_TRUE(state.studios()[0].lastSessionDate);
    EXPECT_EQ(state.studios()[1].recordingCount, 0);
}

TEST(AppStateTest, ScanFindsRecordingsMissingFromTheList)
{
    // Recordings are laid out as studio folder, start-time folder, participant folder, then the
    // files.
    const QString root = AppPaths::defaultRecordingsDir();
    const QString full = root + "/office-hours/2026-03-05-1403/host";
    QDir().mkpath(full);
    // ffmpeg makes a real two-second clip so the scan can read a duration from it; the test needs
    // the tool on the path.
    const int rc = QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                                                "-t", "2", "-pix_fmt", "yuv420p", full + "/video.mp4"});
    ASSERT_EQ(rc, 0);
    writeFile(full + "/audio-pcm.wav", QByteArray(100, 'a'));
    // The variants: a folder name that is no start time, a start time with a "-2" suffix, a start
    // folder with only a "guest" participant, a stray file at the root, and a folder a list entry
    // already names.
    writeFile(root + "/office-hours/not-a-date/host/video.mp4", QByteArray(10, 'v'));
    writeFile(root + "/office-hours/2026-03-05-1403-2/host/video.mp4", QByteArray(10, 'v'));
    writeFile(root + "/office-hours/2026-03-06-0900/guest/video.mp4", QByteArray(10, 'v'));
    writeFile(root + "/stray-file", "x");
    writeFile(root + "/known/2026-01-01-0000/host/video.mp4", "x");

    // An entry already in the list, pointing into the "known" folder, which the scan must not add
    // again.
    Recording known;
    known.id = Uuid::make();
    known.sessionId = Uuid::make();
    known.studioName = "Known";
    known.sessionName = "K";
    known.date = QDateTime::currentDateTime();
    known.videoPath = root + "/known/2026-01-01-0000/host/video.mp4";
    writeFile(recordingsFile(), Recording::encodeList({known}));

    AppState state(fast);
    // Four entries: the known one plus the real, undated and "-2" folders. The guest-only folder
    // and the stray file are not adopted.
    ASSERT_EQ(state.recordings().size(), 4u);
    EXPECT_EQ(state.recordings().front().id, known.id);
    std::map<QString, Recording> found;
    for (size_t i = 1; i < state.recordings().size(); ++i)
        found[state.recordings()[i].sessionName] = state.recordings()[i];

    // Scanned names join the studio name built from the folder ("office-hours" becomes "Office
    // Hours"), an em dash and the start folder name.
    const Recording& real = found.at("Office Hours \u2014 2026-03-05-1403");
    EXPECT_EQ(real.studioName, "Office Hours");
    EXPECT_EQ(real.date, QDateTime(QDate(2026, 3, 5), QTime(14, 3)));
    EXPECT_NEAR(real.duration, 2.0, 0.2);
    EXPECT_EQ(real.trackCount, 2);
    EXPECT_EQ(real.audioPath, full + "/audio-pcm.wav");
    EXPECT_EQ(real.totalSize, QFileInfo(full + "/video.mp4").size() + 100);
    // Entries found on disk start as pending, unlike saved takes, which start as uploading.
    EXPECT_EQ(real.uploadStatus, UploadStatus::pending);

    const Recording& undated = found.at("Office Hours \u2014 not-a-date");
    // A folder name that is no start time gives a date close to the current time.
    EXPECT_LT(undated.date.secsTo(QDateTime::currentDateTime()), 60);
    EXPECT_EQ(undated.trackCount, 1);
    EXPECT_FALSE(undated.audioPath);
    EXPECT_EQ(undated.duration, 0);
    // The "-2" suffix is ignored when reading the start time, so both folders give the same date.
    EXPECT_EQ(found.at("Office Hours \u2014 2026-03-05-1403-2").date, QDateTime(QDate(2026, 3, 5), QTime(14, 3)));

    // The entries are saved, and a second launch adds nothing.
    ASSERT_TRUE(testsupport::waitUntil([] { return Recording::decodeList(readFile(recordingsFile())).size() == 4; }, 3000));
    AppState again(fast);
    EXPECT_EQ(again.recordings().size(), 4u);
}

TEST(AppStateTest, ScanGivesAFolderCutFromALongStudioNameTheNameFromTheList)
{
    // A name long enough that AppPaths::studioFolderName cuts it, so the folder name cannot be
    // turned back into the name.
    const QString longName = QString(QChar(0x00C9)) + QString(QChar(0x00E9)).repeated(199) + " Show";
    // With both studios in the saved list, the scan takes each studio's name from the list instead
    // of rebuilding it from the folder.
    writeFile(studiosFile(), Studio::encodeList({studio(longName), studio("Office Hours")}));
    const QString root = AppPaths::recordingsDir();
    writeFile(root + "/" + AppPaths::studioFolderName(longName) + "/2026-03-05-1403/host/video.mp4", "v");
    writeFile(root + "/office-hours/2026-03-05-1500/host/video.mp4", "v");

    AppState state(fast);
    std::map<std::string, std::string> studios; // session name to studio name
    for (const Recording& recording : state.recordings())
        studios[recording.sessionName.toStdString()] = recording.studioName.toStdString();
    const std::string name = longName.toStdString();
    EXPECT_EQ(studios, (std::map<std::string, std::string>{{name + " \u2014 2026-03-05-1403", name},
                                                           {"Office Hours \u2014 2026-03-05-1500", "Office Hours"}}));
}

TEST(AppStateTest, ScanOfAMissingChosenFolderDoesNothing)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("nowhere");
    // Points the recordings folder at a path that does not exist.
    Settings::setValue("recordingsFolder", missing);
    AppState state(fast);
    EXPECT_TRUE(state.recordings().empty());
    // The scan neither finds entries nor creates the chosen folder.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(AppStateTest, DeleteRemovesOnlyWhatTheRecordingOwns)
{
    AppState state(fast);
    const QString session = AppPaths::defaultRecordingsDir() + "/show/2026-03-05-1403";
    writeFile(session + "/host/video.mp4", "v");
    writeFile(session + "/host/audio-pcm.wav", "a");
    // A file no entry names, inside the session folder the entry points into.
    writeFile(session + "/notes.txt", "n");
    state.saveRecording("Show", "S", track(session + "/host/video.mp4", session + "/host/audio-pcm.wav"), {}, std::nullopt);

    // A list entry pointing elsewhere (edited by hand): only its own files go.
    QTemporaryDir outside;
    const QString foreign = outside.filePath("a/b/c/video.mp4");
    writeFile(foreign, "v");
    writeFile(outside.filePath("a/b/c/audio-pcm.wav"), "a");
    writeFile(outside.filePath("a/keep.txt"), "k");
    // Saved second, so it sits at the front and the library entry at index 1.
    state.saveRecording("Show", "Foreign", track(foreign, outside.filePath("a/b/c/audio-pcm.wav")), {}, std::nullopt);

    // A copy with a new id and no file paths, so deleting it can only remove the list entry.
    Recording bare = state.recordings().front();
    bare.id = Uuid::make();
    bare.videoPath.reset();
    bare.audioPath.reset();
    std::vector<Recording> list = state.recordings();
    list.push_back(bare);
    state.setRecordings(list);
    ASSERT_EQ(state.recordings().size(), 3u);

    // Inside the recordings folder the whole session folder goes, including notes.txt.
    state.deleteRecording(state.recordings()[1]);
    EXPECT_FALSE(QFileInfo::exists(session));
    // Outside the recordings folder only the entry's own two files go; keep.txt and even the
    // emptied a/b/c folder stay.
    state.deleteRecording(state.recordings()[0]);
    EXPECT_FALSE(QFileInfo::exists(foreign));
    EXPECT_FALSE(QFileInfo::exists(outside.filePath("a/b/c/audio-pcm.wav")));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("a/keep.txt")));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("a/b/c")));
    state.deleteRecording(bare);
    EXPECT_TRUE(state.recordings().empty());
}

// Two entries may name one folder (a list from a version that gave a new take the folder of an
// entry whose files were gone): deleting one keeps what the other points to, and its uploads.
// The entry is handed as an element of the list, which the removal of its uploads rewrites.
TEST(AppStateTest, DeleteKeepsWhatAnotherEntryPointsTo)
{
    const QString session = AppPaths::defaultRecordingsDir() + "/show/2026-03-05-1403";
    const QString hostVideo = session + "/host/video.mp4", hostAudio = session + "/host/audio-pcm.wav";
    struct Case {
        const char* name;
        QString keptVideo, keptAudio;
        QStringList gone; // what the deletion removes
    };
    // In the first case both entries name the same files, so nothing is removed; in the second the
    // kept entry names the guest files of the same session, so only the host files go and the
    // folder stays.
    const Case cases[] = {
        {"the same files", hostVideo, hostAudio, {}},
        {"another participant's files in the session folder", session + "/guest/video.mp4",
         session + "/guest/audio-pcm.wav", {hostVideo, hostAudio}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshLibrary();
        for (const QString& file : {hostVideo, hostAudio, c.keptVideo, c.keptAudio})
            writeFile(file, "x");
        const QString keptSession = Uuid::makeText(), deletedSession = Uuid::makeText();
        // The upload queue is preloaded through Settings under the manager's persistence key; the
        // kept session's tasks must survive the deletion.
        QVariantList queue{uploadtest::storedTask(keptSession, c.keptVideo, "video/quicktime"),
                           uploadtest::storedTask(keptSession, c.keptAudio, "audio/wav")};
        if (!c.gone.isEmpty())
            queue << uploadtest::storedTask(deletedSession, hostVideo, "video/quicktime")
                  << uploadtest::storedTask(deletedSession, hostAudio, "audio/wav");
        Settings::setValue(UploadManager::persistenceKey, queue);
        // Upload progress reaches the list at once, so the removal of the uploads rewrites it.
        AppState state({60, 0}, nullptr, false);
        state.saveRecording("Show", "Kept", track(c.keptVideo, c.keptAudio), {}, keptSession);
        state.saveRecording("Show", "Deleted", track(hostVideo, hostAudio), {}, deletedSession);
        // Lets the queued progress update reach the list before the entries are checked.
        QCoreApplication::processEvents();
        ASSERT_EQ(state.recordings().front().sessionName, "Deleted");
        const QUuid kept = state.recordings().back().id;

        // Passed as a reference into the list, not a copy.
        state.deleteRecording(state.recordings().front());

        ASSERT_EQ(state.recordings().size(), 1u);
        EXPECT_EQ(state.recordings().front().id, kept);
        for (const QString& file : {hostVideo, hostAudio, c.keptVideo, c.keptAudio})
            EXPECT_EQ(QFileInfo::exists(file), !c.gone.contains(file)) << file.toStdString();
        QStringList uploads;
        for (const UploadTask& task : state.uploadManager()->tasks())
            uploads << task.localURL;
        // Only the kept session's uploads remain, in their original order.
        EXPECT_EQ(uploads, (QStringList{c.keptVideo, c.keptAudio}));
    }
    // Clears the preloaded queue so later tests start with none.
    Settings::remove(UploadManager::persistenceKey);
}

// A folder an entry still names is not a new take's, also once its files were removed outside
// the app: the take gets the next free name.
TEST(AppStateTest, ANewTakeIsNotGivenAFolderAnEntryStillNames)
{
    freshLibrary();
    // The start time is parsed with the same format the folder names use.
    const QDateTime start = QDateTime::fromString("2026-03-05-1403", AppPaths::startTimeFormat);
    const QString root = AppPaths::recordingsDir() + "/show/";
    AppState state(fast);
    // The predicate lets createSessionDirectory skip any folder the library still names.
    const auto claimed = [&state](const QString& folder) { return state.libraryPointsInto(folder); };
    // With an empty library the base start-time folder is free.
    EXPECT_EQ(RecordingEngine::createSessionDirectory("Show", "S", "host", start, claimed),
              root + "2026-03-05-1403/host");
    QDir(root).removeRecursively();

    // The entry names files already removed from disk; its folder still counts as taken.
    state.saveRecording("Show", "Gone", track(root + "2026-03-05-1403/host/video.mp4", root + "2026-03-05-1403/host/audio-pcm.wav"),
                        {}, std::nullopt);
    // Matching tolerates a doubled slash and a trailing slash, but neither a suffixed folder nor a
    // shorter prefix of the name matches.
    EXPECT_TRUE(state.libraryPointsInto(root + "2026-03-05-1403"));
    EXPECT_TRUE(state.libraryPointsInto(root + "/2026-03-05-1403/"));
    EXPECT_FALSE(state.libraryPointsInto(root + "2026-03-05-1403-2"));
    EXPECT_FALSE(state.libraryPointsInto(root + "2026-03-05-140"));
    // The claimed folder is skipped and the next free name, with "-2", is chosen.
    EXPECT_EQ(RecordingEngine::createSessionDirectory("Show", "S", "host", start, claimed),
              root + "2026-03-05-1403-2/host");
    // The disk alone does not know the entry.
    QDir(root).removeRecursively();
    // Without the predicate, and with the disk cleared, the base folder is handed out again.
    EXPECT_EQ(RecordingEngine::createSessionDirectory("Show", "S", "host", start), root + "2026-03-05-1403/host");
}

TEST(AppStateTest, ScanLeftForLaterRunsWhenAskedAndOnlyOnce)
{
    const QString video = AppPaths::defaultRecordingsDir() + "/night-owls/2026-04-01-2200/host/video.mp4";
    writeFile(video, QByteArray(10, 'v'));
    // The third argument false leaves the scan out of construction, so the found folder is not
    // listed yet.
    AppState state(fast, nullptr, false);
    EXPECT_TRUE(state.recordings().empty());
    state.scanForOrphanRecordings();
    ASSERT_EQ(state.recordings().size(), 1u);
    EXPECT_EQ(state.recordings().front().videoPath, video);
    // A second scan leaves the single entry as it is.
    state.scanForOrphanRecordings();
    EXPECT_EQ(state.recordings().size(), 1u);
    // The found entry is saved like any other change of the list.
    EXPECT_TRUE(testsupport::waitUntil([] { return QFile::exists(recordingsFile()); }, 3000));
}

TEST(AppStateTest, FolderSettingEndingInSlashIsOneFolderWithOneEntryPerRecording)
{
    QTemporaryDir chosen;
    // The trailing slash is dropped by AppPaths::recordingsDir, so folders built from it contain
    // no doubled slash.
    Settings::setValue("recordingsFolder", chosen.path() + "/");
    EXPECT_EQ(AppPaths::recordingsDir(), chosen.path());
    const QString folder = RecordingEngine::createSessionDirectory("Late Show", "S", "host", QDateTime::currentDateTime());
    EXPECT_FALSE(folder.contains("//")) << folder.toStdString();
    EXPECT_TRUE(folder.startsWith(chosen.path() + "/late-show/"));

    // One recording the recorder saved while the setting gave "//" paths, one saved today.
    const QString older = chosen.path() + "/late-show/2026-02-01-2000/host";
    writeFile(older + "/video.mp4", "v");
    writeFile(older + "/audio-pcm.wav", "a");
    // A stored path with a doubled slash that points to the same file as the older folder's video.
    const QString storedOlder = chosen.path() + "//late-show/2026-02-01-2000/host/video.mp4";
    writeFile(folder + "/video.mp4", "v");
    writeFile(folder + "/audio-pcm.wav", "a");
    {
        AppState state(fast, nullptr, false);
        state.saveRecording("Late Show", "Older", track(storedOlder, chosen.path() + "//late-show/2026-02-01-2000/host/audio-pcm.wav"),
                            {}, std::nullopt);
        // Paths with "/./" and "//" are stored in clean form, as checked just below.
        state.saveRecording("Late Show", "Today", track(folder + "/./video.mp4", folder + "//audio-pcm.wav"), {},
                            std::nullopt);
        EXPECT_EQ(state.recordings().front().videoPath, folder + "/video.mp4") << "stored cleaned";
        EXPECT_EQ(state.recordings().front().audioPath, folder + "/audio-pcm.wav");
        std::vector<Recording> list = state.recordings();
        // Set back through setRecordings, so the doubled-slash path is stored as it stands.
        list.back().videoPath = storedOlder; // as an earlier version wrote it
        state.setRecordings(list);
    }
    // The next start finds both folders already in the library and reads the "//" entry as it stands.
    AppState next(fast);
    ASSERT_EQ(next.recordings().size(), 2u);
    EXPECT_EQ(next.recordings().back().videoPath, storedOlder);
    // Deleting the older entry removes its folder and leaves today's files.
    next.deleteRecording(next.recordings().back());
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_TRUE(QFileInfo::exists(folder + "/video.mp4"));
    // Resets the chosen folder so later tests use the default.
    Settings::setValue("recordingsFolder", QString());
}

// The queue's tasks reach the library entry of their session, or of their files when the
// session id is no UUID; the entry's status follows the first rule that holds.
TEST(AppStateTest, UploadStatusFollowsTheEntrysOwnTasks)
{
    // Builds a task for participant "host"; progress is uploaded over total bytes, summed across
    // an entry's tasks.
    const auto task = [](const QString& session, const QString& path, UploadState state, qint64 total, qint64 done) {
        UploadTask t;
        t.id = Uuid::make();
        t.sessionId = session;
        t.participantId = "host";
        t.localURL = path;
        t.filename = QFileInfo(path).fileName();
        t.totalBytes = total;
        t.uploadedBytes = done;
        t.state = state;
        return t;
    };
    const QString id = Uuid::makeText();
    const QString video = "/r/a/video.mp4", audio = "/r/a/audio-pcm.wav";
    struct Case {
        const char* name;
        QString entrySession; // as the post-recording screen passes it
        std::vector<UploadTask> tasks;
        UploadStatus status;
        double progress;
    };
    // Progress sums the entry's tasks: one failed gives (300 + 0) / (300 + 100) = 0.75, and one
    // uploading gives (150 + 0) / 400 = 0.375. A completed task beside a pending one leaves the
    // status uploading, the value saveRecording set.
    const Case cases[] = {
        {"all completed", id,
         {task(id, video, UploadState::completed, 300, 300), task(id, audio, UploadState::completed, 100, 100)},
         UploadStatus::completed, 1.0},
        {"one failed", id,
         {task(id, video, UploadState::completed, 300, 300), task(id, audio, UploadState::failed, 100, 0)},
         UploadStatus::failed, 0.75},
        {"completed and pending leave the status", id,
         {task(id, video, UploadState::completed, 300, 300), task(id, audio, UploadState::pending, 100, 0)},
         UploadStatus::uploading, 0.75},
        {"one uploading", id,
         {task(id, video, UploadState::uploading, 300, 150), task(id, audio, UploadState::pending, 100, 0)},
         UploadStatus::uploading, 0.375},
        {"lower-case id", id,
         {task(id.toLower(), video, UploadState::completed, 300, 300), task(id.toLower(), audio, UploadState::completed, 100, 100)},
         UploadStatus::completed, 1.0},
        {"id that is no UUID, matched by the files", "abc",
         {task("abc", video, UploadState::completed, 300, 300), task("abc", audio, UploadState::completed, 100, 100)},
         UploadStatus::completed, 1.0},
        {"other session and other files", id,
         {task(Uuid::makeText(), "/r/b/video.mp4", UploadState::completed, 300, 300)}, UploadStatus::uploading, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a new state, which loads the entries saved by earlier cases.
        AppState state(fast);
        state.saveRecording("Studio", "Session", track(video, audio), {}, c.entrySession);
        state.syncUploadStatus(c.tasks);
        const Recording& entry = state.recordings().front(); // the new one; earlier cases' stay listed
        EXPECT_EQ(entry.uploadStatus, c.status);
        EXPECT_DOUBLE_EQ(entry.uploadProgress, c.progress);
    }
}

// The mode a recording was made in stays with its entry: through the upload queue's updates,
// the saved file and the next start. Entries without one (saved without it, found on disk)
// are written without the key.
TEST(AppStateTest, AnEntryKeepsTheModeItWasRecordedIn)
{
    // A folder on disk that the scan adopts at construction, giving an entry with no mode.
    const QString foundVideo = AppPaths::recordingsDir() + "/office-hours/2026-03-05-1403/host/video.mp4";
    writeFile(foundVideo, QByteArray(10, 'v'));
    const QString id = Uuid::makeText();
    {
        AppState state(fast);
        ASSERT_EQ(state.recordings().size(), 1u); // the one found on disk
        EXPECT_FALSE(state.recordings().front().sessionMode);
        state.saveRecording("Studio", "Group", track("/r/g/video.mp4", "/r/g/audio-pcm.wav"), {}, id, SessionMode::group);
        state.saveRecording("Studio", "Solo", track("/r/s/video.mp4", "/r/s/audio-pcm.wav"), {}, Uuid::makeText(),
                            SessionMode::solo);
        // Saved without a mode, so its stored object must lack the key.
        state.saveRecording("Studio", "Unknown", track("/r/u/video.mp4", "/r/u/audio-pcm.wav"), {}, Uuid::makeText());

        UploadTask video;
        video.id = Uuid::make();
        video.sessionId = id;
        video.participantId = "host";
        video.localURL = "/r/g/video.mp4";
        video.filename = "video.mp4";
        video.totalBytes = 1000;
        video.uploadedBytes = 400;
        video.state = UploadState::uploading;
        // Syncs only the group entry's video task: 400 of 1000 bytes gives 0.4, and the mode
        // survives the update.
        state.syncUploadStatus({video});
        // Newest first: Unknown, Solo, Group, then the scanned entry.
        const Recording& group = state.recordings()[2];
        ASSERT_EQ(group.sessionName, "Group");
        EXPECT_DOUBLE_EQ(group.uploadProgress, 0.4);
        EXPECT_EQ(group.sessionMode, SessionMode::group);
    }
    // Read after the state was destroyed, which wrote the pending save.
    std::map<QString, QJsonObject> stored;
    for (const QJsonValue& value : QJsonDocument::fromJson(readFile(recordingsFile())).array())
        stored[value.toObject().value("sessionName").toString()] = value.toObject();
    ASSERT_EQ(stored.size(), 4u);
    // Modes are stored as "Group Recording" and "Solo Recording".
    EXPECT_EQ(stored["Group"].value("sessionMode").toString(), "Group Recording");
    EXPECT_DOUBLE_EQ(stored["Group"].value("uploadProgress").toDouble(), 0.4);
    EXPECT_EQ(stored["Solo"].value("sessionMode").toString(), "Solo Recording");
    EXPECT_FALSE(stored["Unknown"].contains("sessionMode"));
    EXPECT_FALSE(stored["Office Hours \u2014 2026-03-05-1403"].contains("sessionMode"));

    AppState again(fast);
    std::map<QString, std::optional<SessionMode>> modes;
    for (const Recording& r : again.recordings())
        modes[r.sessionName] = r.sessionMode;
    EXPECT_EQ(modes["Group"], SessionMode::group);
    EXPECT_EQ(modes["Solo"], SessionMode::solo);
    EXPECT_EQ(modes["Unknown"], std::nullopt);

    // A mode a newer version wrote keeps the library whole: that entry reads without a mode.
    QJsonArray edited;
    for (const QJsonValue& value : QJsonDocument::fromJson(readFile(recordingsFile())).array()) {
        QJsonObject o = value.toObject();
        if (o.value("sessionName") == "Solo")
            o["sessionMode"] = "Panel Recording";
        edited.append(o);
    }
    writeFile(recordingsFile(), QJsonDocument(edited).toJson());
    AppState newer(fast);
    modes.clear();
    for (const Recording& r : newer.recordings())
        modes[r.sessionName] = r.sessionMode;
    // The unknown mode costs only that entry's mode: all four entries load, and the file is not
    // moved aside as unreadable.
    EXPECT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes["Solo"], std::nullopt);
    EXPECT_EQ(modes["Group"], SessionMode::group);
    EXPECT_TRUE(QDir(testsupport::appSupportDir()).entryList({"recordings.json.unreadable-*"}).isEmpty());
}

// A take is known by its own identity, never by where its files lie: one take shown twice is
// kept once, and a later take whose files land where a deleted take's were is kept and queued.
TEST(AppStateTest, EachTakeIsKeptOnceWhereverItsFilesLie)
{
    freshLibrary();
    // Uploads go to a closed loopback port.
    Settings::setValue("api_base_url", "http://127.0.0.1:9");
    const QString folder = AppPaths::recordingsDir() + "/show/2026-03-05-1403/host";
    // Writes both files into one fixed folder, so two takes can land at the same paths.
    const auto record = [&](const QByteArray& content) {
        writeFile(folder + "/video.mp4", content);
        writeFile(folder + "/audio-pcm.wav", content);
        return track(folder + "/video.mp4", folder + "/audio-pcm.wav");
    };
    {
        AppState state(fast);
        UploadManager* queue = state.uploadManager();
        const RecordingTrack first = record("first");
        // The same take kept twice, with different session ids, yields one entry and two tasks,
        // one per file.
        state.keepRecording("Show", "First", first, {}, SessionMode::solo, Uuid::makeText());
        state.keepRecording("Show", "First", first, {}, SessionMode::solo, Uuid::makeText());
        ASSERT_EQ(state.recordings().size(), 1u);
        EXPECT_EQ(queue->tasks().size(), 2u);

        // Deleting the entry also empties the upload queue.
        state.deleteRecording(state.recordings().front());
        EXPECT_TRUE(state.recordings().empty());
        EXPECT_TRUE(queue->tasks().empty());

        const RecordingTrack second = record("second");
        ASSERT_EQ(second.videoURL, first.videoURL);
        // The second take reuses the deleted take's paths; it is kept once and queued again.
        state.keepRecording("Show", "Second", second, {}, SessionMode::solo, Uuid::makeText());
        state.keepRecording("Show", "Second", second, {}, SessionMode::solo, Uuid::makeText());
        ASSERT_EQ(state.recordings().size(), 1u);
        EXPECT_EQ(state.recordings().front().sessionName, "Second");
        ASSERT_EQ(queue->tasks().size(), 2u);
        for (const UploadTask& task : queue->tasks())
            EXPECT_EQ(QFileInfo(task.localURL).absolutePath(), folder);
        // Lets the queue go idle before the state is destroyed; the result is not asserted.
        testsupport::waitUntil([&] { return !queue->isUploading(); }, 5000);
    }
    // Clears the address so later tests use their own.
    Settings::remove("api_base_url");
}

// The markers of a take stay with its entry through the saved list and the next start, and
// post-production opened from the library gets them.
TEST(AppStateTest, AnEntryKeepsItsMarkersForPostProduction)
{
    freshLibrary();
    const QString folder = AppPaths::recordingsDir() + "/show/2026-03-05-1403/host";
    const std::vector<RecordingMarker> markers{{Uuid::make(), 18.5, "Marker 1"}, {Uuid::make(), 31.25, "Marker 2"}};
    // Turns markers into comparable text: id, timestamp and label.
    const auto described = [](const std::vector<RecordingMarker>& list) {
        QStringList texts;
        for (const RecordingMarker& marker : list)
            texts << Uuid::text(marker.id) + " " + QString::number(marker.timestamp) + " " + marker.label;
        return texts;
    };
    {
        AppState state(fast);
        writeFile(folder + "/video.mp4", "v");
        writeFile(folder + "/audio-pcm.wav", "a");
        state.saveRecording("Show", "Episode", track(folder + "/video.mp4", folder + "/audio-pcm.wav"), markers,
                            Uuid::makeText(), SessionMode::solo);
        // A second entry with no markers, to check the stored object lacks the key.
        state.saveRecording("Show", "Without", track("/r/w/video.mp4", "/r/w/audio-pcm.wav"), {}, Uuid::makeText());
    }
    AppState again(fast);
    ASSERT_EQ(again.recordings().size(), 2u);
    const Recording without = again.recordings().front();
    const Recording entry = again.recordings().back();
    ASSERT_EQ(entry.sessionName, "Episode");
    // Opening post-production from a reloaded entry moves to the Processing screen carrying its
    // markers.
    again.openPostProduction(entry);
    const auto* processing = again.currentScreen().as<AppScreen::Processing>();
    ASSERT_TRUE(processing);
    EXPECT_EQ(described(processing->markers), described(markers));

    const QJsonArray stored = QJsonDocument::fromJson(readFile(recordingsFile())).array();
    ASSERT_EQ(stored.size(), 2);
    // Index 0 is "Without", the newest entry.
    EXPECT_FALSE(stored.at(0).toObject().contains("markers")) << "an entry without markers has no key";
}

// Names made from folders are capitalised by whole characters: a letter outside the basic
// plane, an emoji or a letter with a combining mark at the start of a word stays whole.
TEST(AppStateTest, ScanCapitalisesNamesByWholeCharacters)
{
    freshLibrary();
    // Each folder maps to the studio name the scan should build: hyphens become spaces and the
    // first character of each word is upper-cased as a whole character; where a word begins with a
    // symbol, the letters after it stay as they are.
    const std::map<QString, QString> cases{
        {QString::fromUtf8("\U00010428\U0001042F\U00010445-show"), QString::fromUtf8("\U00010400\U0001042F\U00010445 Show")},
        {QString::fromUtf8("\U0001F399\uFE0F-talk-time"), QString::fromUtf8("\U0001F399\uFE0F Talk Time")},
        {QString::fromUtf8("\U0001F525hot-takes"), QString::fromUtf8("\U0001F525hot Takes")},
        {QString::fromUtf8("\U0001F469\u200D\U0001F4BB-dev-hour"), QString::fromUtf8("\U0001F469\u200D\U0001F4BB Dev Hour")},
        {QString::fromUtf8("e\u0301cole-libre"), QString::fromUtf8("E\u0301cole Libre")},
    };
    const QString root = AppPaths::recordingsDir();
    for (const auto& [folder, name] : cases)
        writeFile(root + "/" + folder + "/2026-03-05-1403/host/video.mp4", "v");
    AppState state(fast);
    std::map<QString, QString> names;
    for (const Recording& recording : state.recordings())
        names[recording.videoPath->section('/', -4, -4)] = recording.studioName;
    for (const auto& [folder, name] : cases) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(names[folder].toStdString(), name.toStdString());
    }
}

// A save that finds the disk full leaves both lists as they were, so the next start still
// reads the whole library; once there is room the next save writes them.
TEST(AppStateTest, AFullDiskKeepsTheSavedListsWhole)
{
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    const QString folder = testsupport::appSupportDir();
    ASSERT_TRUE(QDir().mkpath(folder));
    // A 1 MiB tmpfs over the support folder lets the test fill the disk without touching the real
    // one.
    testsupport::TmpfsMount mount(folder, 1 << 20);
    ASSERT_TRUE(mount.ok()) << mount.error().toStdString();
    {
        AppState state(fast);
        state.setStudios({studio("Weekly")});
        state.saveRecording("Weekly", "First", track(), {}, std::nullopt);
    }
    const QByteArray studios = readFile(studiosFile());
    const QByteArray recordings = readFile(recordingsFile());
    ASSERT_EQ(Recording::decodeList(recordings).size(), 1u);

    // Fills the remaining space and returns the filler file's path, or an empty string if it could
    // not.
    const QString filler = testsupport::fillUp(folder);
    ASSERT_FALSE(filler.isEmpty());
    QStringList failures;
    {
        AppState state(fast);
        StdoutCapture output;
        state.saveRecording("Weekly", "Second", track(), {}, std::nullopt);
        // Writes the pending lists now instead of after the quiet period, so the failures happen
        // inside the capture.
        state.flushPendingSaves();
        failures = output.lines("[AppState] Failed to save ");
    }
    // Both lists fail, each logged with the system's reason.
    EXPECT_EQ(failures, (QStringList{"[AppState] Failed to save studios: No space left on device",
                                     "[AppState] Failed to save recordings: No space left on device"}));
    EXPECT_EQ(readFile(studiosFile()), studios);
    EXPECT_EQ(readFile(recordingsFile()), recordings);
    // Only the filler and the two old lists remain, with no hidden or partial file left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"filler", "recordings.json", "studios.json"}));

    // Frees the space so the next state can save.
    ASSERT_TRUE(QFile::remove(filler));
    {
        AppState state(fast);
        ASSERT_EQ(state.recordings().size(), 1u);
        state.saveRecording("Weekly", "Second", track(), {}, std::nullopt);
    }
    EXPECT_EQ(Recording::decodeList(readFile(recordingsFile())).size(), 2u);
    // Both saves of "Weekly" are counted.
    EXPECT_EQ(Studio::decodeList(readFile(studiosFile())).front().recordingCount, 2);
}

// A list that could not be written stays unsaved and reaches the disk once there is room: by the
// retry, with the next change, or at quit. The user is told once, with the file and the
// system's reason, until the lists are saved again; a later failure is told again.
TEST(AppStateTest, AChangeMadeOnAFullDiskIsSavedOnceThereIsRoom)
{
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    const QString folder = testsupport::appSupportDir();
    ASSERT_TRUE(QDir().mkpath(folder));
    testsupport::TmpfsMount mount(folder, 1 << 20);
    ASSERT_TRUE(mount.ok()) << mount.error().toStdString();
    const auto studioNames = [](const QByteArray& list) {
        QStringList names;
        for (const Studio& s : Studio::decodeList(list))
            names << s.name;
        return names;
    };
    const auto sessionNames = [](const QByteArray& list) {
        QStringList names;
        for (const Recording& r : Recording::decodeList(list))
            names << r.sessionName;
        return names;
    };
    // The three ways the unsaved lists reach disk once space is free.
    enum class Room { retry, nextChange, quit };
    struct Case {
        const char* name;
        Room room;
        QStringList studios, sessions; // on disk at the end
    };
    // Deleting "First" empties the sessions in the retry and quit cases; the next-change case adds
    // "Later Show" and "Second".
    const Case cases[] = {
        {"by the retry", Room::retry, {"Weekly", "Late Show"}, {}},
        {"with the next change", Room::nextChange, {"Weekly", "Late Show", "Later Show"}, {"Second"}},
        {"at quit", Room::quit, {"Weekly", "Late Show"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from freshly written lists.
        QFile::remove(studiosFile());
        QFile::remove(recordingsFile());
        {
            AppState state(fast);
            state.setStudios({studio("Weekly")});
            state.saveRecording("Weekly", "First", track(), {}, std::nullopt);
        }
        const QByteArray studiosBefore = readFile(studiosFile());
        const QByteArray recordingsBefore = readFile(recordingsFile());
        ASSERT_EQ(sessionNames(recordingsBefore), QStringList{"First"});
        const QString filler = testsupport::fillUp(folder);
        ASSERT_FALSE(filler.isEmpty());

        // Only the first case retries within the test.
        auto state = std::make_unique<AppState>(AppStateIntervals{60, 60, c.room == Room::retry ? 50 : 600000});
        // listSaveFailed carries the failing file and the system's reason.
        QSignalSpy told(state.get(), &AppState::listSaveFailed);
        bool failed = false;
        {
            StdoutCapture output;
            state->setNewStudioName("Late Show");
            state->confirmCreateStudio();
            // Deleting the entry makes the recordings list unsaved as well.
            state->deleteRecording(state->recordings().front());
            // The retry case waits for three failures of each list, proving retries happen; the
            // others need one.
            const int attempts = c.room == Room::retry ? 3 : 1;
            failed = testsupport::waitUntil([&] {
                return output.lines("[AppState] Failed to save studios: ").size() >= attempts
                    && output.lines("[AppState] Failed to save recordings: ").size() >= attempts;
            });
        }
        ASSERT_TRUE(failed);
        // However many attempts failed, the user is told once, naming the studios file.
        ASSERT_EQ(told.count(), 1);
        EXPECT_EQ(told[0][0].toString(), studiosFile());
        EXPECT_EQ(told[0][1].toString(), "No space left on device");
        // The state reports its lists as unsaved while the files keep their earlier bytes.
        EXPECT_TRUE(state->hasUnsavedLists());
        EXPECT_EQ(readFile(studiosFile()), studiosBefore);
        EXPECT_EQ(readFile(recordingsFile()), recordingsBefore);

        ASSERT_TRUE(QFile::remove(filler));
        switch (c.room) {
        case Room::retry:
            EXPECT_TRUE(testsupport::waitUntil([&] { return !state->hasUnsavedLists(); }));
            break;
        case Room::nextChange:
            state->setNewStudioName("Later Show");
            state->confirmCreateStudio();
            state->saveRecording("Other", "Second", track(), {}, std::nullopt);
            EXPECT_TRUE(testsupport::waitUntil([&] { return !state->hasUnsavedLists(); }));
            break;
        case Room::quit:
            // Destroying the state writes the unsaved lists now that there is room.
            state.reset();
            break;
        }
        EXPECT_EQ(studioNames(readFile(studiosFile())), c.studios);
        EXPECT_EQ(sessionNames(readFile(recordingsFile())), c.sessions);

        // Only the retry and next-change cases still have a state.
        if (state) {
            // Saved since: a new failure is told again.
            const QString again = testsupport::fillUp(folder);
            ASSERT_FALSE(again.isEmpty());
            state->setNewStudioName("Full Again");
            state->confirmCreateStudio();
            EXPECT_TRUE(testsupport::waitUntil([&] { return told.count() == 2; }));
            // Frees the space so the state's quit save succeeds before the next load.
            ASSERT_TRUE(QFile::remove(again));
            state.reset();
        }
        // A new start loads the created studio and no longer lists the deleted take.
        AppState next(fast);
        EXPECT_TRUE(studioNames(Studio::encodeList(next.studios())).contains("Late Show"));
        EXPECT_FALSE(sessionNames(Recording::encodeList(next.recordings())).contains("First"));
    }
}
