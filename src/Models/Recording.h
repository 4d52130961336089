#pragma once

#include "Models/Studio.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

enum class UploadStatus { pending, uploading, completed, failed };
template <>
struct EnumStrings<UploadStatus> {
    static constexpr std::array values{
        std::pair{UploadStatus::pending, "pending"}, std::pair{UploadStatus::uploading, "uploading"},
        std::pair{UploadStatus::completed, "completed"}, std::pair{UploadStatus::failed, "failed"}};
};

enum class ProcessingStatus { unprocessed, processing, processed, failed };
template <>
struct EnumStrings<ProcessingStatus> {
    static constexpr std::array values{
        std::pair{ProcessingStatus::unprocessed, "unprocessed"}, std::pair{ProcessingStatus::processing, "processing"},
        std::pair{ProcessingStatus::processed, "processed"}, std::pair{ProcessingStatus::failed, "failed"}};
};

// One library entry: a finished local recording.
struct Recording {
    QUuid id;
    QUuid sessionId;
    QString studioName;
    QString sessionName;
    QDateTime date;
    double duration = 0;
    qint64 trackCount = 0;
    UploadStatus uploadStatus = UploadStatus::pending;
    double uploadProgress = 0;
    qint64 totalSize = 0;
    std::optional<QString> videoPath;
    std::optional<QString> audioPath;
    std::optional<QString> transcriptPath;
    ProcessingStatus processingStatus = ProcessingStatus::unprocessed;
    // The mode the session was recorded in ("sessionMode"); none for entries written before it
    // was kept and for recordings found on disk.
    std::optional<SessionMode> sessionMode;
    // The markers dropped while recording ("markers"), for post-production; none for entries
    // written before they were kept and for recordings found on disk.
    std::vector<RecordingMarker> markers;
    // Optional keys whose stored values this version cannot read (a newer version's
    // "sessionMode" or "markers"): written back as read, so a save here does not drop them.
    QJsonObject unreadKeys;

    bool operator==(const Recording&) const = default;

    // The audio file when its stored path names an existing file.
    std::optional<QString> audioURL() const;
    // The stored video path when the file exists, else the location rebuilt from studio and date.
    std::optional<QString> videoURL() const;
    // The PCM audio file beside the video ("audio-pcm.wav"), whether or not it exists.
    std::optional<QString> pcmAudioBesideVideo() const;
    // Post-production needs both the video and the PCM audio on disk.
    bool canOpenPostProduction() const;
    // Another participant recorded into the same session folder: a folder beside the
    // video's own that holds "audio-pcm.wav" or "video.mp4".
    bool hasGuestTrack() const;
    // The stored mode; for an entry without one, group when a guest's track lies beside the host's.
    SessionMode recordedMode() const;

    QJsonObject toJson() const; // throws DecodingError for a non-finite number
    static Recording fromJson(const QJsonValue& value); // throws DecodingError
    static QByteArray encodeList(const std::vector<Recording>& recordings);
    static std::vector<Recording> decodeList(const QByteArray& data);

private:
    std::optional<QString> derivedVideoURL() const;
};
