// The persistent half of AppState: list files, library entries, folder scan, upload-status sync.
#include "App/AppState.h"

#include "Services/Upload/UploadManager.h"
#include "Utilities/AppPaths.h"
#include "Utilities/Log.h"
#include "Utilities/MediaDuration.h"
#include "Utilities/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <algorithm>

namespace {
QString studiosFilePath() { return AppPaths::appSupportDir() + QStringLiteral("/studios.json"); }
QString recordingsFilePath() { return AppPaths::appSupportDir() + QStringLiteral("/recordings.json"); }

// An unreadable list is kept aside under a new name so no later save can overwrite it.
void moveAside(const QString& path)
{
    const QString aside = AppPaths::unreadableAsidePath(path);
    if (QFile::rename(path, aside) || QFile::copy(path, aside))
        Log::line(QStringLiteral("[AppState] Kept unreadable file as ") + aside);
}

template <typename T>
std::optional<std::vector<T>> readList(const QString& path, const QString& failureLine)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(file.errorString());
        return T::decodeList(file.readAll());
    } catch (const AppError& error) {
        Log::line(failureLine + error.description());
    }
    file.close();
    moveAside(path);
    return std::nullopt;
}

void writeList(const QString& path, const QByteArray& data)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw AppError(QStringLiteral("Could not create the folder \"%1\"").arg(QFileInfo(path).absolutePath()));
    if (const std::optional<QString> failure = AppPaths::writeFileWhole(path, data))
        throw AppError(*failure);
}

// By whole characters: the first one of a word may be a surrogate pair, an emoji sequence or a
// letter with its marks.
QString capitalizeWords(const QString& text)
{
    const QLocale locale = QLocale::system();
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (word.isEmpty())
            continue;
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, word);
        const qsizetype first = std::max<qsizetype>(characters.toNextBoundary(), 1);
        word = locale.toUpper(word.left(first)) + locale.toLower(word.mid(first));
    }
    return words.join(QLatin1Char(' '));
}

qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// The task uploads one of the entry's own files.
bool taskUploadsFileOf(const UploadTask& task, const Recording& entry)
{
    if (task.localURL.isEmpty())
        return false;
    const QString file = QDir::cleanPath(task.localURL);
    for (const std::optional<QString>& own : {entry.videoPath, entry.audioPath})
        if (own && !own->isEmpty() && QDir::cleanPath(*own) == file)
            return true;
    return false;
}

// A task is the entry's when its session id is the entry's UUID (in either letter case), or
// when it uploads one of the entry's files (a session id that is no UUID gave the entry a fresh one).
bool taskBelongsTo(const UploadTask& task, const Recording& entry)
{
    const auto id = Uuid::parse(task.sessionId);
    return (id && *id == entry.sessionId) || taskUploadsFileOf(task, entry);
}

// One file, one text: symbolic links resolved as far as the path exists (a removed folder's
// entries still name it), "//" and "/./" gone.
QString canonicalPath(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (QString existing = absolute;; existing = QFileInfo(existing).path()) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return QDir::cleanPath(canonical + absolute.mid(existing.size()));
        if (existing == QFileInfo(existing).path())
            return absolute;
    }
}

// `path` is `place` or lies below it (both canonical).
bool isAtOrBelow(const QString& path, const QString& place)
{
    return path == place || path.startsWith(place.endsWith(QLatin1Char('/')) ? place : place + QLatin1Char('/'));
}

// The files an entry points to, canonical.
QStringList filesOf(const Recording& entry)
{
    QStringList files;
    for (const std::optional<QString>& path : {entry.videoPath, entry.audioPath, entry.transcriptPath})
        if (path && !path->isEmpty())
            files.append(canonicalPath(*path));
    return files;
}

std::optional<QString> cleanedPath(const std::optional<QString>& path)
{
    if (!path || path->isEmpty())
        return path;
    return QDir::cleanPath(*path);
}

// The session folder of a video at root/studio/start-time/participant/"video.mp4" below a
// recordings root we own; nothing else may be removed as a whole.
std::optional<QString> sessionFolderOf(const QString& videoPath)
{
    const QFileInfo video(videoPath);
    if (video.fileName() != QLatin1String("video.mp4"))
        return std::nullopt;
    const QDir participant = video.absoluteDir();
    QDir session = participant;
    if (!session.cdUp())
        return std::nullopt;
    QDir root = session;
    if (!root.cdUp() || !root.cdUp())
        return std::nullopt;
    const QString rootPath = canonicalPath(root.absolutePath());
    if (rootPath != canonicalPath(AppPaths::recordingsDir()) && rootPath != canonicalPath(AppPaths::defaultRecordingsDir()))
        return std::nullopt;
    return session.absolutePath();
}
} // namespace

std::vector<Studio> AppState::loadStudios()
{
    auto studios = readList<Studio>(studiosFilePath(), QStringLiteral("[AppState] Failed to load studios: "));
    if (!studios || studios->empty())
        return Studio::sampleStudios();
    return *studios;
}

std::vector<Recording> AppState::loadRecordings()
{
    return readList<Recording>(recordingsFilePath(), QStringLiteral("[AppState] Failed to load recordings: "))
        .value_or(std::vector<Recording>{});
}

void AppState::saveStudios()
{
    const std::optional<QString> failure
        = saveList(studiosFilePath(), [this] { return Studio::encodeList(m_studios); }, QStringLiteral("studios"));
    m_studiosUnsaved = failure.has_value();
    afterListSave(studiosFilePath(), failure);
}

void AppState::saveRecordings()
{
    const std::optional<QString> failure
        = saveList(recordingsFilePath(), [this] { return Recording::encodeList(m_recordings); }, QStringLiteral("recordings"));
    m_recordingsUnsaved = failure.has_value();
    afterListSave(recordingsFilePath(), failure);
}

std::optional<QString> AppState::saveList(const QString& path, const std::function<QByteArray()>& encode, const QString& what)
{
    try {
        writeList(path, encode());
        return std::nullopt;
    } catch (const AppError& error) {
        Log::line(QStringLiteral("[AppState] Failed to save ") + what + QStringLiteral(": ") + error.description());
        return error.description();
    }
}

// What could not be written is tried again until it is. The user is told once, not at every
// retry of a full disk; once both lists are on disk, a later failure is told again.
void AppState::afterListSave(const QString& path, const std::optional<QString>& failure)
{
    if (failure && !m_saveFailureTold) {
        m_saveFailureTold = true;
        emit listSaveFailed(path, *failure);
    }
    if (hasUnsavedLists()) {
        if (!m_saveRetry->isActive())
            m_saveRetry->start();
        return;
    }
    m_saveRetry->stop();
    m_saveFailureTold = false;
}

void AppState::saveRecording(const QString& studioName, const QString& sessionName, const RecordingTrack& track,
                             const std::vector<RecordingMarker>& markers, const std::optional<QString>& sessionId,
                             std::optional<SessionMode> mode)
{
    const std::optional<QString> idText = sessionId ? sessionId : m_activeSessionId;
    const std::optional<QUuid> parsed = idText ? Uuid::parse(*idText) : std::nullopt;

    Recording entry;
    entry.id = Uuid::make();
    entry.sessionId = parsed.value_or(Uuid::make());
    entry.studioName = studioName;
    entry.sessionName = sessionName;
    entry.date = QDateTime::currentDateTime();
    entry.duration = track.duration;
    entry.trackCount = 2;
    entry.uploadStatus = UploadStatus::uploading;
    entry.uploadProgress = 0;
    entry.totalSize = track.videoSize + track.audioSize;
    entry.videoPath = cleanedPath(track.videoURL);
    entry.audioPath = cleanedPath(track.audioURL);
    entry.processingStatus = ProcessingStatus::unprocessed;
    entry.sessionMode = mode;
    entry.markers = markers;

    std::vector<Recording> recordings = m_recordings;
    recordings.insert(recordings.begin(), entry);
    setRecordings(std::move(recordings));

    for (size_t i = 0; i < m_studios.size(); ++i) {
        if (m_studios[i].name != studioName)
            continue;
        std::vector<Studio> studios = m_studios;
        studios[i].recordingCount += 1;
        setStudios(studios);
        studios[i].lastSessionDate = QDateTime::currentDateTime();
        setStudios(std::move(studios));
        break;
    }
}

bool AppState::libraryPointsInto(const QString& folder) const
{
    const QString place = canonicalPath(folder);
    for (const Recording& entry : m_recordings)
        for (const QString& file : filesOf(entry))
            if (isAtOrBelow(file, place))
                return true;
    return false;
}

void AppState::deleteRecording(Recording recording)
{
    // Another entry may name the same files (two takes given one folder by an earlier version):
    // what it points to stays, and so does its upload.
    QStringList othersFiles;
    for (const Recording& entry : m_recordings)
        if (entry.id != recording.id)
            othersFiles += filesOf(entry);
    const auto othersUse = [&othersFiles](const QString& path) {
        const QString place = canonicalPath(path);
        return std::any_of(othersFiles.begin(), othersFiles.end(),
                           [&place](const QString& file) { return isAtOrBelow(file, place); });
    };

    if (recording.videoPath && !recording.videoPath->isEmpty()) {
        const std::optional<QString> session = sessionFolderOf(*recording.videoPath);
        if (session && QFileInfo::exists(*session) && !othersUse(*session))
            QDir(*session).removeRecursively();
        else if (!othersUse(*recording.videoPath))
            QFile::remove(*recording.videoPath);
    }
    if (recording.audioPath && !recording.audioPath->isEmpty() && !othersUse(*recording.audioPath))
        QFile::remove(*recording.audioPath);
    // The one way an unfinished upload is dropped: a task whose file is away only waits. Only
    // this entry's files: another take of the same session (a guest recording twice through one
    // link) keeps its uploads.
    QList<QUuid> uploads;
    for (const UploadTask& task : m_uploadManager->tasks())
        if (taskUploadsFileOf(task, recording) && !othersUse(task.localURL))
            uploads.append(task.id);
    m_uploadManager->removeTasks(uploads);

    std::vector<Recording> kept;
    for (const Recording& r : m_recordings)
        if (r.id != recording.id)
            kept.push_back(r);
    setRecordings(std::move(kept));
}

void AppState::scanForOrphanRecordings()
{
    const QDir root(AppPaths::recordingsDir());
    if (!root.exists())
        return;
    // Compared as canonical paths: an entry stored as "…//studio/…" or through a link is the same files.
    QSet<QString> known;
    for (const Recording& r : m_recordings)
        if (r.videoPath && !r.videoPath->isEmpty())
            known.insert(canonicalPath(*r.videoPath));

    // A studio name too long for a folder name was cut to make its folder: the name cannot be
    // read back from the folder, so it comes from the list.
    QHash<QString, QString> cutFolders;
    for (const Studio& studio : m_studios)
        if (studio.name.toLower().toUtf8().size() > AppPaths::maxFolderNameBytes)
            cutFolders.insert(AppPaths::studioFolderName(studio.name), studio.name);

    const QDir::Filters filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
    for (const QString& studioFolder : root.entryList(filter, QDir::Name)) {
        const QDir studioDir(root.filePath(studioFolder));
        if (!QFileInfo(studioDir.path()).isDir())
            continue;
        for (const QString& startFolder : studioDir.entryList(filter, QDir::Name)) {
            const QString video = studioDir.filePath(startFolder + QStringLiteral("/host/video.mp4"));
            if (!QFileInfo(video).isFile() || known.contains(canonicalPath(video)))
                continue;
            const QString studioName = cutFolders.value(
                studioFolder, capitalizeWords(QString(studioFolder).replace(QLatin1Char('-'), QLatin1Char(' '))));
            // Same-minute folders carry a "-2"-style suffix after the 15-character start time.
            QDateTime date = QDateTime::fromString(startFolder.left(15), QLatin1String(AppPaths::startTimeFormat));
            if (!date.isValid())
                date = QDateTime::currentDateTime();
            const QString audio = studioDir.filePath(startFolder + QStringLiteral("/host/audio-pcm.wav"));
            const bool hasAudio = QFileInfo(audio).isFile();

            Recording entry;
            entry.id = Uuid::make();
            entry.sessionId = Uuid::make();
            entry.studioName = studioName;
            entry.sessionName = studioName + QStringLiteral(" \u2014 ") + startFolder;
            entry.date = date;
            entry.duration = mediaDurationSeconds(video);
            entry.trackCount = hasAudio ? 2 : 1;
            entry.uploadStatus = UploadStatus::pending;
            entry.uploadProgress = 0;
            entry.totalSize = fileSize(video) + fileSize(audio);
            entry.videoPath = video;
            if (hasAudio)
                entry.audioPath = audio;
            std::vector<Recording> recordings = m_recordings;
            recordings.push_back(entry);
            setRecordings(std::move(recordings));
        }
    }
}

void AppState::syncUploadStatus(const std::vector<UploadTask>& tasks)
{
    if (m_recordings.empty() || tasks.empty())
        return;
    std::vector<Recording> recordings = m_recordings;
    bool wrote = false;
    for (Recording& entry : recordings) {
        std::vector<const UploadTask*> matching;
        for (const UploadTask& task : tasks)
            if (taskBelongsTo(task, entry))
                matching.push_back(&task);
        if (matching.empty())
            continue;
        bool allCompleted = true, anyFailed = false, anyUploading = false, anyHeld = false;
        for (const UploadTask* task : matching) {
            allCompleted = allCompleted && task->state == UploadState::completed;
            anyFailed = anyFailed || task->state == UploadState::failed;
            anyUploading = anyUploading || task->state == UploadState::uploading;
            anyHeld = anyHeld || UploadManager::waitsForFile(*task);
        }
        entry.uploadProgress = uploadedShare(matching);
        if (allCompleted)
            entry.uploadStatus = UploadStatus::completed;
        else if (anyFailed)
            entry.uploadStatus = UploadStatus::failed;
        else if (anyUploading)
            entry.uploadStatus = UploadStatus::uploading;
        else if (anyHeld)
            entry.uploadStatus = UploadStatus::pending; // cannot run until its file is back
        wrote = true;
    }
    if (wrote)
        setRecordings(std::move(recordings));
}
