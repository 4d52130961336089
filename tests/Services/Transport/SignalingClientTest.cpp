/*
 * Tests the WebSocket signaling client against a local scripted backend, covering connecting,
 * sending, receiving, closing, a cut connection and the 1 MiB message limit. A recording delegate
 * counts the client's connect and disconnect callbacks, keeps every decoded message and notes
 * whether the client already reported itself connected when each callback ran. The fixture points
 * the client at the backend's "/signal" route, and its open() helper returns only once both sides
 * see the connection. Console output is captured so tests can count the client's "[Signaling]"
 * error lines.
 */
#include "Services/Transport/SignalingClient.h"
#include "SignalingTestBackend.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using testsupport::spin;
using testsupport::waitUntil;

namespace {

class RecordingDelegate : public QObject, public SignalingClientDelegate {
public:
    void signalingClientDidReceiveMessage(SignalingClient*, const SignalingMessage& message) override
    {
        messages.append(message);
    }
    void signalingClientDidConnect(SignalingClient* client) override
    {
        ++connects;
        // Captured inside the callback so a test can check that isConnected() has already changed
        // by the time the delegate is told.
        connectedWhenTold = client->isConnected();
    }
    void signalingClientDidDisconnect(SignalingClient* client) override
    {
        ++disconnects;
        connectedWhenTold = client->isConnected();
    }
    QList<SignalingMessage> messages;
    int connects = 0;
    int disconnects = 0;
    bool connectedWhenTold = false;
};

class SignalingClientTest : public ::testing::Test {
protected:
    void SetUp() override { client.setDelegate(&delegate); }
    QUrl url() const { return QUrl(backend.baseUrl().replace("http://", "ws://") + "/signal?session=S1&participant=host"); }
    bool open()
    {
        client.connect(url());
        // Waits on both sides, so backend.socket() is non-null once this returns true and tests
        // can drive the server end at once.
        return waitUntil([&] { return delegate.connects == 1 && backend.socket(); });
    }

    SignalingTestBackend backend;
    RecordingDelegate delegate;
    SignalingClient client;
};

TEST_F(SignalingClientTest, SendBeforeAnyConnectIsDropped)
{
    StdoutCapture output;
    client.send(SignalingMessage::offer("v=0"));
    client.disconnect(); // harmless before any connect
    client.disconnect();
    spin(50);
    // No recorded request URL shows that the dropped send did not open a connection on its own.
    EXPECT_TRUE(backend.requestUrls.isEmpty());
    EXPECT_TRUE(output.text().isEmpty());
    // The client never connected, so neither call to disconnect() may produce a disconnect
    // callback.
    EXPECT_EQ(delegate.disconnects, 0);
    EXPECT_FALSE(client.isConnected());
}

TEST_F(SignalingClientTest, ConnectsSendsTextFramesAndDeliversMessagesInOrder)
{
    client.connect(url());
    // Opening is asynchronous, so the client is not yet connected when connect() returns.
    EXPECT_FALSE(client.isConnected());
    // Sent while the socket is still opening: goes out once it is open.
    client.send(SignalingMessage::iceCandidate(0, QStringLiteral("0"), "candidate:early"));
    ASSERT_TRUE(waitUntil([&] { return delegate.connects == 1; }));
    EXPECT_TRUE(delegate.connectedWhenTold);
    EXPECT_TRUE(client.isConnected());
    ASSERT_EQ(backend.requestUrls.size(), 1);
    EXPECT_EQ(QUrlQuery(backend.requestUrls[0]).queryItemValue("participant"), "host");

    client.send(SignalingMessage::offer("v=0\r\n"));
    ASSERT_TRUE(waitUntil([&] { return backend.frames.size() == 2; }));
    // The candidate queued while the socket was opening must reach the server before the offer
    // sent after connecting.
    EXPECT_EQ(backend.frames[0], QString::fromUtf8(SignalingMessage::iceCandidate(0, QStringLiteral("0"), "candidate:early").encode()));
    EXPECT_EQ(backend.frames[1], R"({"type":"offer","payload":"v=0\r\n"})");

    // Text and binary frames alike; a frame that is no message is dropped and the next still comes.
    backend.socket()->sendTextMessage(R"({"type":"answer","payload":"a"})");
    backend.socket()->sendTextMessage("not json");
    // Type names are case sensitive, so "Answer" fails to decode and is dropped just like "not
    // json". Of the five frames only answer, participant-left and recording-start arrive.
    backend.socket()->sendTextMessage(R"({"type":"Answer","payload":"a"})");
    backend.socket()->sendBinaryMessage(R"({"type":"participant-left","payload":"guest"})");
    backend.socket()->sendTextMessage(R"({"type":"recording-start"})");
    ASSERT_TRUE(waitUntil([&] { return delegate.messages.size() == 3; }));
    EXPECT_EQ(delegate.messages[0], SignalingMessage::answer("a"));
    EXPECT_EQ(delegate.messages[1], SignalingMessage::participantLeft("guest"));
    EXPECT_EQ(delegate.messages[2], SignalingMessage::recordingStart());
    EXPECT_EQ(delegate.disconnects, 0);
}

TEST_F(SignalingClientTest, DisconnectClosesWithGoingAwayAndIsConnectedDropsAtOnce)
{
    ASSERT_TRUE(open());
    client.disconnect();
    EXPECT_FALSE(client.isConnected());
    ASSERT_TRUE(waitUntil([&] { return backend.closeCodes.size() == 1; }));
    EXPECT_EQ(backend.closeCodes[0], QWebSocketProtocol::CloseCodeGoingAway);
    spin(100);
    // A client-initiated close may or may not produce a callback, so zero or one is accepted, but
    // never a second.
    EXPECT_LE(delegate.disconnects, 1);
    client.disconnect();
    client.send(SignalingMessage::offer("late"));
    spin(50);
    EXPECT_EQ(backend.frames.size(), 0);
}

TEST_F(SignalingClientTest, ALostConnectionIsReportedOnceAndNothingIsReadAfterIt)
{
    ASSERT_TRUE(open());
    StdoutCapture output;
    // abort() cuts the connection without a close handshake, so the client sees a read error and
    // not an orderly close.
    backend.socket()->abort();
    ASSERT_TRUE(waitUntil([&] { return delegate.disconnects == 1; }));
    spin(100);
    EXPECT_EQ(delegate.disconnects, 1);
    EXPECT_FALSE(delegate.connectedWhenTold);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(output.lines("[Signaling] Receive error: ").size(), 1) << output.text().toStdString();

    // Sending on the lost connection reports a send error and goes nowhere.
    client.send(SignalingMessage::offer("v=0"));
    EXPECT_EQ(output.lines("[Signaling] Send error: ").size(), 1);
}

TEST_F(SignalingClientTest, AServerCloseIsReportedOnceWithoutAReceiveError)
{
    ASSERT_TRUE(open());
    StdoutCapture output;
    // An orderly close from the server counts as a disconnect, but unlike the abort above it must
    // log no receive error.
    backend.socket()->close(QWebSocketProtocol::CloseCodeNormal);
    ASSERT_TRUE(waitUntil([&] { return delegate.disconnects == 1; }));
    spin(100);
    EXPECT_EQ(delegate.disconnects, 1);
    EXPECT_TRUE(output.lines("[Signaling] Receive error: ").isEmpty());
}

TEST_F(SignalingClientTest, AReleasedDelegateIsNotCalled)
{
    auto shortLived = std::make_unique<RecordingDelegate>();
    client.setDelegate(shortLived.get());
    client.connect(url());
    ASSERT_TRUE(waitUntil([&] { return shortLived->connects == 1; }));
    shortLived.reset();
    backend.socket()->sendTextMessage(R"({"type":"answer","payload":"a"})");
    backend.socket()->abort();
    EXPECT_TRUE(waitUntil([&] { return !client.isConnected(); }));
    // Once the delegate is destroyed, the client reports no delegate, and the answer and the abort
    // sent afterwards must not reach the freed object.
    EXPECT_EQ(client.delegate(), nullptr);
}

} // namespace

// Messages up to the relay's 1 MiB come through; a larger one, in one frame or in many, ends
// the connection with a receive error instead of being gathered whole.
TEST(SignalingClientBoundsTest, MessagesOverOneMiBEndTheConnection)
{
    // 1 MiB minus 64 'v' characters plus the 29-byte JSON wrapper gives 1048541 bytes, just under
    // the 1048576-byte limit.
    const QString atLimit = QString::fromUtf8(SignalingMessage::offer(QString(1024 * 1024 - 64, 'v')).encode());
    ASSERT_LE(atLimit.toUtf8().size(), 1024 * 1024);
    const QString tooLarge = QString::fromUtf8(SignalingMessage::offer(QString(8 * 1024 * 1024, 'v')).encode());
    // 512 KiB frames split the messages into pieces, for example two frames for the 1048541-byte
    // message. 16 MiB frames carry even the 8 MiB message whole.
    for (const qint64 frameSize : {qint64(512 * 1024), qint64(16 * 1024 * 1024)}) {
        SCOPED_TRACE(frameSize);
        SignalingTestBackend backend;
        RecordingDelegate delegate;
        SignalingClient client;
        client.setDelegate(&delegate);
        client.connect(QUrl(backend.baseUrl().replace("http://", "ws://") + "/signal?session=S1&participant=host"));
        ASSERT_TRUE(waitUntil([&] { return delegate.connects == 1 && backend.socket(); }));
        backend.socket()->setOutgoingFrameSize(quint64(frameSize));

        backend.socket()->sendTextMessage(atLimit);
        // Longer timeouts give the multi-megabyte transfers time to finish.
        ASSERT_TRUE(waitUntil([&] { return delegate.messages.size() == 1; }, 10000));
        EXPECT_EQ(delegate.messages[0].type(), SignalingMessage::MessageType::offer);

        StdoutCapture output;
        backend.socket()->sendTextMessage(tooLarge);
        ASSERT_TRUE(waitUntil([&] { return delegate.disconnects == 1; }, 10000));
        EXPECT_FALSE(client.isConnected());
        EXPECT_EQ(delegate.messages.size(), 1);
        EXPECT_EQ(output.lines("[Signaling] Receive error: Message too large (over 1 MiB)").size(), 1)
            << output.text().toStdString();
        // Checks the server side as well, so the client must really close the socket and not just
        // stop reading from it.
        EXPECT_TRUE(waitUntil([&] { return !backend.socket() || backend.socket()->state() != QAbstractSocket::ConnectedState; }, 10000))
            << "the socket stays open";
        spin(100);
        EXPECT_EQ(delegate.disconnects, 1);
    }
}
