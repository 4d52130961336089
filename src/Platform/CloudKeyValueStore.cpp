/*
 * Keeps key-to-bytes values in memory and mirrors them to a JSON file that maps each key to base64
 * text. setData marks a key dirty and restarts a single-shot timer, and flush then writes the
 * whole map merged with the values it could not decode, after first copying aside a file that does
 * not parse. Watch events and synchronize go through readFile, which skips content whose hash it
 * already knows, leaves dirty keys alone and emits changedExternally for keys whose value changed.
 * The in-memory variant only stores values, counts calls and queues its change signal.
 */
#include "Platform/CloudKeyValueStore.h"

#include "Utilities/AppPaths.h"
#include "Utilities/Log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

std::shared_ptr<CloudKeyValueStore> CloudKeyValueStore::defaultStore()
{
    // Only a weak reference is held, so the store lives while some caller holds it; after every
    // holder lets go, the next call builds a new one that reads the file again.
    static std::weak_ptr<CloudKeyValueStore> shared;
    auto store = shared.lock();
    if (!store) {
        store = std::make_shared<FileCloudKeyValueStore>();
        shared = store;
    }
    return store;
}

namespace {
// SHA-256 of the exact file bytes, used to recognise content already read or written by this
// store.
QByteArray hashOf(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

// Yields bytes only for a JSON string that decodes as strict base64 and re-encodes to the
// identical text; numbers, objects and any other strings go to m_otherValues instead.
std::optional<QByteArray> base64Value(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Only text that reads back the same is ours to rewrite.
    if (decoded.decoded.toBase64() != value.toString().toLatin1())
        return std::nullopt;
    return decoded.decoded;
}
} // namespace

FileCloudKeyValueStore::FileCloudKeyValueStore(const QString& path, int writeDelayMs, QObject* parent)
    : CloudKeyValueStore(parent), m_path(path)
{
    // Each setData restarts this timer, so a burst of writes closer together than writeDelayMs
    // (300 by default) ends in one flush after the last of them.
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(writeDelayMs);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { flush(); });
    // A directory event also covers a file replaced by a rename, after which the file watch itself
    // no longer fires.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { readFile(true); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { readFile(true); });
    // Pending writes go out as the event loop ends, not only when the store is destroyed.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { flush(); });
    // The first read does not announce: the initial contents load silently during construction.
    readFile(false);
    watch();
}

FileCloudKeyValueStore::~FileCloudKeyValueStore() { flush(); }

QString FileCloudKeyValueStore::defaultPath() { return AppPaths::appSupportDir() + QStringLiteral("/CloudKeyValueStore.json"); }

std::optional<QByteArray> FileCloudKeyValueStore::data(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

// The local value replaces any undecodable value kept for the key, so flush writes the key once;
// the key stays dirty until a write succeeds, which keeps readFile from overwriting it.
void FileCloudKeyValueStore::setData(const QByteArray& value, const QString& key)
{
    m_values.insert(key, value);
    m_otherValues.remove(key);
    m_dirty.insert(key);
    m_writeTimer.start();
}

bool FileCloudKeyValueStore::synchronize()
{
    // Pending local values win over the file; they go out with the deferred write.
    if (!m_dirty.isEmpty())
        return true;
    // With nothing pending, the file is read now, with changes announced, instead of waiting for
    // the watcher.
    readFile(true);
    return true;
}

bool FileCloudKeyValueStore::flush()
{
    // Stopped first so an explicit flush is not followed by a redundant timer flush.
    m_writeTimer.stop();
    if (m_dirty.isEmpty())
        return true;
    // When a file that does not parse could not be copied aside, nothing is written and the timer
    // tries again later.
    if (!keepUnreadableFile()) {
        m_writeTimer.start();
        return false;
    }
    // Starts from the undecodable values, then adds every local value, not only the dirty ones;
    // setData and readFile keep each key in at most one of the two maps.
    QJsonObject object = m_otherValues;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        object.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // On failure the keys stay dirty and the timer retries after writeDelayMs.
    if (const std::optional<QString> failure = AppPaths::writeFileWhole(m_path, bytes)) {
        Log::line(QStringLiteral("⚠️ Could not write ") + m_path + QStringLiteral(": ") + *failure);
        m_writeTimer.start();
        return false;
    }
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    // Recording the hash of our own bytes makes the watch event caused by this write a no-op in
    // readFile.
    m_knownFileHash = hashOf(bytes);
    m_dirty.clear();
    // The write may have replaced the file, which drops its watch; watch() adds it back.
    watch();
    return true;
}

void FileCloudKeyValueStore::readFile(bool announce)
{
    // Watched before reading, so a file that has just appeared gets a watch even when the read
    // stops early; a file that cannot be opened changes nothing.
    watch();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    const QByteArray hash = hashOf(bytes);
    if (hash == m_knownFileHash)
        return; // our own write, or a change already read
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return; // half-written by a non-atomic writer, or damaged: wait for the next change (kept before we write)
    // The hash is recorded only for content that parsed, so an unparsable file is looked at again
    // on its next change.
    m_knownFileHash = hash;
    QStringList changed;
    const QJsonObject object = doc.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // A pending local value wins; the next flush writes it over the file's.
        if (m_dirty.contains(it.key()))
            continue;
        const std::optional<QByteArray> decoded = base64Value(it.value());
        if (!decoded) {
            // Not ours to read: written back unchanged, and no older value of ours goes over it.
            m_otherValues.insert(it.key(), it.value());
            // A decoded value we held for this key is dropped and announced, so data() returns
            // none for it afterwards.
            if (m_values.remove(it.key()))
                changed.append(it.key());
            continue;
        }
        m_otherValues.remove(it.key());
        const QByteArray& value = *decoded;
        const auto current = m_values.constFind(it.key());
        // An unchanged value is not announced.
        if (current != m_values.constEnd() && *current == value)
            continue;
        m_values.insert(it.key(), value);
        changed.append(it.key());
    }
    // Emitted once, after the whole file is applied, so handlers read the new values of every
    // changed key.
    if (announce && !changed.isEmpty())
        emit changedExternally(changed);
}

bool FileCloudKeyValueStore::keepUnreadableFile()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray bytes = file.readAll();
    file.close();
    const QByteArray hash = hashOf(bytes);
    // Nothing needs keeping when the content is already known, was already set aside, or parses as
    // a JSON object that readFile can handle.
    if (hash == m_knownFileHash || hash == m_keptAsideHash || QJsonDocument::fromJson(bytes).isObject())
        return true;
    // Another writer's value may be the only copy left: the file is kept before ours replaces it.
    const QString aside = AppPaths::unreadableAsidePath(m_path);
    if (const std::optional<QString> failure = AppPaths::writeFileWhole(aside, bytes)) {
        Log::line(QStringLiteral("⚠️ Could not keep the unreadable ") + m_path + QStringLiteral(": ") + *failure);
        return false;
    }
    QFile::setPermissions(aside, QFile::ReadOwner | QFile::WriteOwner);
    // Remembering this hash stops the same damaged content being copied again on each retry of the
    // write.
    m_keptAsideHash = hash;
    Log::line(QStringLiteral("[CloudKeyValueStore] Kept unreadable file as ") + aside);
    return true;
}

void FileCloudKeyValueStore::watch()
{
    const QString dir = QFileInfo(m_path).absolutePath();
    // The directory is created and watched so that the file's creation is noticed even before it
    // exists.
    QDir().mkpath(dir);
    if (!m_watcher.directories().contains(dir))
        m_watcher.addPath(dir);
    // A rename-into-place replaces the file, so the file watch is renewed whenever it lapsed.
    if (QFileInfo::exists(m_path) && !m_watcher.files().contains(m_path))
        m_watcher.addPath(m_path);
}

std::optional<QByteArray> InMemoryCloudKeyValueStore::data(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void InMemoryCloudKeyValueStore::setData(const QByteArray& value, const QString& key)
{
    // The counters let tests check how often the store was written to and synchronised.
    ++m_setDataCount;
    m_values.insert(key, value);
}

bool InMemoryCloudKeyValueStore::synchronize()
{
    ++m_synchronizeCount;
    return true;
}

void InMemoryCloudKeyValueStore::externalWrite(const QByteArray& value, const QString& key)
{
    m_values.insert(key, value);
    // Queued, so the signal arrives on a later turn of the event loop, after externalWrite has
    // returned.
    QMetaObject::invokeMethod(this, [this, key] { emit changedExternally({key}); }, Qt::QueuedConnection);
}
