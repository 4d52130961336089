/*
 * Reads and writes library entries as JSON and reports where a recording's files lie on disk.
 * Paths are checked against the file system on every call, so the answers change as files appear
 * or are deleted. toJson starts from the keys an earlier read could not understand, so they
 * survive a save, and fromJson stores such keys there instead of failing. decodeList splits large
 * arrays into slices decoded on worker threads and throws the error of the first failing entry.
 */
#include "Models/Recording.h"

#include "Utilities/AppPaths.h"
#include "Utilities/Uuid.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent/QtConcurrentMap>
#include <cmath>
#include <exception>
#include <numeric>

namespace {
// False for a missing path and for a directory.
bool isFile(const QString& path) { return QFileInfo(path).isFile(); }

// Refuses NaN and infinities and names the key in the message, so a non-finite field makes toJson
// throw instead of writing.
double finiteValue(double value, const char* key)
{
    if (!std::isfinite(value))
        throw DecodingError(std::string("Unable to encode ") + std::to_string(value) + " directly in JSON at key \"" + key + "\"");
    return value;
}

QJsonArray markersToJson(const std::vector<RecordingMarker>& markers)
{
    QJsonArray array;
    for (const RecordingMarker& marker : markers)
        array.append(QJsonObject{{"id", Uuid::text(marker.id)},
                                 {"timestamp", finiteValue(marker.timestamp, "timestamp")},
                                 {"label", marker.label}});
    return array;
}

// Throws DecodingError unless every element is a whole marker.
std::vector<RecordingMarker> markersFromJson(const QJsonValue& value)
{
    if (!value.isArray())
        throw DecodingError("Expected an array of markers");
    std::vector<RecordingMarker> markers;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            throw DecodingError("Expected to decode a marker object");
        const QJsonObject o = element.toObject();
        // Each of id, timestamp and label is required; a missing or wrong-typed one throws, and
        // fromJson then keeps the raw markers array.
        markers.push_back({JsonRead::uuid(o, "id"), JsonRead::number(o, "timestamp"), JsonRead::string(o, "label")});
    }
    return markers;
}
} // namespace

std::optional<QString> Recording::audioURL() const
{
    // An empty stored path counts as none, as does a path that names a directory.
    if (!audioPath || audioPath->isEmpty() || !isFile(*audioPath))
        return std::nullopt;
    return *audioPath;
}

std::optional<QString> Recording::videoURL() const
{
    // A stored path that no longer names a file falls through to the rebuilt location, which may
    // itself be none.
    if (videoPath && !videoPath->isEmpty() && isFile(*videoPath))
        return *videoPath;
    return derivedVideoURL();
}

std::optional<QString> Recording::pcmAudioBesideVideo() const
{
    const std::optional<QString> video = videoURL();
    if (!video)
        return std::nullopt;
    // Built from the video's folder without checking that the file exists, so
    // canOpenPostProduction tests it itself.
    return QFileInfo(*video).absolutePath() + QStringLiteral("/audio-pcm.wav");
}

bool Recording::canOpenPostProduction() const
{
    const std::optional<QString> video = videoURL();
    const std::optional<QString> audio = pcmAudioBesideVideo();
    // Both files must exist at the moment of the call; a missing video makes both optionals none.
    return video && audio && isFile(*video) && isFile(*audio);
}

bool Recording::hasGuestTrack() const
{
    const std::optional<QString> video = videoURL();
    if (!video)
        return false;
    // Example: a video at …/session/host/video.mp4 gives participant folder "host" and session
    // folder "…/session"; any other folder there holding audio-pcm.wav or video.mp4 counts as a
    // guest.
    const QDir participant = QFileInfo(*video).absoluteDir();
    QDir session = participant;
    // A failing cdUp, or a path that stays the same after it, means the video sits at a root,
    // which has no sibling folders to scan.
    if (!session.cdUp() || session.absolutePath() == participant.absolutePath())
        return false;
    const QString own = participant.dirName();
    // Hidden folders are included, so a participant folder whose name starts with a dot is still
    // found.
    for (const QString& folder : session.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (folder == own)
            continue;
        const QDir other(session.filePath(folder));
        if (isFile(other.filePath(QStringLiteral("audio-pcm.wav"))) || isFile(other.filePath(QStringLiteral("video.mp4"))))
            return true;
    }
    return false;
}

SessionMode Recording::recordedMode() const
{
    if (sessionMode)
        return *sessionMode;
    // Reached only for entries without a stored mode. The disk scan runs on every call, so the
    // answer follows the files.
    return hasGuestTrack() ? SessionMode::group : SessionMode::solo;
}

std::optional<QString> Recording::derivedVideoURL() const
{
    // Always the default root: a chosen recordings folder is not consulted here.
    const QString path = AppPaths::defaultRecordingsDir() + "/" + AppPaths::studioFolderName(studioName) + "/"
        + AppPaths::startTimeFolderName(date) + "/host/video.mp4";
    if (isFile(path))
        return path;
    return std::nullopt;
}

QJsonObject Recording::toJson() const
{
    // First, so that every value this version knows is written over them.
    QJsonObject o = unreadKeys;
    o["id"] = Uuid::text(id);
    o["sessionId"] = Uuid::text(sessionId);
    o["studioName"] = studioName;
    o["sessionName"] = sessionName;
    // Dates are stored as a number through ReferenceDate, and that number must be finite.
    o["date"] = finiteValue(ReferenceDate::fromDateTime(date), "date");
    o["duration"] = finiteValue(duration, "duration");
    o["trackCount"] = trackCount;
    // Enums are written as their EnumStrings text, which fromJson reads back with enumValue.
    o["uploadStatus"] = rawValue(uploadStatus);
    o["uploadProgress"] = finiteValue(uploadProgress, "uploadProgress");
    o["totalSize"] = totalSize;
    // A path that is none leaves its key out, and fromJson reads a missing key as none.
    if (videoPath)
        o["videoPath"] = *videoPath;
    if (audioPath)
        o["audioPath"] = *audioPath;
    if (transcriptPath)
        o["transcriptPath"] = *transcriptPath;
    o["processingStatus"] = rawValue(processingStatus);
    // Left out when unknown, so an entry without it is written exactly as before.
    if (sessionMode)
        o["sessionMode"] = rawValue(*sessionMode);
    // An empty marker list leaves the key out, matching entries that never had markers.
    if (!markers.empty())
        o["markers"] = markersToJson(markers);
    return o;
}

Recording Recording::fromJson(const QJsonValue& value)
{
    // Required keys throw DecodingError when missing, null or of the wrong type; only the three
    // paths, sessionMode and markers may be absent.
    if (!value.isObject())
        throw DecodingError("Expected to decode a recording object");
    const QJsonObject o = value.toObject();
    Recording r;
    r.id = JsonRead::uuid(o, "id");
    r.sessionId = JsonRead::uuid(o, "sessionId");
    r.studioName = JsonRead::string(o, "studioName");
    r.sessionName = JsonRead::string(o, "sessionName");
    r.date = ReferenceDate::toDateTime(JsonRead::number(o, "date"));
    r.duration = JsonRead::number(o, "duration");
    r.trackCount = JsonRead::integer(o, "trackCount");
    r.uploadStatus = JsonRead::enumValue<UploadStatus>(o, "uploadStatus");
    r.uploadProgress = JsonRead::number(o, "uploadProgress");
    r.totalSize = JsonRead::integer(o, "totalSize");
    r.videoPath = JsonRead::optionalString(o, "videoPath");
    r.audioPath = JsonRead::optionalString(o, "audioPath");
    r.transcriptPath = JsonRead::optionalString(o, "transcriptPath");
    r.processingStatus = JsonRead::enumValue<ProcessingStatus>(o, "processingStatus");
    // A mode or markers this version cannot read (written by a newer one) read as none and are
    // kept as read: one optional key must not cost the whole library, nor be lost by a save.
    if (JsonRead::has(o, "sessionMode")) {
        r.sessionMode = fromRawValue<SessionMode>(o.value("sessionMode").toString());
        if (!r.sessionMode)
            r.unreadKeys.insert("sessionMode", o.value("sessionMode"));
    }
    if (JsonRead::has(o, "markers")) {
        try {
            // A markers array with any bad element is kept whole in unreadKeys while markers stays
            // empty, so a partial list is never stored.
            r.markers = markersFromJson(o.value("markers"));
        } catch (const DecodingError&) {
            r.unreadKeys.insert("markers", o.value("markers"));
        }
    }
    return r;
}

QByteArray Recording::encodeList(const std::vector<Recording>& recordings)
{
    QJsonArray array;
    for (const Recording& r : recordings)
        array.append(r.toJson());
    // The same compact array form that JsonWrite::records produces.
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::vector<Recording> Recording::decodeList(const QByteArray& data)
{
    // Throws for JSON that does not parse or whose top level is not an array.
    const QJsonArray array = JsonRead::documentArray(data);
    const qsizetype count = array.size();
    // Sized up front so each slice writes only its own indexes and the threads need no locking
    // between them.
    std::vector<Recording> list(static_cast<size_t>(count));
    // A large library decodes in slices on the worker threads; one bad entry still fails the whole list,
    // with the error of the first bad entry.
    constexpr qsizetype kSlice = 1024;
    // Rounds up: 2500 entries give 3 slices covering 0–1023, 1024–2047 and 2048–2499, and an empty
    // array gives 0 slices.
    const qsizetype slices = (count + kSlice - 1) / kSlice;
    std::vector<std::exception_ptr> errors(static_cast<size_t>(slices));
    // A slice stops at its first bad entry and records that error, while the other slices carry
    // on.
    auto decodeSlice = [&](qsizetype slice) {
        try {
            const qsizetype end = std::min(count, (slice + 1) * kSlice);
            for (qsizetype i = slice * kSlice; i < end; ++i)
                list[size_t(i)] = fromJson(array.at(i));
        } catch (...) {
            errors[size_t(slice)] = std::current_exception();
        }
    };
    // With zero or one slice the work runs on this thread and the thread pool is not used.
    if (slices <= 1) {
        for (qsizetype s = 0; s < slices; ++s)
            decodeSlice(s);
    } else {
        std::vector<qsizetype> indexes(static_cast<size_t>(slices));
        std::iota(indexes.begin(), indexes.end(), 0);
        // blockingMap returns only after every slice has run, so list and errors are complete
        // before they are read.
        QtConcurrent::blockingMap(indexes, decodeSlice);
    }
    // Errors are checked in slice order, so the lowest failing slice's error is thrown, and that
    // is the error of the first bad entry overall.
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    return list;
}
