#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

// A key-value store that other writers can change behind our back: data values under keys,
// a synchronize request, and a signal when someone else changed values.
class CloudKeyValueStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<QByteArray> data(const QString& key) const = 0;
    virtual void setData(const QByteArray& value, const QString& key) = 0;
    // Brings this store and its backing up to date with each other; the result is advisory.
    virtual bool synchronize() = 0;

    // The process-wide store: the per-user file below.
    static std::shared_ptr<CloudKeyValueStore> defaultStore();

signals:
    // Another writer changed these keys; the new values are readable when this is emitted.
    void changedExternally(const QStringList& keys);
};

// One JSON file per user ({"key": base64 data}). Writes are deferred briefly and made
// atomically; the file is watched and a change by another process (or another instance)
// is read back, while our own writes are recognised and ignored. Values that are not base64
// text are written back as they were found; a file that cannot be read is kept beside it
// ("….unreadable-<time>") before it is written over. It does not sync across machines.
class FileCloudKeyValueStore : public CloudKeyValueStore {
    Q_OBJECT
public:
    explicit FileCloudKeyValueStore(const QString& path = defaultPath(), int writeDelayMs = 300, QObject* parent = nullptr);
    ~FileCloudKeyValueStore() override;

    static QString defaultPath();

    std::optional<QByteArray> data(const QString& key) const override;
    void setData(const QByteArray& value, const QString& key) override;
    bool synchronize() override;

    // Writes pending changes now.
    bool flush();
    QString path() const { return m_path; }

private:
    void readFile(bool announce);
    void watch();
    // False when a damaged file is there and could not be kept.
    bool keepUnreadableFile();

    QString m_path;
    QHash<QString, QByteArray> m_values;
    // Values of other writers that are not base64 text, kept as they are.
    QJsonObject m_otherValues;
    QSet<QString> m_dirty;
    QByteArray m_knownFileHash;
    QByteArray m_keptAsideHash;
    QTimer m_writeTimer;
    QFileSystemWatcher m_watcher;
};

// In-memory store for tests; externalWrite() stands for another machine's change.
class InMemoryCloudKeyValueStore : public CloudKeyValueStore {
    Q_OBJECT
public:
    using CloudKeyValueStore::CloudKeyValueStore;

    std::optional<QByteArray> data(const QString& key) const override;
    void setData(const QByteArray& value, const QString& key) override;
    bool synchronize() override;

    // Stores the value and announces it as an external change (queued, as the platform does).
    void externalWrite(const QByteArray& value, const QString& key);
    int setDataCount() const { return m_setDataCount; }
    int synchronizeCount() const { return m_synchronizeCount; }

private:
    QHash<QString, QByteArray> m_values;
    int m_setDataCount = 0;
    int m_synchronizeCount = 0;
};
