// A finished recording, queued through the application state, reaches the devbackend and
// its library entry follows the queue through the throttled status sync.
#include "App/AppState.h"
#include "Services/Upload/UploadManager.h"
#include "UploadTestSupport.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "support/DevBackendProcess.h"
#include "support/TestEnvironment.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {
class UploadLibrarySync : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
        // The queue finds its backend through the environment, as in the app.
        qputenv("BACKEND_HOST", "127.0.0.1");
        qputenv("BACKEND_PORT", QByteArray::number(backend.port()));
        Settings::setValue("api_base_url", backend.baseUrl());
        track.videoURL = uploadtest::makeFile(dir, "office-hours/2025-01-02-1030/host/video.mp4", 9 * 1024 * 1024, 3);
        track.audioURL = uploadtest::makeFile(dir, "office-hours/2025-01-02-1030/host/audio-pcm.wav", 4000, 4);
        track.duration = 5;
        track.videoSize = 9 * 1024 * 1024;
        track.audioSize = 4000;
    }

    const Recording& entry(const AppState& state) { return state.recordings().front(); }

    DevBackendProcess backend;
    QTemporaryDir dir;
    RecordingTrack track;
    const QString sessionId = Uuid::makeText();
};
} // namespace

TEST_F(UploadLibrarySync, HostRecordingUploadsAndTheLibraryShowsCompleted)
{
    AppState state(AppState::Intervals{50, 50});
    state.saveRecording("Office Hours", "Episode", track, {}, sessionId);
    state.startUpload(track, sessionId);
    ASSERT_TRUE(waitUntil([&] { return entry(state).uploadStatus == UploadStatus::completed; }, 20000))
        << rawValue(entry(state).uploadStatus).toStdString();
    EXPECT_EQ(entry(state).uploadProgress, 1.0);

    // Registration follows completion, so it may still be on its way.
    ASSERT_TRUE(waitUntil([&] { return backend.tracks(sessionId).size() == 2; }, 10000));
    const QJsonArray tracks = backend.tracks(sessionId);
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].toObject().value("participantId").toString(), "host");
    EXPECT_EQ(tracks[0].toObject().value("gcsPath").toString(), sessionId + "/host/video.mp4");
    EXPECT_EQ(tracks[1].toObject().value("gcsPath").toString(), sessionId + "/host/audio-pcm.wav");
}

TEST_F(UploadLibrarySync, InvitedGuestUploadsUnderItsOwnParticipant)
{
    AppState state(AppState::Intervals{50, 50});
    state.handleJoinInvite(sessionId);
    state.saveRecording("Joined Session", "Session", track, {}, sessionId);
    state.startUpload(track, sessionId);
    ASSERT_TRUE(waitUntil([&] { return entry(state).uploadStatus == UploadStatus::completed; }, 20000));

    // The host's files of the same session live at other paths, so neither overwrites the other.
    ASSERT_TRUE(waitUntil([&] { return backend.tracks(sessionId).size() == 2; }, 10000));
    const QJsonArray tracks = backend.tracks(sessionId);
    ASSERT_EQ(tracks.size(), 2);
    for (const QJsonValue& t : tracks)
        EXPECT_EQ(t.toObject().value("participantId").toString(), "guest");
    EXPECT_EQ(tracks[0].toObject().value("gcsPath").toString(), sessionId + "/guest/video.mp4");
    for (const QJsonValue& upload : backend.uploads())
        EXPECT_EQ(upload.toObject().value("participantId").toString(), "guest");
}

TEST_F(UploadLibrarySync, TheLibraryHearsTheQueueAtMostOncePerInterval)
{
    // An interval longer than the test: after the first delivery nothing more may arrive.
    AppState state(AppState::Intervals{50, 600000});
    state.saveRecording("Office Hours", "Episode", track, {}, sessionId);
    state.startUpload(track, sessionId);
    UploadManager* queue = state.uploadManager();
    ASSERT_TRUE(waitUntil([&] { return !queue->isUploading(); }, 20000));
    ASSERT_EQ(queue->tasks().size(), 2u);
    EXPECT_EQ(queue->tasks()[1].state, UploadState::completed);
    testsupport::spin(100);
    EXPECT_EQ(entry(state).uploadStatus, UploadStatus::uploading);
    EXPECT_EQ(entry(state).uploadProgress, 0.0);
}
