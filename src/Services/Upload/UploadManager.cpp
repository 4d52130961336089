#include "Services/Upload/UploadManager.h"

UploadManager::UploadManager(std::optional<QString>, QObject* parent) : QObject(parent) {}

bool UploadManager::hasFailedTasks() const
{
    for (const auto& task : m_tasks)
        if (task.state == UploadState::failed)
            return true;
    return false;
}

void UploadManager::enqueueRecordingTrack(const RecordingTrack&, const QString&, const QString&)
{
    // The transfer itself is not built yet; tasks stay empty.
}
