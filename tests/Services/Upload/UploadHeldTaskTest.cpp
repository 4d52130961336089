// An upload interrupted by quitting whose folder then goes away (an external drive unplugged)
// is never lost: its stored tasks wait, through new recordings, until the folder is back, and
// only deleting the recording in the app drops them. Against the devbackend, real files and
// the real settings file.
#include "App/AppState.h"
#include "Services/Upload/UploadManager.h"
#include "UploadTestSupport.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "Views/MainView.h"
#include "Views/Recordings/RecordingCard.h"
#include "Views/Recordings/RecordingsView.h"
#include "support/DevBackendProcess.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace uploadtest;
using testsupport::waitUntil;

namespace {
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 chunk = 8388608;

class UploadHeldTask : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Slow chunk replies keep an upload in flight long enough to quit part-way.
        ASSERT_TRUE(backend.start(0, {"--chunk-delay-ms", "200"})) << backend.lastError().toStdString();
        qputenv("BACKEND_HOST", "127.0.0.1");
        qputenv("BACKEND_PORT", QByteArray::number(backend.port()));
        Settings::setValue("api_base_url", backend.baseUrl());
        Settings::setValue("recordingsFolder", root.filePath("drive"));
        Settings::remove(UploadManager::persistenceKey);
    }
    void TearDown() override
    {
        qunsetenv("BACKEND_HOST");
        qunsetenv("BACKEND_PORT");
        Settings::remove("recordingsFolder");
        Settings::remove(UploadManager::persistenceKey);
    }

    // A recording's two files on the drive.
    RecordingTrack record(const QString& startFolder, qint64 videoSize, quint32 seed)
    {
        RecordingTrack track;
        const QString folder = root.filePath("drive/studio/" + startFolder + "/host/");
        track.videoURL = writeFile(folder + "video.mp4", videoSize, seed);
        track.audioURL = writeFile(folder + "audio-pcm.wav", 2 * MiB, seed + 1);
        track.duration = 3;
        track.videoSize = videoSize;
        track.audioSize = 2 * MiB;
        return track;
    }
    void unplug() { ASSERT_TRUE(QDir().rename(root.filePath("drive"), root.filePath("away"))); }
    void plugIn() { ASSERT_TRUE(QDir().rename(root.filePath("away"), root.filePath("drive"))); }

    QJsonObject upload(const QString& session, const QString& filename) const
    {
        for (const QJsonValue& u : backend.uploads())
            if (u.toObject().value("sessionId").toString() == session && u.toObject().value("filename").toString() == filename)
                return u.toObject();
        return {};
    }
    qint64 stored(const QString& session, const QString& filename) const
    {
        return upload(session, filename).value("storedBytes").toInteger();
    }
    // The session ids of the stored tasks, in order.
    static std::string storedSessions()
    {
        QStringList sessions;
        for (const QVariant& entry : Settings::value(UploadManager::persistenceKey).toList())
            sessions.append(entry.toMap().value("sessionId").toString());
        return sessions.join(' ').toStdString();
    }
    static std::string sessions(const QStringList& ids) { return ids.join(' ').toStdString(); }
    static const Recording* entryOf(const AppState& state, const QString& session)
    {
        for (const Recording& r : state.recordings())
            if (Uuid::text(r.sessionId) == session)
                return &r;
        return nullptr;
    }
    static bool drained(const UploadManager& manager)
    {
        return waitUntil([&] { return !manager.isUploading(); }, 60000);
    }

    DevBackendProcess backend;
    QTemporaryDir root;
};
} // namespace

// The queue on its own: quit part-way, the folder goes, a new recording is queued and uploads;
// the earlier tasks stay stored and untouched, then finish on their own target once the folder
// is back and the queue looks again.
TEST_F(UploadHeldTask, TasksOfAFolderThatIsAwayWaitThroughNewUploadsAndFinishWhenItIsBack)
{
    const QString early = Uuid::makeText();
    const RecordingTrack first = record("2025-03-01-0900", 40 * MiB + 77, 21);
    {
        UploadManager manager;
        manager.enqueueRecordingTrack(first, early, "host");
        ASSERT_TRUE(waitUntil([&] { return manager.tasks()[0].uploadedBytes >= chunk; }, 60000));
    } // quit while the upload runs
    const QVariantList atQuit = Settings::value(UploadManager::persistenceKey).toList();
    ASSERT_EQ(atQuit.size(), 2);
    unplug();

    UploadManager manager;
    ASSERT_EQ(manager.tasks().size(), 2u);
    manager.resumeRestoredTasks();
    EXPECT_FALSE(manager.isUploading()) << "a task whose file is away must not run";
    EXPECT_EQ(manager.tasks()[0].state, UploadState::paused);

    // A new recording on another disk is queued, uploads and completes meanwhile.
    const QString later = Uuid::makeText();
    QTemporaryDir other;
    RecordingTrack second;
    second.videoURL = makeFile(other, "host/video.mp4", 3 * MiB, 31);
    second.audioURL = makeFile(other, "host/audio-pcm.wav", MiB, 32);
    manager.enqueueRecordingTrack(second, later, "host");
    EXPECT_EQ(Settings::value(UploadManager::persistenceKey).toList().mid(0, 2), atQuit)
        << "the waiting tasks were dropped or changed when the queue was written";
    ASSERT_TRUE(drained(manager));
    EXPECT_EQ(upload(later, "video.mp4").value("sha256").toString(), sha256Of(second.videoURL));
    EXPECT_EQ(Settings::value(UploadManager::persistenceKey).toList(), atQuit);
    EXPECT_EQ(manager.tasks()[0].state, UploadState::paused);
    EXPECT_EQ(manager.tasks()[1].state, UploadState::paused);
    EXPECT_FALSE(manager.hasFailedTasks());
    EXPECT_LT(stored(early, "video.mp4"), first.videoSize);

    // The folder is back; the queue looks again when the next file is queued.
    plugIn();
    const QString third = Uuid::makeText();
    manager.enqueueTrack(third, "host", makeFile(other, "host/notes.wav", 1000, 41), "audio/wav");
    ASSERT_TRUE(drained(manager));
    for (const UploadTask& task : manager.tasks())
        EXPECT_EQ(task.state, UploadState::completed) << task.localURL.toStdString();
    EXPECT_EQ(upload(early, "video.mp4").value("sha256").toString(), sha256Of(first.videoURL));
    EXPECT_EQ(upload(early, "audio-pcm.wav").value("sha256").toString(), sha256Of(first.audioURL));
    EXPECT_LE(upload(early, "video.mp4").value("receivedBytes").toInteger(), first.videoSize + chunk)
        << "the resumed file started again from byte 0";
    EXPECT_EQ(backend.uploads().size(), 5) << "the resumed file asked for a second target";
    EXPECT_EQ(backend.tracks(early).size(), 2);
    EXPECT_EQ(storedSessions(), "");
}

// Through the application state and the real window as the app runs them: the entry of the
// held upload reads "Pending" (never "Uploading") while a new recording uploads, and at a later
// start with the folder back the upload finishes and the entry reads "completed".
TEST_F(UploadHeldTask, TheLibraryEntryWaitsAsPendingAndCompletesAtALaterStart)
{
    const AppStateIntervals fast{60, 60};
    const QString early = Uuid::makeText();
    RecordingTrack first;
    {
        AppState state(fast);
        first = record("2025-03-01-0900", 40 * MiB + 5, 51); // recorded in this run, not found by its scan
        state.saveRecording("Studio", "Interrupted", first, {}, early);
        state.startUpload(first, early);
        ASSERT_TRUE(waitUntil([&] { return state.uploadManager()->tasks()[0].uploadedBytes >= chunk; }, 60000));
    } // quit while the upload runs
    unplug();

    const QString later = Uuid::makeText();
    {
        AppState state(fast);
        testsupport::loadTheme();
        const std::unique_ptr<ContentView> window = testsupport::openWindow(&state);
        state.uploadManager()->resumeRestoredTasks(); // as the app does once its window shows
        ASSERT_TRUE(entryOf(state, early));
        ASSERT_TRUE(waitUntil([&] { return entryOf(state, early)->uploadStatus == UploadStatus::pending; }))
            << rawValue(entryOf(state, early)->uploadStatus).toStdString();
        state.setSelectedSidebarItem(SidebarItem::recordings);
        QApplication::processEvents();
        auto* recordings = qobject_cast<RecordingsView*>(qobject_cast<MainView*>(window->currentPage())->detail()->currentSection());
        ASSERT_TRUE(recordings);
        RecordingCard* card = recordings->cardFor(entryOf(state, early)->id);
        ASSERT_TRUE(card);
        EXPECT_EQ(state.recordings().size(), 1u);
        EXPECT_EQ(card->statusBadge().text(), "Pending");
        if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
            window->grab().save(QString::fromUtf8(out) + "/recordings-upload-waiting-for-its-folder.png");

        QTemporaryDir other;
        RecordingTrack second;
        second.videoURL = makeFile(other, "host/video.mp4", 3 * MiB, 61);
        second.audioURL = makeFile(other, "host/audio-pcm.wav", MiB, 62);
        state.saveRecording("Studio", "New", second, {}, later);
        state.startUpload(second, later);
        bool sawUploading = false;
        ASSERT_TRUE(waitUntil([&] {
            sawUploading = sawUploading || entryOf(state, early)->uploadStatus == UploadStatus::uploading;
            return entryOf(state, later)->uploadStatus == UploadStatus::completed;
        }, 60000));
        EXPECT_FALSE(sawUploading);
        EXPECT_EQ(entryOf(state, early)->uploadStatus, UploadStatus::pending);
        EXPECT_GT(entryOf(state, early)->uploadProgress, 0.0);
        EXPECT_EQ(storedSessions(), sessions({early, early}));
    }
    plugIn();

    AppState state(fast);
    state.uploadManager()->resumeRestoredTasks();
    ASSERT_TRUE(waitUntil([&] { return entryOf(state, early)->uploadStatus == UploadStatus::completed; }, 60000))
        << rawValue(entryOf(state, early)->uploadStatus).toStdString();
    EXPECT_EQ(entryOf(state, later)->uploadStatus, UploadStatus::completed);
    EXPECT_EQ(upload(early, "video.mp4").value("sha256").toString(), sha256Of(first.videoURL));
    EXPECT_EQ(upload(early, "audio-pcm.wav").value("sha256").toString(), sha256Of(first.audioURL));
    EXPECT_EQ(storedSessions(), "");
}

// Deleting a recording in the app drops its tasks, whether they wait for their folder or are
// being sent (the transfer stops and the next recording's files go on).
TEST_F(UploadHeldTask, DeletingTheRecordingInTheAppDropsItsTasks)
{
    const AppStateIntervals fast{60, 60};
    const QString away = Uuid::makeText();
    const RecordingTrack held = record("2025-03-01-0900", MiB, 71);
    Settings::setValue(UploadManager::persistenceKey, QVariantList{storedTask(away, held.videoURL, "video/quicktime"),
                                                                   storedTask(away, held.audioURL, "audio/wav")});
    unplug();

    AppState state(fast);
    state.saveRecording("Studio", "Away", held, {}, away);
    QTemporaryDir other;
    const QString sent = Uuid::makeText(), next = Uuid::makeText();
    RecordingTrack big, small;
    big.videoURL = makeFile(other, "big/video.mp4", 40 * MiB, 81);
    big.audioURL = makeFile(other, "big/audio-pcm.wav", MiB, 82);
    small.videoURL = makeFile(other, "small/video.mp4", MiB, 83);
    small.audioURL = makeFile(other, "small/audio-pcm.wav", 1000, 84);
    state.saveRecording("Studio", "Big", big, {}, sent);
    state.startUpload(big, sent);
    state.saveRecording("Studio", "Small", small, {}, next);
    state.startUpload(small, next);
    ASSERT_TRUE(waitUntil([&] { return stored(sent, "video.mp4") >= chunk; }, 60000));
    EXPECT_EQ(storedSessions(), sessions({away, away, sent, sent, next, next}));

    // The held recording: its tasks leave the queue and storage at once.
    state.deleteRecording(*entryOf(state, away));
    EXPECT_EQ(storedSessions(), sessions({sent, sent, next, next}));
    // The recording being sent: its transfer stops and the next recording's files go.
    state.deleteRecording(*entryOf(state, sent));
    EXPECT_EQ(storedSessions(), sessions({next, next}));
    ASSERT_EQ(state.uploadManager()->tasks().size(), 2u);
    ASSERT_TRUE(drained(*state.uploadManager()));
    for (const UploadTask& task : state.uploadManager()->tasks()) {
        EXPECT_EQ(task.sessionId, next);
        EXPECT_EQ(task.state, UploadState::completed);
    }
    EXPECT_EQ(upload(next, "video.mp4").value("sha256").toString(), sha256Of(small.videoURL));
    EXPECT_FALSE(upload(sent, "video.mp4").value("complete").toBool());
    EXPECT_TRUE(upload(sent, "audio-pcm.wav").isEmpty());
    EXPECT_TRUE(upload(away, "video.mp4").isEmpty());
    EXPECT_EQ(storedSessions(), "");
    EXPECT_FALSE(state.uploadManager()->hasFailedTasks());
}

// Two takes of one session (the app as a guest recording twice through one link): deleting one
// drops that take's tasks only, and the other take still uploads once its folder is back.
TEST_F(UploadHeldTask, DeletingOneTakeOfASessionKeepsTheOtherTakesUploads)
{
    const AppStateIntervals fast{60, 60};
    const QString session = Uuid::makeText();
    const RecordingTrack first = record("2025-03-01-0900", MiB, 91);
    const RecordingTrack second = record("2025-03-01-0930", 2 * MiB, 93);
    Settings::setValue(UploadManager::persistenceKey,
                       QVariantList{storedTask(session, first.videoURL, "video/quicktime"),
                                    storedTask(session, first.audioURL, "audio/wav"),
                                    storedTask(session, second.videoURL, "video/quicktime"),
                                    storedTask(session, second.audioURL, "audio/wav")});
    const auto storedFiles = [] {
        QStringList files;
        for (const QVariant& entry : Settings::value(UploadManager::persistenceKey).toList())
            files.append(entry.toMap().value("localPath").toString());
        return files;
    };
    unplug();
    {
        AppState state(fast);
        state.saveRecording("Studio", "First take", first, {}, session);
        state.saveRecording("Studio", "Second take", second, {}, session);
        const auto take = [&](const QString& name) {
            for (const Recording& r : state.recordings())
                if (r.sessionName == name)
                    return r;
            return Recording{};
        };
        ASSERT_EQ(take("First take").sessionId, take("Second take").sessionId);
        state.deleteRecording(take("First take"));
        EXPECT_EQ(storedFiles(), QStringList({second.videoURL, second.audioURL}));
        ASSERT_EQ(state.uploadManager()->tasks().size(), 2u);
        ASSERT_EQ(state.recordings().size(), 1u);
        EXPECT_EQ(state.recordings().front().sessionName, "Second take");
    }
    plugIn();

    AppState state(fast);
    state.uploadManager()->resumeRestoredTasks();
    ASSERT_TRUE(waitUntil([&] { return entryOf(state, session)->uploadStatus == UploadStatus::completed; }, 60000))
        << rawValue(entryOf(state, session)->uploadStatus).toStdString();
    EXPECT_EQ(upload(session, "video.mp4").value("sha256").toString(), sha256Of(second.videoURL));
    EXPECT_EQ(upload(session, "audio-pcm.wav").value("sha256").toString(), sha256Of(second.audioURL));
    EXPECT_TRUE(storedFiles().isEmpty());
}
