/*
 * Runs ProcessingPipeline end to end on a recording folder built in a temporary directory, with a
 * tiny speech model, a spoken WAV and an empty video file. Each test drives process() to its end
 * through awaitTask, then checks two things: the sequence of property changes that the Published
 * recorder captured, and what the pipeline left on disk, where transcript.json is written beside
 * the video. The tests cover the stage order and progress values of a successful run, reruns,
 * rejection of overlapping and reentrant starts, speaker attribution in each session mode, each
 * failure point, reset(), and save failures that must leave an earlier transcript untouched.
 */
#include "Services/Post/ProcessingPipeline.h"

#include "Platform/Speech/WhisperModelStore.h"
#include "Platform/Speech/WhisperRecognizer.h"
#include "Services/Post/TranscriptionService.h"
#include "Services/Post/VideoExporter.h"
#include "Utilities/Settings.h"
#include "support/CoroutineWait.h"
#include "support/LoopbackFileServer.h"
#include "support/SpeechSamples.h"
#include "support/FileSystemFaults.h"
#include "support/TinyWhisperModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {
// What the pipeline published, property by property, in order.
struct Published {
    // The connections have no context object, so they stay live after this recorder is destroyed.
    // The recorder must therefore stay in place and alive for as long as the pipeline emits, and
    // it must not be copied, because the lambdas write into this instance's lists.
    explicit Published(ProcessingPipeline& p)
    {
        QObject::connect(&p, &ProcessingPipeline::stageChanged, [&] { stages << rawValue(p.stage()); });
        QObject::connect(&p, &ProcessingPipeline::progressChanged, [&] { progress << p.progress(); });
        QObject::connect(&p, &ProcessingPipeline::statusMessageChanged, [&] { statuses << p.statusMessage(); });
        // Only the presence of a transcript is recorded. A run that clears the previous result and
        // then publishes a new one shows up as {false, true}.
        QObject::connect(&p, &ProcessingPipeline::transcriptChanged, [&] { transcripts << p.transcript().has_value(); });
    }
    QStringList stages;
    QList<double> progress;
    QStringList statuses;
    QList<bool> transcripts;
};

// Each marker gets a fresh id. The tests rely only on a marker producing a "Manual marker" clip
// suggestion.
RecordingMarker marker(double timestamp)
{
    return {QUuid::createUuid(), timestamp, QStringLiteral("Marker")};
}

class ProcessingPipelineTest : public ::testing::Test {
protected:
    // The spoken phrase holds a filler and a repeated phrase, so the analysis stages have
    // something to find. The video is created empty because the pipeline uses its path only to
    // place transcript.json in the same folder.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The failure-case loop later points the model variable at this same file before each
        // case, so every case that is not about the model load reuses this install.
        ASSERT_TRUE(TinyWhisperModel::install(dir.filePath("tiny.bin")));
        // A recording folder as the recorder leaves it.
        ASSERT_TRUE(QDir().mkpath(dir.filePath("host")));
        audio = dir.filePath("host/audio-pcm.wav");
        video = dir.filePath("host/video.mp4");
        ASSERT_TRUE(SpeechSamples::speak(audio, {"Um, so I think I think this is really great"}));
        // The temporary QFile closes at the end of the statement, which leaves a zero-byte file
        // behind.
        QFile(video).open(QIODevice::WriteOnly);
    }

    void run(SessionMode mode = SessionMode::solo, std::vector<RecordingMarker> markers = {},
             QStringList guests = {})
    {
        // Blocks in awaitTask until the whole run ends, whether it completes or fails, so
        // assertions see the final state.
        awaitTask(pipeline.process(audio, video, mode, std::move(markers), std::move(guests)));
    }

    QTemporaryDir dir;
    QString audio;
    QString video;
    // Set by the failure-case arrange lambdas to inject guest tracks; it is cleared before each
    // case.
    QStringList guests;
    ProcessingPipeline pipeline;
};

// The stages a full run publishes, in order. The statuses below pair one-to-one with them.
const QStringList successStages{"Loading Model",        "Transcribing",       "Analyzing Speech",
                                "Identifying Speakers", "Finding Highlights", "Complete"};
const QStringList successStatuses{"Loading transcription model...", "Transcribing audio...",
                                  "Analyzing speech patterns...",   "Identifying speakers...",
                                  "Finding highlights...",          "Processing complete"};
} // namespace

// Raw values are matched exactly, so a lowercase spelling yields nullopt. allCases lists Idle, the
// five working stages, Complete and Failed in that order, and only the working stages carry a
// positive progress weight.
TEST(ProcessingStageValues, RawValuesWeightsAndWorkingStages)
{
    EXPECT_EQ(fromRawValue<ProcessingStage>("Loading Model"), ProcessingStage::loadingModel);
    EXPECT_EQ(fromRawValue<ProcessingStage>("loading model"), std::nullopt);
    QStringList raw;
    QStringList working;
    for (ProcessingStage stage : allCases<ProcessingStage>()) {
        raw << rawValue(stage);
        EXPECT_EQ(fromRawValue<ProcessingStage>(rawValue(stage)), stage);
        if (progressWeight(stage) > 0)
            working << rawValue(stage);
    }
    EXPECT_EQ(raw, QStringList{"Idle"} + successStages + QStringList{"Failed"});
    // mid(0, 5) keeps the five stages before "Complete", because Complete, like Idle and Failed,
    // has no weight.
    EXPECT_EQ(working, successStages.mid(0, 5));

    ProcessingPipeline pipeline;
    EXPECT_EQ(pipeline.stage(), ProcessingStage::idle);
    EXPECT_FALSE(pipeline.isProcessing());
    EXPECT_FALSE(pipeline.isComplete());
    EXPECT_NE(pipeline.transcriptionService(), nullptr);
    EXPECT_NE(pipeline.videoExporter(), nullptr);
}

TEST_F(ProcessingPipelineTest, SuccessfulRunPublishesEveryStepAndSavesTheTranscript)
{
    Published published(pipeline);
    QList<bool> processingAtEachStage;
    QObject::connect(&pipeline, &ProcessingPipeline::stageChanged,
                     [&] { processingAtEachStage << pipeline.isProcessing(); });

    // Group mode with no guest files still attributes every word to the host, and the single
    // marker guarantees at least one suggestion.
    run(SessionMode::group, {marker(1.0)});

    EXPECT_EQ(published.stages, successStages);
    // Progress starts at 0, so entering Loading Model emits no change, and each stage then shows
    // the sum of the weights before it. The differences give the weights: 0.1 for the load, 0.5
    // for transcription, 0.15 for analysis, 0.1 for speakers and 0.15 for highlights, which sum to
    // 1.0.
    EXPECT_EQ(published.progress, (QList<double>{0.1, 0.6, 0.75, 0.85, 1.0}));
    EXPECT_EQ(published.statuses, successStatuses);
    // isProcessing is already false when stageChanged fires for Complete, so the flag is cleared
    // before the final stage is published.
    EXPECT_EQ(processingAtEachStage, (QList<bool>{true, true, true, true, true, false}));
    EXPECT_TRUE(pipeline.isComplete());
    EXPECT_FALSE(pipeline.error().has_value());
    EXPECT_EQ(pipeline.audioPath(), audio);
    EXPECT_EQ(pipeline.videoPath(), video);

    ASSERT_TRUE(pipeline.transcript().has_value());
    const Transcript& transcript = *pipeline.transcript();
    ASSERT_GT(transcript.wordCount(), 0);
    // No guest files: every word is the host's.
    for (const TranscriptWord& word : transcript.allWords())
        EXPECT_EQ(word.speaker, Speaker::host());
    for (const TranscriptSegment& segment : transcript.segments)
        EXPECT_FALSE(segment.speaker.has_value());
    EXPECT_EQ(transcript.speakers, std::vector<Speaker>{Speaker::host()});
    // The marker always gives a suggestion.
    EXPECT_TRUE(std::any_of(pipeline.clipSuggestions().begin(), pipeline.clipSuggestions().end(),
                            [](const ClipSuggestion& s) { return s.reason == "Manual marker"; }));

    QFile file(dir.filePath("host/transcript.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must equal the transcript's own encoding byte for byte.
    EXPECT_EQ(file.readAll(), transcript.encode());
}

TEST_F(ProcessingPipelineTest, SecondRunClearsResultsAndSkipsTheModelLoad)
{
    run();
    ASSERT_TRUE(pipeline.isComplete());

    Published published(pipeline);
    QStringList serviceStatuses;
    // Watching the service shows that the model is not loaded twice: the service never announces a
    // load, even though the pipeline still passes through its Loading Model stage.
    QObject::connect(pipeline.transcriptionService(), &TranscriptionService::statusMessageChanged,
                     [&] { serviceStatuses << pipeline.transcriptionService()->statusMessage(); });
    bool resultsClearedAtStart = false;
    // Checks at the first stage change that the previous transcript and suggestions are already
    // gone.
    QObject::connect(&pipeline, &ProcessingPipeline::stageChanged, [&] {
        if (pipeline.stage() == ProcessingStage::loadingModel)
            resultsClearedAtStart = !pipeline.transcript() && pipeline.clipSuggestions().empty();
    });

    run();

    EXPECT_TRUE(resultsClearedAtStart);
    // Straight from complete to loading: a screen never sees idle in between.
    EXPECT_EQ(published.stages, successStages);
    // The leading 0.0 is progress falling back from the previous run's 1.0. In transcripts, false
    // is the old result being cleared and true is the new one.
    EXPECT_EQ(published.progress, (QList<double>{0.0, 0.1, 0.6, 0.75, 0.85, 1.0}));
    EXPECT_EQ(published.transcripts, (QList<bool>{false, true}));
    EXPECT_FALSE(serviceStatuses.contains("Loading transcription model..."));
    EXPECT_EQ(serviceStatuses.value(0), "Transcribing audio...");
    EXPECT_TRUE(pipeline.isComplete());
}

TEST_F(ProcessingPipelineTest, RunsDoNotOverlap)
{
    Published published(pipeline);
    // The task starts running on the call, before it is awaited, so the pipeline is already busy
    // here.
    QCoro::Task<> first = pipeline.process(audio, video, SessionMode::solo, {}, {});
    ASSERT_TRUE(pipeline.isProcessing());
    // A second call while the first runs returns at once and changes nothing.
    const QString otherAudio = dir.filePath("other.wav");
    awaitTask(pipeline.process(otherAudio, video, SessionMode::solo, {}, {}));
    // The rejected call left audioPath at the first run's file.
    EXPECT_EQ(pipeline.audioPath(), audio);
    awaitTask(std::move(first));
    EXPECT_EQ(published.stages, successStages);
    EXPECT_TRUE(pipeline.isComplete());
}

TEST_F(ProcessingPipelineTest, RetryAfterAFailureNeverPassesThroughIdleAndReentryStartsNothing)
{
    // Without audio the first run fails during transcription, which leaves the pipeline in the
    // failed stage for the retry.
    QFile::remove(audio);
    run();
    ASSERT_EQ(pipeline.stage(), ProcessingStage::failed);
    ASSERT_TRUE(SpeechSamples::speak(audio, {"Hello there"}));

    // An observer that starts a run on every change it sees, as a careless screen would.
    Published published(pipeline);
    std::vector<QCoro::Task<>> reentries;
    QStringList seenWhileStarting;
    int finished = 0;
    // Each change tries to start another run. Every attempt must be turned away because isRunning
    // is already true at the first emission. The tasks are kept so they can be awaited to the end
    // below.
    QObject::connect(&pipeline, &ProcessingPipeline::changed, [&] {
        seenWhileStarting << rawValue(pipeline.stage());
        reentries.push_back(pipeline.process(audio, video, SessionMode::solo, {}, {}));
    });
    // runFinished must fire once per accepted run, and only after isRunning has dropped.
    QObject::connect(&pipeline, &ProcessingPipeline::runFinished, [&] {
        ++finished;
        EXPECT_FALSE(pipeline.isRunning());
    });
    QCoro::Task<> first = pipeline.process(audio, video, SessionMode::solo, {}, {});
    // isRunning turns true synchronously inside process(), before any change is emitted, which is
    // what turns the reentrant starts away.
    EXPECT_TRUE(pipeline.isRunning());
    // The first change already clears the error while the stage is still failed; no
    // change is published with the stage idle.
    EXPECT_FALSE(seenWhileStarting.contains("Idle"));
    // reset() under a run would mix two states: it is ignored.
    pipeline.reset();
    EXPECT_TRUE(pipeline.isProcessing());
    awaitTask(std::move(first));
    for (QCoro::Task<>& task : reentries)
        awaitTask(std::move(task));

    EXPECT_EQ(published.stages, successStages);
    // A single Loading Model entry proves that no reentrant call started a second pass.
    EXPECT_EQ(published.stages.count("Loading Model"), 1);
    EXPECT_FALSE(seenWhileStarting.contains("Idle"));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(pipeline.isRunning());
    EXPECT_TRUE(pipeline.isComplete());
    EXPECT_FALSE(pipeline.error().has_value());

    // Once finished, a new start is accepted again.
    QObject::disconnect(&pipeline, &ProcessingPipeline::changed, nullptr, nullptr);
    run();
    // A second accepted run raises the count to 2.
    EXPECT_EQ(finished, 2);
}

TEST_F(ProcessingPipelineTest, GuestTracksAreNumberedFromOneInGroupMode)
{
    // The first guest is loud throughout, the second silent: words with any length go
    // to the first guest, whose speaker must be "speaker-1" / "Speaker 1".
    const QString loud = dir.filePath("guest1.wav");
    const QString quiet = dir.filePath("guest2.wav");
    // Both tones are mono, 10 s long at 48 kHz. Only the amplitude differs: 0.9 for the first
    // guest and 0.0 for the second.
    ASSERT_TRUE(SpeechSamples::writeTone(loud, 10, 48000, 1, 200, 0.9));
    ASSERT_TRUE(SpeechSamples::writeTone(quiet, 10, 48000, 1, 200, 0.0));

    run(SessionMode::group, {}, {loud, quiet});

    ASSERT_TRUE(pipeline.isComplete()) << pipeline.statusMessage().toStdString();
    const Speaker first = Speaker::participant(1);
    EXPECT_EQ(first.id, "speaker-1");
    int firstGuestWords = 0;
    for (const TranscriptWord& word : pipeline.transcript()->allWords()) {
        ASSERT_TRUE(word.speaker.has_value());
        // No word may go to the silent second guest, while the host track can still win some
        // words.
        EXPECT_TRUE(*word.speaker == first || *word.speaker == Speaker::host()) << word.speaker->id.toStdString();
        firstGuestWords += *word.speaker == first ? 1 : 0;
    }
    EXPECT_GT(firstGuestWords, 0);
    const auto& speakers = pipeline.transcript()->speakers;
    EXPECT_NE(std::find(speakers.begin(), speakers.end(), first), speakers.end());
    // The test expects the speaker list to omit the silent second guest even though its track was
    // supplied.
    EXPECT_EQ(std::find(speakers.begin(), speakers.end(), Speaker::participant(2)), speakers.end());
}

TEST_F(ProcessingPipelineTest, SoloModeGivesEveryWordToTheHostAndOpensNoGuestFile)
{
    // The guest paths do not exist, so completing at all shows that solo mode never opens them.
    run(SessionMode::solo, {}, {dir.filePath("missing1.wav"), dir.filePath("missing2.wav")});
    ASSERT_TRUE(pipeline.isComplete()) << pipeline.statusMessage().toStdString();
    for (const TranscriptWord& word : pipeline.transcript()->allWords())
        EXPECT_EQ(word.speaker, Speaker::host());
    EXPECT_EQ(pipeline.transcript()->speakers, std::vector<Speaker>{Speaker::host()});
}

TEST_F(ProcessingPipelineTest, EachFailurePointKeepsItsProgressAndPublishesNoResults)
{
    // lastStage is the stage published just before Failed. progress is the value that must remain,
    // which is the start value of the failing stage, or 1.0 for save failures. statusPrefix is the
    // start of the expected message.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString lastStage;
        double progress;
        QString statusPrefix;
    };
    const std::vector<Case> cases{
        {"model load",
         [&] {
             // With no local model path, loading has to download the model, and the download
             // setting is pointed at a loopback address so the download fails.
             qunsetenv(WhisperModelStore::modelPathVariable);
             Settings::setValue(WhisperModelStore::downloadURLKey, "http://127.0.0.1:9/ggml-large-v3-turbo.bin");
         },
         "Loading Model", 0.0, "Processing failed: Could not download the speech model: "},
        {"transcription",
         [&] { QFile::remove(audio); },
         "Transcribing", 0.1, QStringLiteral("Processing failed: Could not read audio file \"%1\": ").arg(audio)},
        {"audio cut to its header, which still gives its length",
         [&] {
             QFile file(audio);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // Keeps the header through the data chunk's 4-byte id and 4-byte length and drops
             // every sample. With the common 44-byte header, "data" sits at 36, so the file is cut
             // to 44 bytes while still declaring its full length, which yields the "truncated"
             // message.
             const qsizetype samples = file.readAll().indexOf("data") + 8;
             ASSERT_TRUE(file.resize(samples));
         },
         "Transcribing", 0.1,
         QStringLiteral("Processing failed: Could not read audio file \"%1\": truncated: ").arg(audio)},
        {"speaker attribution with a missing guest file",
         [&] { guests = {dir.filePath("missing-guest.wav")}; },
         "Identifying Speakers", 0.75, "Processing failed: "},
        {"saving into a folder that cannot hold files",
         [&] {
             // The video's "folder" is a file: nothing can be written there, not even as root.
             QFile(dir.filePath("blocker")).open(QIODevice::WriteOnly);
             // A regular file stands where the folder should be, so the directory can never be
             // created, whatever the permissions.
             video = dir.filePath("blocker/video.mp4");
         },
         "Finding Highlights", 1.0, "Processing failed: Could not write "},
        {"saving without a video path",
         [&] { video.clear(); },
         "Finding Highlights", 1.0, "Processing failed: Could not write \"transcript.json\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh pipeline and intact inputs.
        ProcessingPipeline fresh;
        ASSERT_TRUE(SpeechSamples::speak(audio, {"Hello there"}));
        video = dir.filePath("host/video.mp4");
        guests.clear();
        // Restores the model variable that the model-load case unsets, so later cases load the
        // tiny model.
        qputenv(WhisperModelStore::modelPathVariable, dir.filePath("tiny.bin").toUtf8());
        c.arrange();
        Published published(fresh);

        // Group mode with a marker makes every stage, attribution and highlights included,
        // actually run.
        awaitTask(fresh.process(audio, video, SessionMode::group, {marker(0.5)}, guests));

        ASSERT_GE(published.stages.size(), 2);
        EXPECT_EQ(published.stages.last(), "Failed");
        EXPECT_EQ(published.stages[published.stages.size() - 2], c.lastStage);
        EXPECT_EQ(fresh.stage(), ProcessingStage::failed);
        EXPECT_EQ(fresh.progress(), c.progress);
        EXPECT_TRUE(fresh.statusMessage().startsWith(c.statusPrefix)) << fresh.statusMessage().toStdString();
        ASSERT_TRUE(fresh.error().has_value());
        // The status is exactly the fixed prefix plus the error's description.
        EXPECT_EQ(fresh.statusMessage(), "Processing failed: " + fresh.error()->description());
        EXPECT_FALSE(fresh.transcript().has_value());
        EXPECT_TRUE(fresh.clipSuggestions().empty());
        // A failed run from a fresh pipeline publishes no transcript change at all.
        EXPECT_TRUE(published.transcripts.isEmpty());
        EXPECT_FALSE(fresh.isProcessing());
    }
}

TEST_F(ProcessingPipelineTest, ResetReturnsToTheInitialState)
{
    run();
    ASSERT_TRUE(pipeline.isComplete());
    pipeline.reset();
    EXPECT_EQ(pipeline.stage(), ProcessingStage::idle);
    EXPECT_EQ(pipeline.progress(), 0.0);
    EXPECT_EQ(pipeline.statusMessage(), "");
    EXPECT_FALSE(pipeline.transcript().has_value());
    EXPECT_TRUE(pipeline.clipSuggestions().empty());
    EXPECT_FALSE(pipeline.error().has_value());
    // reset() also forgets the audio path, unlike a rerun, which overwrites it.
    EXPECT_EQ(pipeline.audioPath(), "");
}

// The model the user supplied, read before any fixture points the variable at a test model.
static const QString suppliedModel = qEnvironmentVariable(WhisperModelStore::modelPathVariable);

// With a real model (VELMARINTH_WHISPER_MODEL), the words and fillers of real speech.
TEST(ProcessingPipelineRealModel, TranscribesSpeechAndTagsFillers)
{
    const QString model = suppliedModel;
    if (model.isEmpty())
        GTEST_SKIP() << "set VELMARINTH_WHISPER_MODEL to a ggml whisper model file to run this test";
    // Earlier fixture tests repointed the variable, so the supplied model is restored before the
    // pipeline reads it.
    qputenv(WhisperModelStore::modelPathVariable, model.toUtf8());
    QTemporaryDir dir;
    const QString audio = dir.filePath("audio-pcm.wav");
    ASSERT_TRUE(SpeechSamples::speak(audio, {"Um, so I think I think this is really great"}));
    ProcessingPipeline pipeline;
    // The video file does not exist, yet the transcript is still saved in the same folder, as the
    // last check shows.
    awaitTask(pipeline.process(audio, dir.filePath("video.mp4"), SessionMode::solo, {}, {}));
    ASSERT_TRUE(pipeline.isComplete()) << pipeline.statusMessage().toStdString();

    QStringList words;
    QStringList fillers;
    for (const TranscriptWord& word : pipeline.transcript()->allWords()) {
        words << word.text.toLower();
        if (word.tag == WordTag::filler)
            fillers << word.text.toLower();
        EXPECT_EQ(word.speaker, Speaker::host());
    }
    const QString text = words.join(' ');
    EXPECT_TRUE(text.contains("think")) << text.toStdString();
    EXPECT_TRUE(text.contains("great")) << text.toStdString();
    // Either spelling is accepted because the filler word may come back with its comma attached.
    EXPECT_TRUE(fillers.contains("um,") || fillers.contains("um")) << text.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("transcript.json")));
}

TEST_F(ProcessingPipelineTest, AFullDiskFailsTheSaveAndKeepsTheEarlierTranscript)
{
    // Mounting the tmpfs needs a private mount namespace; the macro arranges that for the rest of
    // the test.
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    const QString disk = dir.filePath("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    // A 4 MiB tmpfs (4 << 20 bytes) makes a disk that can be filled quickly.
    testsupport::TmpfsMount mount(disk, 4 << 20);
    ASSERT_TRUE(mount.ok()) << mount.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(disk + "/host"));
    ASSERT_TRUE(QFile::copy(audio, disk + "/host/audio-pcm.wav"));
    audio = disk + "/host/audio-pcm.wav";
    video = disk + "/host/video.mp4";
    QFile(video).open(QIODevice::WriteOnly);
    const QString saved = disk + "/host/transcript.json";
    run();
    ASSERT_EQ(pipeline.stage(), ProcessingStage::complete);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray earlier = file.readAll();
    file.close();
    ASSERT_FALSE(earlier.isEmpty());

    QFile filler(disk + "/filler");
    // The writes are unbuffered, so a short write shows up at once. Writing 4096-byte blocks until
    // one comes up short fills the disk completely.
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    // Transcription still works because it only reads, so the run fails at the save with progress
    // already at 1.0.
    run();
    EXPECT_EQ(pipeline.stage(), ProcessingStage::failed);
    EXPECT_EQ(pipeline.progress(), 1.0);
    EXPECT_EQ(pipeline.statusMessage(),
              QStringLiteral("Processing failed: Could not write \"%1\": No space left on device").arg(saved));
    EXPECT_FALSE(pipeline.transcript().has_value());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The failed save neither truncated nor partly overwrote the earlier file.
    EXPECT_EQ(file.readAll(), earlier);
    file.close();
    // Hidden is included so that a leftover dot-file from the failed write would also show up.
    EXPECT_EQ(QDir(disk + "/host").entryList(QDir::Files | QDir::Hidden),
              (QStringList{"audio-pcm.wav", "transcript.json", "video.mp4"}));

    // Freeing the space lets a third run complete, so the failure left no lasting state behind.
    ASSERT_TRUE(filler.remove());
    run();
    EXPECT_EQ(pipeline.stage(), ProcessingStage::complete);
}

// A take whose WAV got no sample (its header alone) is no recording: the run fails naming the
// file, and the transcript of an earlier run stays as it was.
TEST_F(ProcessingPipelineTest, AWavWithoutSoundFailsTheRunAndKeepsTheEarlierTranscript)
{
    run();
    ASSERT_EQ(pipeline.stage(), ProcessingStage::complete);
    QFile saved(dir.filePath("host/transcript.json"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray earlier = saved.readAll();
    saved.close();
    ASSERT_FALSE(earlier.isEmpty());

    QFile spoken(audio);
    ASSERT_TRUE(spoken.open(QIODevice::ReadOnly));
    const QByteArray bytes = spoken.readAll();
    spoken.close();
    // "data" plus its 4-byte length ends the header. The check below rejects the not-found case,
    // where indexOf's -1 would give 7.
    const qsizetype samplesStart = bytes.indexOf("data") + 8;
    ASSERT_GT(samplesStart, 8);
    struct Case {
        const char* name;
        quint32 dataLength; // what the header says the sound takes
    };
    for (const Case& c : {Case{"0 bytes of sound", 0}, Case{"a length left open", 0xFFFFFFFFu}}) {
        SCOPED_TRACE(c.name);
        QByteArray header = bytes.left(samplesStart);
        // Rewrites the RIFF size at offset 4 to the header length minus 8, so the container is
        // consistent and only the data length differs between cases.
        qToLittleEndian<quint32>(quint32(header.size() - 8), header.data() + 4);
        // The data chunk's length field is the 4 bytes just before where samples would start.
        qToLittleEndian<quint32>(c.dataLength, header.data() + samplesStart - 4);
        // The length goes into the name, giving "empty-0.wav" and "empty-4294967295.wav", so the
        // two cases never share a file.
        const QString empty = dir.filePath(QStringLiteral("host/empty-%1.wav").arg(c.dataLength));
        QFile file(empty);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(header);
        file.close();
        audio = empty;
        run();
        EXPECT_EQ(pipeline.stage(), ProcessingStage::failed);
        EXPECT_EQ(pipeline.statusMessage(),
                  QStringLiteral("Processing failed: Could not read audio file \"%1\": it holds no sound").arg(empty));
        EXPECT_FALSE(pipeline.transcript().has_value());
        EXPECT_TRUE(pipeline.clipSuggestions().empty());
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        // After each failed run the transcript saved by the first run is still byte-identical.
        EXPECT_EQ(saved.readAll(), earlier);
        saved.close();
    }
}
