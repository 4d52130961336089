/*
 * Loads a speech model once and turns an audio file into a transcript of timed words grouped into
 * segments. loadModel asks the model store for the file, builds the recogniser on the thread pool,
 * and records the file's identity so that a later call can tell whether the file changed.
 * transcribe needs that recogniser: it runs recognition on the pool, then builds the transcript
 * from the results. Every await is followed by a check that the service still exists, and a
 * destroyed service turns into a thrown cancellation. All published state is changed on the
 * caller's thread.
 */
#include "Services/Post/TranscriptionService.h"
#include "Utilities/Published.h"

#include "Platform/Speech/WhisperModelStore.h"
#include "Utilities/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>
#include <QCoroFuture>
#include <exception>
#include <functional>
#include <optional>
#include <sys/stat.h>

TranscriptionError TranscriptionError::transcriptionFailed(const QString& message)
{
    return {Kind::transcriptionFailed, QStringLiteral("Transcription failed: ") + message};
}

TranscriptionError TranscriptionError::modelNotLoaded()
{
    return {Kind::modelNotLoaded, QStringLiteral("Transcription model not loaded")};
}

TranscriptionError TranscriptionError::audioFileNotFound()
{
    return {Kind::audioFileNotFound, QStringLiteral("Audio file not found")};
}

namespace {
// Runs blocking work on the thread pool and hands its result, or its exception,
// back to the awaiting coroutine on the caller's thread. (Callers keep the work and
// the task in named variables: GCC 12 destroys some temporaries of a co_await
// expression twice.)
template <typename Result>
QCoro::Task<Result> offThread(std::function<Result()> work)
{
    // Exactly one member is set: value when work returned, error when it threw.
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)] {
        Outcome o;
        try {
            o.value = work();
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    // Dereferencing is valid here because no error means work returned and value was set.
    co_return std::move(*outcome.value);
}

AppError cancelled() { return AppError(QStringLiteral("Transcription was cancelled")); }
} // namespace

TranscriptionService::TranscriptionService(QObject* parent)
    : QObject(parent), m_modelStore(new WhisperModelStore(this))
{
}

TranscriptionService::~TranscriptionService()
{
    // A recognition still running on the pool stops at its next step; it holds its
    // own reference to the recogniser.
    if (m_engine)
        m_engine->cancel();
}

QString TranscriptionService::modelsDirectory() { return AppPaths::appSupportDir() + QStringLiteral("/Models"); }

std::optional<TranscriptionService::ModelFile> TranscriptionService::ModelFile::of(const QString& path)
{
    // An empty path or a failed stat (for example, a missing file) gives nullopt, which loadModel
    // reads as "file gone".
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // A copy over the file keeps its inode but changes its times; a replacement is a new inode.
    return ModelFile{path,
                     {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
                      qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                      qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec, qint64(info.st_mode)}};
}

QCoro::Task<> TranscriptionService::loadModel()
{
    // With a recogniser present, the file on disk is compared with m_engineFile, which holds the
    // path plus device, inode, size, modification time, change time and mode.
    if (m_engine) {
        const QString path = WhisperModelStore::modelPath(QString::fromLatin1(modelVariant), modelsDirectory());
        const std::optional<ModelFile> now = ModelFile::of(path);
        // A file merely gone (the folder cleared, its drive unmounted) leaves the loaded model in
        // use; only a different file is loaded again.
        if (!now || now == m_engineFile)
            co_return;
        // The file on disk is not the one the recogniser was made from.
        m_engine.reset();
        // The old state is cleared before the new load, so a failed load leaves the service
        // reporting no model rather than a stale one.
        m_engineFile.reset();
        setIsModelLoaded(false);
    }
    setStatusMessage(QStringLiteral("Loading transcription model..."));
    const QString folder = modelsDirectory();
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("Could not create the folder \"%1\"").arg(folder));
    // The coroutine frame can outlive the service, so self is checked after each await before any
    // member is touched.
    QPointer<TranscriptionService> self(this);
    QCoro::Task<QString> preparing = m_modelStore->prepare(QString::fromLatin1(modelVariant), folder);
    const QString modelPath = co_await preparing;
    if (!self)
        throw cancelled();
    // Taken before the file is read, so a change during the load makes the next run load again.
    std::optional<ModelFile> file = ModelFile::of(modelPath);
    // The path is captured by value because the lambda runs on a pool thread.
    std::function<std::shared_ptr<WhisperRecognizer>()> load = [modelPath] {
        return WhisperRecognizer::load(modelPath);
    };
    QCoro::Task<std::shared_ptr<WhisperRecognizer>> loading = offThread(std::move(load));
    std::shared_ptr<WhisperRecognizer> engine = co_await loading;
    if (!self)
        throw cancelled();
    // The engine and its file stamp are stored only after both awaits succeed; any throw before
    // this point leaves m_engine null.
    m_engine = std::move(engine);
    m_engineFile = std::move(file);
    setIsModelLoaded(true);
    setStatusMessage(QStringLiteral("Model ready"));
}

QCoro::Task<Transcript> TranscriptionService::transcribe(QString audioPath)
{
    // The check comes before any setter, so a missing model publishes nothing.
    if (!m_engine)
        throw TranscriptionError::modelNotLoaded();
    setIsTranscribing(true);
    setProgress(0);
    setStatusMessage(QStringLiteral("Transcribing audio..."));
    QPointer<TranscriptionService> self(this);
    std::vector<RecognitionResult> results;
    // The lambda holds its own shared_ptr to the engine, so the recogniser stays alive even if the
    // service is destroyed mid-run.
    std::function<std::vector<RecognitionResult>()> recognise = [engine = m_engine, audioPath] {
        return engine->transcribeFile(audioPath);
    };
    try {
        QCoro::Task<std::vector<RecognitionResult>> recognising = offThread(std::move(recognise));
        results = co_await recognising;
    } catch (...) {
        // Only the transcribing flag is reset on failure; progress and status keep their last
        // values.
        if (self)
            setIsTranscribing(false);
        throw;
    }
    // If the service was destroyed while recognition succeeded, the results are dropped and a
    // cancellation is thrown.
    if (!self)
        throw cancelled();
    setStatusMessage(QStringLiteral("Building transcript..."));
    setProgress(0.9);
    Transcript transcript = buildTranscript(results);
    setProgress(1.0);
    setStatusMessage(QStringLiteral("Transcription complete"));
    setIsTranscribing(false);
    co_return transcript;
}

Transcript TranscriptionService::buildTranscript(const std::vector<RecognitionResult>& results)
{
    std::vector<TranscriptWord> words;
    for (const RecognitionResult& result : results) {
        for (const RecognizedWord& recognized : result.allWords) {
            // A word that is blank after trimming is skipped, so it never reaches segment
            // grouping.
            const QString text = recognized.text.trimmed();
            if (text.isEmpty())
                continue;
            // Each word gets a fresh id, no speaker and the content tag; speakers are attributed
            // later.
            words.push_back({QUuid::createUuid(), text, double(recognized.start), double(recognized.end),
                             recognized.probability, std::nullopt, WordTag::content});
        }
    }
    // The transcript lists the host as its only speaker and is stamped with the current UTC time.
    return {QUuid::createUuid(), groupIntoSegments(words, pauseThreshold), {Speaker::host()},
            QString::fromLatin1(language), QDateTime::currentDateTimeUtc()};
}

std::vector<TranscriptSegment> TranscriptionService::groupIntoSegments(const std::vector<TranscriptWord>& words,
                                                                       double pauseThreshold)
{
    std::vector<TranscriptSegment> segments;
    std::vector<TranscriptWord> group;
    // close is only called with a non-empty group, so front() and back() are valid.
    auto close = [&] {
        segments.push_back({QUuid::createUuid(), std::nullopt, group.front().startTime, group.back().endTime, group});
        group.clear();
    };
    for (const TranscriptWord& word : words) {
        // A gap is next start minus previous end. With a threshold of 1.0, a word ending at 3.0
        // followed by one starting at 4.2 (gap 1.2) opens a new segment, while a gap of exactly
        // 1.0 stays in the same segment. An empty word list yields no segments.
        if (!group.empty() && word.startTime - group.back().endTime > pauseThreshold)
            close();
        group.push_back(word);
    }
    if (!group.empty())
        close();
    return segments;
}

void TranscriptionService::setIsModelLoaded(bool value)
{
    // Each setter passes its field, the new value and its own notify signal to publish.
    publish(this, m_isModelLoaded, value, &TranscriptionService::isModelLoadedChanged);
}

void TranscriptionService::setIsTranscribing(bool value)
{
    publish(this, m_isTranscribing, value, &TranscriptionService::isTranscribingChanged);
}

void TranscriptionService::setProgress(double value)
{
    publish(this, m_progress, value, &TranscriptionService::progressChanged);
}

void TranscriptionService::setStatusMessage(const QString& value)
{
    publish(this, m_statusMessage, value, &TranscriptionService::statusMessageChanged);
}
