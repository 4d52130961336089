/*
 * These tests drive the Recordings section and the recording player sheet in the real window. A
 * test selects the sidebar item through AppState, lets the event loop build the section, looks
 * cards up by recording id, and then acts through QTest clicks, card menus and key presses.
 * FileManager hooks capture reveal and open requests instead of launching anything, and TearDown
 * clears them. The checks cover column counts, the empty state, card text and thumbnails, in-place
 * updates, card recycling while scrolling, the delete alert at window level, player sizing,
 * arrow-key seeking, and audio timing heard through a null sink.
 */
#include "LibraryFixture.h"

#include "Platform/FileManager.h"
#include "Views/Components/SheetHost.h"
#include "Views/Components/VideoFrameView.h"
#include "Views/Recordings/RecordingCard.h"
#include "Views/Recordings/RecordingPlayerView.h"
#include "Views/Recordings/RecordingsView.h"
#include "Views/Recordings/VideoPlayerView.h"
#include "Views/MainView.h"
#include "Platform/Media/SyncedPlayer.h"
#include "Utilities/Log.h"
#include "support/PulseNullSink.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <map>

namespace {

class RecordingsScreenTest : public LibraryWindowTest {
protected:
    RecordingsView* openRecordings()
    {
        // The detail area swaps sections only after the event loop runs. If the current section is
        // not a RecordingsView, the helper returns null, so callers assert on the result.
        state->setSelectedSidebarItem(SidebarItem::recordings);
        QApplication::processEvents();
        return qobject_cast<RecordingsView*>(mainView()->detail()->currentSection());
    }
    // The click lands at the middle of cardRect rather than at the widget's own centre.
    void click(RecordingCard* card) { QTest::mouseClick(card, Qt::LeftButton, {}, card->cardRect().center()); }
    static QPushButton* button(SheetHost* host, const char* name)
    {
        // This returns null when the host shows no card.
        return host->card() ? host->card()->findChild<QPushButton*>(name) : nullptr;
    }
    void TearDown() override
    {
        // The hook lambdas capture test locals by reference. Clearing the hook here stops it from
        // being called after those locals are gone.
        FileManager::setHookForTests(nullptr);
        LibraryWindowTest::TearDown();
    }
};

TEST(RecordingsGridColumns, ColumnsFollowTheMinimumCardWidth)
{
    // With a minimum of 280, columns are the whole number of minimum widths that fit. For example,
    // 1119/280 ≈ 3.99 gives 3 and 1120 gives 4. Widths of 0 to 280 still give 1 column, never 0.
    const std::vector<std::pair<double, int>> cases{{0, 1}, {100, 1}, {279, 1}, {280, 1}, {560, 2}, {1119, 3}, {1120, 4}};
    for (const auto& [width, columns] : cases)
        EXPECT_EQ(RecordingsView::columnsFor(width, 280), columns) << width;
}

TEST_F(RecordingsScreenTest, EmptyLibraryShowsTheEmptyState)
{
    RecordingsView* view = openRecordings();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isShowingEmptyState());
    EXPECT_EQ(view->liveCardCount(), 0);
}

TEST_F(RecordingsScreenTest, CardsShowThumbnailDurationSizeAndStatusAndFollowUploadChangesInPlace)
{
    // The movie on disk lasts 3 s, and only the metadata is overridden below.
    Recording long_ = makeRecording("Morning Show", "Episode 12", "2026-03-04-0930", 3);
    // 3725 s is 1 h, 2 min and 5 s, which the card shows as "1:02:05".
    long_.duration = 3725;
    // 999,999,999 bytes is 999.999 MB, which rounds to the "1000 MB" expected below.
    long_.totalSize = 999'999'999;
    long_.uploadStatus = UploadStatus::uploading;
    long_.uploadProgress = 0.5;
    // With neither a movie nor a WAV, this card must finish loading with a null thumbnail.
    Recording missing = makeRecording("Morning Show", "Lost take", "2026-03-05-1000", 2, false, false);
    missing.uploadStatus = UploadStatus::failed;
    state->setRecordings({long_, missing});
    RecordingsView* view = openRecordings();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->isShowingEmptyState());
    // The column rule is applied to the viewport width minus 48, with the 280 minimum.
    EXPECT_EQ(view->columnCount(), RecordingsView::columnsFor(view->scrollArea()->viewport()->width() - 48, 280));

    RecordingCard* card = view->cardFor(long_.id);
    RecordingCard* placeholder = view->cardFor(missing.id);
    ASSERT_TRUE(card && placeholder);
    // Thumbnails load asynchronously, so the test waits up to 10 s.
    ASSERT_TRUE(testsupport::waitUntil([&] { return card->thumbnailLoaded(); }, 10000));
    EXPECT_FALSE(card->thumbnail().isNull());
    EXPECT_TRUE(placeholder->thumbnailLoaded());
    EXPECT_TRUE(placeholder->thumbnail().isNull());
    EXPECT_EQ(card->durationText(), "1:02:05");
    EXPECT_EQ(card->sizeText(), "1000 MB");
    EXPECT_EQ(card->statusBadge().text(), "Uploading"); // no progress number
    EXPECT_EQ(placeholder->statusBadge().text(), "Failed");
    EXPECT_EQ(placeholder->statusBadge().color(), Theme::red());

    // The thumbnail is painted into the card: its middle is the counter movie's grey, not the placeholder.
    const QImage painted = card->grab().toImage();
    // This point is centred horizontally and sits at width × 9/32 from the card's top, which is
    // half the height of a 16:9 area spanning the card's width. For example, a width of 320 puts
    // it 90 px down.
    const QPoint middle = card->cardRect().topLeft() + QPoint(card->cardRect().width() / 2, card->cardRect().width() * 9 / 32);
    // The grabbed image is in device pixels, so the logical point is scaled by its device pixel
    // ratio before sampling.
    EXPECT_NEAR(qGray(painted.pixel(middle * painted.devicePixelRatio())), 128, 20);
    screenshot("recordings-grid");

    // The upload sync rewrites the list: the same card widget takes the new status.
    std::vector<Recording> updated = state->recordings();
    updated[0].uploadStatus = UploadStatus::completed;
    updated[0].uploadProgress = 1;
    state->setRecordings(updated);
    QApplication::processEvents();
    // The same pointer proves the card was updated rather than rebuilt.
    EXPECT_EQ(view->cardFor(long_.id), card);
    EXPECT_EQ(card->statusBadge().text(), "Completed");
    // The loaded thumbnail survives the status update.
    EXPECT_FALSE(card->thumbnail().isNull());

    // Hover lifts the card; leaving lets it down.
    sendEnter(card, card->cardRect().center());
    EXPECT_TRUE(card->isHovered());
    // This waits 250 ms so the hover animation has run before the screenshot.
    testsupport::spin(250);
    screenshot("recordings-grid-hover");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(card, &leave);
    EXPECT_FALSE(card->isHovered());
}

TEST_F(RecordingsScreenTest, MenuRevealsTheMovieAndDeleteAsksFirst)
{
    Recording r = makeRecording("Office Hours", "Q and A", "2026-03-04-0930");
    Recording other = makeRecording("Office Hours", "Other", "2026-03-04-1100");
    state->setRecordings({r, other});
    RecordingsView* view = openRecordings();
    RecordingCard* card = view->cardFor(r.id);
    ASSERT_TRUE(card);

    QStringList launched;
    // Each reveal or open request is recorded as "action path" instead of being performed.
    FileManager::setHookForTests([&](const QString& action, const QString& path) { launched << action + " " + path; });
    // Menus belong to their card: they go when the card goes.
    QPointer<QMenu> menu = card->buildMenu();
    QAction* reveal = menu->findChild<QAction*>("showInFolder");
    ASSERT_TRUE(reveal);
    EXPECT_EQ(reveal->text(), "Show in Folder");
    reveal->trigger();
    // Show in Folder targets the movie file itself.
    EXPECT_EQ(launched, QStringList{"reveal " + *r.videoPath});
    EXPECT_TRUE(menu->findChild<QAction*>("openPostProduction"));

    // The movie lives in <start>/host/video.mp4. The first absolutePath gives the host folder, and
    // the second gives the <start> folder that deleting must remove.
    const QString sessionFolder = QFileInfo(QFileInfo(*r.videoPath).absolutePath()).absolutePath();
    menu->findChild<QAction*>("deleteRecording")->trigger();
    // Triggering Delete only presents a confirmation alert; nothing is removed yet.
    ASSERT_TRUE(view->alertHost()->isPresenting());
    // At window level like every alert: over the sidebar, its message shown whole.
    SheetHost* alerts = window->alertHost();
    ASSERT_EQ(view->alertHost(), alerts);
    // The alert host spans the entire window, not just the detail column.
    EXPECT_EQ(alerts->geometry(), window->rect());
    QLabel* message = nullptr;
    for (QLabel* label : alerts->card()->findChildren<QLabel*>())
        if (label->text().startsWith("This will permanently delete \"Q and A\""))
            message = label;
    ASSERT_TRUE(message);
    // The label must be at least as tall as its wrapped text needs at its current width.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_TRUE(window->rect().contains(alerts->card()->geometry()));
    screenshot("recordings-delete-alert");
    // A click on "Studios" lands on the backdrop: the alert and the section stay.
    QListWidget* sidebar = mainView()->sidebar()->list();
    // Item 0 of the sidebar list is the Studios entry. Its centre is mapped into window
    // coordinates so the click below goes to whatever is on top at that point.
    const QPoint studios = sidebar->viewport()->mapTo(window.get(), sidebar->visualItemRect(sidebar->item(0)).center());
    // The click goes to the window handle, not the sidebar widget, so the backdrop in front
    // receives it.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, studios);
    QApplication::processEvents();
    EXPECT_TRUE(alerts->isPresenting());
    EXPECT_EQ(state->selectedSidebarItem(), SidebarItem::recordings);
    // Cancel must leave both the files and the recordings list untouched.
    QTest::mouseClick(button(view->alertHost(), "cancel"), Qt::LeftButton);
    EXPECT_FALSE(view->alertHost()->isPresenting());
    EXPECT_TRUE(QFileInfo::exists(*r.videoPath));
    EXPECT_EQ(state->recordings().size(), 2u);

    // The menu is deleted and rebuilt so that Delete is triggered from a fresh menu after the
    // cancelled one.
    delete menu;
    menu = card->buildMenu();
    menu->findChild<QAction*>("deleteRecording")->trigger();
    QTest::mouseClick(button(view->alertHost(), "delete"), Qt::LeftButton);
    QApplication::processEvents();
    // The whole session folder is removed. The other recording has a different start and sits in
    // its own folder, which survives.
    EXPECT_FALSE(QFileInfo::exists(sessionFolder));
    EXPECT_TRUE(QFileInfo::exists(*other.videoPath));
    ASSERT_EQ(state->recordings().size(), 1u);
    EXPECT_FALSE(view->cardFor(r.id));
    EXPECT_TRUE(view->cardFor(other.id));

    // Without its movie the menu has no "Show in Folder".
    QFile::remove(*other.videoPath);
    EXPECT_FALSE(menu); // went with its card
    // No list update happens between removing the file and building this menu. The missing movie
    // is therefore detected when the menu is built.
    menu = view->cardFor(other.id)->buildMenu();
    EXPECT_FALSE(menu->findChild<QAction*>("showInFolder"));
}

TEST_F(RecordingsScreenTest, OnlyCardsInViewExistAndScrollingRecyclesThem)
{
    std::vector<Recording> many;
    // The 400 recordings are metadata only, with no files, so the list is cheap to build.
    for (int i = 0; i < 400; ++i) {
        Recording r;
        r.id = QUuid::createUuid();
        r.sessionId = QUuid::createUuid();
        r.studioName = "Bulk";
        r.sessionName = QStringLiteral("Take %1").arg(i);
        r.date = QDateTime::currentDateTime();
        r.duration = i;
        many.push_back(r);
    }
    state->setRecordings(many);
    RecordingsView* view = openRecordings();
    // Only cards near the viewport exist, so the live count stays between 1 and 39 even though
    // there are 400 recordings.
    const int live = view->liveCardCount();
    EXPECT_GT(live, 0);
    EXPECT_LT(live, 40);
    RecordingCard* first = view->cardFor(many[0].id);
    ASSERT_TRUE(first);
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    EXPECT_FALSE(view->cardFor(many[0].id));
    EXPECT_TRUE(view->cardFor(many.back().id));
    // After scrolling to the end, the live count may grow by at most one row. This shows cards are
    // recycled rather than accumulated.
    EXPECT_LE(view->liveCardCount(), live + view->columnCount());
    // The grid reserves 80 per recording at least.
    EXPECT_GE(view->scrollArea()->widget()->height(), 80 * 400);
}

TEST_F(RecordingsScreenTest, ClickOpensThePlayerOverTheWholeWindowAndDeleteClosesItFirst)
{
    ScreenOptions options;
    // The actual removal is delayed by 300 ms. This lets the test see the sheet close while the
    // list still holds the recording.
    options.deleteDelayMs = 300;
    window->setScreenOptions(options);
    Recording r = makeRecording("Office Hours", "Q and A", "2026-03-04-0930", 3);
    state->setRecordings({r});
    RecordingsView* view = openRecordings();
    // Clicking a card selects its recording, which opens the player sheet.
    click(view->cardFor(r.id));
    ASSERT_TRUE(state->selectedRecording());
    RecordingPlayerView* sheet = window->recordingPlayer()->view();
    ASSERT_TRUE(sheet);
    // At window level: wider than the detail column, within the window.
    EXPECT_GE(sheet->width(), 720);
    EXPECT_LE(sheet->width(), window->width());
    // sizeWithin is given the window size minus 48 in each dimension.
    EXPECT_EQ(sheet->size(), RecordingPlayerView::sizeWithin(window->size() - QSize(48, 48)));
    ASSERT_TRUE(sheet->showInFolderButton());
    EXPECT_TRUE(sheet->postProductionButton());
    ASSERT_TRUE(sheet->player());
    // The player is created and prepared asynchronously. Once ready, it must not start playing by
    // itself.
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->player()->player() && sheet->player()->player()->isReady(); }, 10000));
    EXPECT_FALSE(sheet->player()->player()->isPlaying());
    // Playback uses the recording's stored WAV, not the movie's own audio.
    EXPECT_EQ(sheet->player()->player()->plan().audioPath, *r.audioPath);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->player()->frameView()->frameCount() > 0; }, 5000));
    screenshot("recording-player");

    // The window shrinks to its minimum: the sheet follows, never below its own minimum.
    window->resize(900, 600);
    testsupport::spin(50);
    // For example, 900×600 minus 48 in each dimension gives the expected 852×552.
    EXPECT_EQ(sheet->size(), QSize(852, 552));

    QTest::mouseClick(sheet->deleteButton(), Qt::LeftButton);
    SheetHost* alerts = window->alertHost();
    ASSERT_TRUE(alerts->isPresenting());
    screenshot("recording-player-delete-alert");
    QTest::mouseClick(button(alerts, "delete"), Qt::LeftButton);
    QApplication::processEvents();
    // Confirming clears the selection and closes the sheet at once.
    EXPECT_FALSE(state->selectedRecording());
    EXPECT_FALSE(window->recordingPlayer()->view());
    EXPECT_EQ(state->recordings().size(), 1u); // not yet
    // The list empties only after the 300 ms delay, so the test waits up to 2 s.
    EXPECT_TRUE(testsupport::waitUntil([&] { return state->recordings().empty(); }, 2000));
    EXPECT_FALSE(QFileInfo::exists(*r.videoPath));
}

// In the window, the player's seek bar takes the keyboard once clicked, and the arrow keys step
// it through the sheet as they do anywhere.
TEST_F(RecordingsScreenTest, ArrowKeysStepTheOpenPlayerFromWhereItsBarWasClicked)
{
    Recording r = makeRecording("Office Hours", "Arrows", "2026-03-04-0930", 30);
    state->setRecordings({r});
    // The window must be active for keyboard focus, which the arrow keys depend on.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    click(openRecordings()->cardFor(r.id));
    RecordingPlayerView* sheet = window->recordingPlayer()->view();
    ASSERT_TRUE(sheet && sheet->player());
    VideoPlayerView* player = sheet->player();
    ASSERT_TRUE(testsupport::waitUntil([&] { return player->player() && player->player()->isReady() && player->seekBar()->isEnabled(); }, 10000));
    // This reads the counter number drawn into the current frame. The checks below expect it to
    // run at 30 per second of video.
    const auto shown = [&] { return clipmedia::readCounter(player->frameView()->image().convertToFormat(QImage::Format_Grayscale8)); };
    QSlider* bar = player->seekBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->rect().center());
    // A click at the bar's centre seeks to the middle of the 30 s movie. That is 15 × 30 = 450 on
    // the counter, give or take one second (30).
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::abs(shown() - 15 * 30) < 30; }, 10000)) << shown();
    // The click must also give the bar keyboard focus, which the keys below depend on.
    ASSERT_EQ(QApplication::focusWidget(), bar);
    const double start = player->player()->position();
    // To whichever widget has the keyboard, past the sheet's hold on the window's shortcuts.
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Right})
        QTest::keyClick(static_cast<QWidget*>(nullptr), key);
    // Three Right presses and one Left give two net steps. A gain of 10 s means each step is 5 s.
    const double want = start + 10;
    // The frame must land within 2 counter values of want × 30.
    EXPECT_TRUE(testsupport::waitUntil([&] { return std::abs(shown() - want * 30) <= 2; }, 10000))
        << "frame " << shown() << ", wanted about " << want * 30;
    EXPECT_NEAR(player->player()->position(), want, 0.1);
    const QString time = player->timeLabel()->text();
    // The position may settle just under or just over want, so either rounding of the label is
    // accepted.
    EXPECT_TRUE(time == Fmt::duration(want - 0.1) + " / 0:30" || time == Fmt::duration(want + 0.1) + " / 0:30") << time.toStdString();
    // This fails if a key reached a window shortcut that closes the sheet instead of stepping the
    // bar.
    EXPECT_TRUE(window->recordingPlayer()->view()) << "the keys left the sheet open";
    screenshot("recording-player-arrow-keys-in-window");
}

// The player in the window, heard through a null sink: the WAV beside the movie plays, not the
// movie's own sound, and its bursts come with their frames.
class RecordingsPlayerSoundTest : public testsupport::WithPulseNullSink<RecordingsScreenTest> {};

TEST_F(RecordingsPlayerSoundTest, PlayButtonPlaysTheWavInTimeWithThePicture)
{
    ASSERT_TRUE(server->isRunning());
    // No WAV is made here; the one with bursts is written below.
    Recording r = makeRecording("Office Hours", "Heard", "2026-03-04-0930", 4, true, false);
    // The movie gets a loud sound of its own; the WAV beside it has two short bursts.
    const QString silent = *r.videoPath + ".silent.mp4";
    // The movie is moved aside and then remuxed: the video stream is copied, a 440 Hz AAC track is
    // added, and -shortest trims the result to the shorter input.
    ASSERT_TRUE(QFile::rename(*r.videoPath, silent));
    ASSERT_TRUE(clipmedia::ffmpeg({"-i", silent, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4",
                                   "-c:v", "copy", "-c:a", "aac", "-shortest", *r.videoPath}));
    QFile::remove(silent);
    const QString wav = QFileInfo(*r.videoPath).absolutePath() + "/audio-pcm.wav";
    // The bursts start at 1.0 s and 2.5 s. At 30 per second, these line up with counter frames 30
    // and 75, which are checked below.
    ASSERT_TRUE(clipmedia::makeToneWav(wav, 4, {{1.0, 1.15}, {2.5, 2.65}}));
    state->setRecordings({r}); // no stored audio path: the file beside the movie is found
    RecordingsView* view = openRecordings();
    click(view->cardFor(r.id));
    RecordingPlayerView* sheet = window->recordingPlayer()->view();
    ASSERT_TRUE(sheet && sheet->player());
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->player()->player() && sheet->player()->player()->isReady(); }, 10000));
    std::map<int, int64_t> shown;
    // This records the monotonic time at which each counter value is first seen. A negative
    // reading means the number could not be read, and it is skipped.
    QObject::connect(sheet->player()->player(), &SyncedPlayer::frameReady, [&](const QImage& frame, double) {
        const int n = clipmedia::readCounter(frame.convertToFormat(QImage::Format_Grayscale8));
        if (n >= 0 && !shown.count(n))
            shown[n] = testsupport::monotonicNs();
    });
    testsupport::SinkMonitorRecorder recorder;
    // Recording starts before Play so the first burst is captured.
    ASSERT_TRUE(recorder.start());
    QTest::mouseClick(sheet->player()->playButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->player()->player()->isPlaying());
    bool ended = false;
    bool controlsSteppedAside = false;
    QObject::connect(sheet->player()->player(), &SyncedPlayer::ended, [&] { ended = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] {
        // This is latched on every poll, because the controls hide partway through playback and
        // reappear at the end.
        controlsSteppedAside = controlsSteppedAside || !sheet->player()->controlsShown();
        return ended;
    }, 12000));
    // The floating controls left the picture after 3 s of playing and came back at the end.
    EXPECT_TRUE(controlsSteppedAside);
    EXPECT_TRUE(sheet->player()->controlsShown());
    // The extra 400 ms covers the quiet window after the second burst before recording stops.
    testsupport::spin(400);
    recorder.stop();
    for (const int frame : {30, 75}) {
        ASSERT_TRUE(shown.count(frame));
        // This finds the sound onset closest to the moment the frame appeared. A negative result
        // means no onset was found.
        const int64_t onset = recorder.onsetNearest(shown.at(frame));
        ASSERT_GE(onset, 0);
        // The nanosecond difference is divided by 1e6 to give milliseconds, and it must be under
        // 100.
        EXPECT_LT(std::abs(double(onset - shown.at(frame)) / 1e6), 100.0) << "frame " << frame;
        // Quiet after each burst: the movie's own 440 Hz sound does not play.
        EXPECT_LT(recorder.rmsBetween(onset + 300'000'000, onset + 700'000'000), 0.01) << "frame " << frame;
    }
}

TEST_F(RecordingsScreenTest, MovedMovieShowsTheMissingFilePanel)
{
    Recording r = makeRecording("Office Hours", "Moved", "2026-03-04-0930");
    // The movie is removed before the list is set, so the sheet opens directly in its missing-file
    // state.
    QFile::remove(*r.videoPath);
    state->setRecordings({r});
    state->setSelectedRecording(r);
    QApplication::processEvents();
    RecordingPlayerView* sheet = window->recordingPlayer()->view();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->showsMissingFilePanel());
    EXPECT_FALSE(sheet->showInFolderButton());
    EXPECT_FALSE(sheet->player());
    // Close clears the selection, which is the same path that dismisses the sheet.
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(state->selectedRecording());
}

} // namespace
