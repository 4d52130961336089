// The scripted server other client tests stand on: routing, bodies, drops, delays.
#include "support/HttpTestServer.h"
#include "support/SyncHttp.h"
#include "support/TestEnvironment.h"

#include <QTcpSocket>
#include <gtest/gtest.h>

using testsupport::httpRequest;
using testsupport::waitUntil;

// A route matches only when both method and path agree. The query string stays in the path the
// handler sees, which is why the echoed "q" carries "?x=1".
TEST(HttpTestServer, RoutesByMethodAndPathAndRecordsRequests)
{
    HttpTestServer server;
    server.route("POST", "/api/things", [](const HttpTestServer::Request& r) {
        return HttpTestServer::json(201, "{\"echo\":\"" + r.body + "\",\"q\":\"" + r.path + "\"}");
    });
    // The custom header is sent mixed-case and is read back lowercased from the log below.
    const auto created = httpRequest("POST", server.baseUrl() + "/api/things?x=1", "abc", {{"X-Custom", "Value"}});
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.body, "{\"echo\":\"abc\",\"q\":\"/api/things?x=1\"}");
    EXPECT_EQ(created.header("Content-Type"), "application/json");

    // Same path, other method: the fallback answers 404.
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/api/things").status, 404);
    // From here on, unmatched requests get 204 instead of the 404 they got just before.
    server.setFallback([](const HttpTestServer::Request&) { return HttpTestServer::Reply{204}; });
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/other").status, 204);

    // The log keeps every request in arrival order, the two unmatched ones included, so it holds
    // three entries.
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/api/things?x=1");
    EXPECT_EQ(log[0].headers.value("x-custom"), "Value");
    EXPECT_EQ(log[0].body, "abc");
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_TRUE(server.baseUrl().startsWith("http://127.0.0.1:"));
}

TEST(HttpTestServer, LargeBodiesOnOneKeptAliveConnectionAndChunkedBodies)
{
    HttpTestServer server;
    server.route("PUT", "/blob", [](const HttpTestServer::Request& r) {
        return HttpTestServer::Reply{200, {}, QByteArray::number(r.body.size())};
    });
    // 3 * 1048576 + 7 = 3145735 bytes, the count the handler echoes. Sending it three times puts
    // several large bodies through the client in a row.
    const QByteArray big(3 * 1024 * 1024 + 7, 'z');
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(httpRequest("PUT", server.baseUrl() + "/blob", big).body, "3145735");

    // A raw client sending a chunked body.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(2000));
    // Chunks of 3 and 4 bytes, the second with an extension, then a zero-size chunk and an empty
    // trailer section. The body becomes "abcdefg", so the reply body is its size, "7".
    socket.write("PUT /blob HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\n\r\n");
    QByteArray answer;
    // Raw bytes are gathered until the reply ends with the blank line and that "7".
    ASSERT_TRUE(waitUntil([&] {
        answer += socket.readAll();
        return answer.endsWith("\r\n\r\n7");
    }));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(server.requests().last().body, "abcdefg");
}

TEST(HttpTestServer, DropDelayAndHang)
{
    HttpTestServer server;
    // With drop set, the client gets no status at all, only a network error.
    server.route("GET", "/drop", [](const HttpTestServer::Request&) { return HttpTestServer::Reply{.drop = true}; });
    server.route("GET", "/slow", [](const HttpTestServer::Request&) {
        return HttpTestServer::Reply{200, {}, "late", 150};
    });
    server.route("GET", "/hang", [](const HttpTestServer::Request&) { return HttpTestServer::Reply{.hang = true}; });

    const auto dropped = httpRequest("GET", server.baseUrl() + "/drop");
    EXPECT_EQ(dropped.status, 0);
    EXPECT_NE(dropped.error, QNetworkReply::NoError);

    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/slow").body, "late");

    // A hanging route never answers, so this call, given 200 as its last argument, ends cancelled
    // with no status, as the checks below expect.
    const auto timedOut = httpRequest("GET", server.baseUrl() + "/hang", {}, {}, 200);
    EXPECT_EQ(timedOut.status, 0);
    EXPECT_EQ(timedOut.error, QNetworkReply::OperationCanceledError);
}
