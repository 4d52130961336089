#pragma once

#include "Models/RecordingTrack.h"
#include "Models/UploadTask.h"
#include "Utilities/AppError.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <optional>
#include <vector>

class ChunkSender;
class QNetworkReply;

// Failures of one transfer; the description is the text shown and stored in the task.
class UploadError : public AppError {
public:
    enum class Kind { serverError, fileNotFound, cancelled };
    static UploadError serverError(const QString& message) { return UploadError(Kind::serverError, message); }
    static UploadError fileNotFound() { return UploadError(Kind::fileNotFound, QStringLiteral("Local file not found")); }
    static UploadError cancelled() { return UploadError(Kind::cancelled, QStringLiteral("Upload cancelled")); }
    Kind kind() const { return m_kind; }

private:
    UploadError(Kind kind, const QString& text) : AppError(text), m_kind(kind) {}
    Kind m_kind;
};

// The upload queue owned by the application state: one task per file, run strictly
// one at a time in resumable chunks, unfinished tasks kept in the settings so they
// survive a restart (restored as paused; they run once resumeRestoredTasks() is called or
// the next file is queued). A restored task whose file is away (a drive unplugged) stays
// stored and waits until the queue next looks and finds it back; only removeTasks() drops an
// unfinished task. A file that changed after its upload began goes again from byte 0.
// Every change of a task emits tasksChanged() and changed(). The overall progress is the share of
// bytes sent of the uploads under way: those the queue took on since it was last idle.
class UploadManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUploading READ isUploading NOTIFY isUploadingChanged)
    Q_PROPERTY(double overallProgress READ overallProgress NOTIFY overallProgressChanged)
public:
    static constexpr qint64 chunkSize = 8388608;
    static constexpr const char* persistenceKey = "UploadManager.pendingTasks";
    static constexpr int defaultTransferTimeoutMs = 60000;

    // Without a URL the upload backend is http://$BACKEND_HOST:$BACKEND_PORT (localhost:8080).
    explicit UploadManager(std::optional<QString> backendURL = std::nullopt, QObject* parent = nullptr,
                           int transferTimeoutMs = defaultTransferTimeoutMs);
    ~UploadManager() override;

    const std::vector<UploadTask>& tasks() const { return m_tasks; }
    bool isUploading() const { return m_isUploading; }
    double overallProgress() const { return m_overallProgress; }
    bool hasFailedTasks() const;
    // The error of the first failed task, if any.
    std::optional<QString> failedError() const;
    // The upload backend; invalid when the environment gave no usable URL.
    QUrl backendURL() const { return m_backendURL; }

    // Queues the video file ("video/quicktime") and then the audio file ("audio/wav").
    void enqueueRecordingTrack(const RecordingTrack& track, const QString& sessionId, const QString& participantId);
    // Starts the queue when idle: the restored tasks run first, one at a time (a task that
    // failed in an earlier run gets this one more try).
    void resumeRestoredTasks();
    // Queues one file; starts it when the queue is idle.
    void enqueueTrack(const QString& sessionId, const QString& participantId, const QString& localPath,
                      const QString& contentType);
    // Drops tasks for good, from the list and from storage (their recording was deleted); a
    // transfer of one of them stops and the queue goes on with the next task.
    void removeTasks(const QList<QUuid>& ids);
    // A restored task whose file is not there: it is kept, stored and not run.
    static bool waitsForFile(const UploadTask& task);

signals:
    void tasksChanged();
    void isUploadingChanged();
    void overallProgressChanged();
    void changed();

private:
    void processNextTask();
    // The transfer addresses its task by id: a task may be removed while it runs.
    QCoro::Task<> uploadTask(QUuid id);
    UploadTask* taskWithId(const QUuid& id);
    QCoro::Task<QUrl> requestResumableURL(UploadTask task);
    // Sends one chunk; returns the end of the bytes the storage reports holding (308 with
    // a "Range" header), or nothing when it accepted the chunk without saying.
    QCoro::Task<std::optional<qint64>> uploadChunk(QByteArray data, QUrl url, qint64 offset, qint64 totalSize,
                                                   QString contentType);
    void failTask(const QUuid& id, const QString& logLine, const QString& error);
    void updateOverallProgress();
    void persistTasks();
    void loadPersistedTasks();
    void publishTasks();
    void setUploading(bool uploading);

    std::vector<UploadTask> m_tasks;
    bool m_isUploading = false;
    double m_overallProgress = 0;
    QUrl m_backendURL;
    int m_transferTimeoutMs;
    bool m_closing = false; // set in the destructor: a transfer resuming now must stop
    QPointer<QNetworkReply> m_activeUpload; // the resumable-URL request in flight
    std::optional<QUuid> m_running; // the task whose transfer runs
    // The tasks the overall progress covers: the ones still to go when the queue last left idle,
    // and every task queued or started since.
    QSet<QUuid> m_run;
    ChunkSender* m_sender;
};
