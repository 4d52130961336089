// The post-production screen through the real window: a recording made of a counter movie
// and espeak-ng speech, transcribed by the generated test model.
#include "App/AppState.h"
#include "App/VelmarinthApp.h"
#include "Platform/FileManager.h"
#include "Platform/Speech/WhisperModelStore.h"
#include "Services/Post/ProcessingPipeline.h"
#include "Services/Post/TranscriptionService.h"
#include "Services/Post/VideoExporter.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/Components/VideoFrameView.h"
#include "Views/Components/VideoPlayerWidget.h"
#include "Views/ContentView.h"
#include "Views/Processing/ClipEditorView.h"
#include "Views/Processing/ExportOptionsSheet.h"
#include "Views/Processing/PostControls.h"
#include "Views/Processing/ProcessingView.h"
#include "Views/Processing/TranscriptBody.h"
#include "Views/Processing/TranscriptView.h"
#include "support/ClipMediaFixtures.h"
#include "support/FileSystemFaults.h"
#include "support/LoopbackFileServer.h"
#include "support/ScreenWindow.h"
#include "support/SpeechSamples.h"
#include "support/TestEnvironment.h"
#include "support/TinyWhisperModel.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <map>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Paths of one made-up recording: its host folder and the video and audio inside it.
struct RecordingFiles {
    QString folder;
    QString video;
    QString audio;
};

void screenshot(QWidget* window, const QString& name)
{
    // Writes a PNG only when the screenshot folder variable is set and not empty.
    if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
        window->grab().save(QString::fromUtf8(out) + "/" + name + ".png");
}

// Scrolls every scroll area inside to its end, so a screenshot shows the bottom sections.
void scrollToEnd(QWidget* widget)
{
    // Pending layout events run first, so each scroll bar's maximum matches the final height of
    // its content.
    QApplication::processEvents();
    for (QScrollArea* area : widget->findChildren<QScrollArea*>())
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
}

class ProcessingScreenTest : public WindowTest {
protected:
    void SetUp() override
    {
        // The model is installed before the base SetUp, so the window is created with it already
        // in place.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(TinyWhisperModel::install(dir.filePath("tiny.bin")));
        WindowTest::SetUp();
        // The hook records each file-manager request as "action:path" in launched, which the
        // open-folder checks read.
        FileManager::setHookForTests([this](const QString& action, const QString& path) { launched << action + ":" + path; });
    }
    void TearDown() override
    {
        // The hook is cleared first, so nothing reaches this fixture's list while it is torn down.
        FileManager::setHookForTests(nullptr);
        // Let a run still going end before its pipeline goes.
        testsupport::waitUntil([&] { return !state->processingPipeline()->isRunning() &&
                                            !state->processingPipeline()->videoExporter()->isRunning(); },
                               60000);
        WindowTest::TearDown();
    }

    // <dir>/<name>/host/ with a counter movie and a speech WAV, as the recorder leaves them.
    RecordingFiles makeRecording(const QString& name, double seconds = 12)
    {
        RecordingFiles files;
        // Each name gets its own <name>/host folder, which leaves room for a sibling guest folder
        // in the group-mode test.
        files.folder = dir.filePath(name + "/host");
        QDir().mkpath(files.folder);
        files.video = files.folder + "/video.mp4";
        files.audio = files.folder + "/audio-pcm.wav";
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // returns a value.
        EXPECT_TRUE(clipmedia::makeCounterVideo(files.video, seconds));
        EXPECT_TRUE(SpeechSamples::speak(files.audio, {"Um, so welcome back to the show.",
                                                       "Today we talk about how small teams build things that last."},
                                         1.0));
        return files;
    }

    // A library entry for the files, with a fresh id and the current date and time.
    Recording libraryEntry(const RecordingFiles& files, const QString& name)
    {
        Recording r;
        r.id = QUuid::createUuid();
        r.studioName = QStringLiteral("Morning Show");
        r.sessionName = name;
        r.date = QDateTime::currentDateTime();
        r.videoPath = files.video;
        r.audioPath = files.audio;
        return r;
    }

    RecordingTrack trackOf(const RecordingFiles& files)
    {
        RecordingTrack track;
        track.videoURL = files.video;
        track.audioURL = files.audio;
        return track;
    }

    // Null whenever the window shows a page other than post-production.
    ProcessingView* screen() const { return qobject_cast<ProcessingView*>(window->currentPage()); }

    // Defaults to a 120000 ms wait, enough for a whole run with the test model.
    bool waitForBody(ProcessingView::Body body, int timeoutMs = 120000)
    {
        return testsupport::waitUntil([&] { return screen() && screen()->body() == body; }, timeoutMs);
    }

    QTemporaryDir dir;
    QStringList launched;
};

// Every body the screen shows and every stage title it writes, in order.
struct ScreenLog {
    // Records every body change, each new stage title shown while the progress body is up, and
    // each entry into loadingModel, which is counted once per run in these tests.
    explicit ScreenLog(ProcessingView* view, ProcessingPipeline* pipeline)
    {
        QObject::connect(view, &ProcessingView::bodyChanged, [this](ProcessingView::Body b) { bodies << int(b); });
        QObject::connect(pipeline, &ProcessingPipeline::changed, view, [this, view] {
            // value() on an empty list gives an empty string, so the first title is always kept; a
            // title equal to the last one is skipped.
            if (view->body() == ProcessingView::Body::progress && titles.value(titles.size() - 1) != view->stageTitle())
                titles << view->stageTitle();
        });
        QObject::connect(pipeline, &ProcessingPipeline::stageChanged, view, [this, pipeline] {
            if (pipeline->stage() == ProcessingStage::loadingModel)
                ++loads;
        });
    }
    // Bodies as ints, in the order the view switched to them.
    QList<int> bodies;
    QStringList titles;
    // Times the pipeline entered loadingModel after the log was made.
    int loads = 0;
};
} // namespace

TEST_F(ProcessingScreenTest, LibraryEntryRunsThenOpensTheEditorOnItsOwnResults)
{
    const RecordingFiles files = makeRecording("a");
    const Recording entry = libraryEntry(files, "Episode 1");
    ASSERT_TRUE(entry.canOpenPostProduction());
    ProcessingPipeline* pipeline = state->processingPipeline();
    int loads = 0;
    // Each entry into loadingModel is counted; a single run gives one.
    QObject::connect(pipeline, &ProcessingPipeline::stageChanged, [&] {
        loads += pipeline->stage() == ProcessingStage::loadingModel;
    });
    state->openPostProduction(entry);
    ProcessingView* view = screen();
    ASSERT_NE(view, nullptr);
    // Made after the screen opened, so the first progress body is not in log.bodies.
    ScreenLog log(view, pipeline);
    // The first display started a run straight away.
    EXPECT_TRUE(pipeline->isRunning());
    EXPECT_EQ(view->body(), ProcessingView::Body::progress);
    screenshot(window.get(), "processing-running");

    // The status message is printed on timeout to show where the run stopped.
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor)) << pipeline->statusMessage().toStdString();
    EXPECT_EQ(loads, 1);
    // The run begins without the Idle title ever showing.
    EXPECT_FALSE(log.titles.contains("Idle"));
    EXPECT_TRUE(log.titles.contains("Transcribing"));
    ASSERT_TRUE(pipeline->transcript().has_value());
    const Transcript& transcript = *pipeline->transcript();
    // The pills show word, filler and clip counts taken from the pipeline's own results.
    EXPECT_EQ(view->pillTexts(), (QStringList{QString::number(transcript.wordCount()) + " words",
                                              QString::number(transcript.fillerCount()) + " fillers",
                                              QString::number(pipeline->clipSuggestions().size()) + " clips"}));
    // The transcript is saved beside the recording.
    EXPECT_TRUE(QFile::exists(files.folder + "/transcript.json"));
    EXPECT_EQ(pipeline->videoPath(), files.video);

    // The Transcript tab holds one row per segment.
    auto* tab = qobject_cast<TranscriptView*>(view->tabContent());
    // The Transcript tab is the one open when the editor first appears.
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->body()->rowCount(), int(transcript.segments.size()));
    // Gives the tab time to lay out and load before the screenshot.
    testsupport::spin(300);
    screenshot(window.get(), "processing-editor-transcript");

    // Done returns to the main screen and leaves the results in the pipeline.
    view->doneButton()->click();
    // Done goes back to Main; the check after it shows the results stay in the pipeline.
    EXPECT_TRUE(state->currentScreen().is<AppScreen::Main>());
    EXPECT_TRUE(pipeline->isComplete());
}

TEST_F(ProcessingScreenTest, FailureOffersRetryAndADoublePressRunsOnceWithoutIdle)
{
    const RecordingFiles files = makeRecording("a");
    // With the WAV moved away, the run fails reading the audio.
    QFile::rename(files.audio, files.audio + ".away");
    RecordingTrack track = trackOf(files);
    // An empty Studio and no markers are enough to start a run.
    state->showProcessing(Studio{}, "Episode 2", track, {}, SessionMode::solo);
    ASSERT_TRUE(waitForBody(ProcessingView::Body::error));
    ProcessingView* view = screen();
    ASSERT_TRUE(state->processingPipeline()->error().has_value());
    // The screen shows the pipeline error's description unchanged.
    EXPECT_EQ(view->errorText(), state->processingPipeline()->error()->description());
    EXPECT_TRUE(view->errorText().startsWith("Could not read audio file")) << view->errorText().toStdString();
    // The labels are looked for on the page that holds the retry button.
    auto* page = view->retryButton()->parentWidget();
    QStringList texts;
    for (QLabel* label : page->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Processing Failed"));
    EXPECT_TRUE(texts.contains("Your recording files are safe — you can open their folder."));
    screenshot(window.get(), "processing-error");

    view->openFolderButton()->click();
    // The hook saw exactly one request: opening the recording's folder.
    EXPECT_EQ(launched, QStringList{"open:" + files.folder});

    // With the file back in place, the retry can succeed.
    QFile::rename(files.audio + ".away", files.audio);
    ScreenLog log(view, state->processingPipeline());
    view->retryButton()->click();
    // The second click comes while the first retry's run is already starting; it must not start
    // another, so loads stays 1 and no extra body appears.
    view->retryButton()->click();
    // The first body after Retry is progress, with nothing before it.
    EXPECT_EQ(log.bodies.value(0), int(ProcessingView::Body::progress));
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor));
    EXPECT_EQ(log.loads, 1);
    EXPECT_FALSE(log.titles.contains("Idle"));
    // Exactly progress, then editor: no error or idle body in between.
    EXPECT_EQ(log.bodies, (QList<int>{int(ProcessingView::Body::progress), int(ProcessingView::Body::editor)}));
}

TEST_F(ProcessingScreenTest, AnotherRecordingNeverShowsTheFirstOnesResults)
{
    const RecordingFiles a = makeRecording("a");
    const RecordingFiles b = makeRecording("b", 6);
    ProcessingPipeline* pipeline = state->processingPipeline();
    int loads = 0;
    // Counts the runs started in this test; reset below before each part.
    QObject::connect(pipeline, &ProcessingPipeline::stageChanged, [&] {
        loads += pipeline->stage() == ProcessingStage::loadingModel;
    });
    state->openPostProduction(libraryEntry(a, "A"));
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor));
    state->leaveSession();
    loads = 0;
    // The same recording again: straight to its editor, no new run.
    state->openPostProduction(libraryEntry(a, "A"));
    // The pipeline already holds A's completed results, so the screen opens on the editor at once.
    EXPECT_EQ(screen()->body(), ProcessingView::Body::editor);
    EXPECT_FALSE(pipeline->isRunning());
    state->leaveSession();

    // After A completed: B's screen resets the pipeline and runs B.
    state->openPostProduction(libraryEntry(b, "B"));
    ProcessingView* view = screen();
    ScreenLog log(view, pipeline);
    // B's screen starts on progress, and the pipeline is already set to B's video.
    EXPECT_EQ(view->body(), ProcessingView::Body::progress);
    EXPECT_EQ(pipeline->videoPath(), b.video);
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor));
    EXPECT_EQ(pipeline->videoPath(), b.video);
    EXPECT_EQ(loads, 1);
    // No "Complete" title from A's finished run shows during B's progress.
    EXPECT_FALSE(log.titles.contains("Complete"));

    // B opened while A still runs: A's progress, then B's run; never A's editor.
    state->leaveSession();
    // From here the pipeline holds B's results, so reopening A starts a new run.
    loads = 0;
    state->openPostProduction(libraryEntry(a, "A"));
    // A is still running when it is left, so B opens on a busy pipeline.
    ASSERT_TRUE(pipeline->isRunning());
    state->leaveSession();
    state->openPostProduction(libraryEntry(b, "B"));
    view = screen();
    QStringList editorsFor;
    // Notes which video the pipeline held each time the editor body appears.
    QObject::connect(view, &ProcessingView::bodyChanged, [&](ProcessingView::Body body) {
        if (body == ProcessingView::Body::editor)
            editorsFor << pipeline->videoPath();
    });
    // At first the pipeline is still running A; the screen shows its progress rather than starting
    // B over it.
    EXPECT_EQ(pipeline->videoPath(), a.video);
    EXPECT_EQ(view->body(), ProcessingView::Body::progress);
    // Waits until A has finished and B's run has completed.
    ASSERT_TRUE(testsupport::waitUntil([&] { return pipeline->isComplete() && pipeline->videoPath() == b.video; },
                                       120000));
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor));
    // The editor appeared once, for B, and never for A's results.
    EXPECT_EQ(editorsFor, QStringList{b.video});
    // A's run, then B's.
    EXPECT_EQ(loads, 2);
}

TEST_F(ProcessingScreenTest, TabsStartAfreshAndExportRunsOutliveTheirTab)
{
    const RecordingFiles files = makeRecording("a");
    ProcessingPipeline* pipeline = state->processingPipeline();
    VideoExporter* exporter = pipeline->videoExporter();
    // Two markers give two suggestions titled alike.
    const std::vector<RecordingMarker> markers{{QUuid::createUuid(), 2.0, "Intro"}, {QUuid::createUuid(), 9.0, "Intro"}};
    // A laptop-sized window: the export tab is taller than it.
    window->resize(1280, 720);
    state->showProcessing(Studio{QUuid::createUuid(), "Morning Show"}, "Episode 3", trackOf(files), markers,
                          SessionMode::solo);
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor));
    ProcessingView* view = screen();
    // Read throughout: its size and suggestions[0]'s start time.
    const auto& suggestions = pipeline->clipSuggestions();
    ASSERT_GE(suggestions.size(), 2u);

    // Clips: a row tap plays from the clip's start; "+" queues it; the queue goes with the tab.
    view->tabButton(ProcessingView::ProcessingTab::clips)->click();
    auto* clips = qobject_cast<ClipEditorView*>(view->tabContent());
    ASSERT_NE(clips, nullptr);
    // The badge counts every suggestion.
    EXPECT_EQ(clips->countBadge()->text(), QString::number(suggestions.size()));
    // Nothing is selected yet, so the placeholder shows.
    EXPECT_TRUE(clips->placeholder()->isVisible());
    // A click at (8, 8) selects the row: the timeline shows and the preview moves to the clip.
    QTest::mouseClick(clips->row(0), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_TRUE(clips->timeline()->isVisible());
    clips->addButton(0)->click();
    EXPECT_EQ(clips->clips().size(), 1u);
    // The + button hides once its clip is queued.
    EXPECT_FALSE(clips->addButton(0)->isVisible());
    EXPECT_TRUE(clips->queueBar()->isVisible());
    EXPECT_EQ(clips->queueTitle()->text(), "Export Queue (1)");
    // The preview reaches the clip's start within 0.3 s; a negative start is clamped to 0.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return std::abs(clips->previewTime() - std::max(0.0, suggestions[0].startTime)) < 0.3; }, 10000));
    testsupport::spin(300);
    // After the 300 ms spin the queue bar's last label is on screen.
    EXPECT_TRUE(clips->queueBar()->findChildren<QLabel*>().last()->isVisible());
    screenshot(window.get(), "processing-editor-clips");
    // Switching away and back builds a new clips tab, so the queue and the selection start empty.
    view->tabButton(ProcessingView::ProcessingTab::exportTab)->click();
    view->tabButton(ProcessingView::ProcessingTab::clips)->click();
    clips = qobject_cast<ClipEditorView*>(view->tabContent());
    ASSERT_NE(clips, nullptr);
    EXPECT_TRUE(clips->clips().empty());
    EXPECT_FALSE(clips->selectedClip().has_value());

    // Export: both clips with SubRip captions.
    view->tabButton(ProcessingView::ProcessingTab::exportTab)->click();
    auto* sheet = qobject_cast<ExportOptionsSheet*>(view->tabContent());
    ASSERT_NE(sheet, nullptr);
    // Nothing is selected by default, so Export is off.
    EXPECT_EQ(sheet->exportButton()->text(), "Export 0 Clips");
    EXPECT_FALSE(sheet->exportButton()->isEnabled());
    // Segment indices: removal 2 is fillers and false starts, caption 2 is VTT, and caption 1 is
    // SubRip, as the label check below confirms.
    sheet->removalPicker()->segment(2)->click();
    EXPECT_EQ(sheet->exportOptions().disfluencyRemoval, DisfluencyRemovalLevel::fillersAndFalseStarts);
    sheet->captionPicker()->segment(2)->click();
    EXPECT_EQ(sheet->exportOptions().captionStyle, CaptionStyle::vtt);
    sheet->captionPicker()->segment(1)->click();
    QStringList optionTexts;
    for (QLabel* label : sheet->findChildren<QLabel*>())
        optionTexts << label->text();
    EXPECT_TRUE(optionTexts.contains("Also remove false starts and corrections"));
    EXPECT_TRUE(optionTexts.contains("SubRip subtitle file"));
    // Gap compression is on by default; turning it off hides the threshold.
    sheet->gapSwitch()->click();
    EXPECT_FALSE(sheet->exportOptions().compressGaps);
    EXPECT_FALSE(sheet->thresholdBlock()->isVisible());
    sheet->gapSwitch()->click();
    EXPECT_TRUE(sheet->thresholdBlock()->isVisible());
    // 0.5 … 5.0 in steps of 0.5.
    sheet->gapSlider()->setValue(0);
    EXPECT_EQ(sheet->exportOptions().gapThreshold, 0.5);
    // 99 is past the slider's end and lands on 5.0; 5 gives 2.5.
    sheet->gapSlider()->setValue(99);
    EXPECT_EQ(sheet->exportOptions().gapThreshold, 5.0);
    sheet->gapSlider()->setValue(5);
    EXPECT_EQ(sheet->exportOptions().gapThreshold, 2.5);
    optionTexts.clear();
    for (QLabel* label : sheet->findChildren<QLabel*>())
        optionTexts << label->text();
    EXPECT_TRUE(optionTexts.contains("Shorten silences longer than 2.5s"));
    EXPECT_TRUE(optionTexts.contains("2.5s"));
    // After Select All the button reads Deselect All; each row click below toggles that row.
    sheet->selectAllButton()->click();
    EXPECT_EQ(sheet->selectAllButton()->text(), "Deselect All");
    // Select every row but the first two, keeping exactly the two marker clips.
    for (int i = 2; i < int(suggestions.size()); ++i)
        QTest::mouseClick(sheet->row(i), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(sheet->exportButton()->text(), "Export 2 Clips");
    testsupport::spin(100);
    screenshot(window.get(), "processing-editor-export");
    // The run goes on after the click returns: both the sheet and the exporter report it as
    // running.
    sheet->exportButton()->click();
    EXPECT_TRUE(sheet->isExporting());
    EXPECT_TRUE(exporter->isRunning());

    // Leaving and coming back during the run shows the run, with fresh options.
    view->tabButton(ProcessingView::ProcessingTab::transcript)->click();
    // Coming back builds a new sheet, which shows the running export while its own options and
    // selection are defaults.
    view->tabButton(ProcessingView::ProcessingTab::exportTab)->click();
    sheet = qobject_cast<ExportOptionsSheet*>(view->tabContent());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isExporting());
    EXPECT_EQ(sheet->exportOptions(), ExportOptions{});
    EXPECT_TRUE(sheet->selectedClips().isEmpty());
    EXPECT_TRUE(sheet->progressLine()->isVisible());
    EXPECT_EQ(sheet->progressLine()->text(), "Exporting 2 clip(s)...");
    EXPECT_FALSE(sheet->exportButton()->isVisible());
    scrollToEnd(sheet);
    screenshot(window.get(), "processing-export-running");
    QScrollArea* sheetScroll = sheet->findChild<QScrollArea*>();
    sheetScroll->verticalScrollBar()->setValue(0);
    // A second run on the same exporter is refused.
    try {
        // Awaiting a second exportClips while the first runs must throw AppError with this
        // description.
        testsupport::awaitTask(exporter->exportClips(files.video, files.audio, {}, *pipeline->transcript(),
                                                     files.folder + "/Clips"));
        ADD_FAILURE() << "a second run started";
    } catch (const AppError& e) {
        EXPECT_EQ(e.description(), "Export failed: An export is already running");
    }

    // Up to three minutes for two clips.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet->isExporting(); }, 180000));
    EXPECT_FALSE(sheet->exportError().has_value()) << sheet->exportError().value_or("").toStdString();
    ASSERT_TRUE(sheet->resultsSection()->isVisible());
    EXPECT_EQ(sheet->resultsLine()->text(), "Exported 2 clip(s)");
    // The results come into view by themselves, though they sit below the fold.
    EXPECT_GT(sheetScroll->verticalScrollBar()->maximum(), 0) << "the tab fits the window: nothing to scroll";
    // The results must scroll into the viewport within 2 s, with no scrolling done here.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        QWidget* viewport = sheetScroll->viewport();
        const QRect results(sheet->resultsSection()->mapTo(viewport, QPoint(0, 0)), sheet->resultsSection()->size());
        return viewport->rect().contains(results);
    }, 2000));
    testsupport::spin(100);
    screenshot(window.get(), "processing-export-results-in-view");
    const QString clipsFolder = files.folder + "/Clips";
    // Equal titles give the second file a _2 suffix, so neither overwrites the other.
    EXPECT_EQ(sheet->exportedURLs(), (QStringList{clipsFolder + "/Intro.mp4", clipsFolder + "/Intro_2.mp4"}));
    for (const QString& name : {QStringLiteral("Intro"), QStringLiteral("Intro_2")}) {
        const clipmedia::FileInfo info = clipmedia::probe(clipsFolder + "/" + name + ".mp4");
        bool hevc = false;
        // Each clip must hold an HEVC video stream whose tag packs the characters h, v, c, 1 from
        // the lowest byte up.
        for (const auto& stream : info.streams)
            hevc = hevc || (stream.type == "video" && stream.codec == "hevc" &&
                            stream.codecTag == (uint32_t('h') | uint32_t('v') << 8 | uint32_t('c') << 16 | uint32_t('1') << 24));
        EXPECT_TRUE(hevc) << name.toStdString();
        EXPECT_TRUE(QFile::exists(clipsFolder + "/" + name + ".srt")) << name.toStdString();
    }
    testsupport::spin(200);
    scrollToEnd(sheet);
    screenshot(window.get(), "processing-export-done");
    sheet->openFolderButton()->click();
    EXPECT_EQ(launched.value(launched.size() - 1), "open:" + clipsFolder);

    // The WAV goes missing during a run: the error shows and the earlier results stay.
    sheet->selectAllButton()->click();
    // Builds the same selection as in the first run before exporting again.
    for (int i = 2; i < int(suggestions.size()); ++i)
        QTest::mouseClick(sheet->row(i), Qt::LeftButton, {}, QPoint(8, 8));
    // Deleting the WAV as the second clip starts makes this run fail part-way.
    QObject::connect(exporter, &VideoExporter::statusMessageChanged, sheet, [&](const QString& status) {
        if (status == "Exporting clip 2 of 2...")
            QFile::remove(files.audio);
    });
    sheet->exportButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet->isExporting(); }, 180000));
    ASSERT_TRUE(sheet->exportError().has_value());
    EXPECT_TRUE(sheet->errorLine()->isVisible());
    EXPECT_EQ(sheet->errorLine()->text(), *sheet->exportError());
    // The earlier run's result stays next to the new error.
    EXPECT_TRUE(sheet->resultsSection()->isVisible());
    EXPECT_EQ(sheet->resultsLine()->text(), "Exported 2 clip(s)");
    // This run's first clip finished before the WAV went, under the next free name, Intro_3.
    EXPECT_TRUE(QFile::exists(clipsFolder + "/Intro_3.mp4"));
    scrollToEnd(sheet);
    screenshot(window.get(), "processing-export-error");
}

TEST_F(ProcessingScreenTest, ProgressViewShowsIdleThenEachStageAndStartsOnce)
{
    const RecordingFiles files = makeRecording("a", 4);
    ProcessingPipeline* pipeline = state->processingPipeline();
    // Built but not yet shown: the idle view.
    ProcessingView view(state.get(), Studio{QUuid::createUuid(), "Morning Show"}, "Episode 5", trackOf(files), {},
                        SessionMode::group);
    // Sized like the window; the run starts only at onAppear below, which lets the idle state be
    // read first.
    view.resize(1200, 800);
    EXPECT_EQ(view.body(), ProcessingView::Body::progress);
    EXPECT_EQ(view.stageTitle(), "Idle");
    EXPECT_EQ(view.percentText(), "0%");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(view.barHeight(i), 8.0);
    // Five grey dots, one per stage, before anything has run.
    EXPECT_EQ(view.stageDotColours(), QList<QColor>(5, Theme::surfaceSecondary()));

    struct Seen {
        QString title;
        QString percent;
        QList<QColor> dots;
        std::vector<double> bars;
    };
    // Keeps the last snapshot for each stage, taken on every status message.
    std::map<ProcessingStage, Seen> seen;
    int loads = 0;
    QObject::connect(pipeline, &ProcessingPipeline::statusMessageChanged, &view, [&] {
        Seen s{view.stageTitle(), view.percentText(), view.stageDotColours(), {}};
        for (int i = 0; i < 5; ++i)
            s.bars.push_back(view.barHeight(i));
        seen[pipeline->stage()] = s;
        loads += pipeline->stage() == ProcessingStage::loadingModel;
    });
    view.onAppear();
    // Called twice; loads == 1 below shows the second call started nothing.
    view.onAppear();
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.body() == ProcessingView::Body::editor; }, 120000));
    EXPECT_EQ(loads, 1);

    const Seen& loading = seen[ProcessingStage::loadingModel];
    EXPECT_EQ(loading.title, "Loading Model");
    // Bar heights seen when model loading began, compared to within 0.005.
    const std::vector<double> atZero{20, 39.27, 30.31, 33.76, 37.67};
    ASSERT_EQ(loading.bars.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(loading.bars[i], atZero[i], 0.005) << i;
    const Seen& transcribing = seen[ProcessingStage::transcribing];
    EXPECT_EQ(transcribing.title, "Transcribing");
    EXPECT_EQ(transcribing.percent, "10%");
    // Finished stages are green, the current one accent blue and later ones grey.
    EXPECT_EQ(transcribing.dots, (QList<QColor>{Theme::statusGreen(), Theme::accentBlue(), Theme::surfaceSecondary(),
                                                 Theme::surfaceSecondary(), Theme::surfaceSecondary()}));
    // The extraction stage, fifth of five, reads 85% with its dot as the current one.
    EXPECT_EQ(seen[ProcessingStage::extractingClips].percent, "85%");
    EXPECT_EQ(seen[ProcessingStage::extractingClips].dots.value(4), Theme::accentBlue());

    // The editor's header.
    QStringList texts;
    for (QLabel* label : view.findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Episode 5"));
    // The subtitle joins the studio name and the mode with a middle dot.
    EXPECT_TRUE(texts.contains("Morning Show · Group Recording"));
    EXPECT_EQ(view.selectedTab(), ProcessingView::ProcessingTab::transcript);
}

TEST_F(ProcessingScreenTest, ExportTabWithoutSuggestionsOrWithAnotherRecordingsResultsDoesNothing)
{
    const RecordingFiles a = makeRecording("a", 4);
    const RecordingFiles b = makeRecording("b", 4);
    ProcessingPipeline* pipeline = state->processingPipeline();
    {
        // No transcript and no suggestions.
        ExportOptionsSheet empty(state.get(), a.video, a.audio, std::nullopt, {});
        EXPECT_EQ(empty.selectAllButton()->text(), "Deselect All");
        EXPECT_EQ(empty.exportButton()->text(), "Export 0 Clips");
        EXPECT_FALSE(empty.exportButton()->isEnabled());
        QStringList texts;
        for (QLabel* label : empty.findChildren<QLabel*>())
            texts << label->text();
        EXPECT_TRUE(texts.contains("No clips available. Process a recording first."));
        // No transcript in the pipeline: Export does nothing at all.
        empty.exportSelectedClips();
        // Export was called directly with no transcript and started nothing.
        EXPECT_FALSE(empty.isExporting());
    }

    // The pipeline holds A's results; a tab for B never exports them.
    const std::vector<RecordingMarker> markers{{QUuid::createUuid(), 1.0, "Intro"}};
    // Runs A through the pipeline to completion without opening a screen.
    testsupport::awaitTask(pipeline->process(a.audio, a.video, SessionMode::solo, markers, {}));
    ASSERT_TRUE(pipeline->isComplete());
    // The sheet gets B's paths together with A's transcript and suggestions.
    ExportOptionsSheet sheet(state.get(), b.video, b.audio, pipeline->transcript(), pipeline->clipSuggestions());
    sheet.selectAllOrNone();
    // "Export 1 Clip" for a single suggestion, otherwise "Export N Clips".
    EXPECT_EQ(sheet.exportButton()->text(),
              QString("Export %1 Clip").arg(pipeline->clipSuggestions().size()) +
                  (pipeline->clipSuggestions().size() == 1 ? "" : "s"));
    // The pipeline's results belong to A's video, not the sheet's, so nothing runs and no Clips
    // folder appears for B.
    sheet.exportSelectedClips();
    EXPECT_FALSE(sheet.isExporting());
    EXPECT_FALSE(pipeline->videoExporter()->isRunning());
    EXPECT_FALSE(QFileInfo::exists(b.folder + "/Clips"));
}

namespace {
// Empty when no processing screen is shown, so a missing screen fails the comparison instead of
// crashing.
QString headerOf(ProcessingView* view) { return view ? view->subtitleText() : QString(); }
} // namespace

TEST_F(ProcessingScreenTest, LibraryEntriesTakeTheirModeFromTheGuestTrackAndSessionsKeepTheirOwn)
{
    ProcessingPipeline* pipeline = state->processingPipeline();
    // The studio's own default says group: a library entry does not go by it.
    std::vector<Studio> studios = state->studios();
    // A studio whose default mode is group.
    Studio studio{QUuid::createUuid(), "Morning Show", "morning-show", 0, std::nullopt, SessionMode::group};
    studios.push_back(studio);
    state->setStudios(studios);

    const RecordingFiles solo = makeRecording("solo", 4);
    // The entry's session folder has only host, so it opens as solo.
    state->openPostProduction(libraryEntry(solo, "Alone"));
    ASSERT_NE(screen(), nullptr);
    EXPECT_EQ(headerOf(screen()), "Morning Show · Solo Recording");
    EXPECT_EQ(pipeline->mode(), SessionMode::solo);
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor));
    EXPECT_EQ(headerOf(screen()), "Morning Show · Solo Recording");
    testsupport::spin(200);
    screenshot(window.get(), "processing-header-solo");
    state->leaveSession();

    // A guest recorded into the same session folder: a group recording.
    const RecordingFiles group = makeRecording("group", 4);
    // A guest folder beside host, with its own audio-pcm.wav, makes the library entry a group
    // recording.
    QDir().mkpath(dir.filePath("group/guest"));
    ASSERT_TRUE(QFile::copy(group.audio, dir.filePath("group/guest/audio-pcm.wav")));
    state->openPostProduction(libraryEntry(group, "Together"));
    EXPECT_EQ(headerOf(screen()), "Morning Show · Group Recording");
    EXPECT_EQ(pipeline->mode(), SessionMode::group);
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor));
    state->leaveSession();

    // A session that reaches post-production brings its own mode, whatever its folder holds.
    const RecordingFiles session = makeRecording("session", 4);
    // The mode passed to showProcessing is used as given.
    state->showProcessing(studio, "Live", trackOf(session), {}, SessionMode::group);
    EXPECT_EQ(headerOf(screen()), "Morning Show · Group Recording");
    EXPECT_EQ(pipeline->mode(), SessionMode::group);
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor));
}

namespace {
// Every text label of `row` lies inside the row, and the row inside `frame`, and shows
// text that fits the label's width.
void expectTextsFit(QWidget* row, QWidget* frame)
{
    // The row's rectangle in the frame's coordinates; only its right edge is checked.
    const QRect rowInFrame(row->mapTo(frame, QPoint(0, 0)), row->size());
    EXPECT_LE(rowInFrame.right(), frame->rect().right()) << "row runs off its list";
    for (QLabel* label : row->findChildren<QLabel*>()) {
        // Hidden and empty labels are skipped.
        if (!label->isVisibleTo(row) || label->text().isEmpty())
            continue;
        SCOPED_TRACE(label->text().toStdString());
        const QRect inRow(label->mapTo(row, QPoint(0, 0)), label->size());
        EXPECT_LE(inRow.right(), row->rect().right()) << "label runs off its row";
        // The text's width must fit inside the label's content width, so longer text must have
        // been shortened.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
            << "text cut off without an ellipsis";
    }
}

// The label that shows `full` (shortened or not) within `row`.
QLabel* labelFor(QWidget* row, const QString& full)
{
    // Matches the exact text, or a tooltip holding the full text, which is how a shortened label
    // keeps its original.
    for (QLabel* label : row->findChildren<QLabel*>())
        if (label->isVisibleTo(row) && (label->text() == full || label->toolTip() == full))
            return label;
    return nullptr;
}
} // namespace

TEST_F(ProcessingScreenTest, LongTitlesAndKeywordsEndInAnEllipsisInsideTheirRows)
{
    const QString longTitle = "The surprisingly long story of how our small team rebuilt the whole publishing "
                              "pipeline over one very long weekend";
    const QString longKeyword = "extraordinarilylongkeywordthatgoesonandonwithoutend";
    const QString longReason = "Topic segment about everything that happened during the rebuild and what came of it";
    // The first suggestion has a title, a reason and one keyword too long for a 1100-pixel row;
    // the second has short texts.
    const std::vector<ClipSuggestion> suggestions{
        {QUuid::createUuid(), longTitle, longReason, 0.8, 1, 40, std::nullopt, {"ai", longKeyword, "tools"}},
        {QUuid::createUuid(), "Intro", "Manual marker", 0.9, 0, 10, std::nullopt, {"welcome", "show"}},
    };
    const RecordingFiles files = makeRecording("a", 4);

    {
        // Built standalone at a fixed size, so the widths are known.
        ClipEditorView clips(suggestions, std::nullopt, files.video, files.audio);
        clips.resize(1100, 700);
        clips.show();
        testsupport::spin(100);
        // The rows' parent is the list, and its parent is the frame the rows must fit in.
        auto* list = clips.row(0)->parentWidget();
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            expectTextsFit(clips.row(i), list->parentWidget());
        }
        QLabel* title = labelFor(clips.row(0), longTitle);
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->text().endsWith("…")) << title->text().toStdString();
        EXPECT_EQ(title->toolTip(), longTitle);
        QLabel* reason = labelFor(clips.row(0), longReason);
        ASSERT_NE(reason, nullptr);
        EXPECT_TRUE(reason->text().endsWith("…"));
        // The long keyword gives up its room; the short ones stay whole.
        QLabel* keyword = labelFor(clips.row(0), longKeyword);
        ASSERT_NE(keyword, nullptr);
        EXPECT_TRUE(keyword->text().endsWith("…")) << keyword->text().toStdString();
        EXPECT_EQ(keyword->toolTip(), longKeyword);
        for (const QString& whole : {QStringLiteral("ai"), QStringLiteral("tools")}) {
            QLabel* chip = labelFor(clips.row(0), whole);
            ASSERT_NE(chip, nullptr);
            EXPECT_EQ(chip->text(), whole);
            EXPECT_TRUE(chip->toolTip().isEmpty());
        }
        // A short title is shown whole, without a tooltip.
        QLabel* intro = labelFor(clips.row(1), "Intro");
        ASSERT_NE(intro, nullptr);
        EXPECT_EQ(intro->text(), "Intro");
        EXPECT_TRUE(intro->toolTip().isEmpty());
        // The player's cleanup is called before the view goes out of scope.
        clips.cleanupPlayer();
    }

    {
        ExportOptionsSheet sheet(state.get(), files.video, files.audio, std::nullopt, suggestions);
        sheet.resize(1100, 700);
        sheet.show();
        testsupport::spin(100);
        // The export sheet's rows are checked against its scroll viewport.
        auto* viewport = sheet.findChild<QScrollArea*>()->viewport();
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            expectTextsFit(sheet.row(i), viewport);
        }
        QLabel* title = labelFor(sheet.row(0), longTitle);
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->text().endsWith("…")) << title->text().toStdString();
        EXPECT_EQ(title->toolTip(), longTitle);
        EXPECT_EQ(labelFor(sheet.row(1), "Intro")->toolTip(), QString());
    }

    // The same in the window, from a marker with a long label.
    const std::vector<RecordingMarker> markers{{QUuid::createUuid(), 1.0, longTitle}};
    state->showProcessing(Studio{QUuid::createUuid(), "Morning Show"}, "Episode 9", trackOf(files), markers,
                          SessionMode::solo);
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor));
    ProcessingView* view = screen();
    view->tabButton(ProcessingView::ProcessingTab::clips)->click();
    auto* clips = qobject_cast<ClipEditorView*>(view->tabContent());
    ASSERT_NE(clips, nullptr);
    testsupport::spin(200);
    int marked = -1;
    // row(i) gives null after the last row, which ends the loop.
    for (int i = 0; clips->row(i); ++i) {
        expectTextsFit(clips->row(i), clips->row(i)->parentWidget()->parentWidget());
        if (labelFor(clips->row(i), longTitle))
            marked = i;
    }
    // The marker's suggestion must be among the rows.
    ASSERT_GE(marked, 0);
    EXPECT_TRUE(labelFor(clips->row(marked), longTitle)->text().endsWith("…"));
    clips->addButton(marked)->click();
    testsupport::spin(200);
    screenshot(window.get(), "processing-clips-long-title");
    view->tabButton(ProcessingView::ProcessingTab::exportTab)->click();
    auto* sheet = qobject_cast<ExportOptionsSheet*>(view->tabContent());
    ASSERT_NE(sheet, nullptr);
    testsupport::spin(200);
    for (int i = 0; sheet->row(i); ++i)
        expectTextsFit(sheet->row(i), sheet->findChild<QScrollArea*>()->viewport());
    screenshot(window.get(), "processing-export-long-title");
}

namespace {
// Fetches the model from a loopback server instead of the supplied file.
struct ModelDownload {
    // Reads the model bytes to serve, starts the server, and clears the model path variable, the
    // path setting and any installed file, so the store has to download.
    explicit ModelDownload(const QString& modelFile)
    {
        QFile file(modelFile);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        body = file.readAll();
        EXPECT_TRUE(server.listen());
        // The old value is kept for the destructor to restore.
        saved = qgetenv(WhisperModelStore::modelPathVariable);
        qunsetenv(WhisperModelStore::modelPathVariable);
        Settings::remove(WhisperModelStore::modelPathKey);
        QFile::remove(target());
    }
    // Restores the variable and removes the URL and checksum settings that serve() wrote.
    ~ModelDownload()
    {
        qputenv(WhisperModelStore::modelPathVariable, saved);
        Settings::remove(WhisperModelStore::downloadURLKey);
        Settings::remove(WhisperModelStore::checksumKey);
    }
    // Serves the file at /model.bin and points the store's download URL and expected checksum at
    // it.
    void serve(const LoopbackFileServer::File& file, const QByteArray& checksum)
    {
        server.serve("/model.bin", file);
        Settings::setValue(WhisperModelStore::downloadURLKey, server.url("/model.bin").toString());
        Settings::setValue(WhisperModelStore::checksumKey, QString::fromLatin1(checksum));
    }
    // The path where the store keeps the model: the models directory plus the file name for the
    // variant.
    static QString target()
    {
        return TranscriptionService::modelsDirectory() + "/" +
               WhisperModelStore::fileName(TranscriptionService::modelVariant);
    }
    // Hex SHA-1 of the body, the form in which serve() stores the checksum.
    QByteArray sha1() const { return QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex(); }

    QByteArray body;
    LoopbackFileServer server;
    QByteArray saved;
};
} // namespace

TEST_F(ProcessingScreenTest, FirstModelDownloadShowsItsProgressWhileTheModelLoads)
{
    ModelDownload download(dir.filePath("tiny.bin"));
    // Slow enough for the progress to be published several times on the way.
    const int pieces = int(download.body.size() / LoopbackFileServer::pieceSize) + 1;
    // The 1500 ms are spread over the pieces, at least 1 ms each, so the transfer takes roughly
    // 1.5 s; for example 150 pieces give 10 ms per piece.
    download.serve({download.body, 200, -1, std::max(1, 1500 / pieces)}, download.sha1());
    const RecordingFiles files = makeRecording("a", 4);

    state->openPostProduction(libraryEntry(files, "Episode 1"));
    ProcessingView* view = screen();
    ASSERT_NE(view, nullptr);
    WhisperModelStore* store = state->processingPipeline()->transcriptionService()->modelStore();
    struct Seen {
        QString title, status, percent;
    };
    QList<Seen> seen;
    bool shot = false;
    QObject::connect(store, &WhisperModelStore::downloadProgressChanged, view, [&] {
        // Only progress reported during an active download is recorded.
        if (!store->isDownloading())
            return;
        seen << Seen{view->stageTitle(), view->statusText(), view->percentText()};
        // One screenshot, the first time progress passes 30%.
        if (!shot && store->downloadProgress() > 0.3) {
            shot = true;
            screenshot(window.get(), "processing-downloading-model");
        }
    });
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor)) << view->errorText().toStdString();
    EXPECT_TRUE(QFile::exists(ModelDownload::target()));

    // At least two readings: a single one could not show progress along the way.
    ASSERT_GE(seen.size(), 2) << "the download should publish progress along the way";
    const QRegularExpression line("^Downloading speech model… (\\d+)%$");
    int last = -1;
    bool between = false;
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.status.toStdString());
        EXPECT_EQ(s.title, "Loading Model");
        const QRegularExpressionMatch m = line.match(s.status);
        ASSERT_TRUE(m.hasMatch());
        const int percent = m.captured(1).toInt();
        EXPECT_EQ(s.percent, QString::number(percent) + "%");
        // The percent must never go down, and must match the percent text shown.
        EXPECT_GE(percent, last);
        last = percent;
        between = between || (percent > 0 && percent < 100);
    }
    // At least one reading strictly between 0 and 100 shows progress was visible part-way.
    EXPECT_TRUE(between);
}

TEST_F(ProcessingScreenTest, AFailedModelDownloadSaysWhereAModelOnDiskCanGo)
{
    ModelDownload download(dir.filePath("tiny.bin"));
    // A 404 makes the download fail, while the expected checksum is still the real one.
    download.serve({QByteArray("gone"), 404}, download.sha1());
    const RecordingFiles files = makeRecording("a", 4);

    state->openPostProduction(libraryEntry(files, "Episode 1"));
    ASSERT_TRUE(waitForBody(ProcessingView::Body::error));
    const QString text = screen()->errorText();
    EXPECT_TRUE(text.startsWith("Could not download the speech model: HTTP status 404.")) << text.toStdString();
    // The message names the models folder in native separators, the expected file name and the
    // setting for a model path.
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(TranscriptionService::modelsDirectory()))) << text.toStdString();
    EXPECT_TRUE(text.contains("\"ggml-large-v3-turbo.bin\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"WhisperModelStore.modelPath\"")) << text.toStdString();
    // A failed download leaves no file at the target.
    EXPECT_FALSE(QFile::exists(ModelDownload::target()));
    testsupport::spin(100);
    screenshot(window.get(), "processing-download-failed");

    // The file put where the message says is used on Retry, without a download.
    ASSERT_TRUE(QFile::copy(dir.filePath("tiny.bin"), ModelDownload::target()));
    // The count before Retry; if it is unchanged afterwards, the copied file was used with no
    // download.
    const int requests = download.server.requestCount();
    screen()->retryButton()->click();
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor)) << screen()->errorText().toStdString();
    EXPECT_EQ(download.server.requestCount(), requests);
}

TEST_F(ProcessingScreenTest, TheTranscriptsMovieShowsALoadingIndicatorUntilItsFirstPicture)
{
    const RecordingFiles files = makeRecording("a", 4);
    state->showProcessing(Studio{QUuid::createUuid(), "Morning Show"}, "Episode 4", trackOf(files), {},
                          SessionMode::solo);
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor));
    // Fresh tab content each time: check it the moment it is made.
    screen()->tabButton(ProcessingView::ProcessingTab::clips)->click();
    // Leaving the transcript tab and coming back builds a new one whose player has shown no
    // picture yet.
    screen()->tabButton(ProcessingView::ProcessingTab::transcript)->click();
    auto* tab = qobject_cast<TranscriptView*>(screen()->tabContent());
    ASSERT_NE(tab, nullptr);
    VideoPlayerWidget* player = tab->findChild<VideoPlayerWidget*>();
    ASSERT_NE(player, nullptr);
    QWidget* indicator = PostUi::loadingIndicator(player);
    ASSERT_NE(indicator, nullptr);
    // Zero frames means the indicator check below sees the loading state.
    ASSERT_EQ(player->frameView()->frameCount(), 0);
    EXPECT_TRUE(indicator->isVisible());
    testsupport::spin(30);
    // The centring check runs only if no picture has arrived within 30 ms.
    if (player->frameView()->frameCount() == 0) {
        // Centred on the movie once laid out.
        EXPECT_LE((indicator->geometry().center() - player->frameView()->rect().center()).manhattanLength(), 2);
        screenshot(window.get(), "processing-transcript-loading");
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return player->frameView()->frameCount() > 0; }, 20000));
    EXPECT_FALSE(indicator->isVisible());

    // A movie that cannot be loaded does not leave it turning.
    VideoPlayerWidget* broken = PostUi::previewPlayer(nullptr);
    // The player has no parent, so the unique_ptr owns it for the rest of the test.
    std::unique_ptr<VideoPlayerWidget> owner(broken);
    broken->resize(320, 180);
    broken->show();
    QFile junk(dir.filePath("junk.mp4"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a movie");
    junk.close();
    broken->setSource(junk.fileName());
    // The indicator shows as soon as a source is set, and must hide within 20 s once the load
    // fails.
    EXPECT_TRUE(PostUi::loadingIndicator(broken)->isVisible());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !PostUi::loadingIndicator(broken)->isVisible(); }, 20000));
}

TEST_F(ProcessingScreenTest, AnExportIntoAReadOnlyFolderNamesItAndShowsTheWholeMessage)
{
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    // A long recording folder name, so the message takes several lines.
    const RecordingFiles files =
        makeRecording("morning-show-2026-12-13-0930-an-interview-about-small-teams-that-build-things-that-last", 6);
    const QString clipsFolder = files.folder + "/Clips";
    ASSERT_TRUE(QDir().mkpath(clipsFolder));
    // An 8 MiB tmpfs over Clips, made read-only, makes the export's writes fail.
    testsupport::TmpfsMount mount(clipsFolder, 8 << 20);
    ASSERT_TRUE(mount.ok()) << mount.error().toStdString();
    ASSERT_TRUE(mount.setReadOnly(true)) << mount.error().toStdString();
    window->resize(1280, 720);
    state->showProcessing(Studio{QUuid::createUuid(), "Morning Show"}, "Episode 3", trackOf(files),
                          {{QUuid::createUuid(), 2.0, "Intro"}}, SessionMode::solo);
    ASSERT_TRUE(waitForBody(ProcessingView::Body::editor));
    screen()->tabButton(ProcessingView::ProcessingTab::exportTab)->click();
    auto* sheet = qobject_cast<ExportOptionsSheet*>(screen()->tabContent());
    ASSERT_NE(sheet, nullptr);
    // Selects the one marker clip.
    QTest::mouseClick(sheet->row(0), Qt::LeftButton, {}, QPoint(8, 8));
    sheet->exportButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet->isExporting(); }, 120000));

    const QString message =
        QStringLiteral("Could not write to the folder \"%1\": Read-only file system").arg(clipsFolder);
    EXPECT_EQ(sheet->exportError().value_or(QString()), message);
    QLabel* line = sheet->errorLine();
    EXPECT_EQ(line->text(), message);
    scrollToEnd(sheet);
    testsupport::spin(100);
    screenshot(window.get(), "processing-export-read-only-folder");
    // The whole message shows: below the Export button, as tall as its lines at its width,
    // and inside the tab's content.
    ASSERT_TRUE(line->isVisible());
    QWidget* content = line->parentWidget();
    // The line's and the button's rectangles in the content's coordinates, for the placement
    // checks below.
    const QRect lineRect(line->mapTo(content, QPoint(0, 0)), line->size());
    const QRect button(sheet->exportButton()->mapTo(content, QPoint(0, 0)), sheet->exportButton()->size());
    EXPECT_GE(lineRect.top(), button.bottom());
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    // The long folder path makes the message wrap onto at least two lines.
    EXPECT_GE(line->heightForWidth(line->width()), 2 * line->fontMetrics().lineSpacing()) << "fits on one line";
    EXPECT_TRUE(content->rect().contains(lineRect));
    // The failed run left nothing in the folder.
    EXPECT_EQ(QDir(clipsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});

    // Writable again: the same tab exports.
    ASSERT_TRUE(mount.setReadOnly(false)) << mount.error().toStdString();
    // Once writable again, the same sheet exports and the error line goes away.
    sheet->exportButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet->isExporting(); }, 120000));
    EXPECT_FALSE(sheet->exportError().has_value()) << sheet->exportError().value_or("").toStdString();
    EXPECT_FALSE(line->isVisible());
    EXPECT_TRUE(sheet->resultsSection()->isVisible());
    EXPECT_EQ(sheet->resultsLine()->text(), "Exported 1 clip(s)");

    // Read-only once more: the error shows above the earlier run's result, which stays.
    ASSERT_TRUE(mount.setReadOnly(true)) << mount.error().toStdString();
    sheet->exportButton()->click();
    // Checked right after the click, while the new run is going.
    EXPECT_TRUE(sheet->resultsSection()->isVisible()) << "the earlier run's result stays during a run";
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet->isExporting(); }, 120000));
    EXPECT_EQ(sheet->exportError().value_or(QString()), message);
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(sheet->resultsSection()->isVisible());
    // The result still counts the earlier successful run's single clip.
    EXPECT_EQ(sheet->resultsLine()->text(), "Exported 1 clip(s)");
    scrollToEnd(sheet);
    testsupport::spin(100);
    screenshot(window.get(), "processing-export-read-only-after-a-result");
}
