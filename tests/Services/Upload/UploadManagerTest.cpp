// The upload queue and its chunked resumable transfer, against a scripted loopback
// backend (exact requests, replies the real backend never gives) and the devbackend.
#include "Services/Upload/UploadManager.h"
#include "UploadTestSupport.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "support/DevBackendProcess.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <algorithm>

using namespace uploadtest;
using testsupport::waitUntil;

namespace {
// MiB sizes the test files; 20 * MiB is 20971520, the total that appears in the expected
// Content-Range headers and request bodies.
constexpr qint64 MiB = 1024 * 1024;
// The chunk size the tests expect the manager to use, 8 * MiB. A 20 MiB file therefore goes as 8,
// 8 and 4 MiB, starting at 0, 8388608 and 16777216.
constexpr qint64 chunk = 8388608;

// Counts a signal's emissions.
template <typename Signal>
std::shared_ptr<int> counter(UploadManager& manager, Signal signal)
{
    // The count lives on the heap and is shared by the lambda's copy of the pointer and the
    // caller's, so it stays readable after this function returns. It is bumped on every emission
    // for as long as the manager exists.
    auto count = std::make_shared<int>(0);
    QObject::connect(&manager, signal, [count] { ++*count; });
    return count;
}

// Waits on isUploading alone, so it cannot tell a queue that finished from one that never started.
// Tests check task states afterwards to tell the two apart.
bool drained(const UploadManager& manager, int timeoutMs = 20000)
{
    return waitUntil([&] { return !manager.isUploading(); }, timeoutMs);
}

// Reads back exactly what the manager persisted under its key; a missing key converts to an empty
// list, which is what the "nothing stored" checks rely on.
QVariantList storedTasks() { return Settings::value(UploadManager::persistenceKey).toList(); }

// A minimal stored task record with a fresh id, as the restore code expects to find it. totalBytes
// is stored as a qint64 because a value of another type makes the entry be skipped (see
// StoredValuesAreRestoredOnlyWhenWellFormed). Callers add uploadedBytes and resumableURL
// themselves.
QVariantMap storedEntry(const QString& localPath, qint64 totalBytes)
{
    return QVariantMap{{"id", Uuid::makeText()},
                       {"sessionId", "S"},
                       {"participantId", "host"},
                       {"localPath", localPath},
                       {"filename", QFileInfo(localPath).fileName()},
                       {"contentType", "video/quicktime"},
                       {"totalBytes", QVariant::fromValue<qint64>(totalBytes)}};
}

class UploadManagerTest : public ::testing::Test {
protected:
    // Each test starts with the settings pointing at this fixture's scripted backend and with no
    // persisted queue.
    void SetUp() override
    {
        Settings::setValue("api_base_url", backend.baseUrl());
        // Tasks an earlier test left unfinished would wait in this one's queue.
        Settings::remove(UploadManager::persistenceKey);
    }
    // Declared before the backend, so the backend is destroyed first and the temporary files
    // outlive any request still reading them.
    QTemporaryDir dir;
    ScriptedBackend backend;
};
} // namespace

TEST_F(UploadManagerTest, RecordingGoesInEightMiBChunksOneFileAtATimeThenRegisters)
{
    const QString video = makeFile(dir, "rec/host/video.mp4", 20 * MiB);
    const QString audio = makeFile(dir, "rec/host/audio-pcm.wav", 1000);
    UploadManager manager(backend.baseUrl());
    const auto tasksChanged = counter(manager, &UploadManager::tasksChanged);

    // The last two values of the track are 1, yet the video task's totalBytes below is the file's
    // real 20971520 bytes, so sizes come from the file on disk.
    manager.enqueueRecordingTrack({video, audio, 12.5, 1, 1}, "SESSION-1", "host");
    // The video starts at once; the audio waits its turn.
    ASSERT_EQ(manager.tasks().size(), 2u);
    EXPECT_EQ(manager.tasks()[0].state, UploadState::uploading);
    EXPECT_EQ(manager.tasks()[1].state, UploadState::pending);
    EXPECT_TRUE(manager.isUploading());
    // 20 * MiB, read from the file when the task is queued.
    EXPECT_EQ(manager.tasks()[0].totalBytes, 20971520);
    EXPECT_EQ(manager.tasks()[0].filename, "video.mp4");
    EXPECT_EQ(manager.tasks()[1].contentType, "audio/wav");
    ASSERT_TRUE(drained(manager));

    // Three chunks for the video (8 + 8 + 4 MiB) and one for the 1000-byte audio file.
    ASSERT_EQ(backend.chunks.size(), 4);
    // Content-Range ends are inclusive: 0-8388607 is 8388608 bytes, and the figure after the slash
    // is the file's total.
    EXPECT_EQ(backend.chunks[0].contentRange, "bytes 0-8388607/20971520");
    EXPECT_EQ(backend.chunks[1].contentRange, "bytes 8388608-16777215/20971520");
    EXPECT_EQ(backend.chunks[2].contentRange, "bytes 16777216-20971519/20971520");
    EXPECT_EQ(backend.chunks[3].contentRange, "bytes 0-999/1000");
    EXPECT_EQ(backend.chunks[0].contentType, "video/quicktime");
    EXPECT_EQ(backend.chunks[3].contentType, "audio/wav");
    EXPECT_EQ(backend.chunks[2].size, 4 * MiB);
    // Strictly one after another: the second file's URL only after the first file's registration.
    EXPECT_EQ(backend.order,
              (QList<QByteArray>{"url video.mp4", "put /storage/video.mp4 0", "put /storage/video.mp4 8388608",
                                 "put /storage/video.mp4 16777216", "register video", "url audio-pcm.wav",
                                 "put /storage/audio-pcm.wav 0", "register audio"}));

    // The first URL request carries the session, participant, file name, content type and byte
    // size, and nothing else.
    const QJsonObject request = backend.urlRequests[0];
    EXPECT_EQ(request, (QJsonObject{{"sessionId", "SESSION-1"},
                                    {"participantId", "host"},
                                    {"filename", "video.mp4"},
                                    {"contentType", "video/quicktime"},
                                    {"fileSize", 20971520}}));
    EXPECT_EQ(backend.server.requests()[0].headers.value("content-type"), "application/json");

    // No "gcsPath" in the reply: the registration names session/participant/file.
    ASSERT_EQ(backend.registrations.size(), 2);
    EXPECT_EQ(backend.registrationPaths[0], "/api/sessions/SESSION-1/tracks");
    // The storage path is assembled as sessionId/participantId/filename, and the type follows from
    // the file being the track's video.
    EXPECT_EQ(backend.registrations[0], (QJsonObject{{"participantId", "host"},
                                                     {"type", "video"},
                                                     {"gcsPath", "SESSION-1/host/video.mp4"},
                                                     {"fileSize", 20971520}}));
    EXPECT_EQ(backend.registrations[1].value("type").toString(), "audio");

    // Every finished task has uploadedBytes equal to totalBytes, so each reports progress 1.
    for (const UploadTask& task : manager.tasks()) {
        EXPECT_EQ(task.state, UploadState::completed);
        EXPECT_EQ(task.uploadedBytes, task.totalBytes);
        EXPECT_EQ(task.progress(), 1.0);
    }
    EXPECT_EQ(manager.overallProgress(), 1.0);
    EXPECT_FALSE(manager.hasFailedTasks());
    // Once all tasks complete, the persisted list is empty: completed tasks are not kept in
    // storage.
    EXPECT_TRUE(storedTasks().isEmpty());
    // Observers hear every step: queueing, starting, URL, each chunk, completion.
    EXPECT_GE(*tasksChanged, 12);
}

TEST_F(UploadManagerTest, IdsThatAreNotPathSafeStayOneSegment)
{
    const QString file = makeFile(dir, "a.wav", 10);
    // The URL reply here names its own storage path, which the registration must use instead of
    // the built one.
    backend.onUrlRequest = [&](const QJsonObject& body) {
        return backend.urlReply(body.value("filename").toString(), "objects/custom-path");
    };
    UploadManager manager(backend.baseUrl());
    // The session id contains "/", "?", "=" and "#", which would split or end a URL path if
    // inserted raw.
    manager.enqueueTrack("../x?y=1#z", "guest", file, "audio/wav");
    ASSERT_TRUE(drained(manager));
    ASSERT_EQ(backend.registrations.size(), 1);
    // Each unsafe character is percent-encoded ("/" as %2F, "?" as %3F, "=" as %3D, "#" as %23),
    // so the id stays one path segment. The dots are left as they are.
    EXPECT_EQ(backend.registrationPaths[0], "/api/sessions/..%2Fx%3Fy%3D1%23z/tracks");
    // The backend's storage path wins over the built one.
    EXPECT_EQ(backend.registrations[0].value("gcsPath").toString(), "objects/custom-path");
    // Only the path is encoded; the JSON body keeps the id exactly as given.
    EXPECT_EQ(backend.urlRequests[0].value("sessionId").toString(), "../x?y=1#z");
}

TEST_F(UploadManagerTest, ZeroByteFileAndFailedRegistration)
{
    const QString empty = makeFile(dir, "empty.wav", 0);
    const QString next = makeFile(dir, "next.wav", 5);
    // Every registration is answered with 500.
    backend.onRegistration = [](const QJsonObject&) { return HttpTestServer::Reply{500}; };
    UploadManager manager(backend.baseUrl());
    manager.enqueueTrack("S", "host", empty, "audio/wav");
    manager.enqueueTrack("S", "host", next, "audio/wav");
    ASSERT_TRUE(drained(manager));
    // URL asked, no PUT, completed and registered with size 0; the failed registration changes nothing.
    EXPECT_EQ(backend.order, (QList<QByteArray>{"url empty.wav", "register audio", "url next.wav",
                                                "put /storage/next.wav 0", "register audio"}));
    // A file of 0 bytes is registered with fileSize 0, without any PUT before it.
    EXPECT_EQ(backend.registrations[0].value("fileSize").toInteger(-1), 0);
    EXPECT_EQ(manager.tasks()[0].state, UploadState::completed);
    // With totalBytes 0, progress() reports 0 rather than dividing by zero, even though the task
    // is completed.
    EXPECT_EQ(manager.tasks()[0].progress(), 0.0);
    EXPECT_EQ(manager.tasks()[1].state, UploadState::completed);
    // A failed registration neither fails the task nor keeps the next file from going.
    EXPECT_FALSE(manager.hasFailedTasks());
}

TEST_F(UploadManagerTest, RestoredTasksWaitThenRunFirstFromTheirStoredOffset)
{
    const QString big = makeFile(dir, "old/video.mp4", 20 * MiB);
    const QString small = makeFile(dir, "old/audio-pcm.wav", 100);
    // The stored task claims one chunk already sent to a known storage URL, so it should resume at
    // 8388608 without asking for a new URL.
    QVariantMap resumed = storedEntry(big, 20 * MiB);
    resumed.insert("uploadedBytes", QVariant::fromValue<qint64>(chunk));
    resumed.insert("resumableURL", backend.storageUrl("restored"));
    QVariantMap fresh = storedEntry(small, 100);
    fresh.insert("contentType", "audio/wav");
    fresh.insert("resumableURL", "");
    fresh.insert("uploadedBytes", 50); // without its URL the offset means nothing
    Settings::setValue(UploadManager::persistenceKey, QVariantList{resumed, fresh});

    UploadManager manager(backend.baseUrl());
    ASSERT_EQ(manager.tasks().size(), 2u);
    // Restored tasks come back paused, whatever state they were in when stored.
    EXPECT_EQ(manager.tasks()[0].state, UploadState::paused);
    EXPECT_EQ(manager.tasks()[0].uploadedBytes, chunk);
    EXPECT_EQ(manager.tasks()[0].resumableUploadURL, backend.storageUrl("restored"));
    // The stored id text is upper case without braces, so the QUuid is converted to that form for
    // the comparison.
    EXPECT_EQ(manager.tasks()[0].id.toString(QUuid::WithoutBraces).toUpper(), resumed.value("id").toString());
    EXPECT_FALSE(manager.tasks()[1].resumableUploadURL.has_value());
    EXPECT_EQ(manager.tasks()[1].uploadedBytes, 50);
    // Restored tasks wait: nothing is sent, and the queue is idle at 0.
    testsupport::spin(200);
    EXPECT_TRUE(backend.server.requests().isEmpty());
    EXPECT_FALSE(manager.isUploading());
    EXPECT_EQ(manager.overallProgress(), 0.0);

    const QString video = makeFile(dir, "new/video.mp4", 10);
    const QString audio = makeFile(dir, "new/audio-pcm.wav", 10);
    // Queuing a new recording sets the queue going, and the two restored tasks run first, in
    // stored order, before the new ones.
    manager.enqueueRecordingTrack({video, audio, 1, 10, 10}, "S2", "host");
    ASSERT_TRUE(drained(manager));
    // The restored video sends its two remaining chunks straight to its stored URL and then
    // registers. The URL-less restored audio asks for a URL and starts at 0. Only then do the new
    // files go.
    EXPECT_EQ(backend.order,
              (QList<QByteArray>{"put /storage/restored 8388608", "put /storage/restored 16777216", "register video",
                                 "url audio-pcm.wav", "put /storage/audio-pcm.wav 0", "register audio",
                                 "url video.mp4", "put /storage/video.mp4 0", "register video", "url audio-pcm.wav",
                                 "put /storage/audio-pcm.wav 0", "register audio"}));
    // The resumed chunk covers 8388608 to 16777215 of 20971520, so the stored offset is used as it
    // stands.
    EXPECT_EQ(backend.chunks[0].contentRange, "bytes 8388608-16777215/20971520");
    for (const UploadTask& task : manager.tasks())
        EXPECT_EQ(task.state, UploadState::completed);
    EXPECT_TRUE(storedTasks().isEmpty());
}

TEST_F(UploadManagerTest, StorageRepliesDecideWhereTheNextChunkStarts)
{
    // Each case scripts the storage reply to a chunk and lists the expected chunk start offsets,
    // final state, uploadedBytes and error text.
    struct Case {
        const char* name;
        std::function<HttpTestServer::Reply(const Chunk&)> reply;
        QList<qint64> starts;
        UploadState state;
        qint64 uploadedBytes;
        QString error;
    };
    // A 308 whose Range header "bytes=0-end" tells how far storage has kept the data, end
    // inclusive; the next chunk should start at end + 1.
    const auto range = [](qint64 end) {
        return HttpTestServer::Reply{308, {{"Range", "bytes=0-" + QByteArray::number(end)}}};
    };
    // In the half-chunk case, the first chunk is acknowledged only up to 4 MiB - 1, so the next
    // starts at 4 MiB, then 12 MiB. The chunk from 12 MiB reaches 20 MiB and ends the file. In the
    // "never keeps more" case, the chunk from 100 is sent three times before the task fails with
    // 100 bytes counted. In the 404 case, the first chunk advances on a bare 308 and the second
    // fails, leaving one chunk counted.
    const Case cases[] = {
        {"308 without Range advances like 200", [](const Chunk&) { return HttpTestServer::Reply{308}; },
         {0, chunk, 2 * chunk}, UploadState::completed, 20 * MiB, {}},
        {"308 whose Range covers the chunk advances",
         [&](const Chunk& c) { return c.last + 1 == c.total ? HttpTestServer::Reply{201} : range(c.last); },
         {0, chunk, 2 * chunk}, UploadState::completed, 20 * MiB, {}},
        {"308 keeping half a chunk resends from there",
         [&](const Chunk& c) { return c.first == 0 ? range(4 * MiB - 1) : range(c.last); },
         {0, 4 * MiB, 4 * MiB + chunk}, UploadState::completed, 20 * MiB, {}},
        {"308 that never keeps more fails instead of looping", [&](const Chunk&) { return range(99); },
         {0, 100, 100, 100}, UploadState::failed, 100, "Upload chunk failed: storage kept no new bytes"},
        {"404 fails with its status", [](const Chunk& c) { return HttpTestServer::Reply{c.first == 0 ? 308 : 404}; },
         {0, chunk}, UploadState::failed, chunk, "Upload chunk failed: HTTP 404"},
    };
    // Each case gets its own backend and an empty persisted queue, so a failed task from an
    // earlier case does not join this one's queue.
    for (const Case& c : cases) {
        ScriptedBackend scripted;
        scripted.onChunk = c.reply;
        Settings::setValue("api_base_url", scripted.baseUrl());
        Settings::remove(UploadManager::persistenceKey);
        const QString file = makeFile(dir, "video.mp4", 20 * MiB);
        UploadManager manager(scripted.baseUrl());
        manager.enqueueTrack("S", "host", file, "video/quicktime");
        ASSERT_TRUE(drained(manager)) << c.name;
        EXPECT_EQ(scripted.chunkStarts(), c.starts) << c.name;
        const UploadTask& task = manager.tasks()[0];
        EXPECT_EQ(task.state, c.state) << c.name;
        EXPECT_EQ(task.uploadedBytes, c.uploadedBytes) << c.name;
        EXPECT_EQ(task.error.value_or(QString()), c.error) << c.name;
        // A failed task keeps its resume point in storage.
        if (c.state == UploadState::failed) {
            ASSERT_EQ(storedTasks().size(), 1) << c.name;
            EXPECT_EQ(storedTasks()[0].toMap().value("uploadedBytes").toLongLong(), c.uploadedBytes) << c.name;
            EXPECT_EQ(storedTasks()[0].toMap().value("resumableURL").toString(), scripted.storageUrl("video.mp4"));
        }
        // Only a completed upload is registered; a failure skips registration.
        EXPECT_EQ(scripted.registrations.size(), c.state == UploadState::completed ? 1 : 0) << c.name;
    }
}

TEST_F(UploadManagerTest, FailuresAreRecordedInTheTaskAndTheQueueMovesOn)
{
    // The expected text is taken from Qt's own parser for the same input, so the test does not
    // depend on the wording of a given Qt version.
    QJsonParseError parseError;
    QJsonDocument::fromJson("<html>", &parseError);
    const QString parserText = parseError.errorString();

    struct Case {
        const char* name;
        std::function<void(ScriptedBackend&, const QString& firstFile)> script;
        QString error; // the task's text; "Network error: *" matches any description
        QStringList logs; // lines that must be printed
        int urlRequests; // for the failing file
        int puts;
    };
    const Case cases[] = {
        {"URL request answered 201",
         [](ScriptedBackend& b, const QString&) {
             // A 201 answer to the URL request fails the task, so a success status other than what
             // urlReply gives is not accepted. The log keeps the body after the dash.
             b.onUrlRequest = [&b](const QJsonObject& r) {
                 return r.value("filename") == "first.mp4" ? HttpTestServer::Reply{201, {}, "nope"} : b.urlReply("second.wav");
             };
         },
         "Backend returned HTTP 201. Check that GCS credentials and bucket are configured.",
         {"[Upload] Resumable URL request failed: HTTP 201 — nope",
          "[Upload] Failed: Backend returned HTTP 201. Check that GCS credentials and bucket are configured."},
         1, 0},
        {"URL request 500 with a body that is not UTF-8",
         [](ScriptedBackend& b, const QString&) {
             b.onUrlRequest = [&b](const QJsonObject& r) {
                 // The body is not valid UTF-8. Only the log line up to and including the dash is
                 // required, so the body's rendering is left open.
                 return r.value("filename") == "first.mp4" ? HttpTestServer::Reply{500, {}, "\xff\xfe"} : b.urlReply("second.wav");
             };
         },
         "Backend returned HTTP 500. Check that GCS credentials and bucket are configured.",
         {"[Upload] Resumable URL request failed: HTTP 500 — "}, 1, 0},
        {"URL reply not JSON",
         [](ScriptedBackend& b, const QString&) {
             b.onUrlRequest = [&b](const QJsonObject& r) {
                 return r.value("filename") == "first.mp4" ? HttpTestServer::Reply{200, {}, "<html>"} : b.urlReply("second.wav");
             };
         },
         parserText, {"[Upload] Failed: " + parserText}, 1, 0},
        {"URL reply without uploadUrl",
         [](ScriptedBackend& b, const QString&) {
             b.onUrlRequest = [&b](const QJsonObject& r) {
                 // A JSON reply that parses but lacks uploadUrl fails with a fixed message.
                 return r.value("filename") == "first.mp4" ? HttpTestServer::json(200, "{\"gcsPath\":\"x\"}") : b.urlReply("second.wav");
             };
         },
         "Invalid upload URL response", {"[Upload] Failed: Invalid upload URL response"}, 1, 0},
        {"URL reply pointing at a local file",
         [](ScriptedBackend& b, const QString&) {
             b.onUrlRequest = [&b](const QJsonObject& r) {
                 // An uploadUrl with the file scheme is refused with the same message as a missing
                 // one; no log line is required for this case.
                 return r.value("filename") == "first.mp4" ? HttpTestServer::json(200, "{\"uploadUrl\":\"file:///tmp/x\"}")
                                                           : b.urlReply("second.wav");
             };
         },
         "Invalid upload URL response", {}, 1, 0},
        {"URL request connection dropped",
         [](ScriptedBackend& b, const QString&) {
             b.onUrlRequest = [&b](const QJsonObject& r) {
                 // The backend closes the connection without answering. The task's error is
                 // "Network error: " plus Qt's description.
                 return r.value("filename") == "first.mp4" ? HttpTestServer::Reply{.drop = true} : b.urlReply("second.wav");
             };
         },
         "Network error: *", {"[Upload] Network error: "}, -1, 0},
        {"chunk answered with something that is not HTTP",
         [](ScriptedBackend& b, const QString&) {
             // A server that answers with a line that is not an HTTP status line and then closes.
             // It is static so that it outlives this lambda and is still listening when the chunk
             // is sent.
             static RawServer notHttp("SSH-2.0-OpenSSH\r\n\r\n", RawServer::After::close);
             b.onUrlRequest = [&b](const QJsonObject& r) {
                 return r.value("filename") == "first.mp4"
                     ? HttpTestServer::json(200, "{\"uploadUrl\":\"" + notHttp.url().toUtf8() + "\"}")
                     : b.urlReply("second.wav");
             };
         },
         "No response", {"[Upload] Failed: No response"}, 1, 0},
        {"chunk never answered (time-out)",
         [](ScriptedBackend& b, const QString&) {
             // The chunk for first.mp4 is never answered. The case expects one PUT and then a
             // network error, so the request has to be ended on the manager's side.
             b.onChunk = [](const Chunk& c) {
                 return c.path.endsWith("first.mp4") ? HttpTestServer::Reply{.hang = true} : HttpTestServer::Reply{200};
             };
         },
         "Network error: *", {"[Upload] Network error: "}, 1, 1},
        {"local file deleted after queueing",
         [](ScriptedBackend&, const QString& first) { QFile::remove(first); }, "Local file not found",
         {"[Upload] Failed: Local file not found"}, 1, 0},
        {"local file shorter than when queued",
         [](ScriptedBackend&, const QString& first) { QFile(first).resize(10); }, "Local file changed since it was queued",
         {"[Upload] Failed: Local file changed since it was queued"}, 1, 0},
    };
    for (const Case& c : cases) {
        ScriptedBackend scripted;
        Settings::setValue("api_base_url", scripted.baseUrl());
        Settings::remove(UploadManager::persistenceKey);
        const QString first = makeFile(dir, "first.mp4", 3 * MiB);
        const QString second = makeFile(dir, "second.wav", 10);
        // The third argument, 1000, is the only limit this test sets; the time-out case depends on
        // the manager giving up on the hanging chunk.
        UploadManager manager(scripted.baseUrl(), nullptr, 1000);
        testing::internal::CaptureStdout();
        manager.enqueueTrack("S", "host", first, "video/quicktime");
        manager.enqueueTrack("S", "host", second, "audio/wav");
        // The scripts are installed after both tasks are queued. The URL request counts expected
        // for first.mp4 show that the first request is still answered by the script.
        c.script(scripted, first);
        const bool finished = drained(manager);
        const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
        ASSERT_TRUE(finished) << c.name;

        const UploadTask& failed = manager.tasks()[0];
        EXPECT_EQ(failed.state, UploadState::failed) << c.name;
        // A trailing "*" means a prefix match: the error must start with the text before it and be
        // longer, so some description follows.
        if (c.error.endsWith("*")) {
            EXPECT_TRUE(failed.error.value_or("").startsWith(c.error.chopped(1)) && failed.error->size() > c.error.size())
                << c.name << ": " << failed.error.value_or("").toStdString();
        } else {
            EXPECT_EQ(failed.error.value_or(""), c.error) << c.name;
        }
        for (const QString& line : c.logs)
            EXPECT_TRUE(out.contains(line)) << c.name << ": " << out.toStdString();
        // For network errors the log must print the same description followed by " (code: N)".
        // mid(15) drops "Network error: ", which is 15 characters.
        if (c.error.startsWith("Network error: ")) {
            const QString description = failed.error->mid(15);
            EXPECT_TRUE(QRegularExpression("\\[Upload\\] Network error: " + QRegularExpression::escape(description)
                                           + " \\(code: \\d+\\)\n")
                            .match(out)
                            .hasMatch())
                << c.name << ": " << out.toStdString();
        }
        // Counts the failing file's URL requests and PUTs from the backend's order log; each
        // comparison adds 1 or 0.
        int urls = 0, puts = 0;
        for (const QByteArray& step : scripted.order) {
            urls += step == "url first.mp4";
            puts += step.startsWith("put /storage/first.mp4");
        }
        if (c.urlRequests >= 0) {
            EXPECT_EQ(urls, c.urlRequests) << c.name;
        }
        EXPECT_EQ(puts, c.puts) << c.name;
        // No case counts any bytes, not even the time-out case with one PUT, so bytes count only
        // once storage acknowledges them.
        EXPECT_EQ(failed.uploadedBytes, 0) << c.name;

        // The next task ran to completion; the failure stays visible and stored.
        EXPECT_EQ(manager.tasks()[1].state, UploadState::completed) << c.name;
        // The failure stays visible after the queue moves on, and failedError reports the failed
        // task's text.
        EXPECT_TRUE(manager.hasFailedTasks()) << c.name;
        EXPECT_EQ(manager.failedError(), failed.error) << c.name;
        // Only second.wav is registered.
        EXPECT_EQ(scripted.registrations.size(), 1) << c.name;
        ASSERT_EQ(storedTasks().size(), 1) << c.name;
        // Only the failed task stays stored, under the same id text Uuid::text gives.
        EXPECT_EQ(storedTasks()[0].toMap().value("id").toString(), Uuid::text(failed.id)) << c.name;
    }
}

TEST_F(UploadManagerTest, UnreachableBackendIsANetworkError)
{
    const QString file = makeFile(dir, "a.wav", 10);
    // Taking a free port from a listening server and closing it leaves a port with nothing behind
    // it, so the connection is refused rather than hanging.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    UploadManager manager(QStringLiteral("http://127.0.0.1:%1").arg(port));
    manager.enqueueTrack("S", "host", file, "audio/wav");
    ASSERT_TRUE(drained(manager));
    // The exact text is Qt's description of a refused connection behind the "Network error: "
    // prefix.
    EXPECT_EQ(manager.tasks()[0].error, "Network error: Connection refused");
}

TEST_F(UploadManagerTest, OnlyUnfinishedTasksAreStoredAndComeBackPaused)
{
    const QString good = makeFile(dir, "good.wav", 10);
    const QString bad = makeFile(dir, "bad.mp4", 20 * MiB);
    // The first chunk of bad.mp4 and the single chunk of good.wav get a bare 308, which advances
    // like 200. Every later chunk of bad.mp4 gets 503, so bad.mp4 fails with one chunk counted.
    backend.onChunk = [](const Chunk& c) {
        return HttpTestServer::Reply{c.path.endsWith("bad.mp4") && c.first > 0 ? 503 : 308};
    };
    // A settings file that some other writer left readable by others.
    const QString settingsFile = Settings::open()->fileName();
    // Makes the settings file readable by group and others before the manager writes to it.
    QFile::setPermissions(settingsFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QUuid failedId;
    {
        UploadManager manager(backend.baseUrl());
        manager.enqueueTrack("S", "host", good, "audio/wav");
        manager.enqueueTrack("S", "guest", bad, "video/quicktime");
        // Stored while queued: both.
        EXPECT_EQ(storedTasks().size(), 2);
        ASSERT_TRUE(drained(manager));
        failedId = manager.tasks()[1].id;
        EXPECT_EQ(manager.tasks()[1].error, "Upload chunk failed: HTTP 503");
        // Progress counts every task's bytes, the failed one's too.
        EXPECT_DOUBLE_EQ(manager.overallProgress(), double(10 + chunk) / double(10 + 20 * MiB));
        // After the manager's writes, only the owner may read or write. The User bits are masked
        // out because they describe the current user's access and may be reported alongside the
        // owner bits.
        EXPECT_EQ(QFile::permissions(settingsFile) & ~(QFile::ReadUser | QFile::WriteUser),
                  QFile::ReadOwner | QFile::WriteOwner);
    }
    // The manager has been destroyed; only the unfinished task remains in storage.
    const QVariantList stored = storedTasks();
    ASSERT_EQ(stored.size(), 1);
    const QVariantMap entry = stored[0].toMap();
    EXPECT_EQ(entry.value("id").toString(), Uuid::text(failedId));
    EXPECT_EQ(entry.value("participantId").toString(), "guest");
    EXPECT_EQ(entry.value("localPath").toString(), bad);
    EXPECT_EQ(entry.value("filename").toString(), "bad.mp4");
    EXPECT_EQ(entry.value("totalBytes").toLongLong(), 20 * MiB);
    EXPECT_EQ(entry.value("uploadedBytes").toLongLong(), chunk);
    EXPECT_EQ(entry.value("resumableURL").toString(), backend.storageUrl("bad.mp4"));
    // State, error text and storage path are not stored, so a restored task starts fresh from its
    // offset and URL.
    EXPECT_FALSE(entry.contains("state") || entry.contains("error") || entry.contains("gcsPath"));

    // The restarted manager brings the task back paused, with no error, so it does not count as
    // failed.
    UploadManager restarted(backend.baseUrl());
    ASSERT_EQ(restarted.tasks().size(), 1u);
    const UploadTask& task = restarted.tasks()[0];
    EXPECT_EQ(task.id, failedId);
    EXPECT_EQ(task.state, UploadState::paused);
    EXPECT_EQ(task.uploadedBytes, chunk);
    EXPECT_FALSE(task.error.has_value());
    EXPECT_FALSE(task.gcsPath.has_value());
    EXPECT_FALSE(restarted.hasFailedTasks());
}

TEST_F(UploadManagerTest, StoredValuesAreRestoredOnlyWhenWellFormed)
{
    const QString file = makeFile(dir, "f.wav", 100);
    const QVariantMap valid = storedEntry(file, 100);
    // with and without copy the valid entry and change one key, so each case differs from a good
    // entry in one point.
    const auto with = [&](const char* key, const QVariant& value) {
        QVariantMap m = valid;
        m.insert(key, value);
        return m;
    };
    const auto without = [&](const char* key) {
        QVariantMap m = valid;
        m.remove(key);
        return m;
    };
    // Another task, whose file is not there.
    QVariantMap away = with("localPath", dir.filePath("gone.wav"));
    away.insert("id", Uuid::makeText());
    struct Case {
        const char* name;
        QVariant stored;
        int restored;
        qint64 uploadedBytes = 0;
        bool hasURL = false;
    };
    // In "well formed" both entries share valid's id and both are restored, so duplicate ids are
    // not merged. A string "40" or an offset of 400 past a 100-byte file restores with offset 0.
    // One element that is not a map, or a value that is not a list, rejects everything. An id with
    // braces, a missing field or a string totalBytes drops only that entry.
    const Case cases[] = {
        {"well formed", QVariantList{with("uploadedBytes", 40), with("resumableURL", "http://127.0.0.1:1/u?t=1")}, 2},
        {"first entry's offset and URL", QVariantList{with("uploadedBytes", 40)}, 1, 40},
        {"URL kept", QVariantList{with("resumableURL", "http://127.0.0.1:1/u?t=1")}, 1, 0, true},
        {"empty URL means none", QVariantList{with("resumableURL", "")}, 1, 0, false},
        {"URL of another scheme means none", QVariantList{with("resumableURL", "file:///etc/passwd")}, 1, 0, false},
        {"uploadedBytes not an integer", QVariantList{with("uploadedBytes", "40")}, 1, 0},
        {"uploadedBytes beyond the file", QVariantList{with("uploadedBytes", 400)}, 1, 0},
        {"one element not a dictionary", QVariantList{valid, QString("x")}, 0},
        {"not an array", QVariant(valid), 0},
        {"missing file kept: its folder may come back", QVariantList{away, valid}, 2},
        {"bad id skipped", QVariantList{with("id", "{" + Uuid::makeText() + "}"), valid}, 1},
        {"missing field skipped", QVariantList{without("contentType"), valid}, 1},
        {"totalBytes of another type skipped", QVariantList{with("totalBytes", "100"), valid}, 1},
    };
    // Each case replaces the stored value; the manager reads it only when constructed.
    for (const Case& c : cases) {
        Settings::setValue(UploadManager::persistenceKey, c.stored);
        UploadManager manager(backend.baseUrl());
        ASSERT_EQ(int(manager.tasks().size()), c.restored) << c.name;
        // Single-entry cases also check the restored offset, whether a URL was kept, and that the
        // task is paused.
        if (c.restored == 1) {
            EXPECT_EQ(manager.tasks()[0].uploadedBytes, c.uploadedBytes) << c.name;
            EXPECT_EQ(manager.tasks()[0].resumableUploadURL.has_value(), c.hasURL) << c.name;
            EXPECT_EQ(manager.tasks()[0].state, UploadState::paused) << c.name;
        }
        // Restoring writes nothing back.
        EXPECT_EQ(Settings::value(UploadManager::persistenceKey), c.stored) << c.name;
    }

    // A dropped entry leaves storage at the next write; one whose file is missing stays.
    Settings::setValue(UploadManager::persistenceKey, QVariantList{without("filename"), away, valid});
    // Restores away and valid; the entry without a filename is dropped but not yet removed from
    // storage.
    UploadManager manager(backend.baseUrl());
    // Queuing triggers a write, which stores the restored away and valid entries plus the new one
    // (3 in all), leaving out the dropped entry.
    manager.enqueueTrack("S", "host", makeFile(dir, "g.wav", 1), "audio/wav");
    const QVariantList after = storedTasks();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0].toMap().value("id"), away.value("id"));
    EXPECT_EQ(after[1].toMap().value("id"), valid.value("id"));
    // After the drain, the first restored task (away, whose file is missing) is still paused, and
    // only one entry remains stored.
    ASSERT_TRUE(drained(manager));
    EXPECT_EQ(manager.tasks()[0].state, UploadState::paused);
    EXPECT_EQ(storedTasks().size(), 1);
    // Removes what this test left stored so later tests start empty.
    Settings::remove(UploadManager::persistenceKey);
}

// With no tasks, overall progress is 0 and nothing counts as failed.
TEST_F(UploadManagerTest, ProgressIsZeroWithoutBytes)
{
    UploadManager manager(backend.baseUrl());
    EXPECT_EQ(manager.overallProgress(), 0.0);
    EXPECT_FALSE(manager.hasFailedTasks());
    EXPECT_FALSE(manager.failedError().has_value());
    manager.enqueueTrack("S", "host", makeFile(dir, "a.wav", 0), "audio/wav");
    // A path that does not exist is queued with totalBytes 0 instead of being refused.
    manager.enqueueTrack("S", "host", dir.filePath("missing.wav"), "audio/wav"); // unreadable size: 0
    EXPECT_EQ(manager.tasks()[1].totalBytes, 0);
    ASSERT_TRUE(drained(manager));
    // The total of all tasks is 0 bytes, and overall progress stays 0 rather than dividing by
    // zero.
    EXPECT_EQ(manager.overallProgress(), 0.0);
    EXPECT_EQ(manager.tasks()[0].progress(), 0.0);
    EXPECT_EQ(manager.tasks()[1].error, "Local file not found");
}

// Without an argument the URL is built from BACKEND_HOST and BACKEND_PORT. The defaults are
// localhost and 8080, a non-empty argument wins over both, and an empty argument counts as none. A
// port that is not a number gives an empty URL.
TEST(UploadManagerBackendURL, ComesFromTheArgumentOrTheEnvironment)
{
    Settings::remove(UploadManager::persistenceKey);
    struct Case {
        const char* host; // nullptr: unset
        const char* port;
        std::optional<QString> argument;
        QString expected; // empty: no usable URL
    };
    const Case cases[] = {
        {nullptr, nullptr, std::nullopt, "http://localhost:8080"},
        {nullptr, "9123", std::nullopt, "http://localhost:9123"},
        {"127.0.0.2", "80", std::nullopt, "http://127.0.0.2:80"},
        {"10.1.2.3", "1", QString("http://127.0.0.1:5000/base"), "http://127.0.0.1:5000/base"},
        {nullptr, nullptr, QString(""), "http://localhost:8080"},
        {nullptr, "not-a-port", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        c.host ? qputenv("BACKEND_HOST", c.host) : qunsetenv("BACKEND_HOST");
        c.port ? qputenv("BACKEND_PORT", c.port) : qunsetenv("BACKEND_PORT");
        UploadManager manager(c.argument);
        EXPECT_EQ(manager.backendURL().toString(), c.expected) << (c.port ? c.port : "-");
    }

    // Without a usable URL the task fails with a reason instead of hanging.
    QTemporaryDir dir;
    // Constructed without an argument, so it reads the environment left by the last case.
    UploadManager broken;
    broken.enqueueTrack("S", "host", makeFile(dir, "a.wav", 1), "audio/wav");
    ASSERT_TRUE(drained(broken));
    // The task fails with this reason.
    EXPECT_EQ(broken.tasks()[0].error, "Invalid upload backend URL");
}

TEST_F(UploadManagerTest, BackendPathIsJoinedWithOneSlash)
{
    // With and without a trailing slash, the base path "/up" must join the API path as
    // "/up/api/uploads/resumable-url"; a doubled or missing slash would miss the route and leave
    // the task short of completed.
    for (const QString& suffix : {QString("/up"), QString("/up/")}) {
        ScriptedBackend scripted;
        scripted.server.route("POST", "/up/api/uploads/resumable-url", [&](const HttpTestServer::Request&) {
            return scripted.urlReply("a.wav");
        });
        UploadManager manager(scripted.baseUrl() + suffix);
        manager.enqueueTrack("S", "host", makeFile(dir, "a.wav", 1), "audio/wav");
        ASSERT_TRUE(drained(manager));
        EXPECT_EQ(manager.tasks()[0].state, UploadState::completed) << suffix.toStdString();
    }
}

TEST_F(UploadManagerTest, DestroyedMidChunkLeavesTheStoredResumePoint)
{
    const QString file = makeFile(dir, "v.mp4", 20 * MiB);
    // The first chunk is answered and the second hangs, so the manager is destroyed with one chunk
    // acknowledged and one in flight.
    backend.onChunk = [](const Chunk& c) { return HttpTestServer::Reply{.hang = c.first > 0}; };
    {
        UploadManager manager(backend.baseUrl());
        manager.enqueueTrack("S", "host", file, "video/quicktime");
        // Waits with waitUntil's default limit until the second chunk has reached the backend.
        ASSERT_TRUE(waitUntil([&] { return backend.chunks.size() == 2; }));
    }
    // Lets any events left from the destroyed manager run before reading storage.
    testsupport::spin(100);
    const QVariantList stored = storedTasks();
    ASSERT_EQ(stored.size(), 1);
    // The stored offset is the acknowledged chunk, not the one in flight.
    EXPECT_EQ(stored[0].toMap().value("uploadedBytes").toLongLong(), chunk);
    EXPECT_FALSE(stored[0].toMap().value("resumableURL").toString().isEmpty());
}

TEST(UploadManagerDevBackend, RecordingArrivesWholeAndRegistered)
{
    Settings::remove(UploadManager::persistenceKey);
    DevBackendProcess devbackend;
    // A real backend process; the test stops at once with its error if it does not start.
    ASSERT_TRUE(devbackend.start()) << devbackend.lastError().toStdString();
    Settings::setValue("api_base_url", devbackend.baseUrl());
    QTemporaryDir dir;
    // 123 bytes past 20 MiB, so the last chunk is a short one; the last argument differs per file
    // so the two contents differ.
    const QString video = makeFile(dir, "s/host/video.mp4", 20 * MiB + 123, 11);
    const QString audio = makeFile(dir, "s/host/audio-pcm.wav", 3 * MiB, 12);
    const QString session = Uuid::makeText();

    UploadManager manager(devbackend.baseUrl());
    const auto uploading = counter(manager, &UploadManager::isUploadingChanged);
    const auto progress = counter(manager, &UploadManager::overallProgressChanged);
    manager.enqueueRecordingTrack({video, audio, 3, 0, 0}, session, "guest");
    ASSERT_TRUE(drained(manager));
    // isUploading changes exactly twice, on at the start and off at the end, not once per file.
    EXPECT_EQ(*uploading, 2);
    EXPECT_GE(*progress, 4);
    EXPECT_EQ(manager.overallProgress(), 1.0);

    const QJsonArray uploads = devbackend.uploads();
    ASSERT_EQ(uploads.size(), 2);
    // The devbackend's hash of the received bytes must match the local file, so every chunk
    // arrived in place.
    EXPECT_EQ(uploads[0].toObject().value("sha256").toString(), sha256Of(video));
    EXPECT_EQ(uploads[1].toObject().value("sha256").toString(), sha256Of(audio));
    EXPECT_EQ(uploads[0].toObject().value("receivedBytes").toInteger(), 20 * MiB + 123);

    const QJsonArray tracks = devbackend.tracks(session);
    ASSERT_EQ(tracks.size(), 2);
    // As a guest, both tracks are stored under the guest participant in the session.
    EXPECT_EQ(tracks[0].toObject().value("gcsPath").toString(), session + "/guest/video.mp4");
    EXPECT_EQ(tracks[0].toObject().value("type").toString(), "video");
    EXPECT_EQ(tracks[0].toObject().value("fileSize").toInteger(), 20 * MiB + 123);
    EXPECT_EQ(tracks[1].toObject().value("gcsPath").toString(), session + "/guest/audio-pcm.wav");
    EXPECT_EQ(tracks[1].toObject().value("type").toString(), "audio");
}

// The overall progress covers the uploads under way: after earlier uploads finished, a new one
// starts near 0 and ends at 1; a file queued while one runs joins that run's share.
TEST(UploadManagerDevBackend, OverallProgressCoversTheUploadsUnderWay)
{
    Settings::remove(UploadManager::persistenceKey);
    DevBackendProcess devbackend;
    ASSERT_TRUE(devbackend.start()) << devbackend.lastError().toStdString();
    QTemporaryDir dir;
    UploadManager manager(devbackend.baseUrl());
    // Holds every progress value seen while uploading, in order.
    std::vector<double> seen; // each value while uploading
    QObject::connect(&manager, &UploadManager::overallProgressChanged, [&] {
        if (manager.isUploading())
            seen.push_back(manager.overallProgress());
    });
    // Also records the value at the moment uploading starts, so the first entry shows where a run
    // begins.
    QObject::connect(&manager, &UploadManager::isUploadingChanged, [&] {
        if (manager.isUploading())
            seen.push_back(manager.overallProgress());
    });
    // A run must start below 0.01, never go down, end at exactly 1, and report at least three
    // values on the way.
    const auto expectRisingFromZeroToOne = [&](const char* what) {
        ASSERT_FALSE(seen.empty()) << what;
        EXPECT_LT(seen.front(), 0.01) << what << ": started at " << seen.front();
        EXPECT_EQ(seen.back(), 1.0) << what;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << what;
        EXPECT_GE(seen.size(), 3u) << what; // it moved on the way
    };

    // A first take's two files.
    manager.enqueueRecordingTrack({makeFile(dir, "1/video.mp4", 20 * MiB, 1), makeFile(dir, "1/audio-pcm.wav", 4 * MiB, 2), 3, 0, 0},
                                  "S1", "host");
    ASSERT_TRUE(drained(manager, 60000));
    expectRisingFromZeroToOne("first take");
    EXPECT_EQ(manager.overallProgress(), 1.0);

    // The next take, after the first finished: its share, not the run's, from 0.
    seen.clear();
    // After the first take finished, the new file is measured alone, so progress starts near 0
    // again instead of continuing from the first take's 1.
    manager.enqueueTrack("S2", "host", makeFile(dir, "2/video.mp4", 20 * MiB, 3), "video/quicktime");
    ASSERT_TRUE(drained(manager, 60000));
    expectRisingFromZeroToOne("second take");

    // A file queued while another runs joins the share: it drops, then both end at 1.
    seen.clear();
    const QString third = makeFile(dir, "3/video.mp4", 20 * MiB, 4);
    const QString late = makeFile(dir, "3/audio-pcm.wav", 20 * MiB, 5);
    manager.enqueueTrack("S3", "host", third, "video/quicktime");
    // Waits until the third file is past 0.3. For example, at 0.3 of 20 MiB, 6 MiB of 20 MiB are
    // done.
    ASSERT_TRUE(waitUntil([&] { return manager.overallProgress() > 0.3; }, 30000));
    const double before = manager.overallProgress();
    // Adding another 20 MiB file doubles the run's total. The 6 MiB from the example above become
    // 6 of 40 MiB, or 0.15, which is below the earlier value and above 0.1.
    manager.enqueueTrack("S3", "host", late, "audio/wav");
    EXPECT_LT(manager.overallProgress(), before);
    EXPECT_GT(manager.overallProgress(), 0.1);
    ASSERT_TRUE(drained(manager, 60000));
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_EQ(manager.overallProgress(), 1.0);
    // Two uploads from the first take, one from the second and two from the third.
    EXPECT_EQ(devbackend.uploads().size(), 5);
}

// At start the restored tasks run by themselves, one at a time: a task that failed before gets
// this one try and stays failed when it fails again; a file that grew while the app was away
// goes again from byte 0 to a new target.
TEST_F(UploadManagerTest, ResumedAtStartRestoredTasksRunOnceEach)
{
    const QString first = makeFile(dir, "a/video.mp4", 1000);
    const QString failing = makeFile(dir, "b/video.mp4", 2000);
    const QString grown = makeFile(dir, "c/video.mp4", 800);
    // Stored as 500 bytes with 250 sent to a stale URL, but the file now has 800 bytes.
    QVariantMap grownEntry = storedEntry(grown, 500);
    grownEntry.insert("uploadedBytes", 250);
    grownEntry.insert("resumableURL", backend.storageUrl("stale"));
    Settings::setValue(UploadManager::persistenceKey,
                       QVariantList{storedEntry(first, 1000), storedEntry(failing, 2000), grownEntry});
    // The 2000-byte file's URL request fails with 500. The others get a storage name from their
    // size (f1000, f800), so the order log shows which file each PUT belongs to.
    backend.onUrlRequest = [&](const QJsonObject& r) {
        return r.value("fileSize").toInteger() == 2000 ? HttpTestServer::Reply{500, {}, "down"}
                                                       : backend.urlReply(QStringLiteral("f%1").arg(r.value("fileSize").toInteger()));
    };

    UploadManager manager(backend.baseUrl());
    ASSERT_EQ(manager.tasks().size(), 3u);
    // Starts the restored tasks without any new file being queued.
    manager.resumeRestoredTasks();
    EXPECT_TRUE(manager.isUploading());
    ASSERT_TRUE(drained(manager));
    // The first completes. The failing one asks once and fails. The grown one ignores its stale
    // URL and offset, asks for a new URL and sends all 800 bytes from 0.
    EXPECT_EQ(backend.order, (QList<QByteArray>{"url video.mp4", "put /storage/f1000 0", "register video", "url video.mp4",
                                                "url video.mp4", "put /storage/f800 0", "register video"}));
    EXPECT_EQ(manager.tasks()[0].state, UploadState::completed);
    EXPECT_EQ(manager.tasks()[1].state, UploadState::failed);
    EXPECT_EQ(manager.tasks()[2].state, UploadState::completed);
    // The task's size is updated to the file's new 800 bytes, and that size is what gets
    // registered.
    EXPECT_EQ(manager.tasks()[2].totalBytes, 800);
    EXPECT_EQ(backend.chunks.last().contentRange, "bytes 0-799/800");
    EXPECT_EQ(backend.registrations.last().value("fileSize").toInteger(), 800);

    // Once more: nothing is left to run, and the failed task is not retried in this run.
    manager.resumeRestoredTasks();
    testsupport::spin(200);
    EXPECT_EQ(backend.urlRequests.size(), 3);
    EXPECT_EQ(storedTasks().size(), 1);
}

// A file that grew or was written again after its upload began goes again, whole, from byte 0
// to a new target announced with its new size; one that lost bytes fails as before.
TEST_F(UploadManagerTest, AFileChangedUnderItsUploadStartsAgainFromByteZero)
{
    // Changes the file's size in place, keeping its path.
    const auto resize = [](const QString& path, qint64 size) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(size));
    };
    // Overwrites the first 4096 bytes and moves the modification time 30 s ahead, so the change
    // can be seen even though the size stays the same.
    const auto rewrite = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(QByteArray(4096, 'z'));
        f.setFileTime(QDateTime::currentDateTime().addSecs(30), QFileDevice::FileModificationTime);
    };
    struct Case {
        const char* name;
        std::function<void(const QString&)> change; // applied as the first chunk arrives
        qint64 finalSize; // 0: the task fails
    };
    // Grown to 12 MiB + 777 and rewritten at 10 MiB both restart and complete. Shrunk to 9 MiB
    // fails.
    const Case cases[] = {
        {"grown", [&](const QString& p) { resize(p, 12 * MiB + 777); }, 12 * MiB + 777},
        {"written again at the same size", rewrite, 10 * MiB},
        {"shrunk", [&](const QString& p) { resize(p, 9 * MiB); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBackend storage;
        Settings::setValue("api_base_url", storage.baseUrl());
        Settings::remove(UploadManager::persistenceKey);
        QTemporaryDir folder;
        const QString path = makeFile(folder, "rec/video.mp4", 10 * MiB, 7);
        bool changed = false;
        // The change is applied once, when the first chunk arrives. A chunk that reaches the
        // file's end gets 200 and the others 308.
        storage.onChunk = [&](const Chunk& chunk) {
            // std::exchange returns the old value, false only the first time, and sets the flag.
            if (!std::exchange(changed, true))
                c.change(path);
            return HttpTestServer::Reply{chunk.last + 1 >= chunk.total ? 200 : 308};
        };
        UploadManager manager(storage.baseUrl());
        manager.enqueueTrack("S", "host", path, "video/quicktime");
        ASSERT_TRUE(drained(manager));
        const UploadTask& task = manager.tasks().front();
        if (c.finalSize == 0) {
            EXPECT_EQ(task.state, UploadState::failed);
            EXPECT_EQ(task.error.value_or(""), "Local file changed since it was queued");
            EXPECT_TRUE(storage.registrations.isEmpty());
            continue;
        }
        EXPECT_EQ(task.state, UploadState::completed);
        EXPECT_EQ(task.totalBytes, c.finalSize);
        // A second URL request announces the new size, so the restart goes to a new target.
        ASSERT_EQ(storage.urlRequests.size(), 2);
        EXPECT_EQ(storage.urlRequests[1].value("fileSize").toInteger(), c.finalSize);
        // The first chunk went to the first target; then the whole file again, in order.
        ASSERT_EQ(storage.chunks.size(), 3);
        EXPECT_EQ(storage.chunks[0].total, 10 * MiB);
        EXPECT_EQ(storage.chunks[1].first, 0);
        EXPECT_EQ(storage.chunks[1].total, c.finalSize);
        EXPECT_EQ(storage.chunks[2].last + 1, c.finalSize);
        EXPECT_EQ(storage.registrations.size(), 1);
        EXPECT_EQ(storage.registrations[0].value("fileSize").toInteger(), c.finalSize);
    }
}

// A task removed while its upload address is asked for (the request not yet sent, or sent and
// unanswered) ends its transfer once: the queue goes on with the next file, whatever the network
// layer emits for the aborted request afterwards.
TEST_F(UploadManagerTest, ATaskRemovedWhileItsAddressIsAskedForEndsOnceAndTheQueueGoesOn)
{
    struct Case {
        const char* moment;
        bool answerHeld; // the backend holds its answer; otherwise the request is still unsent
    };
    // The task is removed either before its URL request reaches the network or while the backend
    // holds the answer.
    const Case cases[] = {{"request unsent", false}, {"answer outstanding", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        ScriptedBackend scripted;
        Settings::setValue("api_base_url", scripted.baseUrl());
        const bool held = c.answerHeld;
        // Hangs only the URL answer for removed.mp4, and only in the held case; every other
        // request gets a normal URL.
        scripted.onUrlRequest = [&scripted, held](const QJsonObject& body) {
            HttpTestServer::Reply reply = scripted.urlReply(body.value("filename").toString());
            reply.hang = held && body.value("filename").toString() == "removed.mp4";
            return reply;
        };
        const QString removed = makeFile(dir, "removed.mp4", 1 * MiB, 1);
        const QString kept = makeFile(dir, "kept.mp4", 3 * MiB, 2);
        UploadManager manager(scripted.baseUrl());
        manager.enqueueTrack("S", "host", removed, "video/quicktime");
        ASSERT_EQ(manager.tasks().size(), 1u);
        const QUuid id = manager.tasks().front().id;
        if (held) {
            // Removes the task once the backend has its request, so the answer is outstanding.
            ASSERT_TRUE(waitUntil([&] { return scripted.urlRequests.size() == 1; }));
            manager.removeTasks({id});
        } else {
            // Runs after the transfer has made its request and before the network layer starts it.
            QMetaObject::invokeMethod(&manager, [&manager, id] { manager.removeTasks({id}); }, Qt::QueuedConnection);
        }
        // The removed task leaves the list.
        ASSERT_TRUE(waitUntil([&] { return manager.tasks().empty(); }));
        // A new file must then go through normally, which it cannot if the removed transfer still
        // held the queue.
        manager.enqueueTrack("S", "host", kept, "video/quicktime");
        ASSERT_TRUE(waitUntil([&] {
            return manager.tasks().size() == 1 && manager.tasks().front().state == UploadState::completed;
        }));
        EXPECT_TRUE(drained(manager));
        // Only kept.mp4 reaches storage; the removed task never sent a chunk, even in the case
        // where its URL answer was held.
        QList<QByteArray> puts;
        for (const Chunk& chunk : scripted.chunks)
            puts.append(chunk.path);
        EXPECT_EQ(puts, QList<QByteArray>{"/storage/kept.mp4"});
    }
}
