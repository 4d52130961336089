#include "Platform/CloudKeyValueStore.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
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

    const QByteArray binary("[\"x\"]\0\xff\x01tail", 13);
    a.setData(binary, "k");
    ASSERT_TRUE(testsupport::waitUntil([&] { return bChanged.count() == 1; }));
    EXPECT_EQ(bChanged.first().first().toStringList(), QStringList{"k"});
    EXPECT_EQ(b.data("k"), binary);
    testsupport::spin(100);
    EXPECT_EQ(aChanged.count(), 0);

    b.setData("second", "k");
    b.setData("other", "j");
    ASSERT_TRUE(testsupport::waitUntil([&] { return aChanged.count() >= 1; }));
    testsupport::spin(100);
    EXPECT_EQ(aChanged.count(), 1) << "both keys arrive in one deferred write";
    QStringList keys = aChanged.first().first().toStringList();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"j", "k"}));
    EXPECT_EQ(a.data("k"), QByteArray("second"));
    EXPECT_EQ(bChanged.count(), 1);
    const auto perms = QFile::permissions(path());
    EXPECT_TRUE(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
}

TEST_F(TwoWriters, PendingValueSurvivesDestructionAndIsReadByANewStore)
{
    {
        FileCloudKeyValueStore a(path(), 60000);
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
    EXPECT_EQ(a.data("k"), std::nullopt);
    QSignalSpy changed(&a, &CloudKeyValueStore::changedExternally);
    FileCloudKeyValueStore b(path(), 5);
    b.setData("v", "k");
    ASSERT_TRUE(testsupport::waitUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(a.data("k"), QByteArray("v"));
}
