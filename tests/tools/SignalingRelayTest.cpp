// The live link of the local backend: the signaling relay, the join page and its status.
#include "DevBackend.h"
#include "LiveLink.h"
#include "support/SyncHttp.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebSocket>
#include <gtest/gtest.h>
#include <memory>

using testsupport::httpRequest;
using testsupport::spin;
using testsupport::waitUntil;

namespace {

struct Client {
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    QStringList received; // relayed frames
    QStringList presence; // what the relay itself said of the others: "joined guest", "left host", …
    bool closed = false;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
};

class SignalingRelayTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.server().listen(QHostAddress::LocalHost, 0)); }
    QString origin() { return QStringLiteral("127.0.0.1:%1").arg(backend.server().port()); }

    // Opens "/signal" with the given raw query and waits until it is open (or closed).
    Client& join(const QString& query)
    {
        auto client = std::make_unique<Client>();
        Client* c = client.get();
        QObject::connect(c->socket.get(), &QWebSocket::textMessageReceived, [c](const QString& t) {
            const QJsonObject message = QJsonDocument::fromJson(t.toUtf8()).object();
            const QString type = message.value("type").toString();
            if (type == QLatin1String("participant-joined"))
                c->presence.append("joined " + message.value("payload").toObject().value("id").toString());
            else if (type == QLatin1String("participant-left"))
                c->presence.append("left " + message.value("payload").toString());
            else
                c->received.append(t);
        });
        QObject::connect(c->socket.get(), &QWebSocket::disconnected, [c] {
            c->closed = true;
            c->closeCode = c->socket->closeCode();
        });
        c->socket->open(QUrl(QStringLiteral("ws://") + origin() + QStringLiteral("/signal?") + query));
        waitUntil([c] { return c->socket->state() == QAbstractSocket::ConnectedState || c->closed; });
        clients.push_back(std::move(client));
        return *c;
    }

    QTemporaryDir data;
    DevBackend backend{data.path()};
    std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(SignalingRelayTest, FramesGoUnreadToTheOthersOfTheSameSessionOnly)
{
    Client& host = join("session=A&participant=host");
    Client& guest = join("session=A&participant=guest");
    Client& elsewhere = join("session=B&participant=guest");

    host.socket->sendTextMessage(R"({"type":"offer","payload":"v=0"})");
    host.socket->sendTextMessage("anything at all");
    guest.socket->sendTextMessage(R"({"type":"answer","payload":"v=0"})");
    ASSERT_TRUE(waitUntil([&] { return guest.received.size() == 2 && host.received.size() == 1; }));
    EXPECT_EQ(guest.received, (QStringList{R"({"type":"offer","payload":"v=0"})", "anything at all"}));
    EXPECT_EQ(host.received, QStringList{R"({"type":"answer","payload":"v=0"})"});
    spin(50);
    EXPECT_TRUE(elsewhere.received.isEmpty());
    EXPECT_EQ(host.received.size(), 1) << "a sender never hears its own frames";
}

TEST_F(SignalingRelayTest, FramesThatFindNobodyWaitForTheOtherSide)
{
    Client& host = join("session=late%20guest&participant=host");
    host.socket->sendTextMessage("first");
    host.socket->sendTextMessage("second");
    spin(50);
    // The host coming back does not get its own frames; the guest gets them in order.
    Client& again = join("session=late%20guest&participant=host");
    Client& guest = join("session=late%20guest&participant=guest");
    ASSERT_TRUE(waitUntil([&] { return guest.received.size() == 2; }));
    EXPECT_EQ(guest.received, (QStringList{"first", "second"}));
    EXPECT_TRUE(again.received.isEmpty());
}

// Each side hears, in the format's own messages, when another socket of its session opens (a
// newcomer also of those already there) or closes; nothing of this is kept for latecomers.
TEST_F(SignalingRelayTest, ParticipantsHearWhoJoinsAndLeavesTheirSession)
{
    Client& host = join("session=P&participant=host");
    Client& other = join("session=Q&participant=guest");
    host.socket->sendTextMessage("offer for later");
    spin(50);
    Client& guest = join("session=P&participant=guest");
    ASSERT_TRUE(waitUntil([&] { return host.presence.size() == 1 && guest.presence.size() == 1 && guest.received.size() == 1; }));
    EXPECT_EQ(host.presence, QStringList{"joined guest"});
    EXPECT_EQ(guest.presence, QStringList{"joined host"});
    EXPECT_EQ(guest.received, QStringList{"offer for later"}) << "what was kept still reaches the guest";
    const auto joined = host.received;

    // The guest's tab goes; a new one comes.
    guest.socket->close();
    ASSERT_TRUE(waitUntil([&] { return host.presence.size() == 2; }));
    EXPECT_EQ(host.presence.last(), "left guest");
    Client& again = join("session=P&participant=guest");
    ASSERT_TRUE(waitUntil([&] { return host.presence.size() == 3; }));
    EXPECT_EQ(host.presence.last(), "joined guest");
    EXPECT_EQ(again.presence, QStringList{"joined host"});
    EXPECT_TRUE(again.received.isEmpty()) << "presence messages are not kept for latecomers";

    // An abrupt end counts too.
    again.socket->abort();
    ASSERT_TRUE(waitUntil([&] { return host.presence.size() == 4; }));
    EXPECT_EQ(host.presence.last(), "left guest");
    spin(50);
    EXPECT_TRUE(other.presence.isEmpty()) << "another session hears nothing";
    EXPECT_EQ(host.received, joined);
}

// Pages of one link: a guest hears of the guests that were there before it, coming or going,
// and of none that came after it; the host hears of every one.
TEST_F(SignalingRelayTest, AGuestHearsOnlyOfEarlierGuests)
{
    Client& host = join("session=G&participant=host");
    Client& first = join("session=G&participant=guest");
    Client& second = join("session=G&participant=guest");
    Client& third = join("session=G&participant=guest");
    ASSERT_TRUE(waitUntil([&] { return host.presence.size() == 3 && third.presence.size() == 3; }));
    EXPECT_EQ(first.presence, QStringList{"joined host"});
    EXPECT_EQ(second.presence, (QStringList{"joined host", "joined guest"}));
    EXPECT_EQ(third.presence, (QStringList{"joined host", "joined guest", "joined guest"}));

    second.socket->close();
    ASSERT_TRUE(waitUntil([&] { return host.presence.size() == 4 && third.presence.size() == 4; }));
    EXPECT_EQ(third.presence.last(), "left guest");
    first.socket->close();
    ASSERT_TRUE(waitUntil([&] { return host.presence.size() == 5 && third.presence.size() == 5; }));
    EXPECT_EQ(host.presence.last(), "left guest");
    EXPECT_EQ(third.presence.last(), "left guest");
    spin(50);
    EXPECT_EQ(first.presence, QStringList{"joined host"}) << "nothing of the later guests";

    // Frames still go to everyone else of the session.
    host.socket->sendTextMessage("offer");
    ASSERT_TRUE(waitUntil([&] { return third.received.size() == 1; }));
}

TEST_F(SignalingRelayTest, RefusesConnectionsWithoutSessionOrRole)
{
    for (const QString& query : {QStringLiteral("participant=host"), QStringLiteral("session=A&participant=admin"),
                                 QStringLiteral("session=&participant=guest")}) {
        Client& client = join(query);
        ASSERT_TRUE(waitUntil([&] { return client.closed; })) << query.toStdString();
        EXPECT_EQ(client.closeCode, QWebSocketProtocol::CloseCodePolicyViolated) << query.toStdString();
    }
}

TEST_F(SignalingRelayTest, JoinPageAndItsStatusReports)
{
    const auto page = httpRequest("GET", QStringLiteral("http://") + origin() + QStringLiteral("/join/ABC-123"));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.header("content-type").startsWith("text/html"));
    EXPECT_TRUE(page.body.contains("getUserMedia"));
    EXPECT_TRUE(page.body.contains("/signal?session="));
    // The id is read from the address by the page itself, never written into it.
    EXPECT_FALSE(page.body.contains("ABC-123"));

    const QString status = QStringLiteral("http://") + origin() + QStringLiteral("/join/ABC-123/status");
    EXPECT_EQ(httpRequest("GET", status).body, "{}");
    const QByteArray report = R"({"participant":"guest","iceConnectionState":"connected","videoFramesDecoded":42})";
    EXPECT_EQ(httpRequest("POST", status, report, {{"Content-Type", "application/json"}}).status, 204);
    const QJsonObject stored = QJsonDocument::fromJson(httpRequest("GET", status).body).object();
    EXPECT_EQ(stored.value("guest").toObject().value("videoFramesDecoded").toInt(), 42);
    EXPECT_FALSE(stored.contains("host"));

    EXPECT_EQ(httpRequest("POST", status, "not json").status, 400);
    EXPECT_EQ(httpRequest("POST", status, R"({"participant":"admin"})").status, 400);
    EXPECT_EQ(httpRequest("POST", status, QByteArray(LiveLink::maxStatusBytes + 10, ' ') + "{}").status, 400);
}

} // namespace
