/*
 * Exercises the file-backed key-value store, which keeps base64-encoded values in a JSON object on
 * disk. It writes changes after a delay in milliseconds, given as the constructor's second
 * argument. Several stores on one path see each other's writes through the file and announce them
 * as external changes. The tests cover binary values, pending writes at destruction, and damaged
 * files, which are copied aside before being overwritten. They also cover values of other types,
 * which are left untouched, and a full disk.
 */
#include "Platform/CloudKeyValueStore.h"
#include "support/FileSystemFaults.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Each test gets a fresh temporary folder; the store path lies in a subfolder that does not exist
// yet, so the store must create it.
struct TwoWriters : ::testing::Test {
    QTemporaryDir dir;
    QString path() const { return dir.path() + "/sub/store.json"; }
};
} // namespace

// Two stores on one file stand for two processes: each sees the other's writes as external
// changes and never its own.
TEST_F(TwoWriters, ChangeByOtherWriterIsAnnouncedOwnWriteIsNot)
{
    FileCloudKeyValueStore a(path(), 5);
    FileCloudKeyValueStore b(path(), 5);
    QSignalSpy aChanged(&a, &CloudKeyValueStore::changedExternally);
    QSignalSpy bChanged(&b, &CloudKeyValueStore::changedExternally);

    // The explicit length keeps the embedded zero byte and the bytes that are not valid UTF-8,
    // which a C string or a text conversion would lose.
    const QByteArray binary("[\"x\"]\0\xff\x01tail", 13);
    a.setData(binary, "k");
    ASSERT_TRUE(testsupport::waitUntil([&] { return bChanged.count() == 1; }));
    EXPECT_EQ(bChanged.first().first().toStringList(), QStringList{"k"});
    EXPECT_EQ(b.data("k"), binary);
    // The pause gives a late self-notification time to arrive before the count is checked.
    testsupport::spin(100);
    EXPECT_EQ(aChanged.count(), 0);

    b.setData("second", "k");
    b.setData("other", "j");
    ASSERT_TRUE(testsupport::waitUntil([&] { return aChanged.count() >= 1; }));
    // The extra wait catches a second notification in case the two keys were written separately.
    testsupport::spin(100);
    EXPECT_EQ(aChanged.count(), 1) << "both keys arrive in one deferred write";
    QStringList keys = aChanged.first().first().toStringList();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"j", "k"}));
    EXPECT_EQ(a.data("k"), QByteArray("second"));
    EXPECT_EQ(bChanged.count(), 1);
    // The store file must be readable and writable by its owner only.
    const auto perms = QFile::permissions(path());
    EXPECT_TRUE(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
}

TEST_F(TwoWriters, PendingValueSurvivesDestructionAndIsReadByANewStore)
{
    {
        FileCloudKeyValueStore a(path(), 60000);
        // With a one-minute delay the value is still pending here; b finding it later shows that
        // destruction writes it out.
        a.setData("kept", "k");
        EXPECT_FALSE(QFile::exists(path())) << "the write waits";
    }
    FileCloudKeyValueStore b(path(), 5);
    EXPECT_EQ(b.data("k"), QByteArray("kept"));
    EXPECT_EQ(b.data("missing"), std::nullopt);
}

TEST_F(TwoWriters, UnreadableFileIsIgnoredUntilItBecomesReadable)
{
    QDir().mkpath(dir.path() + "/sub");
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    f.close();
    FileCloudKeyValueStore a(path(), 5);
    // Invalid JSON reads as no value rather than failing the constructor.
    EXPECT_EQ(a.data("k"), std::nullopt);
    QSignalSpy changed(&a, &CloudKeyValueStore::changedExternally);
    FileCloudKeyValueStore b(path(), 5);
    b.setData("v", "k");
    ASSERT_TRUE(testsupport::waitUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(a.data("k"), QByteArray("v"));
}

namespace {
QByteArray contents(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file yields empty bytes, so waits on its contents simply keep
    // polling.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // An ASSERT inside a void helper only returns from the helper, and the caller carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList keptAside(const QString& path)
{
    const QFileInfo info(path);
    // Copies kept aside sit beside the store file and are named after it with ".unreadable-" and a
    // suffix.
    return QDir(info.absolutePath()).entryList({info.fileName() + ".unreadable-*"}, QDir::Files);
}
} // namespace

// A damaged file may hold another key's only copy: it is kept beside the file, byte for byte,
// before the first write replaces it, whether it was damaged at start or became so later.
TEST_F(TwoWriters, DamagedFileIsKeptAsideBeforeItIsWrittenOver)
{
    const QByteArray script = QByteArray("[{\"title\":\"only copy\"}]").toBase64();
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"truncated", "{\"scripts\":\"" + script.left(10)},
        {"not an object", "[\"" + script + "\"]"},
        {"non-UTF-8 byte", "{\"scripts\":\"" + script + "\",\"x\":\"\xff\"}"},
        {"5 MB of text", QByteArray(5 * 1024 * 1024, 'w')},
    };
    for (const bool atStart : {true, false}) {
        for (const auto& [name, damaged] : cases) {
            SCOPED_TRACE(std::string(name) + (atStart ? " at start" : " later"));
            // The "1" or "0" prefix from atStart gives each case its own folder, so a copy kept by
            // an earlier case is never counted.
            const QString file = dir.path() + "/" + QString::number(atStart) + name + "/store.json";
            // In the later cases the file starts out valid; the store reads "QUJD" as the bytes
            // ABC before the file is damaged behind its back.
            write(file, atStart ? damaged : QByteArray("{\"a\":\"QUJD\"}"));
            FileCloudKeyValueStore store(file, 5);
            if (!atStart) {
                ASSERT_EQ(store.data("a"), QByteArray("ABC"));
                write(file, damaged);
                // Gives the store a moment to notice the damaged file before it writes.
                testsupport::spin(50);
            }
            store.setData("mine", "k");
            ASSERT_TRUE(testsupport::waitUntil([&] { return contents(file).contains("\"k\""); }));
            const QStringList kept = keptAside(file);
            ASSERT_EQ(kept.size(), 1);
            const QString aside = QFileInfo(file).absolutePath() + "/" + kept.first();
            EXPECT_EQ(contents(aside), damaged);
            // The kept copy must not be readable by group or others.
            EXPECT_EQ(QFile::permissions(aside) & (QFile::ReadOther | QFile::ReadGroup), 0);
            // The next writes find a readable file: nothing more is kept.
            store.setData("again", "k");
            ASSERT_TRUE(store.flush());
            EXPECT_EQ(keptAside(file).size(), 1);
        }
    }
}

TEST_F(TwoWriters, ValuesThatAreNotBase64TextAreWrittenBackAsTheyWere)
{
    const QByteArray original = R"({"number":5,"object":{"a":[1,2]},"words":"plain words","nothing":null,)"
                                R"("flag":true,"k":"b2xk","other":"a2VwdA=="})";
    write(path(), original);
    FileCloudKeyValueStore store(path(), 5);
    // A string that decodes as base64 becomes the stored bytes, so "b2xk" reads back as "old".
    EXPECT_EQ(store.data("k"), QByteArray("old"));
    EXPECT_EQ(store.data("other"), QByteArray("kept"));
    store.setData("new", "k");
    store.setData("text", "words"); // set by us: ours from now on
    ASSERT_TRUE(store.flush());
    const QJsonObject written = QJsonDocument::fromJson(contents(path())).object();
    const QJsonObject before = QJsonDocument::fromJson(original).object();
    for (const char* key : {"number", "object", "nothing", "flag", "other"})
        EXPECT_EQ(written.value(key), before.value(key)) << key;
    EXPECT_EQ(written.value("k").toString(), QString::fromLatin1(QByteArray("new").toBase64()));
    EXPECT_EQ(written.value("words").toString(), QString::fromLatin1(QByteArray("text").toBase64()));
    // The file was valid JSON, so nothing is copied aside even though some of its values are not
    // base64.
    EXPECT_TRUE(keptAside(path()).isEmpty());
}

// A write that finds the disk full changes neither the store's file nor what is kept of a
// damaged one, and is tried again once there is room.
TEST_F(TwoWriters, AFullDiskLeavesTheFileAsItWasUntilThereIsRoom)
{
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    const QString folder = QFileInfo(path()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    // A 1 MiB tmpfs over the store's folder lets the test fill the disk without touching the real
    // file system.
    testsupport::TmpfsMount mount(folder, 1 << 20);
    ASSERT_TRUE(mount.ok()) << mount.error().toStdString();
    struct Case {
        const char* name;
        QByteArray before;
        QString failure;
    };
    // For a damaged file the first step to fail is keeping its copy, so the message differs and
    // the damaged bytes stay in place.
    const std::vector<Case> cases = {
        {"readable", "{\"k\":\"b2xk\",\"other\":\"a2VwdA==\"}", "⚠️ Could not write " + path()},
        {"damaged", "{\"k\":\"b2x", "⚠️ Could not keep the unreadable " + path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(path(), c.before);
        FileCloudKeyValueStore store(path(), 5);
        // The filler takes up the remaining space; an empty path means the disk could not be
        // filled.
        const QString filler = testsupport::fillUp(folder);
        ASSERT_FALSE(filler.isEmpty());
        store.setData("new", "k");
        QStringList lines;
        {
            StdoutCapture output;
            EXPECT_FALSE(store.flush());
            lines = output.lines("⚠️ Could not ");
        }
        EXPECT_EQ(lines, QStringList{c.failure + ": No space left on device"});
        EXPECT_EQ(contents(path()), c.before);
        // Hidden files are listed too, so any temporary file left over from the failed write would
        // show up here.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", "store.json"}));

        ASSERT_TRUE(QFile::remove(filler));
        // No flush is called here: freeing space alone must let the pending write through.
        ASSERT_TRUE(testsupport::waitUntil([&] { return contents(path()).contains(QByteArray("new").toBase64()); }));
        if (QByteArray(c.name) == "damaged") {
            ASSERT_EQ(keptAside(path()).size(), 1);
            EXPECT_EQ(contents(folder + "/" + keptAside(path()).first()), c.before);
        } else {
            EXPECT_TRUE(keptAside(path()).isEmpty());
        }
        // Empties the folder so the next case starts with only its own file.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            ASSERT_TRUE(QFile::remove(folder + "/" + name));
    }
}
