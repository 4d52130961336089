/*
 * Keeps the teleprompter scripts in memory, saves them as one encoded blob through
 * DeferredSettings, and mirrors that blob to a cloud key-value store. At construction it loads the
 * local copy, merges the cloud copy, subscribes to cloud changes, and seeds a sample script if the
 * list is still empty. Each edit copies the list, changes the copy, swaps it in through setScripts
 * (which emits both signals) and saves it. A list that fails to decode, locally or from the cloud,
 * is first kept under a timestamped key.
 */
#include "Services/Teleprompter/ScriptManager.h"

#include "Platform/CloudKeyValueStore.h"
#include "Services/Teleprompter/DeferredSettings.h"
#include "Utilities/AppError.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <iterator>

namespace {
// Decoding failures arrive as AppError. Turning them into nullopt lets each caller decide to keep
// the bytes.
std::optional<std::vector<TeleprompterScript>> decoded(const QByteArray& bytes)
{
    try {
        return TeleprompterScript::decodeList(bytes);
    } catch (const AppError&) {
        return std::nullopt;
    }
}
} // namespace

ScriptManager::ScriptManager(std::shared_ptr<CloudKeyValueStore> cloudStore, QObject* parent)
    : QObject(parent), m_cloudStore(cloudStore ? std::move(cloudStore) : CloudKeyValueStore::defaultStore())
{
    // Loading comes before pulling, so the cloud merge compares against the local scripts.
    loadScripts();
    pullFromCloud();
    observeCloudChanges();
    // Seeding happens only after the cloud merge, so a device whose cloud copy already holds
    // scripts gets no sample.
    if (m_scripts.empty()) {
        const double now = TeleprompterScript::now();
        TeleprompterScript seed{Uuid::make(), std::nullopt, QStringLiteral("Sample Intro"), sampleIntroContent(), now, now};
        setScripts({seed});
        saveScripts();
    }
}

ScriptManager::~ScriptManager() = default;

QString ScriptManager::sampleIntroContent()
{
    return QStringLiteral(
        "Welcome to today's episode! I'm really excited about our conversation today.\n\n"
        "Before we jump in, I want to remind you to subscribe and leave a review if you're enjoying the show.\n\n"
        "Today we're going to be talking about some really fascinating topics. Our guest has an incredible "
        "background in technology and entrepreneurship.\n\n"
        "Let's get started. So tell me about yourself and how you got into this field?");
}

std::optional<TeleprompterScript> ScriptManager::script(const QUuid& id) const
{
    for (const TeleprompterScript& s : m_scripts)
        if (s.id == id)
            return s;
    return std::nullopt;
}

void ScriptManager::setScripts(std::vector<TeleprompterScript> scripts)
{
    m_scripts = std::move(scripts);
    emit scriptsChanged();
    emit changed();
}

TeleprompterScript ScriptManager::createScript(const QString& title, const QString& content,
                                               const std::optional<QUuid>& studioId)
{
    TeleprompterScript script;
    script.id = Uuid::make();
    script.studioId = studioId;
    script.title = title;
    script.content = content;
    script.createdAt = TeleprompterScript::now();
    script.updatedAt = TeleprompterScript::now();
    // Edits work on a copy, so m_scripts changes in a single assignment inside setScripts.
    auto list = m_scripts;
    list.push_back(script);
    setScripts(std::move(list));
    saveScripts();
    return script;
}

void ScriptManager::updateScript(const QUuid& id, const std::optional<QString>& title, const std::optional<QString>& content)
{
    auto list = m_scripts;
    const auto it = std::find_if(list.begin(), list.end(), [&](const TeleprompterScript& s) { return s.id == id; });
    if (it == list.end())
        return;
    if (title)
        it->title = *title;
    if (content)
        it->content = *content;
    it->updatedAt = TeleprompterScript::now();
    setScripts(std::move(list));
    saveScripts();
}

void ScriptManager::deleteScript(const QUuid& id)
{
    auto list = m_scripts;
    const auto removed = std::erase_if(list, [&](const TeleprompterScript& s) { return s.id == id; });
    if (removed > 0)
        setScripts(std::move(list));
    saveScripts();
}

void ScriptManager::saveScripts()
{
    const QByteArray data = TeleprompterScript::encodeList(m_scripts);
    // The local copy goes through the deferred store and reaches disk after the pause, while the
    // cloud copy is pushed at once.
    DeferredSettings::shared().setValue(QLatin1String(persistenceKey), data);
    pushToCloud(data);
}

void ScriptManager::pushToCloud(const QByteArray& data)
{
    // A list at or above maxCloudBytes stays local, and the cloud keeps its previous copy.
    if (data.size() >= maxCloudBytes)
        return;
    m_cloudStore->setData(data, QLatin1String(cloudKey));
    m_cloudStore->synchronize();
}

void ScriptManager::loadScripts()
{
    const QVariant stored = DeferredSettings::shared().value(QLatin1String(persistenceKey));
    if (!stored.isValid())
        return;
    const QByteArray bytes = stored.toByteArray();
    if (auto list = decoded(bytes)) {
        setScripts(std::move(*list));
        return;
    }
    // An unreadable list would be replaced by the next save: keep its bytes first.
    keepUnreadable(bytes);
}

void ScriptManager::keepUnreadable(const QByteArray& bytes)
{
    const QString prefix = QLatin1String(persistenceKey) + QStringLiteral(".unreadable-");
    const auto settings = Settings::open();
    // Compares against every copy kept earlier, so the same unreadable bytes seen again at each
    // start or cloud change are stored only once.
    for (const QString& key : settings->allKeys())
        if (key.startsWith(prefix) && settings->value(key).toByteArray() == bytes)
            return; // kept by an earlier store
    // Millisecond timestamps keep the keys of separate copies distinct.
    const QString key = prefix + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    DeferredSettings::shared().setValue(key, bytes);
    // Flushed at once, so the copy is on disk before a later save replaces the list.
    DeferredSettings::shared().flush();
    Log::line(QStringLiteral("⚠️ Unreadable script list kept under ") + key);
}

void ScriptManager::pullFromCloud()
{
    m_cloudStore->synchronize();
    const auto data = m_cloudStore->data(QLatin1String(cloudKey));
    if (!data)
        return;
    if (const auto list = decoded(*data))
        mergeCloudScripts(*list);
    else
        keepUnreadable(*data); // the next save would replace the cloud copy
}

void ScriptManager::observeCloudChanges()
{
    // Queued: a change is merged after the work that was running when it arrived; a store
    // that is gone by then ignores it.
    connect(m_cloudStore.get(), &CloudKeyValueStore::changedExternally, this, &ScriptManager::handleCloudChange,
            Qt::QueuedConnection);
}

void ScriptManager::handleCloudChange()
{
    const auto data = m_cloudStore->data(QLatin1String(cloudKey));
    if (!data)
        return;
    const auto list = decoded(*data);
    if (!list) {
        keepUnreadable(*data);
        return;
    }
    mergeCloudScripts(*list);
    // The merged list is saved locally but not pushed back, so a cloud change does not echo to the
    // cloud.
    DeferredSettings::shared().setValue(QLatin1String(persistenceKey), TeleprompterScript::encodeList(m_scripts));
}

// For example, with local A (updated 10) and cloud A (updated 12) plus B (updated 5), A is
// replaced by the cloud copy and B is appended. On equal times the local copy stays.
void ScriptManager::mergeCloudScripts(const std::vector<TeleprompterScript>& cloudScripts)
{
    std::vector<TeleprompterScript> working = m_scripts;
    // Id → position in the working list; the first of any local duplicates.
    QHash<QUuid, size_t> positions;
    for (size_t i = 0; i < working.size(); ++i)
        if (!positions.contains(working[i].id))
            positions.insert(working[i].id, i);
    for (const TeleprompterScript& cloud : cloudScripts) {
        const auto it = positions.constFind(cloud.id);
        if (it != positions.constEnd()) {
            // Strictly later wins; a repeated new id keeps the copy with the later update too.
            if (cloud.updatedAt > working[*it].updatedAt)
                working[*it] = cloud;
            continue;
        }
        // New ids are recorded too, so a cloud list that repeats an id updates the appended copy
        // instead of appending it twice.
        positions.insert(cloud.id, working.size());
        working.push_back(cloud);
    }
    // Signals only when the merge changed something.
    if (working != m_scripts)
        setScripts(std::move(working));
}

TeleprompterScript ScriptManager::importFromText(const QString& text, const QString& title)
{
    return createScript(title, text);
}

std::optional<TeleprompterScript> ScriptManager::importFromFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened returns nullopt and creates no script.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll());
    // completeBaseName removes only the last suffix, so "notes.v2.txt" gives the title "notes.v2".
    return importFromText(text, QFileInfo(path).completeBaseName());
}

std::vector<TeleprompterScript> ScriptManager::scriptsForStudio(const std::optional<QUuid>& studioId) const
{
    std::vector<TeleprompterScript> result;
    // A nullopt studioId matches the scripts that belong to no studio.
    std::copy_if(m_scripts.begin(), m_scripts.end(), std::back_inserter(result),
                 [&](const TeleprompterScript& script) { return script.studioId == studioId; });
    return result;
}
