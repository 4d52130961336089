#pragma once

#include "Utilities/EnumStrings.h"

#include <QString>
#include <QUuid>
#include <optional>

enum class UploadState { pending, compressing, uploading, paused, completed, failed };
template <>
struct EnumStrings<UploadState> {
    static constexpr std::array values{
        std::pair{UploadState::pending, "pending"}, std::pair{UploadState::compressing, "compressing"},
        std::pair{UploadState::uploading, "uploading"}, std::pair{UploadState::paused, "paused"},
        std::pair{UploadState::completed, "completed"}, std::pair{UploadState::failed, "failed"}};
};

// One queued file upload.
struct UploadTask {
    QUuid id;
    QString sessionId;
    QString participantId;
    QString localURL; // local file path
    QString filename;
    QString contentType;
    qint64 totalBytes = 0;
    // The file's modification time (ms since the epoch) when totalBytes was read; none for a
    // task stored before it was recorded.
    std::optional<qint64> fileModifiedMs;
    UploadState state = UploadState::pending;
    qint64 uploadedBytes = 0;
    std::optional<QString> resumableUploadURL;
    std::optional<QString> gcsPath;
    std::optional<QString> error;

    double progress() const { return totalBytes > 0 ? double(uploadedBytes) / double(totalBytes) : 0.0; }
    bool operator==(const UploadTask&) const = default;
};

namespace UploadTaskRef {
inline const UploadTask& of(const UploadTask& task) { return task; }
inline const UploadTask& of(const UploadTask* task) { return *task; }
} // namespace UploadTaskRef

// Bytes sent over bytes to send across `tasks` (of UploadTask or pointers to one), whatever each
// task's state; 0 when they hold no bytes.
template <typename Tasks>
double uploadedShare(const Tasks& tasks)
{
    qint64 total = 0, done = 0;
    for (const auto& entry : tasks) {
        const UploadTask& task = UploadTaskRef::of(entry);
        total += task.totalBytes;
        done += task.uploadedBytes;
    }
    return total > 0 ? double(done) / double(total) : 0.0;
}
