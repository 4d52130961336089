/*
 * Tests for the service that loads a speech model and turns an audio file into a transcript. The
 * static helpers groupIntoSegments and buildTranscript are called directly with hand-made words.
 * The fixture writes a tiny model into a temporary folder and points the model store at it through
 * an environment variable, so no download is needed. Published records every notifying signal in
 * order, and failureOf turns a thrown AppError into its message. The remaining tests cover loading
 * once, the status and progress sequence of a transcription, failures that pass through, and
 * reloading when the model file on disk changes identity.
 */
#include "Services/Post/TranscriptionService.h"

#include "Platform/Speech/WhisperModelStore.h"
#include "Platform/Speech/WhisperRecognizer.h"
#include "Utilities/Settings.h"
#include "support/CoroutineWait.h"
#include "support/LoopbackFileServer.h"
#include "support/SpeechSamples.h"
#include "support/TestEnvironment.h"
#include "support/TinyWhisperModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Builds a word with a fresh id, confidence 0.9, no speaker and the content tag, so that only the
// text and the times vary between cases.
TranscriptWord word(const QString& text, double start, double end)
{
    return {QUuid::createUuid(), text, start, end, 0.9f, std::nullopt, WordTag::content};
}

// Builds one raw recognizer word; the probability defaults to 0.8, and the build test checks that
// it carries over into the word's confidence.
RecognizedWord recognized(const QString& text, float start, float end, float probability = 0.8f)
{
    return {text, start, end, probability};
}

// Collects a segment's word texts in order, so that a whole segment can be compared with a
// QStringList.
QStringList texts(const TranscriptSegment& segment)
{
    QStringList out;
    for (const auto& w : segment.words)
        out << w.text;
    return out;
}

// What the service published, property by property, in order.
struct Published {
    // Each lambda reads the getter when the signal fires, so every list holds the value after each
    // change rather than a count. Because there is no context object, the connections last as long
    // as the service does.
    explicit Published(TranscriptionService& service)
    {
        QObject::connect(&service, &TranscriptionService::statusMessageChanged,
                         [&] { statusMessages << service.statusMessage(); });
        QObject::connect(&service, &TranscriptionService::progressChanged, [&] { progress << service.progress(); });
        QObject::connect(&service, &TranscriptionService::isTranscribingChanged,
                         [&] { transcribing << service.isTranscribing(); });
        QObject::connect(&service, &TranscriptionService::isModelLoadedChanged,
                         [&] { modelLoaded << service.isModelLoaded(); });
        // Counts the catch-all changed signal, so a test can assert that nothing at all was
        // published.
        QObject::connect(&service, &TranscriptionService::changed, [&] { ++changes; });
    }
    QStringList statusMessages;
    QList<double> progress;
    QList<bool> transcribing;
    QList<bool> modelLoaded;
    int changes = 0;
};

// Awaits the task and returns the AppError's description. A task that succeeds yields "(no
// failure)", so an equality check against an expected message fails visibly. Exceptions of any
// other type propagate to the test.
template <typename Task>
QString failureOf(Task&& task)
{
    try {
        awaitTask(std::forward<Task>(task));
    } catch (const AppError& error) {
        return error.description();
    }
    return QStringLiteral("(no failure)");
}

class TranscriptionServiceTest : public ::testing::Test {
protected:
    // The model is written fresh for every test. Because an ASSERT in SetUp aborts the test, no
    // test runs without a valid model file.
    void SetUp() override
    {
        // Threads only add waiting for so small a model when tests run side by side.
        qputenv(WhisperRecognizer::threadsVariable, "1");
        ASSERT_TRUE(dir.isValid());
        modelPath = dir.filePath("tiny.bin");
        ASSERT_TRUE(TinyWhisperModel::write(modelPath));
        // The variable is set for the whole process; the failed-load test unsets it to force the
        // store onto its download path.
        qputenv(WhisperModelStore::modelPathVariable, modelPath.toUtf8());
    }
    QTemporaryDir dir;
    QString modelPath;
};
} // namespace

// With a threshold of 1.0, a gap of exactly 1.0 (a ends at 3.0, b starts at 4.0) stays in one
// segment, while 4.01 gives a gap of 1.01 and splits. Overlapping words give negative gaps. In the
// last case the gaps are 0.9, 0.9 and 1.1, so only d starts a new segment, even though d begins
// 3.7 s after the segment's start.
TEST(TranscriptionSegments, GroupAtPausesLongerThanTheThreshold)
{
    struct Case {
        const char* name;
        std::vector<TranscriptWord> words;
        std::vector<QStringList> segments;
    };
    const std::vector<Case> cases{
        {"no words", {}, {}},
        {"a gap of exactly the threshold stays together",
         {word("a", 2.0, 3.0), word("b", 4.0, 4.5)},
         {{"a", "b"}}},
        {"a gap just over the threshold splits",
         {word("a", 2.0, 3.0), word("b", 4.01, 4.5)},
         {{"a"}, {"b"}}},
        {"overlapping words never split",
         {word("a", 2.0, 3.0), word("b", 2.5, 3.5), word("c", 3.6, 3.9)},
         {{"a", "b", "c"}}},
        {"the gap is measured from the previous word",
         {word("a", 0.0, 0.5), word("b", 1.4, 1.5), word("c", 2.4, 2.6), word("d", 3.7, 4.0)},
         {{"a", "b", "c"}, {"d"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto segments = TranscriptionService::groupIntoSegments(c.words, 1.0);
        // Besides the grouping itself, every segment must take its start and end from its first
        // and last word, carry no speaker and have a non-null id.
        ASSERT_EQ(segments.size(), c.segments.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(texts(segments[i]), c.segments[i]);
            EXPECT_EQ(segments[i].startTime, segments[i].words.front().startTime);
            EXPECT_EQ(segments[i].endTime, segments[i].words.back().endTime);
            EXPECT_FALSE(segments[i].speaker.has_value());
            EXPECT_FALSE(segments[i].id.isNull());
        }
    }
}

TEST(TranscriptionBuild, TrimsDropsBlankWordsAndJoinsResultsBeforeGrouping)
{
    // Words are trimmed, and whitespace-only words ("  " and "\n") are dropped. An empty result
    // adds nothing. "so" ends at 0.7 and "I" starts at 1.2, a 0.5 s gap, so both stay in the first
    // segment. "think" starts 1.2 s after "I" ends and opens the second segment.
    const std::vector<RecognitionResult> results{
        {{recognized(" Um,", 0.1f, 0.3f, 0.25f), recognized("  ", 0.3f, 0.4f), recognized(" so\n", 0.5f, 0.7f)}},
        // A new result 0.5 s later: still the same segment.
        {{recognized(" I", 1.2f, 1.3f), recognized("\n", 1.3f, 1.4f)}},
        {},
        {{recognized(" think", 2.5f, 2.9f)}},
    };
    const Transcript transcript = TranscriptionService::buildTranscript(results);

    ASSERT_EQ(transcript.segments.size(), 2u);
    EXPECT_EQ(texts(transcript.segments[0]), (QStringList{"Um,", "so", "I"}));
    EXPECT_EQ(texts(transcript.segments[1]), QStringList{"think"});
    const TranscriptWord& first = transcript.segments[0].words[0];
    EXPECT_EQ(first.startTime, double(0.1f)); // widened, not re-rounded
    EXPECT_EQ(first.endTime, double(0.3f));
    // The recognizer's probability becomes the word's confidence unchanged, as 0.25 here shows.
    EXPECT_EQ(first.confidence, 0.25f);
    for (const TranscriptWord& w : transcript.allWords()) {
        EXPECT_EQ(w.tag, WordTag::content);
        EXPECT_FALSE(w.speaker.has_value());
    }
    // Every transcript gets exactly the host speaker, the language "en", and a creation time
    // within 5 s of now.
    EXPECT_EQ(transcript.speakers, std::vector<Speaker>{Speaker::host()});
    EXPECT_EQ(transcript.language, "en");
    EXPECT_LE(qAbs(transcript.createdAt.secsTo(QDateTime::currentDateTimeUtc())), 5);

    // An empty result list still yields the host speaker and the language, with no segments.
    const Transcript empty = TranscriptionService::buildTranscript({});
    EXPECT_TRUE(empty.segments.empty());
    EXPECT_EQ(empty.speakers, std::vector<Speaker>{Speaker::host()});
    EXPECT_EQ(empty.language, "en");
}

// Transcribing before any load throws at once; no signal fires and all three properties keep their
// defaults.
TEST_F(TranscriptionServiceTest, TranscribeBeforeLoadingFailsWithoutPublishing)
{
    TranscriptionService service;
    Published published(service);
    EXPECT_EQ(failureOf(service.transcribe(dir.filePath("none.wav"))), "Transcription model not loaded");
    EXPECT_EQ(published.changes, 0);
    EXPECT_FALSE(service.isTranscribing());
    EXPECT_EQ(service.progress(), 0.0);
    EXPECT_EQ(service.statusMessage(), "");
}

TEST_F(TranscriptionServiceTest, LoadsOnceThenTranscribesWithItsPublishedSteps)
{
    const QString wav = dir.filePath("speech.wav");
    ASSERT_TRUE(SpeechSamples::speak(wav, {"Um, so I think I think this is really great"}));
    TranscriptionService service;
    Published published(service);

    // The first load creates the models folder, publishes two status messages and raises
    // isModelLoaded exactly once.
    awaitTask(service.loadModel());
    EXPECT_TRUE(QFileInfo(TranscriptionService::modelsDirectory()).isDir());
    EXPECT_EQ(published.statusMessages, (QStringList{"Loading transcription model...", "Model ready"}));
    EXPECT_EQ(published.modelLoaded, QList<bool>{true});

    // Once loaded, a load publishes nothing at all.
    const int changesAfterLoad = published.changes;
    awaitTask(service.loadModel());
    EXPECT_EQ(published.changes, changesAfterLoad);

    bool transcribingWhileWaiting = false;
    // QCoro tasks run eagerly up to their first suspension, so isTranscribing must already be true
    // when transcribe returns its task.
    auto task = service.transcribe(wav);
    transcribingWhileWaiting = service.isTranscribing();
    const Transcript transcript = awaitTask(std::move(task));
    EXPECT_TRUE(transcribingWhileWaiting);
    EXPECT_EQ(published.statusMessages, (QStringList{"Loading transcription model...", "Model ready",
                                                     "Transcribing audio...", "Building transcript...",
                                                     "Transcription complete"}));
    // Progress starts at 0, so setting it to 0 at the start of the first run emits nothing; only
    // 0.9 and 1.0 appear here.
    EXPECT_EQ(published.progress, (QList<double>{0.9, 1.0}));
    EXPECT_EQ(published.transcribing, (QList<bool>{true, false}));

    ASSERT_FALSE(transcript.segments.empty());
    EXPECT_EQ(transcript.speakers, std::vector<Speaker>{Speaker::host()});
    // Every word must be trimmed and non-empty, with its start no later than its end.
    for (const TranscriptWord& w : transcript.allWords()) {
        EXPECT_EQ(w.text, w.text.trimmed());
        EXPECT_FALSE(w.text.isEmpty());
        EXPECT_LE(w.startTime, w.endTime);
    }

    // The next transcription starts its progress from 0 again.
    published.progress.clear();
    awaitTask(service.transcribe(wav));
    // This run starts from the previous 1.0, so resetting to 0 now emits a change.
    EXPECT_EQ(published.progress, (QList<double>{0.0, 0.9, 1.0}));
}

TEST_F(TranscriptionServiceTest, RecognitionFailurePassesThroughAndLeavesTheSteps)
{
    TranscriptionService service;
    awaitTask(service.loadModel());
    const QString missing = dir.filePath("missing.wav");
    // The error from reading the missing audio file passes through with the path in its message.
    // The service leaves its last step's status in place, drops isTranscribing, and progress stays
    // at 0.
    EXPECT_TRUE(failureOf(service.transcribe(missing)).startsWith(QStringLiteral("Could not read audio file \"%1\"").arg(missing)));
    EXPECT_FALSE(service.isTranscribing());
    EXPECT_EQ(service.statusMessage(), "Transcribing audio...");
    EXPECT_EQ(service.progress(), 0.0);
}

TEST_F(TranscriptionServiceTest, FailedLoadStaysUnloadedAndALaterLoadRetries)
{
    // Without the variable, the store downloads from the URL in Settings. The loopback server
    // serves nothing yet, so it answers 404, and the message names the models folder with native
    // separators.
    qunsetenv(WhisperModelStore::modelPathVariable);
    LoopbackFileServer server;
    ASSERT_TRUE(server.listen());
    Settings::setValue(WhisperModelStore::downloadURLKey, server.url("/ggml-large-v3-turbo.bin").toString());

    TranscriptionService service;
    const QString failure = failureOf(service.loadModel());
    EXPECT_TRUE(failure.startsWith("Could not download the speech model: HTTP status 404. To use a model file you "
                                   "already have, put it in the folder \"" +
                                   QDir::toNativeSeparators(TranscriptionService::modelsDirectory()) + "\""))
        << failure.toStdString();
    EXPECT_FALSE(service.isModelLoaded());
    EXPECT_EQ(service.statusMessage(), "Loading transcription model...");
    // A failed download must leave the models folder empty.
    EXPECT_TRUE(QDir(TranscriptionService::modelsDirectory()).isEmpty());
    EXPECT_EQ(failureOf(service.transcribe(dir.filePath("any.wav"))), "Transcription model not loaded");

    // The file becomes available: the next load fetches, checks and uses it.
    QFile model(modelPath);
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    const QByteArray body = model.readAll();
    server.serve("/ggml-large-v3-turbo.bin", {body});
    // The checksum is the SHA-1 hex of the exact bytes served, so the store's check accepts the
    // download and exactly one model file is kept.
    Settings::setValue(WhisperModelStore::checksumKey,
                       QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex()));
    awaitTask(service.loadModel());
    EXPECT_TRUE(service.isModelLoaded());
    EXPECT_EQ(service.statusMessage(), "Model ready");
    EXPECT_EQ(QDir(TranscriptionService::modelsDirectory()).entryList(QDir::Files),
              QStringList{"ggml-large-v3-turbo.bin"});
}

TEST_F(TranscriptionServiceTest, ModelsFolderThatCannotBeCreatedFailsTheLoad)
{
    // The data folder is a file, so nothing can be created below it.
    const QString blocker = dir.filePath("not-a-folder");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The models folder is derived from XDG_DATA_HOME, which here names a regular file.
    // modelsDirectory() is read after the change, so the expected message holds the same path.
    qputenv("XDG_DATA_HOME", blocker.toUtf8());

    TranscriptionService service;
    EXPECT_EQ(failureOf(service.loadModel()),
              QStringLiteral("Could not create the folder \"%1\"").arg(TranscriptionService::modelsDirectory()));
    EXPECT_FALSE(service.isModelLoaded());
    EXPECT_EQ(service.statusMessage(), "Loading transcription model...");
}

TEST_F(TranscriptionServiceTest, DestroyingTheServiceDuringRecognitionIsSafe)
{
    const QString wav = dir.filePath("long.wav");
    // 90 s of tone keeps recognition busy long enough that the service is destroyed while
    // transcribe is still running.
    ASSERT_TRUE(SpeechSamples::writeTone(wav, 90, 48000, 1, 300, 0.2));
    auto service = std::make_unique<TranscriptionService>();
    awaitTask(service->loadModel());
    bool failed = false;
    // The coroutine catches the AppError itself, so the test only waits, for up to 20 s, for
    // failed to turn true after the reset.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await service->transcribe(wav);
        } catch (const AppError&) {
            failed = true;
        }
    };
    auto task = run();
    EXPECT_TRUE(service->isTranscribing());
    service.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return failed; }, 20000));
}

TEST_F(TranscriptionServiceTest, AModelFileThatChangedOnDiskIsLoadedAgain)
{
    const QString wav = dir.filePath("speech.wav");
    ASSERT_TRUE(SpeechSamples::speak(wav, {"Um, so I think I think this is really great"}));
    QFile model(modelPath);
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    const QByteArray whole = model.readAll();
    model.close();
    // The guard makes sure that resizing to 400000 bytes really cuts the file.
    ASSERT_GT(whole.size(), 400000);
    TranscriptionService service;
    Published published(service);
    awaitTask(service.loadModel());
    EXPECT_FALSE(awaitTask(service.transcribe(wav)).allWords().empty());

    // A failing drive cuts the file: the next load reads it again and refuses it.
    ASSERT_TRUE(model.resize(400000));
    // The load notices that the file changed on disk, reads it again, and fails with the model
    // path in its message; the old model is unloaded too.
    EXPECT_TRUE(failureOf(service.loadModel()).startsWith(QStringLiteral("Could not load speech model \"%1\"").arg(modelPath)));
    EXPECT_FALSE(service.isModelLoaded());
    EXPECT_EQ(failureOf(service.transcribe(wav)), "Transcription model not loaded");

    // The good file put back (a copy over it keeps the inode) is loaded and used.
    ASSERT_TRUE(model.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(model.write(whole), whole.size());
    model.close();
    awaitTask(service.loadModel());
    EXPECT_EQ(service.statusMessage(), "Model ready");
    // true from the first load, false when the cut file was refused, and true for the restored
    // file.
    EXPECT_EQ(published.modelLoaded, (QList<bool>{true, false, true}));
    EXPECT_FALSE(awaitTask(service.transcribe(wav)).allWords().empty());

    // Another model under the same name is another file: it is loaded in its place.
    ASSERT_TRUE(TinyWhisperModel::write(dir.filePath("other.bin"), 2));
    ASSERT_TRUE(QFile::remove(modelPath));
    ASSERT_TRUE(QFile::rename(dir.filePath("other.bin"), modelPath));
    published.statusMessages.clear();
    awaitTask(service.loadModel());
    EXPECT_EQ(published.statusMessages, (QStringList{"Loading transcription model...", "Model ready"}));
    EXPECT_EQ(published.modelLoaded, (QList<bool>{true, false, true, false, true}));
}

TEST_F(TranscriptionServiceTest, ALoadedModelWhoseFileIsGoneStaysInUseUntilAnotherFileIsThere)
{
    const QString wav = dir.filePath("speech.wav");
    ASSERT_TRUE(SpeechSamples::speak(wav, {"Um, so I think I think this is really great"}));
    TranscriptionService service;
    awaitTask(service.loadModel());
    const Transcript first = awaitTask(service.transcribe(wav));
    ASSERT_FALSE(first.allWords().empty());

    // The folder cleared (or its drive gone): the model in memory goes on serving.
    QFile model(modelPath);
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    const QByteArray whole = model.readAll();
    model.close();
    // With the file removed, a load keeps the model already in memory and publishes nothing. The
    // same word count as before shows that the same model keeps transcribing.
    ASSERT_TRUE(QFile::remove(modelPath));
    Published published(service);
    awaitTask(service.loadModel());
    EXPECT_TRUE(service.isModelLoaded());
    EXPECT_EQ(published.modelLoaded, QList<bool>{});
    EXPECT_EQ(awaitTask(service.transcribe(wav)).allWords().size(), first.allWords().size());

    // A file there again is another file: it is loaded.
    ASSERT_TRUE(TinyWhisperModel::write(modelPath, 2));
    awaitTask(service.loadModel());
    // A new file at the path is loaded: false, then true.
    EXPECT_EQ(published.modelLoaded, (QList<bool>{false, true}));
    // And the same file, once gone and back, is loaded once more (its identity changed).
    ASSERT_TRUE(QFile::remove(modelPath));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    ASSERT_EQ(model.write(whole), whole.size());
    model.close();
    // The original bytes written into a recreated file count as another file, so one more false
    // and true pair follows.
    awaitTask(service.loadModel());
    EXPECT_EQ(published.modelLoaded, (QList<bool>{false, true, false, true}));
    EXPECT_FALSE(awaitTask(service.transcribe(wav)).allWords().empty());
}
