// An upload killed part-way (SIGKILL, nothing flushed) resumes in a new process and the
// stored object is byte-identical, with no chunk sent twice beyond the one in flight.
//
// The uploading process is this test binary started again with VELMARINTH_UPLOAD_CHILD set:
// a global environment then runs one UploadManager against the given settings folder and
// backend, and exits before any test runs.
#include "Services/Upload/UploadManager.h"
#include "UploadTestSupport.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "support/DevBackendProcess.h"
#include "support/TestEnvironment.h"

#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {
constexpr qint64 chunk = UploadManager::chunkSize;

class UploadChild : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("VELMARINTH_UPLOAD_CHILD"))
            return;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qEnvironmentVariable("VELMARINTH_UPLOAD_CONFIG"));
        const QString backend = qEnvironmentVariable("VELMARINTH_UPLOAD_BACKEND");
        Settings::setValue("api_base_url", backend);
        UploadManager manager(backend);
        Log::line(QStringLiteral("child: restored %1").arg(manager.tasks().size()));
        manager.enqueueTrack(qEnvironmentVariable("VELMARINTH_UPLOAD_SESSION"), "host",
                             qEnvironmentVariable("VELMARINTH_UPLOAD_FILE"), "video/quicktime");
        const bool done = waitUntil([&] { return !manager.isUploading(); }, 60000);
        for (const UploadTask& task : manager.tasks())
            Log::line(QStringLiteral("child: %1 %2 %3").arg(task.filename, rawValue(task.state), task.error.value_or("")));
        std::fflush(stdout);
        std::_Exit(done && !manager.hasFailedTasks() ? 0 : 3);
    }
};
const auto* childEnvironment = ::testing::AddGlobalTestEnvironment(new UploadChild);

QJsonObject uploadNamed(const DevBackendProcess& backend, const QString& filename)
{
    for (const QJsonValue& upload : backend.uploads())
        if (upload.toObject().value("filename").toString() == filename)
            return upload.toObject();
    return {};
}
} // namespace

TEST(UploadReliability, KilledMidUploadResumesByteIdentical)
{
    QTemporaryDir dir;
    DevBackendProcess backend;
    // Slow chunk replies keep the upload in flight long enough to kill it part-way.
    ASSERT_TRUE(backend.start(0, {"--chunk-delay-ms", "150"})) << backend.lastError().toStdString();
    const qint64 size = 50 * 1024 * 1024 + 4321;
    const QString big = uploadtest::makeFile(dir, "rec/host/video.mp4", size, 99);
    const QString next = uploadtest::makeFile(dir, "next/host/video.mp4", 1000, 5);
    const QString session = Uuid::makeText();

    const auto startChild = [&](const QString& file) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMARINTH_UPLOAD_CHILD", "1");
        env.insert("VELMARINTH_UPLOAD_CONFIG", dir.filePath("config"));
        env.insert("VELMARINTH_UPLOAD_BACKEND", backend.baseUrl());
        env.insert("VELMARINTH_UPLOAD_SESSION", session);
        env.insert("VELMARINTH_UPLOAD_FILE", file);
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::MergedChannels);
        child->start(QCoreApplication::applicationFilePath(),
                     {"--gtest_filter=UploadReliability.KilledMidUploadResumesByteIdentical"});
        return child;
    };

    // First run: killed once the storage holds two chunks, while the third is in flight.
    auto first = startChild(big);
    ASSERT_TRUE(waitUntil([&] { return uploadNamed(backend, "video.mp4").value("storedBytes").toInteger() >= 2 * chunk; },
                          30000));
    first->kill();
    first->waitForFinished(5000);
    const qint64 storedAtKill = uploadNamed(backend, "video.mp4").value("storedBytes").toInteger();
    ASSERT_LT(storedAtKill, size) << "the upload finished before it could be interrupted";

    // Second run: the stored task comes back paused, runs first from its stored offset with
    // its stored URL, then the newly queued file.
    auto second = startChild(next);
    ASSERT_TRUE(second->waitForFinished(60000));
    const QString output = QString::fromUtf8(second->readAll());
    EXPECT_EQ(second->exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("child: restored 1")) << output.toStdString();

    const QJsonArray uploads = backend.uploads();
    ASSERT_EQ(uploads.size(), 2) << "the resumed file asked for a second URL";
    const QJsonObject object = uploads[0].toObject();
    EXPECT_EQ(object.value("totalSize").toInteger(), size);
    EXPECT_EQ(object.value("sha256").toString(), uploadtest::sha256Of(big));
    // Everything the storage received: the file once, plus at most the chunk in flight.
    EXPECT_LE(object.value("receivedBytes").toInteger(), size + chunk);
    EXPECT_EQ(uploads[1].toObject().value("sha256").toString(), uploadtest::sha256Of(next));

    const QJsonArray tracks = backend.tracks(session);
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].toObject().value("fileSize").toInteger(), size);
}
