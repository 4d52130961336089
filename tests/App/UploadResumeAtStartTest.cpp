// The application itself resumes unfinished uploads after its window shows: killed part-way
// through a file (SIGKILL, nothing flushed) and started again, it finishes the file byte for
// byte on the same target, and the library entry reads "completed", without a new recording.
// Started while the recording's folder is away, it keeps the upload waiting (the entry reads
// "pending") and finishes it at a later start once the folder is back.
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

class UploadResumeAtStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(root.filePath("runtime"));
        QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // What quitting during an upload leaves: the library entry and the stored tasks of the
    // recording, and those of a later recording (`other`, on another disk) when asked for.
    void leaveInterruptedUpload(bool withOther = false)
    {
        QVariantList tasks{uploadtest::storedTask(session, video, "video/quicktime"), uploadtest::storedTask(session, audio, "audio/wav")};
        std::vector<Recording> entries{entryFor(session, video, audio)};
        if (withOther) {
            tasks.append(uploadtest::storedTask(otherSession, other, "audio/wav"));
            entries.push_back(entryFor(otherSession, other, other));
        }
        {
            QSettings settings(config + "/Velmarinth/Velmarinth.ini", QSettings::IniFormat);
            settings.setValue("api_base_url", backend.baseUrl());
            settings.setValue("recordingsFolder", root.filePath("recordings"));
            settings.setValue("UploadManager.pendingTasks", tasks);
        }
        QDir().mkpath(QFileInfo(library).absolutePath());
        QFile file(library);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Recording::encodeList(entries));
    }

    static Recording entryFor(const QString& session, const QString& video, const QString& audio)
    {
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
        return entry;
    }

    QVariantList storedTasks() const
    {
        QSettings settings(config + "/Velmarinth/Velmarinth.ini", QSettings::IniFormat);
        return settings.value("UploadManager.pendingTasks").toList();
    }

    std::unique_ptr<QProcess> startApp() const
    {
        auto app = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config);
        env.insert("XDG_DATA_HOME", data);
        env.insert("XDG_CACHE_HOME", root.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
        // Its own hand-off socket: a launch beside another test's app would hand over and exit.
        env.insert("TMPDIR", root.filePath("runtime"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELMARINTH_SYNTHETIC_DEVICES", "1");
        const QUrl base(backend.baseUrl());
        env.insert("BACKEND_HOST", base.host());
        env.insert("BACKEND_PORT", QString::number(base.port()));
        app->setProcessEnvironment(env);
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(QStringLiteral(VELMARINTH_BIN_DIR "/velmarinth"), {});
        return app;
    }

    // The status of a session's library entry as the app last wrote it.
    QString entryStatus(const QString& ofSession) const
    {
        QFile file(library);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array())
            if (entry.toObject().value("sessionId").toString() == ofSession)
                return entry.toObject().value("uploadStatus").toString();
        return QStringLiteral("no entry");
    }
    QString entryStatus() const { return entryStatus(session); }

    // The backend's upload of a file of the interrupted recording.
    QJsonObject uploadNamed(const QString& filename) const
    {
        for (const QJsonValue& upload : backend.uploads())
            if (upload.toObject().value("sessionId").toString() == session
                && upload.toObject().value("filename").toString() == filename)
                return upload.toObject();
        return {};
    }

    // Runs the app until its first chunks of the video are stored, then kills it.
    void killPartWayThroughTheVideo()
    {
        auto app = startApp();
        ASSERT_TRUE(app->waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return uploadNamed("video.mp4").value("storedBytes").toInteger() >= 2 * chunk; }, 60000))
            << app->readAll().toStdString();
        app->kill();
        app->waitForFinished(5000);
        ASSERT_LT(uploadNamed("video.mp4").value("storedBytes").toInteger(), QFileInfo(video).size())
            << "the upload finished before it could be interrupted";
    }

    // Runs the app until the entry reads "completed", then checks what the backend holds.
    void runUntilTheUploadIsComplete()
    {
        auto app = startApp();
        ASSERT_TRUE(app->waitForStarted(10000));
        const bool completed = waitUntil([&] { return entryStatus() == "completed"; }, 90000);
        app->kill();
        app->waitForFinished(5000);
        ASSERT_TRUE(completed) << entryStatus().toStdString() << "\n" << app->readAll().toStdString();

        int targets = 0;
        for (const QJsonValue& upload : backend.uploads())
            targets += upload.toObject().value("sessionId").toString() == session;
        ASSERT_EQ(targets, 2) << "the resumed file asked for a second target";
        const QJsonObject videoObject = uploadNamed("video.mp4");
        EXPECT_EQ(videoObject.value("sha256").toString(), uploadtest::sha256Of(video));
        EXPECT_LE(videoObject.value("receivedBytes").toInteger(), QFileInfo(video).size() + chunk);
        EXPECT_EQ(uploadNamed("audio-pcm.wav").value("sha256").toString(), uploadtest::sha256Of(audio));
        EXPECT_EQ(backend.tracks(session).size(), 2);
    }

    QTemporaryDir root;
    DevBackendProcess backend;
    const QString session = Uuid::makeText();
    const QString video = uploadtest::writeFile(root.filePath("drive/host/video.mp4"), 40 * 1024 * 1024 + 321, 11);
    const QString audio = uploadtest::writeFile(root.filePath("drive/host/audio-pcm.wav"), 3 * 1024 * 1024, 12);
    const QString otherSession = Uuid::makeText();
    const QString other = uploadtest::writeFile(root.filePath("other/host/audio-pcm.wav"), 1024 * 1024, 13);
    const QString config = root.filePath("config"), data = root.filePath("data");
    const QString library = data + "/Velmarinth/recordings.json";
};
} // namespace

TEST_F(UploadResumeAtStartTest, KilledAppStartedAgainFinishesTheUploadByItself)
{
    // Slow chunk replies keep the upload in flight long enough to kill it part-way.
    ASSERT_TRUE(backend.start(0, {"--chunk-delay-ms", "150"})) << backend.lastError().toStdString();
    leaveInterruptedUpload();
    // First run: nothing is recorded, yet the stored upload starts; killed after two chunks.
    killPartWayThroughTheVideo();
    // Second run: it goes on from the stored offset on the same target and finishes both files.
    runUntilTheUploadIsComplete();
}

// The folder goes away (an external drive unplugged) after the app was killed mid-upload. The
// next start keeps the recording's tasks stored through the writes of a later recording's upload
// and sends nothing for them; its entry reads "pending". At the start after the folder is back
// the upload finishes on its first target.
TEST_F(UploadResumeAtStartTest, StartedWithTheFolderAwayItWaitsAndFinishesAtAStartWithTheFolderBack)
{
    ASSERT_TRUE(backend.start(0, {"--chunk-delay-ms", "150"})) << backend.lastError().toStdString();
    leaveInterruptedUpload(true);
    killPartWayThroughTheVideo();
    const QVariantList atKill = storedTasks();
    ASSERT_EQ(atKill.size(), 3);
    const qint64 videoSize = QFileInfo(video).size();
    ASSERT_TRUE(QDir().rename(root.filePath("drive"), root.filePath("away")));

    // The later recording's upload runs and completes; every chunk of it writes the queue.
    auto app = startApp();
    ASSERT_TRUE(app->waitForStarted(10000));
    const bool otherCompleted = waitUntil([&] { return entryStatus(otherSession) == "completed"; }, 60000);
    const QByteArray output = app->readAll();
    app->kill();
    app->waitForFinished(5000);
    ASSERT_TRUE(otherCompleted) << entryStatus(otherSession).toStdString() << "\n" << output.toStdString();
    EXPECT_EQ(storedTasks(), atKill.mid(0, 2)) << "the waiting tasks were dropped or changed";
    EXPECT_EQ(entryStatus(), "pending");
    EXPECT_LT(uploadNamed("video.mp4").value("storedBytes").toInteger(), videoSize);
    EXPECT_TRUE(uploadNamed("audio-pcm.wav").isEmpty()) << "a task whose file is away was run";
    EXPECT_FALSE(output.contains("[Upload] Failed")) << output.toStdString();

    ASSERT_TRUE(QDir().rename(root.filePath("away"), root.filePath("drive")));
    runUntilTheUploadIsComplete();
}
