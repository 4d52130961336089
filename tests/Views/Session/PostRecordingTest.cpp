/*
 * Each fixture test makes a real two-second recording with the selected devices, then shows the
 * post-recording summary for it through the app state. The dev backend delays its chunk replies,
 * so the upload badge can be watched through its states. The tests check the subtitle and stats, a
 * single saved library entry, playback, both uploads reaching the backend, Open Folder and Done,
 * the "Saved locally" badge when the backend is down, and a badge that judges only this
 * recording's own tasks. They also check a deep link that waits until the summary is left, and a
 * group recording reopened from the library. A separate test checks the duration and byte-size
 * formatting.
 */
#include "App/AppState.h"
#include "App/VelmarinthApp.h"
#include "Platform/FileManager.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Post/ProcessingPipeline.h"
#include "Services/Recording/RecordingEngine.h"
#include "Services/Upload/UploadManager.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Utilities/Uuid.h"
#include "Views/Components/VideoFrameView.h"
#include "Views/MainView.h"
#include "Views/Processing/ProcessingView.h"
#include "Views/Recordings/RecordingCard.h"
#include "Views/Recordings/RecordingsView.h"
#include "Views/Session/PostRecordingView.h"
#include "support/DevBackendProcess.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"
#include "support/TinyWhisperModel.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
class PostRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        Settings::setValue("recordingsFolder", folder.path());
        Settings::setValue("DeviceManager.lastResolutionID", "640x480");
        // Chunk replies held back a little, so the queue is seen uploading.
        ASSERT_TRUE(backend.start(0, {"--chunk-delay-ms", "300"})) << backend.lastError().toStdString();
        w = std::make_unique<ScreenWindow>(backend.baseUrl());
        DeviceManager* devices = w->state->deviceManager();
        // Devices are refreshed first so that a camera and a microphone are selected before
        // recording.
        devices->refreshDevices();
        ASSERT_TRUE(devices->selectedCamera() && devices->selectedMicrophone());

        // A real two-second recording.
        RecordingEngine engine(nullptr, ScreenWindow::fastOptions().recording);
        // The engine records with the first studio's name, the session "Weekly Sync", and the
        // participant "host"; the uploads are later checked for "host".
        engine.startRecording(devices->selectedCamera(), devices->selectedMicrophone(), studio().name, "Weekly Sync", "host");
        // Its length is what its files hold: the WAV (24-bit mono at 48 kHz) holds 2.3 s.
        ASSERT_TRUE(testsupport::waitUntil([&] { return engine.audioFileSize() >= 44 + qint64(2.3 * 48000 * 3); }, 10000));
        // awaitTask blocks until stopping finishes and returns the resulting track, or nothing.
        const std::optional<RecordingTrack> stopped = testsupport::awaitTask(engine.stopRecording());
        ASSERT_TRUE(stopped);
        track = *stopped;
        // The track's duration, taken from its files, must fall between 2 and 3 seconds.
        ASSERT_GE(track.duration, 2.0);
        ASSERT_LT(track.duration, 3.0);
    }
    void TearDown() override
    {
        // Clears a file-manager hook a test may have set, so it does not outlive the list it
        // writes to.
        FileManager::setHookForTests({});
        w.reset();
    }

    // Read again on each call from the app state's current studio list.
    Studio studio() const { return w->state->studios().front(); }
    PostRecordingView* screen() const { return qobject_cast<PostRecordingView*>(w->window->currentPage()); }
    // Shows the summary for this fixture's track in group mode, using the empty {} argument.
    void show() { w->state->showPostRecording(studio(), "Weekly Sync", track, {}, SessionMode::group); }

    QTemporaryDir folder;
    DevBackendProcess backend;
    std::unique_ptr<ScreenWindow> w;
    RecordingTrack track;
};
} // namespace

TEST_F(PostRecordingTest, SavesOnceUploadsBothFilesAndPlaysTheRecording)
{
    const size_t before = w->state->recordings().size();
    show();
    PostRecordingView* view = screen();
    ASSERT_TRUE(view);
    // The subtitle is the session name, a middle dot, then the studio name.
    EXPECT_EQ(view->subtitle(), QString::fromUtf8("Weekly Sync \u00B7 ") + studio().name);
    // The stats are the duration rounded down to "0:02", then the video size and the audio size.
    EXPECT_EQ(view->statTexts(), (QStringList{"0:02", Fmt::bytes(track.videoSize), Fmt::bytes(track.audioSize)}));

    // Exactly one new entry, at the front, for this recording.
    ASSERT_EQ(w->state->recordings().size(), before + 1);
    // The new entry is placed first in the list.
    const Recording entry = w->state->recordings().front();
    EXPECT_EQ(entry.videoPath, track.videoURL);
    EXPECT_EQ(entry.audioPath, track.audioURL);
    EXPECT_EQ(entry.studioName, studio().name);

    // The badge follows the queue from uploading to done, and both files arrive.
    QStringList badges;
    // Records each non-empty badge text that differs from the last one recorded, so repeated
    // signals add nothing.
    const auto note = [&] {
        if (const QString text = view->badgeText(); !text.isEmpty() && (badges.isEmpty() || badges.last() != text))
            badges << text;
    };
    // Called once before connecting, so a badge shown before any signal is recorded too.
    note();
    UploadManager* queue = w->state->uploadManager();
    QObject::connect(queue, &UploadManager::tasksChanged, view, note);
    QObject::connect(queue, &UploadManager::overallProgressChanged, view, note);
    QObject::connect(queue, &UploadManager::isUploadingChanged, view, note);

    // The recording plays.
    ASSERT_TRUE(view->player());
    // More than three frames drawn within 8 s shows that playback is running.
    EXPECT_TRUE(testsupport::waitUntil([&] { return view->player()->frameView()->frameCount() > 3; }, 8000));
    w->screenshot("post-recording");

    ASSERT_TRUE(testsupport::waitUntil([&] { return view->badgeText() == "Uploaded"; }, 30000)) << badges.join(", ").toStdString();
    ASSERT_FALSE(badges.isEmpty());
    // The first badge recorded must be an "Uploading …" state, and the last must be "Uploaded".
    EXPECT_TRUE(badges.first().startsWith("Uploading ")) << badges.join(", ").toStdString();
    EXPECT_EQ(badges.last(), "Uploaded");
    const QJsonArray uploads = backend.uploads();
    ASSERT_EQ(uploads.size(), 2);
    QStringList names;
    for (const QJsonValue& upload : uploads) {
        EXPECT_TRUE(upload.toObject().value("complete").toBool());
        EXPECT_EQ(upload.toObject().value("participantId").toString(), "host");
        // Each upload's session is the active session id when there is one; otherwise it is the
        // entry's own session id as text.
        EXPECT_EQ(upload.toObject().value("sessionId").toString(), w->state->activeSessionId().value_or(
                                                                       Uuid::text(entry.sessionId)));
        names << upload.toObject().value("filename").toString();
    }
    // Sorted, so the order in which the uploads arrived does not matter.
    names.sort();
    EXPECT_EQ(names, (QStringList{"audio-pcm.wav", "video.mp4"}));

    // Hiding and showing the window, or the same recording's screen shown again, saves nothing more.
    w->window->hide();
    QApplication::processEvents();
    w->window->show();
    QApplication::processEvents();
    // The same track is shown again after the window is hidden and shown, with time to react.
    show();
    testsupport::spin(200);
    EXPECT_EQ(w->state->recordings().size(), before + 1);
    // Still two tasks, so showing again did not queue the files a second time.
    EXPECT_EQ(queue->tasks().size(), 2u);

    // Open Folder opens the recording's folder; Done returns to the main screen.
    QStringList launched;
    // The hook records each action and path instead of launching anything.
    FileManager::setHookForTests([&](const QString& action, const QString& path) { launched << action + " " + path; });
    QTest::mouseClick(screen()->openFolderButton(), Qt::LeftButton);
    // The folder opened is the one holding the video file.
    EXPECT_EQ(launched, QStringList{"open " + QFileInfo(track.videoURL).absolutePath()});
    QTest::mouseClick(screen()->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(qobject_cast<MainView*>(w->window->currentPage()));
    // Done leaves the session as well as returning to the main page.
    EXPECT_FALSE(w->state->activeSessionId());
}

TEST_F(PostRecordingTest, BackendDownReadsSavedLocally)
{
    // The backend is stopped before the summary shows, so every upload attempt fails.
    backend.kill();
    show();
    PostRecordingView* view = screen();
    ASSERT_TRUE(view);
    // Up to 20 s for the badge to settle on "Saved locally"; on failure the message shows the
    // badge's last text.
    EXPECT_TRUE(testsupport::waitUntil([&] { return view->badgeText() == "Saved locally"; }, 20000)) << view->badgeText().toStdString();
    EXPECT_EQ(w->state->recordings().front().videoPath, track.videoURL);
    EXPECT_TRUE(QFileInfo::exists(track.videoURL));

    // Done while nothing uploads returns at once.
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(qobject_cast<MainView*>(w->window->currentPage()));
}

TEST(PostRecordingFormatTest, DurationsAndSizes)
{
    // Durations are cut down to whole seconds, not rounded: 65.9 gives "1:05" and 3599.99 gives
    // "59:59". Hours appear from 3600 on.
    const QList<QPair<double, QString>> durations = {{65.9, "1:05"}, {3599.99, "59:59"}, {3600, "1:00:00"},
                                                     {3725, "1:02:05"}, {59.9, "0:59"}, {36000.5, "10:00:00"}, {0, "0:00"}};
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(PostRecordingView::formatDuration(seconds), text) << seconds;
    // Sizes use decimal units: 999999 bytes reads "1000 KB" and 1000000 reads "1 MB". Gigabytes
    // show one decimal, so 1500000000 reads "1.5 GB".
    const QList<QPair<qint64, QString>> sizes = {{999999, "1000 KB"}, {1000000, "1 MB"}, {999999999, "1000 MB"},
                                                 {1000000000, "1.0 GB"}, {1500000000, "1.5 GB"}, {0, "0 KB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(Fmt::bytes(bytes), text) << bytes;
}

// The badge speaks for this recording's own files: an earlier run's task that fails again in
// the same queue does not turn this recording's finished upload into "Saved locally".
TEST_F(PostRecordingTest, AnEarlierTaskThatFailsDoesNotSpeakForThisRecording)
{
    QTemporaryDir elsewhere;
    const QString earlierFile = elsewhere.filePath("earlier.wav");
    {
        QFile file(earlierFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A 1000-byte file, matching the task's totalBytes.
        file.write(QByteArray(1000, 'e'));
    }
    // Its stored upload target is gone from the storage: its chunk is refused.
    const QVariantMap earlier{{"id", Uuid::text(Uuid::make())},
                              {"sessionId", Uuid::text(Uuid::make())},
                              {"participantId", "host"},
                              {"localPath", earlierFile},
                              {"filename", "earlier.wav"},
                              {"contentType", "audio/wav"},
                              {"totalBytes", 1000},
                              {"uploadedBytes", 0},
                              {"resumableURL", backend.baseUrl() + "/upload/gone?token=x"}};
    // The window is destroyed before the settings are written, so the new window's upload queue
    // starts from this single pending task.
    w.reset();
    Settings::setValue("UploadManager.pendingTasks", QVariantList{earlier});
    // (A restart would find this recording's folder and list it; not what this test is about.)
    Settings::setValue("recordingsFolder", elsewhere.path());
    w = std::make_unique<ScreenWindow>(backend.baseUrl());
    // The restored queue holds only the earlier task.
    ASSERT_EQ(w->state->uploadManager()->tasks().size(), 1u);

    show();
    PostRecordingView* view = screen();
    ASSERT_TRUE(view);
    UploadManager* queue = w->state->uploadManager();
    QStringList badges;
    // The badge is recorded on every task change, so a passing "Saved locally" would be caught.
    QObject::connect(queue, &UploadManager::tasksChanged, view, [&] { badges << view->badgeText(); });
    // Three tasks means the earlier one plus this recording's two files. The wait ends when the
    // queue is no longer uploading.
    ASSERT_TRUE(testsupport::waitUntil([&] { return queue->tasks().size() == 3 && !queue->isUploading(); }, 30000));
    testsupport::spin(100);
    EXPECT_EQ(queue->tasks()[0].state, UploadState::failed);
    // The earlier task failed with the 404, while this recording's badge still reads "Uploaded".
    EXPECT_EQ(queue->tasks()[0].error.value_or(""), "Upload chunk failed: HTTP 404");
    EXPECT_EQ(view->badgeText(), "Uploaded") << badges.join(", ").toStdString();
    EXPECT_FALSE(badges.contains("Saved locally")) << badges.join(", ").toStdString();
    w->screenshot(QStringLiteral("post-recording-uploaded-beside-a-failed-task"));
}

// A join link that arrives while the summary shows waits until the user leaves it: a click
// aimed at "Done" must not land in the link's call.
TEST_F(PostRecordingTest, AJoinLinkWaitsUntilTheSummaryIsLeft)
{
    show();
    // A QPointer, so the later uses of view do not point at a deleted widget if the summary is
    // destroyed.
    QPointer<PostRecordingView> view = screen();
    ASSERT_TRUE(view);
    // The join link arrives while the summary is still the current page.
    VelmarinthApp::handleDeepLink(w->state.get(), "velmarinth://join/guest-7");
    testsupport::spin(800);
    // After 800 ms the summary is still shown and the user is not yet a guest, so the link is
    // waiting.
    EXPECT_EQ(screen(), view.data());
    EXPECT_FALSE(w->state->isInvitedGuest());
    // Only after Done does the link go through: the green room opens for guest-7 and the user
    // becomes an invited guest.
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return w->state->currentScreen().as<AppScreen::GreenRoom>() != nullptr; }, 5000));
    EXPECT_EQ(w->state->currentScreen().as<AppScreen::GreenRoom>()->sessionName, "Session guest-7");
    EXPECT_EQ(w->state->activeSessionId(), QString("guest-7"));
    EXPECT_TRUE(w->state->isInvitedGuest());
}

// The badge's percentage is this recording's own files' share sent, not the whole queue's: an
// earlier recording's finished upload in the queue does not lift it.
TEST_F(PostRecordingTest, TheBadgesPercentageCountsOnlyThisRecordingsFiles)
{
    QTemporaryDir elsewhere;
    const QString earlierFile = elsewhere.filePath("earlier.wav");
    {
        QFile file(earlierFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A 6 MB earlier file, finished before this recording's files are queued.
        file.write(QByteArray(6 * 1000 * 1000, 'e'));
    }
    UploadManager* queue = w->state->uploadManager();
    // The earlier file is queued under a fresh session id, and the test waits until its task has
    // completed.
    queue->enqueueTrack(Uuid::makeText(), "host", earlierFile, "audio/wav");
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !queue->tasks().empty() && queue->tasks()[0].state == UploadState::completed; }, 30000));

    show();
    PostRecordingView* view = screen();
    ASSERT_TRUE(view);
    // What each "Uploading N%" should read: this recording's files' bytes sent over their size.
    const auto ownPercent = [&] {
        qint64 total = 0, sent = 0;
        for (const UploadTask& task : queue->tasks())
            if (task.localURL == track.videoURL || task.localURL == track.audioURL) {
                total += task.totalBytes;
                sent += task.uploadedBytes;
            }
        return total > 0 ? sent * 100 / total : 0;
    };
    QStringList badges, wrong;
    bool shown = false;
    const auto note = [&] {
        const QString text = view->badgeText();
        // Any "Uploading" text whose number differs from the own-files percentage at that moment
        // is kept in wrong.
        if (text.startsWith("Uploading ") && text != QString("Uploading %1%").arg(ownPercent()))
            wrong << text + " (own " + QString::number(ownPercent()) + "%)";
        if (!text.isEmpty() && (badges.isEmpty() || badges.last() != text))
            badges << text;
        // One screenshot, taken the first time the badge shows an upload in progress.
        if (text.startsWith("Uploading ") && !shown) {
            shown = true;
            w->screenshot("post-recording-uploading-beside-an-earlier-upload");
        }
    };
    note();
    QObject::connect(queue, &UploadManager::tasksChanged, view, note);
    QObject::connect(queue, &UploadManager::overallProgressChanged, view, note);
    QObject::connect(queue, &UploadManager::isUploadingChanged, view, note);
    ASSERT_TRUE(testsupport::waitUntil([&] { return view->badgeText() == "Uploaded"; }, 30000))
        << badges.join(", ").toStdString();
    // The first badge is "Uploading 0%" even though the queue already holds a finished upload.
    EXPECT_EQ(badges.value(0).toStdString(), "Uploading 0%") << badges.join(", ").toStdString();
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(", ").toStdString();
    // The earlier task plus this recording's two files.
    EXPECT_EQ(queue->tasks().size(), 3u);
}

// A group recording keeps its mode in the library: opened from the Recordings screen it reads
// as a group recording and the pipeline runs in group mode, though no guest's files lie beside it.
TEST_F(PostRecordingTest, AGroupRecordingOpensInPostProductionAsGroup)
{
    QTemporaryDir models;
    // A tiny Whisper model file is installed into a temporary folder for the pipeline run below.
    ASSERT_TRUE(TinyWhisperModel::install(models.filePath("tiny.bin")));
    show();
    ASSERT_TRUE(screen());
    const Recording entry = w->state->recordings().front();
    ASSERT_EQ(entry.videoPath, track.videoURL);
    // The entry has no guest track, yet it must still open as a group recording.
    ASSERT_FALSE(entry.hasGuestTrack());
    // Done returns to the main page before the Recordings section is selected.
    QTest::mouseClick(screen()->doneButton(), Qt::LeftButton);

    w->state->setSelectedSidebarItem(SidebarItem::recordings);
    QApplication::processEvents();
    auto* main = qobject_cast<MainView*>(w->window->currentPage());
    ASSERT_TRUE(main);
    auto* library = qobject_cast<RecordingsView*>(main->detail()->currentSection());
    ASSERT_TRUE(library);
    RecordingCard* card = library->cardFor(entry.id);
    ASSERT_TRUE(card);
    // The card's context menu is built directly and its post-production action is found by object
    // name.
    QPointer<QMenu> menu = card->buildMenu();
    QAction* open = menu->findChild<QAction*>("openPostProduction");
    ASSERT_TRUE(open);
    open->trigger();

    auto* processing = qobject_cast<ProcessingView*>(w->window->currentPage());
    ASSERT_TRUE(processing);
    ProcessingPipeline* pipeline = w->state->processingPipeline();
    // The subtitle names the studio and "Group Recording", and the pipeline runs in group mode.
    EXPECT_EQ(processing->subtitleText().toStdString(), (studio().name + QString::fromUtf8(" \u00B7 Group Recording")).toStdString());
    EXPECT_EQ(pipeline->mode(), SessionMode::group);
    // The pipeline may take up to 120 s. The editor must then appear, and a failure message names
    // the stage the pipeline is in.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !pipeline->isRunning(); }, 120000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return processing->body() == ProcessingView::Body::editor; }, 5000))
        << "stage " << rawValue(pipeline->stage()).toStdString();
    // The subtitle still reads as a group recording once the editor is shown.
    EXPECT_EQ(processing->subtitleText().toStdString(), (studio().name + QString::fromUtf8(" \u00B7 Group Recording")).toStdString());
    w->screenshot("processing-header-group-from-the-library");
}
