#include "Services/Backend/APIClient.h"
#include "Utilities/Settings.h"
#include "support/EndlessReplyServer.h"
#include "support/HttpTestServer.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
const QByteArray sessionReply =
    R"({"id":"s-1","inviteCode":"ABC","inviteLink":"x://i","webInviteLink":"http://web/join/s-1","status":"waiting","extra":1})";

class APIClientTest : public ::testing::Test {
protected:
    void SetUp() override { Settings::setValue("api_base_url", server.baseUrl()); }
    HttpTestServer server;
};

template <typename T>
T run(QCoro::Task<T> task) { return testsupport::awaitTask(std::move(task)); }
} // namespace

TEST_F(APIClientTest, CreateSessionSendsTheBodyAndAcceptsOnly201)
{
    int status = 201;
    server.route("POST", "/api/sessions", [&](const auto&) { return HttpTestServer::json(status, sessionReply); });

    const CreateSessionResponse reply = run(APIClient::createSession("STUDIO-ID", "Ep 1", "group recording"));
    EXPECT_EQ(reply.id, "s-1");
    EXPECT_EQ(reply.webInviteLink, "http://web/join/s-1");

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body["studioId"].toString(), "STUDIO-ID");
    EXPECT_EQ(body["name"].toString(), "Ep 1");
    EXPECT_EQ(body["mode"].toString(), "group recording");
    EXPECT_FALSE(body["hostName"].toString().isEmpty());
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$").match(body["hostId"].toString()).hasMatch());

    run(APIClient::createSession("S", "N", "m"));
    EXPECT_NE(QJsonDocument::fromJson(server.requests().at(1).body)["hostId"], body["hostId"]);

    for (int other : {200, 202, 400, 500}) {
        status = other;
        try {
            run(APIClient::createSession("S", "N", "m"));
            ADD_FAILURE() << "status " << other << " accepted";
        } catch (const APIError& error) {
            EXPECT_EQ(error.kind(), APIError::Kind::serverError);
            EXPECT_EQ(error.description(), "Server error");
        }
    }
}

TEST_F(APIClientTest, MissingReplyKeysFailDecoding)
{
    server.route("POST", "/api/sessions",
                 [](const auto&) { return HttpTestServer::json(201, R"({"id":"s","inviteLink":"l","webInviteLink":"w","status":"x"})"); });
    EXPECT_THROW(run(APIClient::createSession("S", "N", "m")), DecodingError);
}

TEST_F(APIClientTest, TurnCredentials)
{
    QByteArray reply;
    int status = 201;
    server.route("GET", "/api/turn-credentials", [&](const auto&) { return HttpTestServer::json(status, reply); });

    reply = R"({"iceServers":[{"urls":["turn:a:3478","turns:a:5349"],"username":"u","credential":"c"},{"urls":["stun:b"],"username":null}]})";
    const auto servers = run(APIClient::fetchTURNCredentials());
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].urls, (QStringList{"turn:a:3478", "turns:a:5349"}));
    EXPECT_EQ(servers[0].username, "u");
    EXPECT_FALSE(servers[1].username.has_value());
    EXPECT_FALSE(servers[1].credential.has_value());
    EXPECT_TRUE(server.requests().at(0).headers.value("content-type").isEmpty());

    reply = R"({"iceServers":[]})";
    EXPECT_TRUE(run(APIClient::fetchTURNCredentials()).empty());
    reply = R"({"iceServers":[{"urls":"turn:a"}]})";
    EXPECT_THROW(run(APIClient::fetchTURNCredentials()), DecodingError);
    status = 404;
    EXPECT_THROW(run(APIClient::fetchTURNCredentials()), APIError);
}

TEST_F(APIClientTest, RegisterTrackEncodesTheIdIntoOnePathSegment)
{
    server.setFallback([](const auto&) { return HttpTestServer::Reply{204, {}, {}}; });
    run(APIClient::registerTrack("S 1/../x?y", "host", "video", "S/host/video.mp4", 5000000000LL));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/sessions/S%201%2F..%2Fx%3Fy/tracks");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body["participantId"].toString(), "host");
    EXPECT_EQ(body["type"].toString(), "video");
    EXPECT_EQ(body["gcsPath"].toString(), "S/host/video.mp4");
    EXPECT_EQ(body["fileSize"].toInteger(), 5000000000LL);
}

TEST_F(APIClientTest, TransportFailuresAreThrownUnchanged)
{
    server.route("GET", "/api/turn-credentials", [](const auto&) { return HttpTestServer::Reply{200, {}, {}, 0, true}; });
    EXPECT_THROW(run(APIClient::fetchTURNCredentials()), URLError);

    Settings::setValue("api_base_url", "http://127.0.0.1:1");
    try {
        run(APIClient::fetchTURNCredentials());
        ADD_FAILURE();
    } catch (const URLError& error) {
        EXPECT_FALSE(error.description().isEmpty());
    }
}

TEST(APIClientBaseURLTest, DefaultStoredAndSignalingForms)
{
    Settings::remove("api_base_url");
    EXPECT_EQ(APIClient::baseURL(), "http://localhost:8080");
    EXPECT_EQ(APIClient::signalingBaseURL(), "ws://localhost:8080");

    Settings::setValue("api_base_url", "https://api.example.test/");
    EXPECT_EQ(APIClient::baseURL(), "https://api.example.test/");
    EXPECT_EQ(APIClient::signalingBaseURL(), "wss://api.example.test/");

    Settings::setValue("api_base_url", "http://h/?next=https://x&b=http://y");
    EXPECT_EQ(APIClient::signalingBaseURL(), "ws://h/?next=wss://x&b=ws://y");
}

TEST(APIClientBaseURLTest, TrailingSlashIsKeptBeforeThePath)
{
    HttpTestServer server;
    server.setFallback([](const auto&) { return HttpTestServer::json(200, R"({"iceServers":[]})"); });
    Settings::setValue("api_base_url", server.baseUrl() + "/");
    testsupport::awaitTask(APIClient::fetchTURNCredentials());
    // The text is joined as stored; the request still reaches the credentials route.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().at(0).path.endsWith("/api/turn-credentials"));
}

TEST(APIClientBaseURLTest, TimeOutIsATransportFailure)
{
    HttpTestServer server;
    server.setFallback([](const auto&) { return HttpTestServer::Reply{200, {}, {}, 0, false, true}; });
    Settings::setValue("api_base_url", server.baseUrl());
    // The 10 s time-out is fixed by the protocol; this test waits it out once.
    EXPECT_THROW(testsupport::awaitTask(APIClient::fetchTURNCredentials()), URLError);
}

TEST(APIClientBaseURLTest, UnusableBaseURLFailsTheCall)
{
    Settings::setValue("api_base_url", "not a url");
    EXPECT_THROW(testsupport::awaitTask(APIClient::fetchTURNCredentials()), AppError);
}

TEST(APIClientDecodeTest, ASessionIdThatWouldMoveAUrlPathIsRefused)
{
    for (const char* id : {"", ".", ".."}) {
        const QByteArray body = QByteArray(R"({"id":")") + id
                                + R"(","inviteCode":"c","inviteLink":"l","webInviteLink":"w","status":"waiting"})";
        EXPECT_THROW(APIClient::decodeCreateSessionResponse(body), DecodingError) << id;
    }
    const QByteArray fine = R"({"id":"S.1","inviteCode":"c","inviteLink":"l","webInviteLink":"w","status":"waiting"})";
    EXPECT_EQ(APIClient::decodeCreateSessionResponse(fine).id, QStringLiteral("S.1"));
}

// A backend whose reply body never ends (or announces far more than a reply needs) fails the
// call as a server error, with a log line, once the body passes its limit.
TEST(APIClientBoundsTest, EndlessOrOversizeRepliesAreServerErrors)
{
    const QByteArray megabyte(1024 * 1024, 'a');
    const struct {
        const char* name;
        QByteArray prefix;
        QByteArray filler;
    } cases[] = {
        {"endless chunked", "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n", "100000\r\n" + megabyte + "\r\n"},
        {"announced terabyte", "HTTP/1.1 201 Created\r\nContent-Length: 1099511627776\r\n\r\n", megabyte},
        {"to the end of a connection that never ends", "HTTP/1.1 201 Created\r\nConnection: close\r\n\r\n", megabyte},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessReplyServer endless(c.prefix, c.filler);
        Settings::setValue("api_base_url", endless.url());
        StdoutCapture log;
        const qint64 before = testsupport::residentBytes();
        qint64 peak = before;
        std::optional<APIError> failure;
        bool done = false;
        auto call = [&]() -> QCoro::Task<> {
            try {
                co_await APIClient::createSession("S", "Ep", "solo");
            } catch (const APIError& error) {
                failure = error;
            }
            done = true;
        };
        auto running = call();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                peak = std::max(peak, testsupport::residentBytes());
                return done;
            },
            20000));
        ASSERT_TRUE(failure) << "the call did not fail as a server error";
        EXPECT_EQ(failure->kind(), APIError::Kind::serverError);
        EXPECT_EQ(failure->description(), "Server error");
        EXPECT_EQ(log.lines("[API] The reply from " + endless.url() + "/api/sessions passed its size limit").size(), 1)
            << log.text().toStdString();
        EXPECT_LT(peak - before, 64 * 1024 * 1024);
        EXPECT_LT(endless.sent(), 64 * 1024 * 1024);
    }
}
