/*
 * Checks how WhisperModelStore::prepare finds a model path. The path comes from the environment
 * variable or the setting when either is set, otherwise from a file already in the folder.
 * Otherwise prepare downloads the file from a LoopbackFileServer and verifies it against a SHA-1
 * setting. The fixture shares one temporary folder, server and store across each test. Settings
 * point the store at the server's URL and checksum before prepare is awaited. The tests watch the
 * progress and downloading signals, the files left in the folder, the error text and the server's
 * request count.
 */
#include "Platform/Speech/WhisperModelStore.h"
#include "Utilities/AppError.h"
#include "Utilities/Settings.h"
#include "support/CoroutineWait.h"
#include "support/LoopbackFileServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// prepare maps this variant to the file name ggml-large-v3-turbo.bin, as the naming test below
// shows.
constexpr const char* variant = "openai_whisper-large-v3-turbo";

QByteArray randomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run, so checksums and failures repeat exactly.
    QRandomGenerator generator(7);
    for (char& c : data)
        c = char(generator.bounded(256));
    return data;
}

// Hex-encoded SHA-1, the form stored under checksumKey.
QByteArray sha1(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex(); }

class WhisperModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A model path left in the environment would win over everything else and skip the
        // download under test.
        qunsetenv(WhisperModelStore::modelPathVariable);
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(server.listen());
        // The final name a successful download must have.
        target = folder.filePath("ggml-large-v3-turbo.bin");
    }

    // Points the store at the loopback server's file with the given checksum.
    void useDownload(const QString& path, const QByteArray& checksum)
    {
        Settings::setValue(WhisperModelStore::downloadURLKey, server.url(path).toString());
        Settings::setValue(WhisperModelStore::checksumKey, QString::fromLatin1(checksum));
    }

    // prepare is awaited to completion; its AppError reaches the tests' catch blocks.
    QString prepare() { return awaitTask(store.prepare(variant, folder.path())); }

    // Hidden files are listed too, so no leftover file of any kind goes unnoticed.
    QStringList folderEntries() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir folder;
    LoopbackFileServer server;
    WhisperModelStore store;
    QString target;
};
} // namespace

TEST(WhisperModelStoreNames, VariantMapsToItsGgmlFile)
{
    EXPECT_EQ(WhisperModelStore::fileName("openai_whisper-large-v3-turbo"), "ggml-large-v3-turbo.bin");
    EXPECT_EQ(WhisperModelStore::fileName("openai_whisper-base.en"), "ggml-base.en.bin");
}

TEST_F(WhisperModelStoreTest, DownloadsIntoPartFileThenRenamesWhilePublishingProgress)
{
    // One hundred whole pieces plus 123 bytes make the last piece a partial one.
    const QByteArray body = randomBytes(100 * LoopbackFileServer::pieceSize + 123);
    server.serve("/model.bin", {body, 200, -1, 6});
    useDownload("/model.bin", sha1(body));

    QList<double> progress;
    QList<bool> downloading;
    bool finalNameSeenEarly = false;
    bool partSeen = false;
    QObject::connect(&store, &WhisperModelStore::downloadProgressChanged, [&] {
        progress << store.downloadProgress();
        // The final name may appear only once progress reaches 1.0; until then the data belongs in
        // the .part file.
        finalNameSeenEarly = finalNameSeenEarly || (store.downloadProgress() < 1.0 && QFile::exists(target));
        partSeen = partSeen || QFile::exists(target + ".part");
    });
    QObject::connect(&store, &WhisperModelStore::isDownloadingChanged, [&] { downloading << store.isDownloading(); });

    EXPECT_EQ(prepare(), target);

    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    EXPECT_EQ(folderEntries(), QStringList{"ggml-large-v3-turbo.bin"});
    EXPECT_TRUE(partSeen);
    EXPECT_FALSE(finalNameSeenEarly);
    // The downloading flag must turn on once and off once, with no extra toggles.
    EXPECT_EQ(downloading, (QList<bool>{true, false}));
    // At least three values, non-decreasing, the first strictly between 0 and 1 and the last
    // exactly 1.0.
    ASSERT_GE(progress.size(), 3) << "progress should be published along the way";
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.first(), 0.0);
    EXPECT_LT(progress.first(), 1.0);
    EXPECT_EQ(progress.last(), 1.0);
}

TEST_F(WhisperModelStoreTest, FailedDownloadsLeaveNothingBehind)
{
    const QByteArray body = randomBytes(8 * LoopbackFileServer::pieceSize);
    struct Case {
        const char* name;
        LoopbackFileServer::File file;
        QByteArray checksum;
        QString reason;
    };
    // Three failure paths: the data arrives but has the wrong checksum, the server answers 404, or
    // the body stops after three pieces.
    const std::vector<Case> cases{
        {"checksum mismatch", {body}, sha1("something else"), "the file's checksum does not match"},
        {"server error", {QByteArray("gone"), 404}, sha1(body), "HTTP status 404"},
        {"connection cut", {body, 200, 3 * LoopbackFileServer::pieceSize}, sha1(body), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve("/model.bin", c.file);
        useDownload("/model.bin", c.checksum);
        try {
            prepare();
            ADD_FAILURE() << "expected the download to fail";
        } catch (const AppError& error) {
            const QString text = error.description();
            EXPECT_TRUE(text.startsWith("Could not download the speech model: ")) << text.toStdString();
            // The wording for a cut connection is not pinned, so only the common parts of the
            // message are checked for it.
            if (!c.reason.isEmpty()) {
                EXPECT_TRUE(text.contains(": " + c.reason + ". ")) << text.toStdString();
            }
            // Where a model file already on disk can go instead.
            EXPECT_TRUE(text.contains("put it in the folder \"" + QDir::toNativeSeparators(folder.path()) +
                                      "\" as \"ggml-large-v3-turbo.bin\"")) << text.toStdString();
            EXPECT_TRUE(text.contains("set \"WhisperModelStore.modelPath\" to its path in \"" +
                                      Settings::open()->fileName() + "\"")) << text.toStdString();
        }
        // After each failure the folder must be empty, with no .part or final file, and the store
        // must not still report downloading.
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(", ").toStdString();
        EXPECT_FALSE(store.isDownloading());
    }

    // A later attempt starts afresh and succeeds.
    server.serve("/model.bin", {body});
    // The same store then downloads cleanly, so an earlier failure leaves nothing that blocks a
    // retry.
    useDownload("/model.bin", sha1(body));
    EXPECT_EQ(prepare(), target);
    EXPECT_EQ(QFileInfo(target).size(), body.size());
}

TEST_F(WhisperModelStoreTest, OnlyHttpLocationsAreFetched)
{
    QFile secret(folder.filePath("secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("x");
    secret.close();
    // The secret file exists, so the refusal comes from the file: scheme rather than from a
    // missing file.
    Settings::setValue(WhisperModelStore::downloadURLKey, QUrl::fromLocalFile(secret.fileName()).toString());
    try {
        prepare();
        ADD_FAILURE() << "a file: location must be refused";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.description().contains("invalid download location")) << error.description().toStdString();
    }
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(WhisperModelStoreTest, ExistingFileIsUsedWithoutDownloading)
{
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("already here");
    file.close();
    // The existing file's contents do not match this checksum, yet it is still used and the server
    // is never asked.
    useDownload("/model.bin", sha1("irrelevant"));

    EXPECT_EQ(prepare(), target);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(WhisperModelStoreTest, SuppliedModelIsUsedAsIsAndEnvironmentWins)
{
    useDownload("/model.bin", sha1("irrelevant"));
    // The setting's path is returned even though no such file exists, and nothing is downloaded.
    Settings::setValue(WhisperModelStore::modelPathKey, "/models/from-setting.bin");
    EXPECT_EQ(prepare(), "/models/from-setting.bin");
    // Once the environment variable is set it takes precedence over the setting.
    qputenv(WhisperModelStore::modelPathVariable, "/models/from-environment.bin");
    EXPECT_EQ(prepare(), "/models/from-environment.bin");
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(folderEntries().isEmpty());
}
