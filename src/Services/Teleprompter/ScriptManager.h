#pragma once

#include "Models/TeleprompterScript.h"

#include <QObject>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

class CloudKeyValueStore;

// The teleprompter's scripts: one ordered list kept in user defaults under
// "ScriptManager.scripts" and mirrored (when under 900000 bytes) to the cloud key-value store,
// whose external changes are merged in. A session screen makes a fresh store each time it shows.
class ScriptManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* persistenceKey = "ScriptManager.scripts";
    static constexpr const char* cloudKey = "ScriptManager.scripts";
    static constexpr qsizetype maxCloudBytes = 900000;

    // `cloudStore` null: the process-wide per-user store.
    explicit ScriptManager(std::shared_ptr<CloudKeyValueStore> cloudStore = nullptr, QObject* parent = nullptr);
    ~ScriptManager() override;

    const std::vector<TeleprompterScript>& scripts() const { return m_scripts; }
    // The first script with the id.
    std::optional<TeleprompterScript> script(const QUuid& id) const;

    TeleprompterScript createScript(const QString& title, const QString& content,
                                    const std::optional<QUuid>& studioId = std::nullopt);
    // Unknown id: nothing happens. Otherwise the given fields change, `updatedAt` moves, the list is saved.
    void updateScript(const QUuid& id, const std::optional<QString>& title, const std::optional<QString>& content);
    // Removes every script with the id and saves (also when none was removed).
    void deleteScript(const QUuid& id);

    // A new script holding `text`.
    TeleprompterScript importFromText(const QString& text, const QString& title);
    // A new script from a UTF-8 text file, titled by the file's name; none when it cannot be read.
    std::optional<TeleprompterScript> importFromFile(const QString& path);
    // The scripts of one studio, or those of no studio.
    std::vector<TeleprompterScript> scriptsForStudio(const std::optional<QUuid>& studioId) const;

    static QString sampleIntroContent();

signals:
    void scriptsChanged();
    void changed();

private:
    void setScripts(std::vector<TeleprompterScript> scripts);
    void saveScripts();
    void loadScripts();
    void pushToCloud(const QByteArray& data);
    void pullFromCloud();
    void observeCloudChanges();
    void handleCloudChange();
    void mergeCloudScripts(const std::vector<TeleprompterScript>& cloudScripts);
    void keepUnreadable(const QByteArray& bytes);

    std::vector<TeleprompterScript> m_scripts;
    std::shared_ptr<CloudKeyValueStore> m_cloudStore;
};
