/*
 * Tests the script model's word count and JSON list encoding, then the script manager's storage,
 * using an in-memory or file-backed cloud key-value store and the app settings. On start the
 * manager seeds a sample script when nothing is stored. It mirrors the list into the settings
 * (through a write-delaying layer) and into the cloud key, and merges changes arriving from the
 * cloud by each script's `updatedAt`. An unreadable stored list is copied aside under a suffixed
 * key before being replaced. The fixture clears stored scripts before each test, and `storedBytes`
 * flushes pending settings writes before reading them.
 */
#include "Platform/CloudKeyValueStore.h"
#include "Services/Teleprompter/DeferredSettings.h"
#include "Services/Teleprompter/ScriptManager.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "support/StdoutCapture.h"
#include "support/StoredScripts.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Key under which both the settings and the cloud store hold the encoded list; kept-aside copies
// of unreadable lists use this key plus ".unreadable-" and a varying suffix.
const QString kKey = "ScriptManager.scripts";

// The parsed id is dereferenced unchecked, so every id passed must be a valid UUID string; only
// `updatedAt` varies between calls, which is what the merge tests steer.
TeleprompterScript makeScript(const QString& id, const QString& title, double updatedAt)
{
    return TeleprompterScript{*Uuid::parse(id), std::nullopt, title, "text of " + title, 1.0, updatedAt};
}

struct ScriptStore : ::testing::Test {
    std::shared_ptr<InMemoryCloudKeyValueStore> cloud = std::make_shared<InMemoryCloudKeyValueStore>();

    // Each test starts as a first start with no stored list, so the manager seeds unless the test
    // stores something first.
    void SetUp() override { testsupport::clearStoredScripts(); }
    static QByteArray storedBytes()
    {
        // Settings writes are delayed, so reading the settings without flushing could return an
        // older list.
        DeferredSettings::shared().flush();
        return Settings::value(kKey).toByteArray();
    }
    static QStringList titles(const ScriptManager& m)
    {
        QStringList out;
        for (const auto& s : m.scripts())
            out << s.title;
        return out;
    }
};
} // namespace

// Only the space character separates words: "a b\nc d" splits into "a", "b\nc" and "d", which
// makes 3, and runs of spaces or edge spaces add no empty words.
TEST(TeleprompterScriptModel, WordCountSeparatesOnlyAtSpaces)
{
    const std::vector<std::pair<QString, qint64>> cases = {
        {"", 0}, {"one", 1}, {"two  words", 2}, {" two words ", 2}, {"two\nwords", 1},
        {"tab\tjoined", 1}, {"   ", 0}, {"a b\nc d", 3},
    };
    for (const auto& [content, expected] : cases) {
        TeleprompterScript s;
        s.content = content;
        EXPECT_EQ(s.wordCount(), expected) << content.toStdString();
    }
}

TEST(TeleprompterScriptModel, StudioIdAbsentOrNullReadsAsNoneAndIsLeftOutOnWrite)
{
    // First element: lower-case id, explicit null `studioId` and an unknown "extra" key; second:
    // upper-case id, integer times and no `studioId`; both must decode.
    const QByteArray stored = R"([{"id":"0b7c4b1a-1111-4222-8333-444455556666","studioId":null,"title":"A","content":"x","createdAt":1.5,"updatedAt":2.25,"extra":1},)"
                              R"({"id":"0B7C4B1A-1111-4222-8333-444455556667","title":"B","content":"","createdAt":3,"updatedAt":4}])";
    const auto list = TeleprompterScript::decodeList(stored);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].studioId);
    EXPECT_EQ(list[0].updatedAt, 2.25);
    const QByteArray written = TeleprompterScript::encodeList(list);
    EXPECT_FALSE(written.contains("studioId"));
    // The lower-case id is written back in upper case, so ids round-trip by value, not by text.
    EXPECT_TRUE(written.contains("\"0B7C4B1A-1111-4222-8333-444455556666\""));
    // Decode, encode and decode again yields an equal list.
    EXPECT_EQ(TeleprompterScript::decodeList(written), list);
    // One element that does not decode makes the whole value unreadable.
    EXPECT_ANY_THROW(TeleprompterScript::decodeList(R"([{"id":"0B7C4B1A-1111-4222-8333-444455556666","title":"A","content":"x","createdAt":1}])"));
}

TEST_F(ScriptStore, FirstStartSeedsSampleIntroWithIdenticalBytesInSettingsAndCloudFile)
{
    QTemporaryDir dir;
    const QString cloudPath = dir.path() + "/cloud.json";
    {
        auto fileCloud = std::make_shared<FileCloudKeyValueStore>(cloudPath, 5);
        ScriptManager manager(fileCloud);
        ASSERT_EQ(manager.scripts().size(), 1u);
        const auto& seed = manager.scripts().front();
        EXPECT_EQ(seed.title, "Sample Intro");
        // The seed's fixed text: 403 characters containing three blank-line breaks.
        EXPECT_EQ(seed.content.size(), 403);
        EXPECT_EQ(seed.content.count("\n\n"), 3);
        EXPECT_FALSE(seed.studioId);
        EXPECT_EQ(seed.createdAt, seed.updatedAt);
    }
    const QByteArray settingsBytes = storedBytes();
    FileCloudKeyValueStore reader(cloudPath, 5);
    ASSERT_TRUE(reader.data(kKey));
    // The cloud file and the settings hold byte-identical encodings of the seeded list.
    EXPECT_EQ(*reader.data(kKey), settingsBytes);
    EXPECT_EQ(TeleprompterScript::decodeList(settingsBytes).front().title, "Sample Intro");
}

TEST_F(ScriptStore, CloudScriptsWithEmptyDefaultsAreTakenInOrderWithoutSeedOrWrite)
{
    const auto cloudList = std::vector{makeScript("00000000-0000-4000-8000-000000000002", "two", 5),
                                       makeScript("00000000-0000-4000-8000-000000000001", "one", 5)};
    cloud->setData(TeleprompterScript::encodeList(cloudList), kKey);
    ScriptManager manager(cloud);
    // The cloud order is kept as given; both scripts share `updatedAt` 5, so nothing reorders
    // them.
    EXPECT_EQ(titles(manager), (QStringList{"two", "one"}));
    // The count of 1 is the test's own `setData`: taking the cloud list writes nothing back.
    EXPECT_EQ(cloud->setDataCount(), 1) << "only the test's own write";
    // Nothing is pending in the deferred settings either, so the cloud list is not copied to the
    // settings at start.
    EXPECT_FALSE(DeferredSettings::shared().value(kKey).isValid());
}

TEST_F(ScriptStore, SecondStoreInstanceWritesNewerTitleAndFirstShowsIt)
{
    QTemporaryDir dir;
    const QString cloudPath = dir.path() + "/cloud.json";
    // Two file stores on one file: as two processes of the same user would see it.
    ScriptManager first(std::make_shared<FileCloudKeyValueStore>(cloudPath, 5));
    const QUuid id = first.scripts().front().id;
    // The second store must find the first one's seeded list in the file; otherwise it would seed
    // its own script with a different id.
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(cloudPath); }));
    ScriptManager second(std::make_shared<FileCloudKeyValueStore>(cloudPath, 5));
    ASSERT_EQ(second.scripts().front().id, id);
    QSignalSpy firstChanged(&first, &ScriptManager::scriptsChanged);

    // `std::nullopt` content leaves the content as it is and changes only the title.
    second.updateScript(id, QString("Renamed elsewhere"), std::nullopt);
    // The change reaches `first` through the shared file, so the test polls instead of checking at
    // once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.scripts().front().title == "Renamed elsewhere"; }));
    EXPECT_EQ(firstChanged.count(), 1);
    EXPECT_EQ(first.scripts().size(), 1u);
    // The merged list reaches the settings without being pushed back.
    EXPECT_EQ(TeleprompterScript::decodeList(storedBytes()).front().title, "Renamed elsewhere");
}

TEST_F(ScriptStore, MergeKeepsLocalOnEqualTimeReplacesInPlaceOnLaterAndEmitsNothingWhenUnchanged)
{
    const auto a = makeScript("00000000-0000-4000-8000-00000000000A", "a", 10);
    const auto b = makeScript("00000000-0000-4000-8000-00000000000B", "b", 10);
    cloud->setData(TeleprompterScript::encodeList({a, b}), kKey);
    ScriptManager manager(cloud);
    QSignalSpy changed(&manager, &ScriptManager::scriptsChanged);

    auto sameTime = a;
    sameTime.title = "same time";
    // Same `updatedAt` (10) as the local copy: the local title stays.
    cloud->externalWrite(TeleprompterScript::encodeList({sameTime, b}), kKey);
    // Nothing observable is expected, so the test only gives the notification 50 ms to arrive.
    testsupport::spin(50);
    EXPECT_EQ(changed.count(), 0) << "a merge that changes nothing publishes nothing";
    EXPECT_EQ(titles(manager), (QStringList{"a", "b"}));

    auto later = a;
    later.title = "later";
    later.updatedAt = 11;
    // The cloud sends b before a, but `later` (updatedAt 11 > 10) replaces a at a's own position:
    // the result is "later", "b".
    cloud->externalWrite(TeleprompterScript::encodeList({b, later}), kKey);
    ASSERT_TRUE(testsupport::waitUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(titles(manager), (QStringList{"later", "b"}));
    EXPECT_EQ(cloud->setDataCount(), 1) << "a cloud change is not pushed back";
}

TEST_F(ScriptStore, RepeatedNewIdInCloudListKeepsTheLaterUpdate)
{
    const QString id = "00000000-0000-4000-8000-0000000000DD";
    for (const bool laterFirst : {false, true}) {
        // `SetUp` is called by hand to clear the stored scripts between the two rounds; each round
        // also gets a fresh cloud.
        SetUp();
        auto localCloud = std::make_shared<InMemoryCloudKeyValueStore>();
        const auto local = makeScript("00000000-0000-4000-8000-0000000000AA", "local", 1);
        localCloud->setData(TeleprompterScript::encodeList({local}), kKey);
        ScriptManager manager(localCloud);
        const auto older = makeScript(id, "older", 20);
        const auto newer = makeScript(id, "newer", 30);
        localCloud->externalWrite(TeleprompterScript::encodeList(laterFirst ? std::vector{newer, older} : std::vector{older, newer}), kKey);
        // Size 2 means the two entries sharing one new id became a single script appended after
        // "local".
        ASSERT_TRUE(testsupport::waitUntil([&] { return manager.scripts().size() == 2; }));
        // An extra spin lets any further change land before the titles are checked.
        testsupport::spin(20);
        // Whichever order the entries come in, the one with `updatedAt` 30 wins.
        EXPECT_EQ(titles(manager), (QStringList{"local", "newer"})) << laterFirst;
    }
}

TEST_F(ScriptStore, UnreadableStoredListIsKeptAsideBeforeTheSeedReplacesIt)
{
    const QByteArray garbage("[{\"id\": broken");
    Settings::setValue(kKey, garbage);
    std::unique_ptr<ScriptManager> manager;
    QStringList lines;
    {
        StdoutCapture capture;
        manager = std::make_unique<ScriptManager>(cloud);
        // Matched by prefix because the key's suffix varies from run to run.
        lines = capture.lines("⚠️ Unreadable script list kept under ScriptManager.scripts.unreadable-");
    }
    EXPECT_EQ(lines.size(), 1);
    EXPECT_EQ(titles(*manager), QStringList{"Sample Intro"});
    DeferredSettings::shared().flush();
    const auto settings = Settings::open();
    QStringList kept;
    for (const QString& key : settings->allKeys())
        if (key.startsWith("ScriptManager.scripts.unreadable-"))
            kept << key;
    ASSERT_EQ(kept.size(), 1);
    // The kept copy holds exactly the unreadable bytes.
    EXPECT_EQ(settings->value(kept.first()).toByteArray(), garbage);
    EXPECT_EQ(TeleprompterScript::decodeList(storedBytes()).front().title, "Sample Intro");
}

TEST_F(ScriptStore, UnreadableListWithCloudScriptsIsKeptAsideOnce)
{
    Settings::setValue(kKey, QByteArray("nope"));
    cloud->setData(TeleprompterScript::encodeList({makeScript("00000000-0000-4000-8000-000000000001", "c", 1)}), kKey);
    ScriptManager one(cloud);
    // Two managers start over the same unreadable settings; the count below shows the bytes were
    // kept aside only once.
    ScriptManager two(cloud);
    EXPECT_EQ(titles(two), QStringList{"c"});
    int kept = 0;
    const auto settings = Settings::open();
    for (const QString& key : settings->allKeys())
        kept += key.startsWith("ScriptManager.scripts.unreadable-");
    EXPECT_EQ(kept, 1);
}

TEST_F(ScriptStore, CloudCopyOnlyBelowNineHundredThousandBytes)
{
    ScriptManager manager(cloud);
    const QUuid id = manager.scripts().front().id;
    // Size the single script's content so the encoded list is exactly `target` bytes; the
    // update time's digits vary in length, so a try can miss by a byte or two.
    auto updateToSize = [&](qsizetype target) {
        // Each try resizes the content by the remaining gap, e.g. an encoded size of 899990
        // against 899999 adds 9 'x' characters, since each ASCII 'x' encodes as one byte.
        QString content = "x";
        for (int attempt = 0; attempt < 100; ++attempt) {
            manager.updateScript(id, std::nullopt, content);
            const qsizetype size = TeleprompterScript::encodeList(manager.scripts()).size();
            if (size == target)
                return true;
            content = QString(content.size() + (target - size), 'x');
        }
        return false;
    };
    // One byte under the cap: the cloud copy equals the settings bytes.
    ASSERT_TRUE(updateToSize(899999));
    EXPECT_EQ(cloud->data(kKey)->size(), 899999);
    EXPECT_EQ(*cloud->data(kKey), storedBytes());

    // At exactly 900000 bytes the cloud is not written, so it still holds the 899999-byte list.
    ASSERT_TRUE(updateToSize(900000));
    // The settings hold the list at the cap; the cloud keeps an earlier copy.
    EXPECT_EQ(storedBytes().size(), 900000);
    EXPECT_NE(cloud->data(kKey)->size(), 900000);
    EXPECT_NE(*cloud->data(kKey), storedBytes());
}

TEST_F(ScriptStore, UpdateAndDeleteWriteRules)
{
    ScriptManager manager(cloud);
    const auto seed = manager.scripts().front();
    // Baseline after the seed's own saves, so the following checks count only their own writes.
    const int pushes = cloud->setDataCount();
    QSignalSpy changed(&manager, &ScriptManager::scriptsChanged);

    // An unknown id changes nothing: no save and no signal.
    manager.updateScript(Uuid::make(), QString("x"), QString("y"));
    EXPECT_EQ(cloud->setDataCount(), pushes) << "unknown id writes nothing";
    EXPECT_EQ(changed.count(), 0);

    // An update with neither title nor content still bumps `updatedAt` and saves once.
    manager.updateScript(seed.id, std::nullopt, std::nullopt);
    EXPECT_EQ(cloud->setDataCount(), pushes + 1);
    EXPECT_GT(manager.scripts().front().updatedAt, seed.updatedAt);
    EXPECT_EQ(manager.scripts().front().title, seed.title);
    EXPECT_EQ(manager.scripts().front().content, seed.content);

    // Unlike update, delete saves even when no script matches.
    manager.deleteScript(Uuid::make());
    EXPECT_EQ(cloud->setDataCount(), pushes + 2) << "delete of an unknown id still saves";

    const auto created = manager.createScript("New", "");
    // New scripts are appended at the end of the list.
    EXPECT_EQ(manager.scripts().back().id, created.id);
    manager.deleteScript(seed.id);
    EXPECT_EQ(titles(manager), QStringList{"New"});
    EXPECT_EQ(TeleprompterScript::decodeList(storedBytes()), manager.scripts());
    // After the delete, the settings and the cloud both hold exactly the manager's list.
    EXPECT_EQ(TeleprompterScript::decodeList(*cloud->data(kKey)), manager.scripts());
}

TEST_F(ScriptStore, ExternalChangeAfterStoreIsGoneHasNoEffect)
{
    auto manager = std::make_unique<ScriptManager>(cloud);
    cloud->externalWrite(TeleprompterScript::encodeList({makeScript("00000000-0000-4000-8000-000000000009", "late", 99)}), kKey);
    // The manager is destroyed before the cloud notification is delivered; the test only requires
    // that the spin completes without a crash.
    manager.reset();
    testsupport::spin(30);
    SUCCEED();
}

TEST_F(ScriptStore, ImportsFromTextAndFileAndListsAStudiosScripts)
{
    ScriptManager manager(cloud);
    const QUuid studio = QUuid::createUuid();
    const TeleprompterScript own = manager.createScript(QStringLiteral("Own"), QStringLiteral("a b"), studio);
    // The content comes first and the title second.
    const TeleprompterScript text = manager.importFromText(QStringLiteral("Hello there"), QStringLiteral("Pasted"));
    EXPECT_EQ(text.title, QStringLiteral("Pasted"));
    EXPECT_EQ(text.content, QStringLiteral("Hello there"));

    QTemporaryDir dir;
    // The import's title is the file name without its ".txt" extension.
    const QString path = dir.filePath(QStringLiteral("Cold open.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Caf\xc3\xa9 line one\nline two");
    file.close();
    const std::optional<TeleprompterScript> imported = manager.importFromFile(path);
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(imported->title, QStringLiteral("Cold open"));
    EXPECT_EQ(imported->content, QStringLiteral("Caf\u00e9 line one\nline two"));
    // A missing file yields no script rather than an empty one.
    EXPECT_FALSE(manager.importFromFile(dir.filePath(QStringLiteral("missing.txt"))).has_value());

    const std::vector<TeleprompterScript> studioScripts = manager.scriptsForStudio(studio);
    ASSERT_EQ(studioScripts.size(), 1u);
    EXPECT_EQ(studioScripts.front().id, own.id);
    // Scripts of no studio: the seed and the two imports.
    EXPECT_EQ(manager.scriptsForStudio(std::nullopt).size(), manager.scripts().size() - 1);
}

// The seed's save (and any later one) replaces the cloud copy: an unreadable one is kept first,
// at start and when it arrives from elsewhere.
TEST_F(ScriptStore, UnreadableCloudListIsKeptAsideBeforeTheSeedReplacesIt)
{
    // Flushes pending settings writes first so that every kept copy is visible under its key.
    const auto keptValues = [] {
        DeferredSettings::shared().flush();
        const auto settings = Settings::open();
        QList<QByteArray> values;
        for (const QString& key : settings->allKeys())
            if (key.startsWith("ScriptManager.scripts.unreadable-"))
                values << settings->value(key).toByteArray();
        return values;
    };
    // A truncated list as the only stored copy; the settings are empty after `SetUp`.
    const QByteArray atStart("[{\"id\":\"only cloud copy\"");
    cloud->setData(atStart, kKey);
    QStringList lines;
    std::unique_ptr<ScriptManager> manager;
    {
        StdoutCapture capture;
        manager = std::make_unique<ScriptManager>(cloud);
        lines = capture.lines("⚠️ Unreadable script list kept under ScriptManager.scripts.unreadable-");
    }
    EXPECT_EQ(lines.size(), 1);
    EXPECT_EQ(titles(*manager), QStringList{"Sample Intro"});
    EXPECT_EQ(keptValues(), QList<QByteArray>{atStart});
    // The seed's save overwrote the cloud copy once the unreadable bytes were kept.
    EXPECT_EQ(TeleprompterScript::decodeList(*cloud->data(kKey)).front().title, "Sample Intro");

    const QByteArray later("not a list at all");
    cloud->externalWrite(later, kKey);
    // The later unreadable value arrives asynchronously and is kept as a second copy.
    ASSERT_TRUE(testsupport::waitUntil([&] { return keptValues().size() == 2; }));
    EXPECT_TRUE(keptValues().contains(later));
    // An unreadable cloud value leaves the current list unchanged.
    EXPECT_EQ(titles(*manager), QStringList{"Sample Intro"});
}
