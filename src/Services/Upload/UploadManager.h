#pragma once

#include "Models/RecordingTrack.h"
#include "Models/UploadTask.h"

#include <QObject>
#include <optional>
#include <vector>

// The upload queue owned by the application state.
class UploadManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUploading READ isUploading NOTIFY isUploadingChanged)
    Q_PROPERTY(double overallProgress READ overallProgress NOTIFY overallProgressChanged)
public:
    explicit UploadManager(std::optional<QString> backendURL = std::nullopt, QObject* parent = nullptr);

    const std::vector<UploadTask>& tasks() const { return m_tasks; }
    bool isUploading() const { return m_isUploading; }
    double overallProgress() const { return m_overallProgress; }
    bool hasFailedTasks() const;

    void enqueueRecordingTrack(const RecordingTrack& track, const QString& sessionId, const QString& participantId);

signals:
    void tasksChanged();
    void isUploadingChanged();
    void overallProgressChanged();
    void changed();

protected:
    std::vector<UploadTask> m_tasks;
    bool m_isUploading = false;
    double m_overallProgress = 0;
};
