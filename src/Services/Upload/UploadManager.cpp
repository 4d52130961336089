/*
 * Keeps a persisted queue of recording-file uploads and sends the files one at a time to resumable
 * upload URLs handed out by the backend. processNextTask picks the first pending or paused task
 * whose file is available, marks it uploading and schedules uploadTask. uploadTask asks the
 * backend for a target when the task has none, sends the file in chunks through ChunkSender,
 * follows how many bytes the storage says it kept, and then registers the finished track. Each
 * change to a task is published and written to the settings, so an interrupted upload can resume
 * from its saved offset and URL. Removal and destruction abort the request in flight, and the
 * coroutine checks after every wait that the manager and the task still exist.
 */
#include "Services/Upload/UploadManager.h"
#include "Utilities/Published.h"

#include "Services/Backend/APIClient.h"
#include "Services/Upload/ChunkSender.h"
#include "Utilities/Log.h"
#include "Utilities/NetworkReply.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <memory>

namespace {
// A chunk answered with "kept nothing new" this many times in a row fails the task
// instead of resending forever.
constexpr int maxStalledChunks = 3;

const QString localFileChanged = QStringLiteral("Local file changed since it was queued");
// A file that keeps changing under its upload restarts at most this often, then fails.
constexpr int maxRestarts = 3;

// An invalid modification time gives nullopt. If the task recorded a time, fileState then sees a
// mismatch and counts the file as changed.
std::optional<qint64> modifiedMs(const QFileInfo& info)
{
    const QDateTime modified = info.lastModified();
    return modified.isValid() ? std::optional<qint64>(modified.toMSecsSinceEpoch()) : std::nullopt;
}

enum class FileState { unchanged, changed, shrunk };

// The file against what the task recorded: fewer bytes cannot give the announced object; more
// bytes, or the same size written again, make the announced object a stale copy.
FileState fileState(const UploadTask& task)
{
    // For example, with totalBytes 1000, a size of 900 is shrunk, a size of 1200 is changed, and a
    // size of 1000 with a new modification time is changed. A task without a recorded time is
    // judged by size alone. A missing file reads as size 0, so it counts as shrunk unless
    // totalBytes is 0.
    const QFileInfo info(task.localURL);
    if (info.size() < task.totalBytes)
        return FileState::shrunk;
    if (info.size() > task.totalBytes || (task.fileModifiedMs && modifiedMs(info) != task.fileModifiedMs))
        return FileState::changed;
    return FileState::unchanged;
}

// Ends a transfer whose task was removed while it waited on the network.
struct TaskRemoved {};

QNetworkAccessManager& network()
{
    // Per thread, and outliving any one queue, so a reply still finishes (and its
    // coroutine ends) after the queue that started it is gone.
    thread_local std::unique_ptr<QNetworkAccessManager> manager;
    // Created on first use on each thread.
    if (!manager)
        manager = std::make_unique<QNetworkAccessManager>();
    return *manager;
}

// Upload targets come from the backend or the settings: only plain web URLs are used,
// never file: or other schemes the network layer would also write to.
bool isUploadTarget(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

struct ReplyResult {
    int status = 0; // 0: not an HTTP reply
    QByteArray body;
};

// Awaits a reply; a transport failure (no HTTP status) throws URLError. Qt also flags
// 4xx/5xx as errors, so the status decides before the error does.
QCoro::Task<ReplyResult> finish(QNetworkReply* raw)
{
    // The reply is scheduled for deletion whichever way the coroutine leaves, including by a
    // throw.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });
    // The body is collected under APIClient's size cap while the reply runs. The cap is checked
    // before the status, so an oversized error page also throws.
    const std::shared_ptr<QByteArray> body = APIClient::capReplyBody(reply.get());
    co_await NetworkReply::finished(reply.get());
    const QByteArray data = APIClient::finishCappedBody(reply.get(), body);
    if (APIClient::replyTooLarge(reply.get())) {
        Log::line(QStringLiteral("[Upload] The reply from ") + reply->url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                  + QStringLiteral(" passed its size limit; request dropped"));
        throw URLError(int(QNetworkReply::ProtocolFailure), QStringLiteral("Reply too large"));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply that has a status is returned even when Qt flags an error, so a 404 comes back as
    // {404, body}. Only a reply without a status throws.
    if (!status.isValid() && reply->error() != QNetworkReply::NoError)
        throw URLError(int(reply->error()), reply->errorString());
    co_return ReplyResult{status.isValid() ? status.toInt() : 0, data};
}

QNetworkRequest makeRequest(const QUrl& url, int timeoutMs)
{
    QNetworkRequest request(url);
    // The request is cut once no data has moved for timeoutMs.
    request.setTransferTimeout(timeoutMs);
    // Replies are answers, never redirects to follow.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

std::optional<QString> stringField(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QLatin1String(key));
    // Only a real string counts. A number or a missing key gives nullopt, so a damaged entry is
    // skipped instead of converted.
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> integerField(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QLatin1String(key));
    // Only integer types are accepted; a value stored as a double or as a string gives nullopt.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        return std::nullopt;
    }
}
} // namespace

UploadManager::UploadManager(std::optional<QString> backendURL, QObject* parent, int transferTimeoutMs)
    : QObject(parent), m_transferTimeoutMs(transferTimeoutMs), m_sender(new ChunkSender(this))
{
    QString text;
    if (backendURL && !backendURL->isEmpty()) {
        text = *backendURL;
    } else {
        const QString host = qEnvironmentVariableIsSet("BACKEND_HOST") ? qEnvironmentVariable("BACKEND_HOST")
                                                                       : QStringLiteral("localhost");
        const QString port = qEnvironmentVariableIsSet("BACKEND_PORT") ? qEnvironmentVariable("BACKEND_PORT")
                                                                       : QStringLiteral("8080");
        text = QStringLiteral("http://") + host + QStringLiteral(":") + port;
    }
    // The URL is parsed strictly. Anything that is not http(s) with a host leaves m_backendURL
    // empty, and requestResumableURL then fails every task that needs a target.
    const QUrl url(text, QUrl::StrictMode);
    if (isUploadTarget(url))
        m_backendURL = url;
    // Restored tasks load as paused and do not start here; resumeRestoredTasks starts them.
    loadPersistedTasks();
}

UploadManager::~UploadManager()
{
    // A transfer waiting on the network resumes now, sees the queue closing and ends.
    m_closing = true;
    // Both transports are aborted, since the transfer may be waiting on either one.
    NetworkReply::abort(m_activeUpload);
    m_sender->abort();
}

bool UploadManager::hasFailedTasks() const
{
    return std::any_of(m_tasks.begin(), m_tasks.end(), [](const UploadTask& t) { return t.state == UploadState::failed; });
}

std::optional<QString> UploadManager::failedError() const
{
    // Returns the error of the first failed task in queue order.
    for (const UploadTask& task : m_tasks)
        if (task.state == UploadState::failed)
            return task.error;
    return std::nullopt;
}

void UploadManager::enqueueRecordingTrack(const RecordingTrack& track, const QString& sessionId,
                                          const QString& participantId)
{
    // Each file becomes its own task, with the video queued ahead of the audio.
    enqueueTrack(sessionId, participantId, track.videoURL, QStringLiteral("video/quicktime"));
    enqueueTrack(sessionId, participantId, track.audioURL, QStringLiteral("audio/wav"));
}

void UploadManager::enqueueTrack(const QString& sessionId, const QString& participantId, const QString& localPath,
                                 const QString& contentType)
{
    const QFileInfo info(localPath);
    UploadTask task;
    task.id = Uuid::make();
    task.sessionId = sessionId;
    task.participantId = participantId;
    task.localURL = localPath;
    task.filename = info.fileName();
    task.contentType = contentType;
    // A file missing at enqueue time is recorded with 0 bytes and no modification time; the task
    // fails later when its upload cannot open the file.
    task.totalBytes = info.exists() ? info.size() : 0;
    if (info.exists())
        task.fileModifiedMs = modifiedMs(info);
    m_tasks.push_back(task);
    // During a run, the new task joins m_run so progress counts its bytes. Otherwise a new run is
    // started below.
    if (m_isUploading) {
        m_run.insert(task.id);
        updateOverallProgress();
    }
    publishTasks();
    persistTasks();
    if (!m_isUploading)
        processNextTask();
}

void UploadManager::processNextTask()
{
    // Tasks are taken in queue order. Failed and completed tasks are skipped, and paused ones are
    // skipped until their file is back.
    for (UploadTask& task : m_tasks) {
        if (task.state != UploadState::pending && task.state != UploadState::paused)
            continue;
        if (waitsForFile(task))
            continue;
        if (!m_isUploading) {
            // A new run: what finished before it no longer counts, so its share starts near 0.
            m_run.clear();
            for (const UploadTask& other : m_tasks)
                if ((other.state == UploadState::pending || other.state == UploadState::paused) && !waitsForFile(other))
                    m_run.insert(other.id);
        }
        m_run.insert(task.id);
        updateOverallProgress();
        setUploading(true);
        task.state = UploadState::uploading;
        m_running = task.id;
        publishTasks();
        // The transfer starts from the event loop, after the caller's own work.
        QMetaObject::invokeMethod(this, [this, id = task.id] { uploadTask(id); }, Qt::QueuedConnection);
        return;
    }
    // With no task left to start, the run ends. m_run keeps the run's tasks until the next run
    // starts, so progress still reflects the run that just finished.
    m_running.reset();
    setUploading(false);
    updateOverallProgress();
}

bool UploadManager::waitsForFile(const UploadTask& task)
{
    // Only paused tasks wait for their file; a pending task with a missing file still starts and
    // then fails.
    return task.state == UploadState::paused && !QFileInfo(task.localURL).isFile();
}

UploadTask* UploadManager::taskWithId(const QUuid& id)
{
    const auto it = std::find_if(m_tasks.begin(), m_tasks.end(), [&id](const UploadTask& t) { return t.id == id; });
    // The pointer goes into m_tasks itself, so it is looked up again after every wait rather than
    // kept across one.
    return it == m_tasks.end() ? nullptr : &*it;
}

void UploadManager::removeTasks(const QList<QUuid>& ids)
{
    const auto end = std::remove_if(m_tasks.begin(), m_tasks.end(), [&ids](const UploadTask& t) { return ids.contains(t.id); });
    // Nothing is published or persisted when no listed id exists. updateOverallProgress counts
    // only tasks still in m_tasks, so removed ids left in m_run add nothing.
    if (end == m_tasks.end())
        return;
    m_tasks.erase(end, m_tasks.end());
    publishTasks();
    updateOverallProgress();
    persistTasks();
    // A transfer of a removed task stops waiting now; it then asks for the next task.
    if (m_running && ids.contains(*m_running)) {
        NetworkReply::abort(m_activeUpload);
        m_sender->abort();
    }
}

void UploadManager::resumeRestoredTasks()
{
    // Does nothing during a run, since the running transfer asks for the next task when it ends.
    if (!m_isUploading)
        processNextTask();
}

QCoro::Task<> UploadManager::uploadTask(QUuid id)
{
    QPointer<UploadManager> self(this);
    // The manager may be deleted or closing while a wait is suspended; once gone() is true,
    // nothing of the manager is touched.
    const auto gone = [&self] { return !self || self->m_closing; };
    // The task as it is now; checked after every wait, as the task may have been removed.
    const auto live = [this, &id]() -> UploadTask& {
        UploadTask* task = taskWithId(id);
        if (!task)
            throw TaskRemoved{};
        return *task;
    };
    if (!taskWithId(id)) {
        processNextTask();
        co_return;
    }
    // This copy keeps the values the transfer uses fixed while the live task may change elsewhere.
    UploadTask snapshot = live();

    try {
        // Each pass sends the whole file to one target. A pass ends with the file unchanged
        // (done), shrunk (failed) or changed, which starts a new pass. The first three changes
        // restart the upload, and a fourth change fails it.
        for (int restarts = 0;; ++restarts) {
            QUrl url;
            // A saved URL resumes the upload from the saved offset.
            qint64 offset = snapshot.uploadedBytes;
            if (snapshot.resumableUploadURL) {
                url = QUrl(*snapshot.resumableUploadURL);
            } else {
                url = co_await requestResumableURL(snapshot);
                if (gone())
                    co_return;
                // A new upload target holds nothing yet, whatever an earlier one had taken.
                offset = 0;
                live().uploadedBytes = 0;
                live().resumableUploadURL = url.toString(QUrl::FullyEncoded);
                publishTasks();
                persistTasks();
            }

            QFile file(snapshot.localURL);
            if (!file.open(QIODevice::ReadOnly))
                throw UploadError::fileNotFound();

            // Checked before every chunk and once more before the task counts as done.
            FileState state = fileState(snapshot);
            int stalled = 0;
            while (state == FileState::unchanged && offset < snapshot.totalBytes) {
                // The last chunk is whatever remains: with a total of 10 and a chunk size of 4,
                // the chunks are bytes 0–3, 4–7 and 8–9.
                const qint64 length = std::min(snapshot.totalBytes - offset, chunkSize);
                // A failed seek or a short read means the file no longer holds the recorded bytes.
                if (!file.seek(offset))
                    throw UploadError::serverError(localFileChanged);
                const QByteArray chunk = file.read(length);
                if (chunk.size() < length)
                    throw UploadError::serverError(localFileChanged);
                const std::optional<qint64> kept =
                    co_await uploadChunk(chunk, url, offset, snapshot.totalBytes, snapshot.contentType);
                if (gone())
                    co_return;
                UploadTask& task = live();
                qint64 next = offset + chunk.size();
                // kept is the storage's next byte when it answered 308 with a range. nullopt means
                // the whole chunk was taken.
                if (kept && *kept < next) {
                    // The storage kept fewer bytes than were sent: resend from where it stands.
                    stalled = *kept <= offset ? stalled + 1 : 0;
                    if (stalled >= maxStalledChunks)
                        throw UploadError::serverError(QStringLiteral("Upload chunk failed: storage kept no new bytes"));
                    next = *kept;
                } else {
                    stalled = 0;
                }
                offset = next;
                // The offset is persisted after every chunk, so a restart of the app resumes from
                // here.
                task.uploadedBytes = offset;
                publishTasks();
                updateOverallProgress();
                persistTasks();
                state = fileState(snapshot);
            }
            file.close();
            if (state == FileState::unchanged)
                break;
            // A file that lost bytes since it was queued cannot produce the object it announced.
            if (state == FileState::shrunk || restarts >= maxRestarts)
                throw UploadError::serverError(localFileChanged);

            // The file grew or was written again: the whole of it goes again, to a new target
            // announced with its new size.
            const QFileInfo info(snapshot.localURL);
            Log::line(QStringLiteral("[Upload] ") + snapshot.filename
                      + QStringLiteral(" changed since its upload began; starting it again from byte 0"));
            UploadTask& task = live();
            // The new size and time become the reference. Clearing the URL and gcsPath makes the
            // next pass request a fresh target, announced with the new size.
            task.totalBytes = info.size();
            task.fileModifiedMs = modifiedMs(info);
            task.uploadedBytes = 0;
            task.resumableUploadURL.reset();
            task.gcsPath.reset();
            snapshot = task;
            publishTasks();
            updateOverallProgress();
            persistTasks();
        }

        UploadTask& task = live();
        task.state = UploadState::completed;
        // Any byte count the storage reported is overwritten so the finished task shows its full
        // size.
        task.uploadedBytes = task.totalBytes;
        // When the backend gave no path, the fallback is sessionId/participantId/filename.
        const QString gcsPath = task.gcsPath.value_or(snapshot.sessionId + QStringLiteral("/") + snapshot.participantId
                                                      + QStringLiteral("/") + snapshot.filename);
        publishTasks();
        updateOverallProgress();
        // persistTasks leaves out completed tasks, so this removes the task from storage.
        persistTasks();

        const QString type =
            snapshot.contentType.startsWith(QLatin1String("video")) ? QStringLiteral("video") : QStringLiteral("audio");
        // Registration runs after the task is already marked completed, so a registration failure
        // changes nothing the user sees.
        try {
            co_await APIClient::registerTrack(snapshot.sessionId, snapshot.participantId, type, gcsPath,
                                              snapshot.totalBytes);
        } catch (...) {
            // Registration is best effort; the upload itself is done.
        }
        if (gone())
            co_return;
        processNextTask();
    } catch (const TaskRemoved&) {
        // A removed task is not marked failed; the transfer just ends and the queue moves on.
        if (!gone())
            processNextTask();
    } catch (const URLError& error) {
        if (!gone())
            failTask(id,
                     QStringLiteral("[Upload] Network error: ") + error.description() + QStringLiteral(" (code: ")
                         + QString::number(error.code()) + QStringLiteral(")"),
                     QStringLiteral("Network error: ") + error.description());
    } catch (const AppError& error) {
        if (!gone())
            failTask(id, QStringLiteral("[Upload] Failed: ") + error.description(), error.description());
    } catch (const std::exception& error) {
        if (!gone())
            failTask(id, QStringLiteral("[Upload] Failed: ") + QString::fromUtf8(error.what()),
                     QString::fromUtf8(error.what()));
    }
}

QCoro::Task<QUrl> UploadManager::requestResumableURL(UploadTask task)
{
    QPointer<UploadManager> self(this);
    if (m_backendURL.isEmpty())
        throw UploadError::serverError(QStringLiteral("Invalid upload backend URL"));
    QUrl url = m_backendURL;
    const QString path = url.path();
    url.setPath(path + (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
                + QStringLiteral("api/uploads/resumable-url"));
    QNetworkRequest request = makeRequest(url, m_transferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{"sessionId", task.sessionId},
                           {"participantId", task.participantId},
                           {"filename", task.filename},
                           {"contentType", task.contentType},
                           {"fileSize", task.totalBytes}};
    QNetworkReply* reply = network().post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Kept so that removal and destruction can abort this request.
    m_activeUpload = reply;
    const ReplyResult result = co_await finish(reply);
    // While closing, returns an empty URL; uploadTask checks gone() before using it.
    if (!self || self->m_closing)
        co_return QUrl();

    // Any status other than 200 fails the task. The body is logged only when it is valid UTF-8.
    if (result.status != 200) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(result.body);
        if (decoder.hasError())
            text.clear();
        Log::line(QStringLiteral("[Upload] Resumable URL request failed: HTTP ") + QString::number(result.status)
                  + QStringLiteral(" — ") + text);
        throw UploadError::serverError(QStringLiteral("Backend returned HTTP ") + QString::number(result.status)
                                       + QStringLiteral(". Check that GCS credentials and bucket are configured."));
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(result.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AppError(parseError.errorString());
    const QJsonValue uploadUrl = doc.object().value(QLatin1String("uploadUrl"));
    const QUrl target(uploadUrl.toString(), QUrl::StrictMode);
    // The reply must be an object whose uploadUrl is a string naming an http(s) URL with a host.
    if (!doc.isObject() || !uploadUrl.isString() || !isUploadTarget(target))
        throw UploadError::serverError(QStringLiteral("Invalid upload URL response"));
    const QJsonValue gcsPath = doc.object().value(QLatin1String("gcsPath"));
    // The path is written to the live task, not to the copy passed in, and is read at completion.
    // It is not among the fields written to the settings.
    if (gcsPath.isString()) {
        for (UploadTask& live : m_tasks) {
            if (live.id == task.id) {
                live.gcsPath = gcsPath.toString();
                publishTasks();
                break;
            }
        }
    }
    co_return target;
}

QCoro::Task<std::optional<qint64>> UploadManager::uploadChunk(QByteArray data, QUrl url, qint64 offset,
                                                              qint64 totalSize, QString contentType)
{
    // For example, offset 0 with 4 bytes of a 10-byte file gives "bytes 0-3/10".
    const QByteArray range = "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(offset + data.size() - 1)
        + '/' + QByteArray::number(totalSize);
    const QList<QPair<QByteArray, QByteArray>> headers{{QByteArrayLiteral("Content-Type"), contentType.toUtf8()},
                                                       {QByteArrayLiteral("Content-Range"), range}};
    const HttpResponse reply = co_await m_sender->put(url, headers, data, m_transferTimeoutMs);
    if (reply.status == 0)
        throw UploadError::serverError(QStringLiteral("No response"));
    // 200 or 201 means the storage took the chunk, whether or not it was the last.
    if (reply.status == 200 || reply.status == 201)
        co_return std::nullopt;
    if (reply.status == 308) {
        static const QRegularExpression stored(QStringLiteral("^bytes=0-(\\d+)$"));
        // A Range of "bytes=0-N" means N+1 bytes are kept, which is returned as the next offset. A
        // 308 without a matching Range returns nullopt, and uploadTask then treats the whole chunk
        // as kept.
        const QRegularExpressionMatch match = stored.match(QString::fromLatin1(reply.headers.value("range")).trimmed());
        if (match.hasMatch())
            co_return match.captured(1).toLongLong() + 1;
        co_return std::nullopt;
    }
    throw UploadError::serverError(QStringLiteral("Upload chunk failed: HTTP ") + QString::number(reply.status));
}

void UploadManager::failTask(const QUuid& id, const QString& logLine, const QString& error)
{
    // A removed task's transfer was cut short on purpose: nothing to record.
    if (UploadTask* task = taskWithId(id)) {
        Log::line(logLine);
        task->state = UploadState::failed;
        task->error = error;
        publishTasks();
        persistTasks();
    }
    // The queue moves on whether or not the task still exists.
    processNextTask();
}

void UploadManager::updateOverallProgress()
{
    // Progress covers only the tasks of this run that are still in the queue.
    std::vector<const UploadTask*> run;
    for (const UploadTask& task : m_tasks)
        if (m_run.contains(task.id))
            run.push_back(&task);
    const double progress = uploadedShare(run);
    // Nothing is emitted when the value did not change.
    if (progress == m_overallProgress)
        return;
    m_overallProgress = progress;
    emit overallProgressChanged();
    emit changed();
}

void UploadManager::persistTasks()
{
    QVariantList stored;
    for (const UploadTask& task : m_tasks) {
        // Completed tasks are not stored; a restart keeps only work still to do.
        if (task.state == UploadState::completed)
            continue;
        QVariantMap entry{
            {QStringLiteral("id"), Uuid::text(task.id)},
            {QStringLiteral("sessionId"), task.sessionId},
            {QStringLiteral("participantId"), task.participantId},
            {QStringLiteral("localPath"), task.localURL},
            {QStringLiteral("filename"), task.filename},
            {QStringLiteral("contentType"), task.contentType},
            {QStringLiteral("totalBytes"), QVariant::fromValue<qint64>(task.totalBytes)},
            {QStringLiteral("uploadedBytes"), QVariant::fromValue<qint64>(task.uploadedBytes)},
            {QStringLiteral("resumableURL"), task.resumableUploadURL.value_or(QString())},
        };
        if (task.fileModifiedMs)
            entry.insert(QStringLiteral("modifiedAt"), QVariant::fromValue<qint64>(*task.fileModifiedMs));
        stored.append(entry);
    }
    const auto settings = Settings::open();
    settings->setValue(QLatin1String(persistenceKey), stored);
    settings->sync();
    // The stored upload URLs are capabilities: the file stays readable by its owner only.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    if (QFile::permissions(settings->fileName()) & others)
        QFile::setPermissions(settings->fileName(), QFile::ReadOwner | QFile::WriteOwner);
}

void UploadManager::loadPersistedTasks()
{
    const QVariant stored = Settings::value(QLatin1String(persistenceKey));
    // A single entry that is not a map discards the whole stored list, while an entry missing a
    // required field is skipped alone.
    if (stored.typeId() != QMetaType::QVariantList)
        return;
    const QVariantList entries = stored.toList();
    for (const QVariant& entry : entries)
        if (entry.typeId() != QMetaType::QVariantMap)
            return;

    for (const QVariant& entry : entries) {
        const QVariantMap map = entry.toMap();
        const auto idText = stringField(map, "id");
        const auto sessionId = stringField(map, "sessionId");
        const auto participantId = stringField(map, "participantId");
        const auto localPath = stringField(map, "localPath");
        const auto filename = stringField(map, "filename");
        const auto contentType = stringField(map, "contentType");
        const auto totalBytes = integerField(map, "totalBytes");
        if (!idText || !sessionId || !participantId || !localPath || !filename || !contentType || !totalBytes)
            continue;
        // A missing file is kept: its folder may come back (an external drive).
        const auto id = Uuid::parse(*idText);
        if (!id)
            continue;

        UploadTask task;
        task.id = *id;
        task.sessionId = *sessionId;
        task.participantId = *participantId;
        task.localURL = *localPath;
        task.filename = *filename;
        task.contentType = *contentType;
        task.totalBytes = *totalBytes;
        task.fileModifiedMs = integerField(map, "modifiedAt");
        // Restored tasks are paused, so processNextTask holds each one back until its file exists.
        task.state = UploadState::paused;
        const qint64 uploaded = integerField(map, "uploadedBytes").value_or(0);
        // An offset outside the file can only come from a damaged value: start over.
        task.uploadedBytes = uploaded >= 0 && uploaded <= task.totalBytes ? uploaded : 0;
        // A stored URL that is not http(s) with a host is dropped. The task then requests a new
        // target, and its upload starts again from byte 0.
        if (const auto url = stringField(map, "resumableURL"); url && !url->isEmpty()) {
            if (isUploadTarget(QUrl(*url, QUrl::StrictMode)))
                task.resumableUploadURL = *url;
        }
        m_tasks.push_back(task);
    }
    if (!m_tasks.empty())
        publishTasks();
}

void UploadManager::publishTasks()
{
    emit tasksChanged();
    emit changed();
}

void UploadManager::setUploading(bool uploading)
{
    publish(this, m_isUploading, uploading, &UploadManager::isUploadingChanged);
}
