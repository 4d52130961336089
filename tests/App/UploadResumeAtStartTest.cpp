// The application itself resumes unfinished uploads after its window shows: killed part-way
// through a file (SIGKILL, nothing flushed) and started again, it finishes the file byte for
// byte on the same target, and the library entry reads "completed", without a new recording.
#include "Models/Recording.h"
#include "Services/Upload/UploadTestSupport.h"
#include "Utilities/Uuid.h"
#include "support/DevBackendProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {
constexpr qint64 chunk = 8388608;

QJsonObject uploadNamed(const DevBackendProcess& backend, const QString& filename)
{
    for (const QJsonValue& upload : backend.uploads())
        if (upload.toObject().value("filename").toString() == filename)
            return upload.toObject();
    return {};
}

QVariantMap storedTask(const QString& session, const QString& path, const QString& type)
{
    return QVariantMap{{"id", Uuid::makeText()},
                       {"sessionId", session},
                       {"participantId", "host"},
                       {"localPath", path},
                       {"filename", QFileInfo(path).fileName()},
                       {"contentType", type},
                       {"totalBytes", QVariant::fromValue<qint64>(QFileInfo(path).size())},
                       {"uploadedBytes", 0},
                       {"resumableURL", ""}};
}
} // namespace

TEST(UploadResumeAtStartTest, KilledAppStartedAgainFinishesTheUploadByItself)
{
    QTemporaryDir root;
    DevBackendProcess backend;
    // Slow chunk replies keep the upload in flight long enough to kill it part-way.
    ASSERT_TRUE(backend.start(0, {"--chunk-delay-ms", "150"})) << backend.lastError().toStdString();

    // What quitting during an upload leaves: the library entry and the stored tasks.
    const QString session = Uuid::makeText();
    const QString video = uploadtest::writeFile(root.filePath("files/host/video.mp4"), 40 * 1024 * 1024 + 321, 11);
    const QString audio = uploadtest::writeFile(root.filePath("files/host/audio-pcm.wav"), 3 * 1024 * 1024, 12);
    const QString config = root.filePath("config"), data = root.filePath("data");
    {
        QSettings settings(config + "/Velmarinth/Velmarinth.ini", QSettings::IniFormat);
        settings.setValue("api_base_url", backend.baseUrl());
        settings.setValue("recordingsFolder", root.filePath("recordings"));
        settings.setValue("UploadManager.pendingTasks", QVariantList{storedTask(session, video, "video/quicktime"),
                                                                     storedTask(session, audio, "audio/wav")});
    }
    Recording entry;
    entry.id = Uuid::make();
    entry.sessionId = *Uuid::parse(session);
    entry.studioName = "Studio";
    entry.sessionName = "Interrupted";
    entry.date = QDateTime::currentDateTime();
    entry.trackCount = 2;
    entry.uploadStatus = UploadStatus::uploading;
    entry.totalSize = QFileInfo(video).size() + QFileInfo(audio).size();
    entry.videoPath = video;
    entry.audioPath = audio;
    const QString library = data + "/Velmarinth/recordings.json";
    QDir().mkpath(QFileInfo(library).absolutePath());
    {
        QFile file(library);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Recording::encodeList({entry}));
    }

    const auto startApp = [&] {
        auto app = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("XDG_DATA_HOME", data);
        env.insert("XDG_CACHE_HOME", root.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELMARINTH_SYNTHETIC_DEVICES", "1");
        const QUrl base(backend.baseUrl());
        env.insert("BACKEND_HOST", base.host());
        env.insert("BACKEND_PORT", QString::number(base.port()));
        app->setProcessEnvironment(env);
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(QStringLiteral(VELMARINTH_BIN_DIR "/velmarinth"), {});
        return app;
    };
    QDir().mkpath(root.filePath("runtime"));
    QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // First run: nothing is recorded, yet the stored upload starts; killed after two chunks.
    auto first = startApp();
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return uploadNamed(backend, "video.mp4").value("storedBytes").toInteger() >= 2 * chunk; },
                          60000))
        << first->readAll().toStdString();
    first->kill();
    first->waitForFinished(5000);
    const qint64 storedAtKill = uploadNamed(backend, "video.mp4").value("storedBytes").toInteger();
    ASSERT_LT(storedAtKill, QFileInfo(video).size()) << "the upload finished before it could be interrupted";

    // Second run: it goes on from the stored offset on the same target and finishes both files.
    auto second = startApp();
    ASSERT_TRUE(second->waitForStarted(10000));
    const auto entryStatus = [&] {
        QFile file(library);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
        return entries.size() == 1 ? entries[0].toObject().value("uploadStatus").toString() : QStringLiteral("entries: %1").arg(entries.size());
    };
    const bool completed = waitUntil([&] { return entryStatus() == "completed"; }, 90000);
    second->kill();
    second->waitForFinished(5000);
    ASSERT_TRUE(completed) << entryStatus().toStdString() << "\n" << second->readAll().toStdString();

    const QJsonArray uploads = backend.uploads();
    ASSERT_EQ(uploads.size(), 2) << "the resumed file asked for a second target";
    const QJsonObject videoObject = uploadNamed(backend, "video.mp4");
    EXPECT_EQ(videoObject.value("sha256").toString(), uploadtest::sha256Of(video));
    EXPECT_LE(videoObject.value("receivedBytes").toInteger(), QFileInfo(video).size() + chunk);
    EXPECT_EQ(uploadNamed(backend, "audio-pcm.wav").value("sha256").toString(), uploadtest::sha256Of(audio));
    EXPECT_EQ(backend.tracks(session).size(), 2);
}
