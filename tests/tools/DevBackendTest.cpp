// The local backend: the contracts the app's clients expect, resumable storage that
// survives the program's own death, and room for upgrade routes beside the HTTP ones.
#include "DevBackend.h"
#include "Services/Backend/APIClient.h"
#include "Utilities/Settings.h"
#include "support/DevBackendProcess.h"
#include "support/FileSystemFaults.h"
#include "support/SyncHttp.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

using testsupport::httpRequest;
using testsupport::HttpResult;
using testsupport::waitUntil;

namespace {
// Compact JSON, as request bodies.
QByteArray jsonBody(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A body that is not a JSON object gives an empty object.
QJsonObject objectOf(const HttpResult& r) { return QJsonDocument::fromJson(r.body).object(); }

// Asks the backend for an upload URL of `size` bytes.
QString newUploadUrl(const DevBackendProcess& backend, qint64 size, const QString& session = "S1")
{
    // The returned URL carries the upload's token in its query; if the request fails, the EXPECTs
    // report it and an empty URL comes back.
    const auto reply = httpRequest("POST", backend.baseUrl() + "/api/uploads/resumable-url",
                                   jsonBody({{"sessionId", session},
                                             {"participantId", "host"},
                                             {"filename", "video.mp4"},
                                             {"contentType", "video/quicktime"},
                                             {"fileSize", size}}),
                                   {{"Content-Type", "application/json"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(objectOf(reply).value("gcsPath").toString(), session + "/host/video.mp4");
    return objectOf(reply).value("uploadUrl").toString();
}

HttpResult putRange(const QString& url, const QByteArray& contentRange, const QByteArray& body)
{
    return httpRequest("PUT", url, body, {{"Content-Range", contentRange}, {"Content-Type", "video/quicktime"}});
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes every run, so hashes and failures can be reproduced.
    QRandomGenerator rng(7);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(rng.bounded(256));
    return data;
}
} // namespace

TEST(DevBackend, SessionApiSpeaksWhatTheClientDecodes)
{
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    Settings::setValue("api_base_url", backend.baseUrl());

    // Goes through the app's own client, so decoding errors surface here as well as wrong values.
    const CreateSessionResponse session =
        testsupport::awaitTask(APIClient::createSession("STUDIO-1", "Episode 1", "group recording"));
    // The id must be 36 characters and already upper-case.
    EXPECT_TRUE(session.id.size() == 36 && session.id == session.id.toUpper()) << session.id.toStdString();
    EXPECT_EQ(session.status, "waiting");
    EXPECT_EQ(session.webInviteLink, backend.baseUrl() + "/join/" + session.id);
    EXPECT_FALSE(session.inviteCode.isEmpty());

    // This backend hands out no TURN servers.
    EXPECT_TRUE(testsupport::awaitTask(APIClient::fetchTURNCredentials()).empty());

    // Registrations are kept per session and read back in order; odd ids stay one path segment.
    const QString oddId = "a/../b?c";
    testsupport::awaitTask(APIClient::registerTrack(oddId, "guest", "video", "x/guest/video.mp4", 20971520));
    testsupport::awaitTask(APIClient::registerTrack(oddId, "guest", "audio", "x/guest/audio-pcm.wav", 0));
    const QJsonArray tracks = backend.tracks(oddId);
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].toObject().value("participantId").toString(), "guest");
    // 20971520 is 20 MiB, passed through unchanged.
    EXPECT_EQ(tracks[0].toObject().value("fileSize").toInteger(), 20971520);
    EXPECT_EQ(tracks[1].toObject().value("type").toString(), "audio");
    EXPECT_TRUE(backend.tracks("b").isEmpty());

    // Bodies that do not fit the contract are refused.
    const struct {
        const char* path;
        QByteArray body;
    } bad[] = {
        {"/api/sessions", "not json"},
        {"/api/sessions", jsonBody({{"name", "n"}})},
        {"/api/sessions/x/tracks", jsonBody({{"participantId", "host"}, {"type", "film"}, {"gcsPath", "p"}, {"fileSize", 1}})},
        {"/api/sessions/x/tracks", jsonBody({{"participantId", "host"}, {"type", "audio"}, {"gcsPath", "p"}, {"fileSize", -1}})},
        {"/api/uploads/resumable-url", jsonBody({{"sessionId", "s"}, {"participantId", "p"}, {"filename", "f"}, {"contentType", "c"}})},
        {"/api/uploads/resumable-url", jsonBody({{"sessionId", "s"}, {"participantId", "p"}, {"filename", "f"}, {"contentType", "c"}, {"fileSize", 1.5}})},
    };
    // In order: a non-JSON body, a session without required fields, the unknown track type "film",
    // a negative size, a missing fileSize, and a fractional size; each must get 400.
    for (const auto& c : bad)
        EXPECT_EQ(httpRequest("POST", backend.baseUrl() + c.path, c.body).status, 400) << c.path << " " << c.body.constData();
}

TEST(DevBackend, ResumableStorageAnswersEveryChunkByWhatItHolds)
{
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    const QByteArray object = randomBytes(100);
    const QString url = newUploadUrl(backend, object.size());

    struct Step {
        const char* name;
        QByteArray range;
        QByteArray body;
        int status;
        QByteArray rangeHeader; // empty: none
    };
    // Steps run in order on one upload and build on one another. The Range header is inclusive, so
    // 40 stored bytes read "bytes=0-39". The overlapping chunk 30-69 extends this to "bytes=0-69".
    // A 5-byte body for a 10-byte range, a wrong total, and an end past byte 99 each get 400
    // without changing what is held. The final chunk gives 201, and later requests give 200.
    const Step steps[] = {
        {"status query before any byte", "bytes */100", {}, 308, {}},
        {"first chunk", "bytes 0-39/100", object.mid(0, 40), 308, "bytes=0-39"},
        {"gap is refused", "bytes 50-59/100", object.mid(50, 10), 409, "bytes=0-39"},
        {"duplicate is harmless", "bytes 0-39/100", object.mid(0, 40), 308, "bytes=0-39"},
        {"overlap keeps only the new tail", "bytes 30-69/100", object.mid(30, 40), 308, "bytes=0-69"},
        {"body shorter than its range", "bytes 70-79/100", object.mid(70, 5), 400, {}},
        {"other total", "bytes 70-79/99", object.mid(70, 10), 400, {}},
        {"range past the end", "bytes 70-100/100", object.mid(70, 31), 400, {}},
        {"no range", "", object.mid(70, 10), 400, {}},
        {"status query mid-way", "bytes */100", {}, 308, "bytes=0-69"},
        {"last chunk completes", "bytes 70-99/100", object.mid(70, 30), 201, {}},
        {"after completion", "bytes 70-99/100", object.mid(70, 30), 200, {}},
        {"status query when complete", "bytes */100", {}, 200, {}},
    };
    for (const Step& step : steps) {
        const HttpResult r = putRange(url, step.range, step.body);
        EXPECT_EQ(r.status, step.status) << step.name;
        // An empty expected header means the reply must carry no Range header.
        EXPECT_EQ(r.header("Range"), step.rangeHeader) << step.name;
    }

    // The secret is checked: without it, or with another, the upload does not exist.
    const QString withoutToken = url.left(url.indexOf('?'));
    EXPECT_EQ(putRange(withoutToken, "bytes 0-9/100", object.mid(0, 10)).status, 404);
    EXPECT_EQ(putRange(withoutToken + "?token=00", "bytes 0-9/100", object.mid(0, 10)).status, 404);

    const QJsonArray uploads = backend.uploads();
    ASSERT_EQ(uploads.size(), 1);
    const QJsonObject stored = uploads[0].toObject();
    EXPECT_TRUE(stored.value("complete").toBool());
    // All 100 bytes are held, and the hash below matches the original object.
    EXPECT_EQ(stored.value("storedBytes").toInteger(), 100);
    EXPECT_EQ(stored.value("sha256").toString(),
              QCryptographicHash::hash(object, QCryptographicHash::Sha256).toHex());

    // A zero-byte object is complete as soon as its URL exists.
    newUploadUrl(backend, 0, "S2");
    // Uploads are listed in creation order, so index 1 is the zero-byte one.
    const QJsonObject empty = backend.uploads()[1].toObject();
    EXPECT_TRUE(empty.value("complete").toBool());
    EXPECT_EQ(empty.value("sha256").toString(), QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex());

    // Request lines never carry the URL's secret into the log.
    const QString token = url.mid(url.indexOf("token=") + 6);
    // Stopping first means the whole output is there to search.
    backend.stop();
    EXPECT_FALSE(backend.output().contains(token.toLatin1()));
    EXPECT_TRUE(backend.output().contains("PUT /upload/"));
}

TEST(DevBackend, AcceptedBytesSurviveAKilledBackend)
{
    QTemporaryDir data;
    DevBackendProcess backend(data.path());
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    // 3 MiB, i.e. 3145728 bytes, the total used in the ranges below.
    const QByteArray object = randomBytes(3 * 1024 * 1024);
    const QString url = newUploadUrl(backend, object.size());
    const qint64 mib = 1024 * 1024;
    // The first 2 MiB are accepted; 308 means more is still expected.
    EXPECT_EQ(putRange(url, "bytes 0-" + QByteArray::number(2 * mib - 1) + "/3145728", object.left(2 * mib)).status, 308);

    backend.kill();
    // Restarting on the same port keeps the old upload URL valid.
    ASSERT_TRUE(backend.start(backend.port())) << backend.lastError().toStdString();
    // Same URL, same secret: the backend picks up where its disk stands.
    const HttpResult status = putRange(url, "bytes */3145728", {});
    EXPECT_EQ(status.status, 308);
    // The restarted backend reports exactly the bytes accepted before the kill.
    EXPECT_EQ(status.header("Range"), "bytes=0-" + QByteArray::number(2 * mib - 1));
    EXPECT_EQ(putRange(url, "bytes " + QByteArray::number(2 * mib) + "-3145727/3145728", object.mid(2 * mib)).status, 201);
    EXPECT_EQ(backend.uploads()[0].toObject().value("sha256").toString(),
              QCryptographicHash::hash(object, QCryptographicHash::Sha256).toHex());
}

// A full disk refuses the chunk and leaves what the backend holds about the upload whole: once
// there is room, and after a restart, the same URL resumes where its disk stands.
TEST(DevBackend, AFullDiskKeepsWhatTheBackendHoldsAboutAnUpload)
{
    VELMARINTH_RUN_IN_PRIVATE_MOUNTS();
    QTemporaryDir data;
    const QString uploads = data.path() + "/uploads";
    ASSERT_TRUE(QDir().mkpath(uploads));
    // The uploads folder is a 1 MiB tmpfs, so it can be filled quickly.
    testsupport::TmpfsMount mount(uploads, 1 << 20);
    ASSERT_TRUE(mount.ok()) << mount.error().toStdString();
    DevBackendProcess backend(data.path());
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    const qint64 kib = 1024;
    const QByteArray object = randomBytes(96 * kib);
    const QString url = newUploadUrl(backend, object.size());
    // 96 KiB is 98304 bytes; this stores the first 32 KiB.
    EXPECT_EQ(putRange(url, "bytes 0-32767/98304", object.left(32 * kib)).status, 308);

    // Fills the remaining space and returns the filler's path; empty means it could not.
    const QString filler = testsupport::fillUp(uploads);
    ASSERT_FALSE(filler.isEmpty());
    // With no room, the second 32 KiB chunk gets 500.
    EXPECT_EQ(putRange(url, "bytes 32768-65535/98304", object.mid(32 * kib, 32 * kib)).status, 500);
    // Every metadata file must still have content after the failed write.
    for (const QString& name : QDir(uploads).entryList({"*.json"}, QDir::Files))
        EXPECT_GT(QFile(uploads + "/" + name).size(), 0) << name.toStdString();

    // Frees the space, then restarts, so the resume runs against what is on disk.
    ASSERT_TRUE(QFile::remove(filler));
    backend.kill();
    ASSERT_TRUE(backend.start(backend.port())) << backend.lastError().toStdString();
    const HttpResult status = putRange(url, "bytes */98304", {});
    EXPECT_EQ(status.status, 308);
    // Only the first chunk counts; nothing of the failed one is reported.
    EXPECT_EQ(status.header("Range"), "bytes=0-32767");
    EXPECT_EQ(putRange(url, "bytes 32768-98303/98304", object.mid(32 * kib)).status, 201);
    ASSERT_EQ(backend.uploads().size(), 1);
    EXPECT_EQ(backend.uploads()[0].toObject().value("sha256").toString(),
              QCryptographicHash::hash(object, QCryptographicHash::Sha256).toHex());
}

TEST(DevBackend, UpgradeRoutesTakeTheSocketBesideHttpRoutes)
{
    QTemporaryDir data;
    // Runs the backend in this process so a route can be hooked into its server; port 0 lets the
    // system pick a free port.
    DevBackend backend(data.path());
    ASSERT_TRUE(backend.server().listen(QHostAddress::LocalHost, 0));
    // A WebSocket endpoint hooked in the way a signaling relay would be.
    QWebSocketServer sockets("test", QWebSocketServer::NonSecureMode);
    QString query;
    QObject::connect(&sockets, &QWebSocketServer::newConnection, [&] {
        QWebSocket* peer = sockets.nextPendingConnection();
        query = peer->requestUrl().query();
        QObject::connect(peer, &QWebSocket::textMessageReceived, peer,
                         [peer](const QString& text) { peer->sendTextMessage("echo:" + text); });
    });
    // Requests upgrading on /signal pass their raw socket to the WebSocket server, which completes
    // the handshake.
    backend.server().upgrade("/signal", [&](QTcpSocket* socket) { sockets.handleConnection(socket); });
    const QString origin = QStringLiteral("127.0.0.1:%1").arg(backend.server().port());

    QWebSocket client;
    QString received;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) { received = text; });
    client.open(QUrl("ws://" + origin + "/signal?session=S&participant=host"));
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.sendTextMessage("hello");
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, "echo:hello");
    // The query of the upgrade request reaches the endpoint unchanged.
    EXPECT_EQ(query, "session=S&participant=host");

    // Plain HTTP on the same server is unaffected, and an upgrade elsewhere is just a 404.
    EXPECT_EQ(httpRequest("GET", "http://" + origin + "/api/turn-credentials").status, 200);
    QWebSocket stray;
    stray.open(QUrl("ws://" + origin + "/elsewhere"));
    // An upgrade on any other path must leave the client unconnected.
    EXPECT_TRUE(waitUntil([&] { return stray.state() == QAbstractSocket::UnconnectedState; }));
    client.close();
}
