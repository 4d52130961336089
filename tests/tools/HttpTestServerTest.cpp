// The scripted server other client tests stand on: routing, bodies, drops, delays.
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

namespace {
struct Outcome {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray header(const char* name) const { return headers.value(QByteArray(name).toLower()); }
    QMap<QByteArray, QByteArray> headers;
};

Outcome await(QNetworkReply* reply, int timeoutMs = 5000)
{
    std::unique_ptr<QNetworkReply> owner(reply);
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, timeoutMs));
    Outcome out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = reply->error();
    out.body = reply->readAll();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        out.headers.insert(name.toLower(), value);
    return out;
}
} // namespace

TEST(HttpTestServer, RoutesByMethodAndPathAndRecordsRequests)
{
    HttpTestServer server;
    server.route("POST", "/api/things", [](const HttpTestServer::Request& r) {
        return HttpTestServer::json(201, "{\"echo\":\"" + r.body + "\",\"q\":\"" + r.path + "\"}");
    });
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(server.baseUrl() + "/api/things?x=1"));
    request.setRawHeader("X-Custom", "Value");
    const Outcome created = await(nam.post(request, QByteArray("abc")));
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.body, "{\"echo\":\"abc\",\"q\":\"/api/things?x=1\"}");
    EXPECT_EQ(created.header("Content-Type"), "application/json");

    // Same path, other method: the fallback answers 404.
    const Outcome missing = await(nam.get(QNetworkRequest(QUrl(server.baseUrl() + "/api/things"))));
    EXPECT_EQ(missing.status, 404);

    server.setFallback([](const HttpTestServer::Request&) { return HttpTestServer::Reply{204}; });
    EXPECT_EQ(await(nam.get(QNetworkRequest(QUrl(server.baseUrl() + "/other")))).status, 204);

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
    QNetworkAccessManager nam;
    const QByteArray big(3 * 1024 * 1024 + 7, 'z');
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(await(nam.put(QNetworkRequest(QUrl(server.baseUrl() + "/blob")), big)).body, "3145735");

    // A raw client sending a chunked body.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("PUT /blob HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\n\r\n");
    QByteArray answer;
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
    server.route("GET", "/drop", [](const HttpTestServer::Request&) { return HttpTestServer::Reply{.drop = true}; });
    server.route("GET", "/slow", [](const HttpTestServer::Request&) {
        return HttpTestServer::Reply{200, {}, "late", 150};
    });
    server.route("GET", "/hang", [](const HttpTestServer::Request&) { return HttpTestServer::Reply{.hang = true}; });
    QNetworkAccessManager nam;

    const Outcome dropped = await(nam.get(QNetworkRequest(QUrl(server.baseUrl() + "/drop"))));
    EXPECT_EQ(dropped.status, 0);
    EXPECT_NE(dropped.error, QNetworkReply::NoError);

    EXPECT_EQ(await(nam.get(QNetworkRequest(QUrl(server.baseUrl() + "/slow")))).body, "late");

    QNetworkRequest hanging(QUrl(server.baseUrl() + "/hang"));
    hanging.setTransferTimeout(200);
    const Outcome timedOut = await(nam.get(hanging));
    EXPECT_EQ(timedOut.status, 0);
    EXPECT_EQ(timedOut.error, QNetworkReply::OperationCanceledError);
}
