// Takes recorded through the real window with the synthetic devices, kept in the library and
// uploaded to the local backend, then deleted or opened in post-production from Recordings.
#include "App/AppState.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Post/ProcessingPipeline.h"
#include "Services/Recording/RecordingEngine.h"
#include "Services/Upload/UploadManager.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Utilities/Uuid.h"
#include "Views/Components/SheetHost.h"
#include "Views/GreenRoom/GreenRoomSettingsPanel.h"
#include "Views/GreenRoom/GreenRoomView.h"
#include "Views/MainView.h"
#include "Views/Processing/ClipEditorView.h"
#include "Views/Processing/PostControls.h"
#include "Views/Processing/ProcessingView.h"
#include "Views/Recordings/RecordingCard.h"
#include "Views/Recordings/RecordingPlayerView.h"
#include "Views/Recordings/RecordingsView.h"
#include "Views/Session/NewSessionSheet.h"
#include "Views/Session/PostRecordingView.h"
#include "Views/Session/SessionTopBar.h"
#include "Views/Session/SessionView.h"
#include "support/DevBackendProcess.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"
#include "support/TinyWhisperModel.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// Reads the whole file at `path` into a SHA-256 hash and returns it as lowercase hex, or an empty
// string when the file cannot be opened.
QString sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// What `recordTake` reports of a finished take: the video and audio paths from the post-recording
// screen, and the session id that was active while recording.
struct Take {
    QString video;
    QString audio;
    QString sessionId;
};

// Each test gets its own temporary recordings folder, a local backend process and a `ScreenWindow`
// pointed at that backend's URL, so no state is shared between tests.
class TakesThroughTheLibraryTest : public ::testing::Test {
protected:
    // The two settings are written before the window is built. A backend that fails to start stops
    // the test and prints its last error.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        Settings::setValue("recordingsFolder", folder.path());
        Settings::setValue("DeviceManager.lastResolutionID", "640x480");
        ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
        w = std::make_unique<ScreenWindow>(backend.baseUrl());
        w->state->deviceManager()->refreshDevices();
        // Both a camera and a microphone must be selected after the refresh, or no take can be
        // recorded.
        ASSERT_TRUE(w->state->deviceManager()->selectedCamera() && w->state->deviceManager()->selectedMicrophone());
        // One solo studio is put in place so that the New Session sheet has a studio to start
        // from.
        w->state->setStudios({Studio{Uuid::make(), QStringLiteral("Morning Show"), QStringLiteral("morning-show"), 0,
                                     std::nullopt, SessionMode::solo}});
    }
    // Waits for post-production (up to 60 s) and uploading (up to 30 s) to go idle before the
    // window is destroyed. A timeout is ignored and the window is reset anyway.
    void TearDown() override
    {
        if (w) {
            waitUntil([&] { return !w->state->processingPipeline()->isRunning(); }, 60000);
            waitUntil([&] { return !w->state->uploadManager()->isUploading(); }, 30000);
        }
        w.reset();
    }

    // Each of these three casts the current page and gives null while another page is shown.
    MainView* mainView() const { return qobject_cast<MainView*>(w->window->currentPage()); }
    SessionView* session() const { return qobject_cast<SessionView*>(w->window->currentPage()); }
    PostRecordingView* summary() const { return qobject_cast<PostRecordingView*>(w->window->currentPage()); }
    // Events are processed after the click so the shortcut's effects are in place before the
    // caller's next check.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(w->window.get(), Qt::Key(key), modifiers);
        QApplication::processEvents();
    }

    // New Session, the green room, a take of about two seconds with a marker (the user's key)
    // at each of `markerTimes`, the summary, Done.
    std::optional<Take> recordTake(const std::vector<double>& markerTimes = {}, const QString& screenshot = {})
    {
        // Every step that does not reach the expected page or widget returns nullopt, so callers
        // only need to assert on the result.
        MainView* main = mainView();
        if (!main)
            return std::nullopt;
        QTest::mouseClick(main->sidebar()->newSessionButton(), Qt::LeftButton);
        auto* sheet = qobject_cast<NewSessionSheet*>(w->window->sheetHost()->card());
        if (!sheet)
            return std::nullopt;
        QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
        GreenRoomView* room = nullptr;
        // The assignment inside the predicate keeps the green room it found for the next step.
        if (!waitUntil([&] { return (room = qobject_cast<GreenRoomView*>(w->window->currentPage())); }, 10000))
            return std::nullopt;
        QTest::mouseClick(room->settingsPanel()->joinButton(), Qt::LeftButton);
        SessionView* view = session();
        if (!view)
            return std::nullopt;
        // The window is activated before Ctrl+R so the shortcut reaches it.
        w->window->activateWindow();
        QApplication::processEvents();
        key(Qt::Key_R, Qt::ControlModifier);
        if (!waitUntil([&] { return view->isRecording(); }, 10000))
            return std::nullopt;
        // Each marker waits until the engine's elapsed time passes its time, then presses B. Times
        // are meant in rising order, and one not reached within 10 s ends the take with nullopt.
        for (double at : markerTimes) {
            if (!waitUntil([&] { return view->recordingEngine()->elapsedTime() >= at; }, 10000))
                return std::nullopt;
            key(Qt::Key_B);
        }
        // EXPECT rather than ASSERT: a wrong marker count is recorded, but the take is still
        // finished and returned.
        EXPECT_EQ(view->recordingEngine()->markers().size(), markerTimes.size());
        if (!markerTimes.empty()) {
            EXPECT_EQ(view->topBar()->markerText(), QString::number(markerTimes.size()));
            if (!screenshot.isEmpty())
                w->screenshot(screenshot);
        }
        // Whatever the markers were, the take runs until at least 2 s have elapsed.
        if (!waitUntil([&] { return view->recordingEngine()->elapsedTime() >= 2.0; }, 10000))
            return std::nullopt;
        // Read before stopping; an empty string when no session is active.
        const QString sessionId = w->state->activeSessionId().value_or(QString());
        key(Qt::Key_R, Qt::ControlModifier);
        if (!waitUntil([&] { return summary() != nullptr; }, 15000))
            return std::nullopt;
        // The paths come from the post-recording screen's track, which the summary page is
        // showing.
        const auto* post = w->state->currentScreen().as<AppScreen::PostRecording>();
        Take take{post->track.videoURL, post->track.audioURL, sessionId};
        // Done must lead back to the main view; otherwise nullopt is returned even though the take
        // exists.
        QTest::mouseClick(summary()->doneButton(), Qt::LeftButton);
        if (!mainView())
            return std::nullopt;
        return take;
    }

    RecordingsView* openRecordings()
    {
        // Selecting the sidebar item and processing events switches the detail. The result is null
        // if the main view is not shown or its section is not the Recordings view.
        w->state->setSelectedSidebarItem(SidebarItem::recordings);
        QApplication::processEvents();
        return mainView() ? qobject_cast<RecordingsView*>(mainView()->detail()->currentSection()) : nullptr;
    }

    // Linear search of the library by video path; the first match wins.
    std::optional<Recording> entryFor(const QString& video) const
    {
        for (const Recording& r : w->state->recordings())
            if (r.videoPath == video)
                return r;
        return std::nullopt;
    }

    // Linear search of the library by entry id; the first match wins.
    std::optional<Recording> entryWithId(const QUuid& id) const
    {
        for (const Recording& r : w->state->recordings())
            if (r.id == id)
                return r;
        return std::nullopt;
    }

    // The card's menu, "Delete Recording", then "Delete" in the alert.
    bool deleteInRecordings(const QString& video)
    {
        // False when no library entry has this video path.
        const std::optional<Recording> entry = entryFor(video);
        return entry && deleteInRecordings(entry->id);
    }
    // Deletes the way a user would from the Recordings screen, but the card's menu is built
    // directly instead of popped up. True only once the entry with `id` has left the library
    // within 5 s.
    bool deleteInRecordings(const QUuid& id)
    {
        RecordingsView* library = openRecordings();
        if (!library || !library->cardFor(id))
            return false;
        QPointer<QMenu> menu = library->cardFor(id)->buildMenu();
        menu->findChild<QAction*>("deleteRecording")->trigger();
        SheetHost* alerts = w->window->alertHost();
        // The confirm button is looked up by its object name in the alert host's current card.
        // With no alert shown, this returns false.
        auto* confirm = alerts->card() ? alerts->card()->findChild<QPushButton*>("delete") : nullptr;
        if (!confirm)
            return false;
        QTest::mouseClick(confirm, Qt::LeftButton);
        // The menu is deleted once the confirmation has been clicked.
        delete menu;
        return waitUntil([&] { return !entryWithId(id); }, 5000);
    }

    // The backend's upload of `filename` in `sessionId`, once complete.
    QJsonObject completedUpload(const QString& sessionId, const QString& filename) const
    {
        // Scans the backend's list of uploads for one matching both session and filename and
        // marked complete. An empty object means "not yet", which callers poll on.
        for (const QJsonValue& value : backend.uploads()) {
            const QJsonObject upload = value.toObject();
            if (upload.value("sessionId").toString() == sessionId && upload.value("filename").toString() == filename
                && upload.value("complete").toBool())
                return upload;
        }
        return {};
    }

    QTemporaryDir folder;
    DevBackendProcess backend;
    std::unique_ptr<ScreenWindow> w;
};

} // namespace

// A take recorded in the minute of a take deleted just before lands in the same folder: it is
// kept in the library and uploaded whole all the same.
TEST_F(TakesThroughTheLibraryTest, ATakeInTheFolderOfADeletedOneIsKeptAndUploaded)
{
    // Stays empty until an attempt records a take whose video path equals the deleted take's path.
    std::optional<Take> second;
    // Both takes must start in one clock minute; a minute that turned between them is tried again.
    for (int attempt = 0; attempt < 3 && !second; ++attempt) {
        const std::optional<Take> first = recordTake();
        ASSERT_TRUE(first);
        ASSERT_TRUE(entryFor(first->video));
        // The first take is deleted through the UI, and its video file must be gone from disk.
        ASSERT_TRUE(deleteInRecordings(first->video));
        EXPECT_FALSE(QFileInfo::exists(first->video));

        std::optional<Take> next = recordTake();
        ASSERT_TRUE(next);
        // Equal paths show the second take landed in the deleted take's folder. Otherwise the
        // extra take is deleted, leaving the library empty for the next attempt.
        if (next->video == first->video)
            second = next;
        else
            ASSERT_TRUE(deleteInRecordings(next->video));
    }
    // Three attempts are made before giving up.
    ASSERT_TRUE(second) << "no two takes in one minute";
    ASSERT_NE(second->sessionId, QString());

    // In the library, on the Recordings screen.
    const std::optional<Recording> entry = entryFor(second->video);
    ASSERT_TRUE(entry);
    // Exactly one entry, because the first take was deleted.
    EXPECT_EQ(w->state->recordings().size(), 1u);
    RecordingsView* library = openRecordings();
    ASSERT_TRUE(library);
    EXPECT_FALSE(library->isShowingEmptyState());
    EXPECT_TRUE(library->cardFor(entry->id));
    w->screenshot("library-take-after-a-delete");

    // Both files on the backend, byte for byte, and the entry reads uploaded.
    ASSERT_TRUE(waitUntil([&] {
        return !completedUpload(second->sessionId, "video.mp4").isEmpty()
            && !completedUpload(second->sessionId, "audio-pcm.wav").isEmpty();
    }, 60000)) << QJsonDocument(backend.uploads()).toJson().toStdString();
    // The digest the backend recorded must match a hash of the local file.
    EXPECT_EQ(completedUpload(second->sessionId, "video.mp4").value("sha256").toString(), sha256Of(second->video));
    EXPECT_EQ(completedUpload(second->sessionId, "audio-pcm.wav").value("sha256").toString(), sha256Of(second->audio));
    EXPECT_TRUE(waitUntil([&] {
        const std::optional<Recording> now = entryFor(second->video);
        return now && now->uploadStatus == UploadStatus::completed;
    }, 10000));
}

// A take whose folder was removed outside the app keeps its entry, and with it its folder: a
// take recorded in the same minute gets a folder of its own, and deleting the old entry leaves
// the new take's files, entry and upload alone.
TEST_F(TakesThroughTheLibraryTest, DeletingAnEntryWhoseFilesWereRemovedKeepsANewerTake)
{
    // Two levels up from the video: the parent of the folder that holds the file.
    const auto sessionFolder = [](const QString& video) { return QFileInfo(QFileInfo(video).path()).path(); };
    std::optional<Take> old, next;
    // The old take's id is kept because its entry stays in the library after its folder is
    // removed.
    std::optional<QUuid> oldId;
    // Both takes must start in one clock minute; a minute that turned between them is tried again.
    for (int attempt = 0; attempt < 3 && !next; ++attempt) {
        old = recordTake();
        ASSERT_TRUE(old);
        ASSERT_TRUE(entryFor(old->video));
        oldId = entryFor(old->video)->id;
        // The old take's session folder is removed from disk behind the app's back; its entry is
        // left alone.
        ASSERT_TRUE(QDir(sessionFolder(old->video)).removeRecursively());

        std::optional<Take> take = recordTake();
        ASSERT_TRUE(take);
        // Same minute means the new folder's name begins with the old folder's full name (its
        // first 15 characters). Otherwise every entry is deleted through a copy of the list, since
        // each delete changes it, and the attempt is retried.
        if (QFileInfo(sessionFolder(take->video)).fileName().left(15) == QFileInfo(sessionFolder(old->video)).fileName())
            next = take;
        else
            for (const Recording& r : std::vector<Recording>(w->state->recordings()))
                ASSERT_TRUE(deleteInRecordings(r.id));
    }
    ASSERT_TRUE(next) << "no two takes in one minute";
    // The new take must not reuse the removed folder.
    EXPECT_NE(sessionFolder(next->video).toStdString(), sessionFolder(old->video).toStdString());
    // The first entry is taken as the new take, which the next two checks confirm by id and path.
    const std::optional<Recording> newEntry = w->state->recordings().front();
    ASSERT_TRUE(newEntry && newEntry->id != *oldId);
    EXPECT_EQ(newEntry->videoPath, next->video);

    // Deleting the old, fileless entry must leave the newer take's files and entry in place.
    ASSERT_TRUE(deleteInRecordings(*oldId));
    EXPECT_TRUE(QFileInfo::exists(next->video));
    EXPECT_TRUE(QFileInfo::exists(next->audio));
    ASSERT_EQ(w->state->recordings().size(), 1u);
    EXPECT_EQ(w->state->recordings().front().id, newEntry->id);
    RecordingsView* library = openRecordings();
    ASSERT_TRUE(library);
    EXPECT_TRUE(library->cardFor(newEntry->id));
    w->screenshot("library-newer-take-after-deleting-the-old-entry");

    // The new take's upload went on: both files on the backend, byte for byte.
    ASSERT_TRUE(waitUntil([&] {
        return !completedUpload(next->sessionId, "video.mp4").isEmpty()
            && !completedUpload(next->sessionId, "audio-pcm.wav").isEmpty();
    }, 60000)) << QJsonDocument(backend.uploads()).toJson().toStdString();
    EXPECT_EQ(completedUpload(next->sessionId, "video.mp4").value("sha256").toString(), sha256Of(next->video));
    EXPECT_EQ(completedUpload(next->sessionId, "audio-pcm.wav").value("sha256").toString(), sha256Of(next->audio));
}

// Markers dropped with the user's key during a take reach post-production opened from the
// library: each gives a "Manual marker" suggestion in the Clips tab.
TEST_F(TakesThroughTheLibraryTest, MarkersOfATakeReachTheClipsOpenedFromTheLibrary)
{
    // A tiny model file is installed in a temporary folder that lives for the whole test.
    QTemporaryDir models;
    ASSERT_TRUE(TinyWhisperModel::install(models.filePath("tiny.bin")));
    // Two markers, at 0.6 s and 1.4 s, with a screenshot taken while recording.
    const std::optional<Take> take = recordTake({0.6, 1.4}, "library-markers-session");
    ASSERT_TRUE(take);
    const std::optional<Recording> entry = entryFor(take->video);
    ASSERT_TRUE(entry);

    // The card opens the player sheet; its "Open in Post-Production" opens the screen.
    RecordingsView* library = openRecordings();
    ASSERT_TRUE(library);
    RecordingCard* card = library->cardFor(entry->id);
    ASSERT_TRUE(card);
    // The click lands at the centre of the card's drawn rectangle.
    QTest::mouseClick(card, Qt::LeftButton, {}, card->cardRect().center());
    RecordingPlayerView* player = w->window->recordingPlayer()->view();
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->postProductionButton());
    QTest::mouseClick(player->postProductionButton(), Qt::LeftButton);
    auto* processing = qobject_cast<ProcessingView*>(w->window->currentPage());
    ASSERT_TRUE(processing);
    ProcessingPipeline* pipeline = w->state->processingPipeline();
    // Up to 120 s for the pipeline to bring up the editor; on failure, its status message is
    // printed.
    ASSERT_TRUE(waitUntil([&] { return processing->body() == ProcessingView::Body::editor; }, 120000))
        << pipeline->statusMessage().toStdString();

    processing->tabButton(ProcessingView::ProcessingTab::clips)->click();
    auto* clips = qobject_cast<ClipEditorView*>(processing->tabContent());
    ASSERT_TRUE(clips);
    QStringList markerRows;
    // Rows are walked from index 0 until `row(i)` returns null.
    for (int i = 0; clips->row(i); ++i) {
        QStringList texts;
        for (QLabel* label : clips->row(i)->findChildren<QLabel*>()) {
            auto* eliding = qobject_cast<ElidingLabel*>(label);
            // Eliding labels give their full text, so a shortened label still matches.
            texts << (eliding ? eliding->fullText() : label->text());
        }
        if (texts.contains("Manual marker"))
            markerRows << texts.filter(QRegularExpression("^Marker \\d$"));
    }
    // Sorted, so the order the rows appear in does not matter.
    markerRows.sort();
    EXPECT_EQ(markerRows, (QStringList{"Marker 1", "Marker 2"}));
    // The transcript's duration, or 0 without a transcript; then any manual-marker suggestion with
    // a positive end fails the bound below.
    const double end = pipeline->transcript() ? pipeline->transcript()->duration() : 0;
    for (const ClipSuggestion& s : pipeline->clipSuggestions())
        if (s.reason == "Manual marker") {
            EXPECT_LE(s.startTime, s.endTime) << s.title.toStdString();
            EXPECT_LE(s.endTime, std::max(end, 0.0)) << s.title.toStdString();
        }
    // Pending events are processed so the screenshot shows the settled Clips tab.
    QApplication::processEvents();
    w->screenshot("library-markers-clips");
}
