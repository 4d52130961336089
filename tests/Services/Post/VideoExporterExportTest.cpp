// Exports of real media: a movie whose frames show their number as bars and a 24-bit
// WAV with tone bursts at known times, read back after the export.
#include "Services/Post/VideoExporter.h"

#include "Services/Post/ClipExtractor.h"
#include "Utilities/MediaDuration.h"
#include "support/ClipMediaFixtures.h"
#include "support/FileSystemFaults.h"
#include "support/TestEnvironment.h"

#include <QCoroTask>
#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Stores the task's result or its exception, then sets done. The pointers refer to locals of
// await, which keeps waiting while the coroutine runs.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T>* task, std::optional<T>* result, std::exception_ptr* error, bool* done)
{
    try {
        *result = co_await *task;
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// Runs the event loop until the task ends; returns its result or throws its error.
// (QCoro::waitFor never returns when the task throws.)
template <typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    // The settling coroutine starts at once; waitUntil runs the event loop for up to 300000 ms,
    // and a timeout becomes a runtime_error.
    auto settling = settle(&task, &result, &error, &done);
    if (!testsupport::waitUntil([&] { return done; }, 300000))
        throw std::runtime_error("the export did not end");
    if (error)
        std::rethrow_exception(error);
    // When no exception was stored, settle has set the result before done, so it is present here.
    return std::move(*result);
}

using clipmedia::transcriptOf;
using clipmedia::word;

// Builds a clip with a fresh id, the given range and the three export options; outputFormat keeps
// the ExportOptions default.
Clip clipOf(const QString& title, double start, double end, DisfluencyRemovalLevel level, CaptionStyle captions,
            bool compressGaps = false)
{
    Clip clip;
    clip.id = QUuid::createUuid();
    clip.title = title;
    clip.startTime = start;
    clip.endTime = end;
    clip.exportOptions.disfluencyRemoval = level;
    clip.exportOptions.captionStyle = captions;
    clip.exportOptions.compressGaps = compressGaps;
    return clip;
}

// Returns the first stream of the given type, or nullptr when there is none; the pointer refers
// into info and is valid only while info lives.
const clipmedia::StreamInfo* streamOf(const clipmedia::FileInfo& info, const QString& type)
{
    for (const auto& s : info.streams)
        if (s.type == type)
            return &s;
    return nullptr;
}

// Every entry of a folder, hidden ones included.
QStringList entries(const QString& folder)
{
    // Sorted by name, so expected lists are written in alphabetical order. Hidden entries are
    // included, so leftover dot-named .part files show up.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class VideoExporterExport : public ::testing::Test {
protected:
    // Only paths are set here. The clips folder is not created, so tests can check that a failed
    // export never created it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        video = dir.filePath("video.mp4");
        audio = dir.filePath("audio-pcm.wav");
        clips = dir.filePath("Clips");
    }

    // Writes a counter movie and a tone WAV of the same length; each burst is a (start, end) pair
    // in seconds.
    void makeRecording(double seconds, const std::vector<std::pair<double, double>>& bursts = {})
    {
        ASSERT_TRUE(clipmedia::makeCounterVideo(video, seconds));
        ASSERT_TRUE(clipmedia::makeToneWav(audio, seconds, bursts));
    }

    // Goes through await, so a failed export throws here instead of blocking.
    QString exportClip(VideoExporter& exporter, const Clip& clip, const Transcript& transcript)
    {
        return await(exporter.exportClip(video, audio, clip, transcript, clips));
    }

    // Runs an export that must fail and returns its error.
    template <typename Error = ExportError>
    std::optional<Error> failedExport(VideoExporter& exporter, const Clip& clip, const Transcript& transcript)
    {
        // Returns the caught error, or nullopt when the export succeeds; exceptions of other types
        // propagate to the test.
        try {
            exportClip(exporter, clip, transcript);
        } catch (const Error& error) {
            return error;
        }
        return std::nullopt;
    }

    QTemporaryDir dir;
    QString video, audio, clips;
};

} // namespace

TEST_F(VideoExporterExport, CutsLandWhereTheCutListSays)
{
    makeRecording(6.0, {{1.0, 1.2}, {3.0, 3.2}, {5.0, 5.2}});
    // "um" is cut with its 0.02 s margins: 0.5…1.98 and 2.52…5.5 remain, 4.46 s in all.
    const Transcript transcript = transcriptOf({word("one", 0.75, 1.0), word("two", 1.25, 1.5),
                                                word("um", 2.0, 2.5, WordTag::filler), word("three", 3.0, 3.5),
                                                word("four", 5.0, 5.2505)});
    VideoExporter exporter;
    const QString path = exportClip(
        exporter, clipOf("Q&A Moment", 0.5, 5.5, DisfluencyRemovalLevel::fillersOnly, CaptionStyle::srt), transcript);
    // "Q&A Moment" becomes "QA_Moment": the '&' is dropped and the space becomes an underscore.
    // The caption file takes the same base name.
    EXPECT_EQ(path, QDir(clips).filePath("QA_Moment.mp4"));
    EXPECT_EQ(entries(clips), (QStringList{"QA_Moment.mp4", "QA_Moment.srt"}));

    const clipmedia::FileInfo info = clipmedia::probe(path);
    EXPECT_TRUE(info.format.contains("mp4"));
    const auto* v = streamOf(info, "video");
    const auto* a = streamOf(info, "audio");
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->codec, "hevc");
    EXPECT_EQ(v->codecTag, 0x31637668u); // "hvc1"
    EXPECT_EQ(a->codec, "aac");
    // Video duration may be off by one frame at 30 fps; audio by 30 ms.
    EXPECT_NEAR(v->duration, 4.46, 1.0 / 30);
    EXPECT_NEAR(a->duration, 4.46, 0.03);

    // Each frame shows the source frame that the cut list puts at its time.
    const auto sourceTime = [](double out) { return out < 1.48 ? 0.5 + out : 2.52 + (out - 1.48); };
    const auto frames = clipmedia::decodeFrames(path);
    ASSERT_GE(frames.size(), 130u);
    for (const auto& frame : frames) {
        const int counter = clipmedia::readCounter(frame.gray);
        ASSERT_GE(counter, 0) << frame.time;
        EXPECT_NEAR(counter / 30.0, sourceTime(frame.time), 1.0 / 30 + 1e-6) << "at " << frame.time;
    }
    // 0.5 s × 30 fps is counter 15, the clip's first source frame.
    EXPECT_EQ(clipmedia::readCounter(frames.front().gray), 15);

    // Bursts at 1.0, 3.0 and 5.0 s in the recording play at 0.5, 1.96 and 3.96 s.
    int rate = 0;
    const std::vector<float> samples = clipmedia::decodeAudio(path, &rate);
    // The 3.0 s burst lands at 1.48 + (3.0 − 2.52) = 1.96 and the 5.0 s burst at 1.48 + (5.0 −
    // 2.52) = 3.96.
    const auto onsets = clipmedia::burstOnsets(samples, rate);
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(onsets.size(), 3u);
    EXPECT_NEAR(onsets[0], 0.5, 0.015);
    EXPECT_NEAR(onsets[1], 1.96, 0.015);
    EXPECT_NEAR(onsets[2], 3.96, 0.015);

    // Captions are timed on the cut video, and the cut filler is not captioned.
    QFile srt(QDir(clips).filePath("QA_Moment.srt"));
    ASSERT_TRUE(srt.open(QIODevice::ReadOnly));
    // "one" starts at 0.75, which is 0.25 on the cut. "four" ends at 5.2505, which is 1.48 +
    // 2.7305 = 4.2105 and is written as 4,210. All remaining words form one cue.
    EXPECT_EQ(srt.readAll(), QByteArray("1\n00:00:00,250 --> 00:00:04,210\none two three four\n\n"));
}

TEST_F(VideoExporterExport, ProgressAndStatusSequence)
{
    makeRecording(2.0);
    VideoExporter exporter(1ms);
    std::vector<double> progress;
    QStringList statuses;
    std::vector<bool> exporting;
    QObject::connect(&exporter, &VideoExporter::progressChanged, [&](double p) { progress.push_back(p); });
    QObject::connect(&exporter, &VideoExporter::statusMessageChanged, [&](const QString& s) { statuses.append(s); });
    QObject::connect(&exporter, &VideoExporter::isExportingChanged, [&](bool e) { exporting.push_back(e); });
    size_t changed = 0;
    QObject::connect(&exporter, &VideoExporter::changed, [&] { ++changed; });

    exportClip(exporter, clipOf("Progress", 0, 2, DisfluencyRemovalLevel::none, CaptionStyle::none), transcriptOf({}));

    // The four status messages come in this order, with no others between them.
    EXPECT_EQ(statuses, (QStringList{"Preparing export...", "Building timeline...", "Exporting video...", "Export complete"}));
    EXPECT_EQ(exporting, (std::vector<bool>{true, false}));
    ASSERT_GE(progress.size(), 3u);
    // The first two values are fixed at 0.1 and 0.3. After that, values rise strictly, those
    // before the last stay at or below 0.95, and the last is 1.0.
    EXPECT_EQ(progress[0], 0.1);
    EXPECT_EQ(progress[1], 0.3);
    EXPECT_EQ(progress.back(), 1.0);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i], progress[i - 1]);
    for (size_t i = 2; i + 1 < progress.size(); ++i)
        EXPECT_LE(progress[i], 0.95);
    // changed fires once for each of the other three notifications, so its count equals their sum.
    EXPECT_EQ(changed, progress.size() + size_t(statuses.size()) + exporting.size());
    EXPECT_FALSE(exporter.isExporting());
    EXPECT_EQ(exporter.progress(), 1.0);
    // No caption file for the style "None".
    EXPECT_EQ(entries(clips), QStringList{"Progress.mp4"});
}

TEST_F(VideoExporterExport, BurnInDrawsTheCaptionBandDuringItsCue)
{
    makeRecording(3.0);
    VideoExporter exporter;
    const QString path =
        exportClip(exporter, clipOf("Burned", 0, 3, DisfluencyRemovalLevel::none, CaptionStyle::burnIn),
                   transcriptOf({word("Hello", 0.5, 1.0), word("world", 1.0, 1.5)}));
    EXPECT_EQ(entries(clips), QStringList{"Burned.mp4"});
    const auto frames = clipmedia::decodeFrames(path);
    ASSERT_FALSE(frames.empty());
    // Picks the decoded frame whose time is nearest to t.
    const auto frameAt = [&](double t) {
        return std::min_element(frames.begin(), frames.end(), [t](const auto& a, const auto& b) {
            return std::abs(a.time - t) < std::abs(b.time - t);
        })->gray;
    };
    // The band spans x 32…288 and y 209…228 of the 320×240 picture; the text sits at its middle.
    const auto bandEdge = [](const QImage& g) { return qGray(g.pixel(36, 220)); };
    const auto brightest = [](const QImage& g) {
        int best = 0;
        for (int y = 209; y < 228; ++y)
            for (int x = 100; x < 220; ++x)
                best = std::max(best, qGray(g.pixel(x, y)));
        return best;
    };
    // The cue runs from 0.5 to 1.5, so 1.0 falls inside it, while 0.2 and 2.5 fall outside.
    const QImage during = frameAt(1.0);
    const QImage after = frameAt(2.5);
    const QImage before = frameAt(0.2);
    // Inside the cue the band darkens its edge pixel below 90 and the text lifts a pixel above
    // 200. Outside it the edge stays above 110 and nothing in the text area passes 160.
    EXPECT_LT(bandEdge(during), 90);
    EXPECT_GT(brightest(during), 200);
    for (const QImage& outside : {before, after}) {
        EXPECT_GT(bandEdge(outside), 110);
        EXPECT_LT(brightest(outside), 160);
    }
    // Burned-in captions are rendered at 30 frames a second.
    EXPECT_NEAR(double(frames.size()), 90.0, 1.0);
}

TEST_F(VideoExporterExport, NeverOverwritesAnEarlierExport)
{
    makeRecording(1.0);
    QDir().mkpath(clips);
    QFile earlier(QDir(clips).filePath("QA_Moment.mp4"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier export");
    earlier.close();

    VideoExporter exporter;
    const Clip clip = clipOf("Q&A Moment", 0, 1, DisfluencyRemovalLevel::none, CaptionStyle::vtt);
    const Transcript transcript = transcriptOf({word("first", 0.2, 0.5)});
    // The existing QA_Moment.mp4 takes the base name, so the movie and its captions both get the
    // suffix _2.
    EXPECT_EQ(exportClip(exporter, clip, transcript), QDir(clips).filePath("QA_Moment_2.mp4"));
    QFile firstCaption(QDir(clips).filePath("QA_Moment_2.vtt"));
    ASSERT_TRUE(firstCaption.open(QIODevice::ReadOnly));
    const QByteArray firstCaptionBytes = firstCaption.readAll();
    // WebVTT times use a dot before the milliseconds, where SRT uses a comma.
    EXPECT_EQ(firstCaptionBytes, QByteArray("WEBVTT\n\n00:00:00.200 --> 00:00:00.500\nfirst\n\n"));

    // The same clip again gets the next free name; nothing earlier changes.
    EXPECT_EQ(exportClip(exporter, clip, transcriptOf({word("second", 0.2, 0.5)})),
              QDir(clips).filePath("QA_Moment_3.mp4"));
    EXPECT_EQ(entries(clips), (QStringList{"QA_Moment.mp4", "QA_Moment_2.mp4", "QA_Moment_2.vtt", "QA_Moment_3.mp4",
                                           "QA_Moment_3.vtt"}));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("earlier export"));
    // firstCaption is still open, so seeking back re-reads the file as it stands after the second
    // export.
    firstCaption.seek(0);
    EXPECT_EQ(firstCaption.readAll(), firstCaptionBytes);
}

TEST_F(VideoExporterExport, OtherExtensionStillHoldsMpeg4)
{
    makeRecording(1.0);
    VideoExporter exporter;
    Clip clip = clipOf("Other", 0, 1, DisfluencyRemovalLevel::none, CaptionStyle::none);
    // Only the extension follows outputFormat; the probe expects the isom major brand and an HEVC
    // stream.
    clip.exportOptions.outputFormat = "mov";
    const QString path = exportClip(exporter, clip, transcriptOf({}));
    EXPECT_TRUE(path.endsWith("/Other.mov"));
    const auto info = clipmedia::probe(path);
    EXPECT_EQ(info.majorBrand, "isom");
    ASSERT_TRUE(streamOf(info, "video"));
    EXPECT_EQ(streamOf(info, "video")->codec, "hevc");
}

TEST_F(VideoExporterExport, ClipStartingBeforeTheRecordingIsClamped)
{
    makeRecording(3.0);
    VideoExporter exporter;
    // The start of −2.0 is clamped to 0, so the movie lasts 2 s and its first frame shows counter
    // 0.
    const QString path =
        exportClip(exporter, clipOf("Early", -2.0, 2.0, DisfluencyRemovalLevel::none, CaptionStyle::none),
                   transcriptOf({}));
    EXPECT_NEAR(streamOf(clipmedia::probe(path), "video")->duration, 2.0, 1.0 / 30);
    const auto frames = clipmedia::decodeFrames(path);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(clipmedia::readCounter(frames.front().gray), 0);
}

TEST_F(VideoExporterExport, InvalidClipsFailBeforeAnyFileIsCreated)
{
    makeRecording(2.0);
    const Transcript transcript = transcriptOf({word("um", 0.5, 1.5, WordTag::filler)});
    struct Case {
        const char* name;
        Clip clip;
    };
    // The first clip ends before it starts. In the second, the filler covers the whole clip and
    // fillersOnly removes it, so nothing is left to keep.
    const Case cases[] = {
        {"ends before it starts", clipOf("Late", 1.5, 1.0, DisfluencyRemovalLevel::none, CaptionStyle::srt)},
        {"nothing left to keep", clipOf("Gone", 0.5, 1.5, DisfluencyRemovalLevel::fillersOnly, CaptionStyle::srt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoExporter exporter;
        const auto error = failedExport(exporter, c.clip, transcript);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ExportError::Kind::exportFailed);
        EXPECT_TRUE(error->description().startsWith("Export failed: "));
        EXPECT_FALSE(exporter.isExporting());
        // Both fail before any output, so the clips folder is never created.
        EXPECT_FALSE(QFileInfo::exists(clips));
    }
}

TEST_F(VideoExporterExport, FailedEncodeLeavesNoFileBehind)
{
    // The movie ends at 1 s, so a clip from 2 s on has no picture to encode.
    ASSERT_TRUE(clipmedia::makeCounterVideo(video, 1.0));
    ASSERT_TRUE(clipmedia::makeToneWav(audio, 4.0, {}));
    VideoExporter exporter;
    const auto error = failedExport(exporter, clipOf("Beyond", 2.0, 3.0, DisfluencyRemovalLevel::none, CaptionStyle::srt),
                                    transcriptOf({word("late", 2.2, 2.5)}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ExportError::Kind::exportFailed);
    EXPECT_FALSE(exporter.isExporting());
    EXPECT_EQ(entries(clips), QStringList{});
}

TEST_F(VideoExporterExport, MissingTracks)
{
    makeRecording(1.0);
    // A movie without an audio stream given as the audio file.
    VideoExporter exporter;
    // Written out instead of using failedExport because the movie is passed as the audio file too.
    const auto error = [&] {
        try {
            await(exporter.exportClip(video, video,
                                               clipOf("X", 0, 1, DisfluencyRemovalLevel::none, CaptionStyle::srt),
                                               transcriptOf({}), clips));
        } catch (const ExportError& e) {
            return std::optional<ExportError>(e);
        }
        return std::optional<ExportError>();
    }();
    ASSERT_TRUE(error);
    // A movie with no audio stream fails with the missingTracks kind, and the clips folder is not
    // created.
    EXPECT_EQ(error->kind(), ExportError::Kind::missingTracks);
    EXPECT_EQ(error->description(), "Video or audio track not found");
    EXPECT_FALSE(QFileInfo::exists(clips));

    // A file that is not there fails with the media library's reason.
    QFile::remove(video);
    try {
        exportClip(exporter, clipOf("X", 0, 1, DisfluencyRemovalLevel::none, CaptionStyle::srt), transcriptOf({}));
        ADD_FAILURE() << "exported without a movie";
    } catch (const AppError& e) {
        // Only the file name is checked, since the rest of the message comes from the media
        // library.
        EXPECT_TRUE(e.description().contains("video.mp4")) << e.description().toStdString();
    }
    EXPECT_FALSE(exporter.isExporting());
}

TEST_F(VideoExporterExport, ExportClipsRunsOneAfterAnotherAndStopsAtTheFirstFailure)
{
    makeRecording(2.0);
    VideoExporter exporter;
    QStringList statuses;
    QObject::connect(&exporter, &VideoExporter::statusMessageChanged, [&](const QString& s) { statuses.append(s); });
    const Transcript transcript = transcriptOf({});
    const std::vector<Clip> good{clipOf("First", 0, 1, DisfluencyRemovalLevel::none, CaptionStyle::none),
                                 clipOf("Second", 1, 2, DisfluencyRemovalLevel::none, CaptionStyle::none)};
    const QStringList urls = await(exporter.exportClips(video, audio, good, transcript, clips));
    EXPECT_EQ(urls, (QStringList{QDir(clips).filePath("First.mp4"), QDir(clips).filePath("Second.mp4")}));
    // Only the per-clip status messages are compared; each names its position and the total.
    EXPECT_EQ(statuses.filter("Exporting clip"), (QStringList{"Exporting clip 1 of 2...", "Exporting clip 2 of 2..."}));

    const std::vector<Clip> mixed{clipOf("Third", 0, 1, DisfluencyRemovalLevel::none, CaptionStyle::none),
                                  clipOf("Broken", 2, 1, DisfluencyRemovalLevel::none, CaptionStyle::none),
                                  clipOf("Never", 0, 1, DisfluencyRemovalLevel::none, CaptionStyle::none)};
    // Third is exported, Broken throws, and Never is not attempted, so the run stops at the first
    // failure.
    EXPECT_THROW(await(exporter.exportClips(video, audio, mixed, transcript, clips)), ExportError);
    EXPECT_TRUE(QFileInfo::exists(QDir(clips).filePath("Third.mp4")));
    EXPECT_FALSE(QFileInfo::exists(QDir(clips).filePath("Never.mp4")));
}

TEST_F(VideoExporterExport, SecondExportWhileOneRunsIsRefused)
{
    makeRecording(2.0);
    VideoExporter exporter;
    const Transcript transcript = transcriptOf({});
    // The first export is started but not awaited; because the task runs eagerly, isExporting is
    // already true.
    auto first = exporter.exportClip(video, audio, clipOf("A", 0, 2, DisfluencyRemovalLevel::none, CaptionStyle::none),
                                     transcript, clips);
    ASSERT_TRUE(exporter.isExporting());
    try {
        await(exporter.exportClip(video, audio,
                                           clipOf("B", 0, 2, DisfluencyRemovalLevel::none, CaptionStyle::none),
                                           transcript, clips));
        ADD_FAILURE() << "second export started";
    } catch (const ExportError& e) {
        EXPECT_EQ(e.description(), "Export failed: An export is already running");
    }
    // The refusal does not disturb the running export, which still finishes and writes only A.mp4.
    EXPECT_TRUE(exporter.isExporting());
    EXPECT_EQ(await(std::move(first)), QDir(clips).filePath("A.mp4"));
    EXPECT_EQ(entries(clips), QStringList{"A.mp4"});
}

TEST_F(VideoExporterExport, RunStateCoversTheWholeRunAndNothingSlipsInBetweenClips)
{
    makeRecording(2.0);
    VideoExporter exporter;
    const Transcript transcript = transcriptOf({});
    const std::vector<Clip> two{clipOf("First", 0, 1, DisfluencyRemovalLevel::none, CaptionStyle::none),
                                clipOf("Second", 1, 2, DisfluencyRemovalLevel::none, CaptionStyle::none)};
    QList<bool> runningAtEachChange;
    QObject::connect(&exporter, &VideoExporter::runChanged,
                     [&] { runningAtEachChange << exporter.isRunning(); });
    // The per-clip flag drops between the clips; a request arriving then must still be refused.
    std::vector<QCoro::Task<QString>> between;
    std::vector<QCoro::Task<QStringList>> betweenRuns;
    QObject::connect(&exporter, &VideoExporter::isExportingChanged, [&](bool exporting) {
        // Ignores rises, and drops outside a run, so the requests are only made while a run holds
        // between clips.
        if (exporting || !exporter.isRunning())
            return;
        between.push_back(exporter.exportClip(video, audio, two[0], transcript, clips));
        betweenRuns.push_back(exporter.exportClips(video, audio, two, transcript, clips));
    });

    auto first = exporter.exportClips(video, audio, two, transcript, clips);
    EXPECT_TRUE(exporter.isRunning());
    EXPECT_EQ(exporter.runClipCount(), 2);
    EXPECT_EQ(exporter.runVideoPath(), video);
    const QStringList urls = await(std::move(first));

    ASSERT_FALSE(between.empty());
    for (auto& task : between)
        EXPECT_THROW(await(std::move(task)), ExportError);
    for (auto& task : betweenRuns) {
        try {
            await(std::move(task));
            ADD_FAILURE() << "a second run started";
        } catch (const ExportError& e) {
            EXPECT_EQ(e.description(), "Export failed: An export is already running");
        }
    }
    // The run state changes once each way, however many clips the run has.
    EXPECT_EQ(runningAtEachChange, (QList<bool>{true, false}));
    EXPECT_FALSE(exporter.isRunning());
    EXPECT_EQ(exporter.runFiles(), urls);
    EXPECT_FALSE(exporter.runError().has_value());
    EXPECT_EQ(entries(clips), (QStringList{"First.mp4", "Second.mp4"}));

    // A failed run publishes its error and no files, not even the last successful run's.
    QObject::disconnect(&exporter, &VideoExporter::isExportingChanged, nullptr, nullptr);
    const std::vector<Clip> broken{clipOf("Broken", 2, 1, DisfluencyRemovalLevel::none, CaptionStyle::none)};
    EXPECT_THROW(await(exporter.exportClips(video, audio, broken, transcript, clips)), ExportError);
    EXPECT_FALSE(exporter.isRunning());
    ASSERT_TRUE(exporter.runError().has_value());
    EXPECT_EQ(*exporter.runError(), "Export failed: The clip ends before it starts");
    EXPECT_EQ(exporter.runFiles(), urls);
}

TEST_F(VideoExporterExport, AReadOnlyOrFullClipsFolderIsNamedAndLeavesNothingBehind)
{
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    makeRecording(10.0);
    ASSERT_TRUE(QDir().mkpath(clips));
    // A 1 MiB tmpfs over the clips folder lets the test make it read-only or full.
    testsupport::TmpfsMount mount(clips, 1 << 20);
    ASSERT_TRUE(mount.ok()) << mount.error().toStdString();
    const Transcript transcript = transcriptOf({word("hello", 0.5, 1.0)});
    const auto folderError = [&](const char* reason) {
        return QStringLiteral("Could not write to the folder \"%1\": %2").arg(clips, reason);
    };
    // Fills the disk but for `room` bytes.
    const auto fill = [&](qint64 room) {
        QFile filler(clips + "/filler");
        // Unbuffered, so a short write shows at write() instead of when the file is closed.
        EXPECT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        EXPECT_TRUE(filler.resize(filler.size() - room));
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString error;
    };
    // Read-only and full both fail on the caption file, with the plain folder message. With 8 KiB
    // free the captions fit, and the movie's failure carries the "Export failed: " prefix.
    const std::vector<Case> cases{
        {"read-only", [&] { ASSERT_TRUE(mount.setReadOnly(true)) << mount.error().toStdString(); },
         folderError("Read-only file system")},
        {"full: the caption file does not fit", [&] { fill(0); }, folderError("No space left on device")},
        // The caption file fits; the movie runs out of room while it is encoded.
        {"nearly full: the movie does not fit", [&] { fill(8 * 1024); },
         "Export failed: " + folderError("No space left on device")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        VideoExporter exporter;
        try {
            exportClip(exporter, clipOf("Intro", 0, 10, DisfluencyRemovalLevel::none, CaptionStyle::srt), transcript);
            ADD_FAILURE() << "exported";
        } catch (const AppError& e) {
            EXPECT_EQ(e.description(), c.error);
        }
        EXPECT_FALSE(exporter.isExporting());
        // Apart from the filler, nothing from the failed export may remain, hidden partial files
        // included.
        QStringList left = entries(clips);
        left.removeAll("filler");
        EXPECT_EQ(left, QStringList{});
        // Each case starts writable and empty again, so the next case's arrange starts from a
        // known state.
        ASSERT_TRUE(mount.setReadOnly(false)) << mount.error().toStdString();
        QFile::remove(clips + "/filler");
    }
    // With room again the same folder takes the export.
    VideoExporter exporter;
    EXPECT_EQ(exportClip(exporter, clipOf("Intro", 0, 10, DisfluencyRemovalLevel::none, CaptionStyle::srt), transcript),
              clips + "/Intro.mp4");
}

// The app quitting during an export: its state goes with the exporter, and the process ends
// once the pool's threads are done; the export's own frame is never resumed. Neither its partial
// files nor the temporary folder of burned-in captions stay.
TEST_F(VideoExporterExport, AnExportStoppedByQuittingLeavesNoPartialFiles)
{
    // A 20 s movie at 1280×720 takes long enough that a partial file can be seen before the
    // exporter is deleted.
    ASSERT_TRUE(clipmedia::makeCounterVideo(video, 20.0, 1280, 720));
    ASSERT_TRUE(clipmedia::makeToneWav(audio, 20.0, {}));
    const QString temp = dir.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temp));
    const QByteArray systemTemp = qgetenv("TMPDIR");
    // Temporary files go to a folder of the test, so the burned-in caption folder can be observed;
    // the old value is restored at the end.
    qputenv("TMPDIR", QFile::encodeName(temp));
    for (const CaptionStyle captions : {CaptionStyle::srt, CaptionStyle::burnIn}) {
        SCOPED_TRACE(rawValue(captions).toStdString());
        // Allocated with new because deleting it in the middle of the export is what the test
        // exercises.
        auto* exporter = new VideoExporter;
        auto running = exporter->exportClip(video, audio, clipOf("Intro", 0, 20, DisfluencyRemovalLevel::none, captions),
                                            transcriptOf({word("hello", 0.5, 1.0)}), clips);
        // A dot, the title, ".mp4-", a suffix of lowercase letters and digits, then ".part".
        const QRegularExpression partialMovie("^\\.Intro\\.mp4-[0-9a-z]+\\.part$");
        ASSERT_TRUE(testsupport::waitUntil([&] {
            for (const QFileInfo& entry : QDir(clips).entryInfoList(QDir::Files | QDir::Hidden))
                if (partialMovie.match(entry.fileName()).hasMatch() && entry.size() > 0)
                    return true;
            return false;
        }, 120000)) << entries(clips).join(", ").toStdString();
        ASSERT_TRUE(exporter->isExporting());
        if (captions == CaptionStyle::burnIn) {
            const QStringList made = entries(temp);
            ASSERT_EQ(made.size(), 1) << made.join(", ").toStdString();
            // While burning in, exactly one temporary folder exists, holding the caption script
            // and a fonts folder.
            EXPECT_TRUE(made[0].startsWith("velmarinth-captions-")) << made[0].toStdString();
            EXPECT_EQ(entries(temp + "/" + made[0]), (QStringList{"captions.ass", "fonts"}));
        }

        delete exporter;
        // Waiting for the pool's threads before checking, so work still on them cannot create
        // files after the check.
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(entries(clips), QStringList{});
        EXPECT_EQ(entries(temp), QStringList{});
    }
    if (systemTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", systemTemp);
}

// Runs only as the child process of the next test: an export under way when it is killed.
TEST(VideoExporterKilled, ChildExportsUntilKilled)
{
    // Without the variable this test is skipped, so it does nothing in a normal run.
    const QString folder = qEnvironmentVariable("VELMARINTH_TEST_KILLED_EXPORT");
    if (folder.isEmpty())
        GTEST_SKIP() << "only run by ALaterExportRemovesWhatAKilledOneLeft";
    const CaptionStyle captions = fromRawValue<CaptionStyle>(qEnvironmentVariable("VELMARINTH_TEST_KILLED_CAPTIONS"))
                                      .value_or(CaptionStyle::srt);
    const QString output = qEnvironmentVariable("VELMARINTH_TEST_KILLED_OUTPUT", folder + "/Clips");
    VideoExporter exporter;
    auto running = exporter.exportClip(folder + "/video.mp4", folder + "/audio-pcm.wav",
                                       clipOf("Intro", 0, 20, DisfluencyRemovalLevel::none, captions),
                                       transcriptOf({word("hello", 0.5, 1.0)}), output);
    // Waits up to 600 s; the parent process kills it long before that.
    testsupport::waitUntil([&] { return !exporter.isExporting(); }, 600000);
}

TEST_F(VideoExporterExport, ALaterExportRemovesWhatAKilledOneLeft)
{
    ASSERT_TRUE(clipmedia::makeCounterVideo(video, 20.0, 1280, 720));
    ASSERT_TRUE(clipmedia::makeToneWav(audio, 20.0, {}));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELMARINTH_TEST_KILLED_EXPORT", dir.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs this same test binary, filtered to the child test, with the folder passed through the
    // environment.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=VideoExporterKilled.ChildExportsUntilKilled"});
    ASSERT_TRUE(child.waitForStarted());
    const QRegularExpression partial("^\\.Intro\\.(mp4|srt)-[0-9a-z]+\\.part$");
    const auto partials = [&] {
        QStringList found;
        for (const QFileInfo& entry : QDir(clips).entryInfoList(QDir::Files | QDir::Hidden))
            if (partial.match(entry.fileName()).hasMatch() && (entry.size() > 0 || entry.fileName().contains(".srt")))
                found << entry.fileName();
        return found;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return partials().size() == 2; }, 120000))
        << entries(clips).join(", ").toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_EQ(partials().size(), 2);

    // Files that only look alike are the user's and stay.
    const QStringList others{".Intro.mp4.part", "Intro.mp4-abc.part", ".notes-1.part", ".Intro.mp4-ABC.part"};
    for (const QString& name : others) {
        QFile file(clips + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    VideoExporter exporter;
    EXPECT_EQ(exportClip(exporter, clipOf("Outro", 0, 1, DisfluencyRemovalLevel::none, CaptionStyle::none),
                         transcriptOf({})),
              clips + "/Outro.mp4");
    QStringList expected = others;
    expected << "Outro.mp4";
    expected.sort();
    // The new export removes both of the killed one's partials and leaves every look-alike.
    EXPECT_EQ(entries(clips), expected);
}

// The temporary caption folder of a burned-in export that was killed goes with the next export;
// the folder of an export still running elsewhere, and look-alikes of other programs, stay.
TEST_F(VideoExporterExport, ALaterExportRemovesTheCaptionFolderAKilledOneLeftAndNoOther)
{
    ASSERT_TRUE(clipmedia::makeCounterVideo(video, 20.0, 1280, 720));
    ASSERT_TRUE(clipmedia::makeToneWav(audio, 20.0, {}));
    const QString temp = dir.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temp));
    const QByteArray systemTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    const QRegularExpression partialMovie("^\\.Intro\\.mp4-[0-9a-z]+\\.part$");
    // What the temporary folder holds, but for the test processes' own folders.
    const auto inTemp = [&] {
        // Names starting with qt_temp- are left out, since they belong to the test processes
        // themselves.
        QStringList names = entries(temp).filter(QRegularExpression("^(?!qt_temp-)"));
        names.sort();
        return names;
    };
    // Starts a burned-in export in a process of its own; returns once it writes its movie.
    const auto startExport = [&](QProcess& child, const QString& output) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VELMARINTH_TEST_KILLED_EXPORT", dir.path());
        environment.insert("VELMARINTH_TEST_KILLED_OUTPUT", output);
        environment.insert("VELMARINTH_TEST_KILLED_CAPTIONS", rawValue(CaptionStyle::burnIn));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=VideoExporterKilled.ChildExportsUntilKilled"});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(testsupport::waitUntil([&] {
            for (const QFileInfo& entry : QDir(output).entryInfoList(QDir::Files | QDir::Hidden))
                if (partialMovie.match(entry.fileName()).hasMatch() && entry.size() > 0)
                    return true;
            return false;
        }, 120000)) << entries(output).join(", ").toStdString();
    };
    QProcess killed;
    startExport(killed, dir.filePath("killed"));
    const QStringList left = inTemp();
    // The killed child's export leaves exactly one caption folder behind.
    ASSERT_EQ(left.size(), 1) << left.join(", ").toStdString();
    ::kill(pid_t(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(10000));
    ASSERT_EQ(inTemp(), left);
    ASSERT_EQ(entries(temp + "/" + left[0]), (QStringList{"captions.ass", "fonts"}));

    QProcess running;
    // A second child keeps running, and its caption folder is the one that must survive.
    startExport(running, dir.filePath("running"));
    QStringList runningFolder = inTemp();
    runningFolder.removeAll(left[0]);
    ASSERT_EQ(runningFolder.size(), 1);

    // Look-alikes: other names, a file, a link to a folder; each with a script in it.
    const QString elsewhere = dir.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Look-alikes: a short suffix, an extra extension, another prefix, a name without "captions",
    // a link to a folder and a plain file. Each holds a script where it can.
    QStringList others{"velmarinth-captions-abc", "velmarinth-captions-abcdef.old", "other-captions-abcdef",
                       "velmarinth-abcdef"};
    for (const QString& name : others)
        ASSERT_TRUE(QDir().mkpath(temp + "/" + name));
    others << "velmarinth-captions-Linked" << "velmarinth-captions-AFile1";
    ASSERT_TRUE(QFile::link(elsewhere, temp + "/velmarinth-captions-Linked"));
    for (const QString& folder : QStringList{elsewhere, temp + "/velmarinth-captions-abc",
                                              temp + "/velmarinth-captions-abcdef.old", temp + "/other-captions-abcdef",
                                              temp + "/velmarinth-abcdef"}) {
        QFile script(folder + "/captions.ass");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("kept");
    }
    QFile file(temp + "/velmarinth-captions-AFile1");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    VideoExporter exporter;
    EXPECT_EQ(exportClip(exporter, clipOf("Outro", 0, 1, DisfluencyRemovalLevel::none, CaptionStyle::burnIn),
                         transcriptOf({word("bye", 0.2, 0.6)})),
              clips + "/Outro.mp4");
    // The other export must still be running, or its folder surviving would prove nothing.
    ASSERT_EQ(running.state(), QProcess::Running) << "the other export went on meanwhile";
    QStringList expected = others + runningFolder;
    expected.sort();
    // Only the killed export's folder is gone; the running one's folder and every look-alike
    // remain.
    EXPECT_EQ(inTemp(), expected);
    EXPECT_EQ(entries(temp + "/" + runningFolder[0]), (QStringList{"captions.ass", "fonts"}));
    // The script reached through the link must survive, so removal does not follow the link.
    EXPECT_TRUE(QFile::exists(elsewhere + "/captions.ass"));

    ::kill(pid_t(running.processId()), SIGKILL);
    ASSERT_TRUE(running.waitForFinished(10000));
    if (systemTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", systemTemp);
}

// A marker after the last spoken word (closing music, a silent outro; a take with no speech at
// all) suggests a clip as far as the recording goes, and that clip exports with the usual options.
TEST_F(VideoExporterExport, AMarkersSuggestionAfterTheLastWordExports)
{
    makeRecording(20.0);
    // The WAV's measured length is the upper bound for suggested clips.
    const double length = mediaDurationSeconds(audio);
    ASSERT_NEAR(length, 20.0, 0.05);
    struct Case {
        const char* name;
        Transcript transcript;
        double marker;
        double start;
    };
    // A marker at 12 is expected to suggest a clip starting at 7.0, and a marker at 4 one starting
    // at 0.0. Both end at min(marker + 30, 20) = 20.
    const std::vector<Case> cases{
        {"a silent outro", transcriptOf({word("welcome", 0.5, 1.0), word("back", 1.1, 1.5)}), 12.0, 7.0},
        {"no speech at all", transcriptOf({}), 4.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ClipSuggestion> suggestions = ClipExtractor::extractClips(
            c.transcript, SessionMode::solo, {{QUuid::createUuid(), c.marker, "Outro"}}, length);
        std::optional<ClipSuggestion> outro;
        for (const ClipSuggestion& s : suggestions)
            if (s.reason == "Manual marker")
                outro = s;
        ASSERT_TRUE(outro);
        EXPECT_DOUBLE_EQ(outro->startTime, c.start);
        EXPECT_DOUBLE_EQ(outro->endTime, std::min(c.marker + 30, length));

        VideoExporter exporter;
        // The clip takes the marker's title "Outro" and default export options, so the exported
        // name starts with Outro.
        const QString exported = exportClip(exporter, Clip::from(*outro, ExportOptions{}), c.transcript);
        EXPECT_TRUE(exported.startsWith(clips + "/Outro")) << exported.toStdString();
        EXPECT_GT(mediaDurationSeconds(exported), 0.3);
    }
}
