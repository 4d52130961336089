#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileDevice>
#include <QString>
#include <optional>

// The one owner of the app's per-user folders and the recordings root.
namespace AppPaths {
// ~/.local/share/Velmarinth (the platform's Application Support + "Velmarinth").
QString appSupportDir();
// Default recordings root: appSupportDir() + "/Recordings".
QString defaultRecordingsDir();
// The recordings root: the "recordingsFolder" setting (cleaned) when set and not empty, else the default.
QString recordingsDir();
// ~/.cache/Velmarinth
QString cachesDir();
// A folder only this user can reach for short-lived files: the runtime folder, else the
// app's cache folder made owner-only (never the shared /tmp).
QString privateTempDir();
// The longest file name the file systems we record to take, in bytes.
constexpr qsizetype maxFolderNameBytes = 255;
// Folder name of a studio: lower case, spaces to "-"; "/" and NUL to "-"; "", "." and ".." to a safe name.
// A name longer than maxFolderNameBytes in UTF-8 is cut at a character boundary and ends in "-"
// and 8 hex digits of a hash of the whole name.
QString studioFolderName(const QString& studioName);
// The user-visible text for a folder that could not be created or written to: names the
// folder and gives the system's reason for `error` (an errno value).
QString folderWriteError(const QString& folder, int error);
// The same with the system's reason as text (as a library reported it).
QString folderWriteError(const QString& folder, const QString& reason);
// Whether `text` is such a text.
bool isFolderWriteError(const QString& text);
// Creates the folder at `path` with its missing parents; throws AppError(folderWriteError(…))
// naming the folder that refused it when it cannot.
void makeFolder(const QString& path);
// Writes `data` to the file at `path` whole or not at all: a temporary file beside it takes
// the bytes and is renamed over it only once all of them were written. On failure the file at
// `path` is as it was and the system's reason is returned. `permissions`, when given, are the
// new file's from the start.
[[nodiscard]] std::optional<QString> writeFileWhole(const QString& path, const QByteArray& data,
                                                    std::optional<QFileDevice::Permissions> permissions = std::nullopt);
// Start-time folder name "yyyy-MM-dd-HHmm" in local time.
QString startTimeFolderName(const QDateTime& start);
constexpr const char* startTimeFormat = "yyyy-MM-dd-HHmm";
// Where an unreadable file is kept so no later save overwrites it: "<path>.unreadable-<time>".
QString unreadableAsidePath(const QString& path);
} // namespace AppPaths
