/*
 * Checks the single-instance handoff over a local socket: the first launch listens under a name,
 * and later launches forward their link to it or claim that name. The running instance then emits
 * the link and an activation. The tests also cover a name left behind by a closed server and a
 * listener owned by another user, which must never receive a link. They also cover a busy instance
 * that does not answer in time and keeps its socket.
 */
#include "Platform/DeepLinkHandoff.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(DeepLinkHandoffTest, SecondLaunchHandsItsUrlToTheRunningInstance)
{
    // The process ID in the name keeps parallel test runs from meeting each other's sockets.
    const QString name = QStringLiteral("velmarinth-test-%1").arg(QCoreApplication::applicationPid());
    DeepLinkHandoff running(name);
    ASSERT_TRUE(running.listen());
    QStringList received;
    QObject::connect(&running, &DeepLinkHandoff::urlReceived, [&](const QString& url) { received << url; });

    // The second launch blocks while it forwards, so it runs off this thread.
    auto forwarded = QtConcurrent::run([name] { return DeepLinkHandoff(name).forward("velmarinth://join/abc", 10000); });
    // The wait runs this thread's events, which the listener needs in order to accept the
    // connection; its 12 s limit exceeds the forward's own 10 s.
    ASSERT_TRUE(testsupport::waitUntil([&] { return forwarded.isFinished(); }, 12000));
    EXPECT_TRUE(forwarded.result());
    EXPECT_EQ(received, QStringList{"velmarinth://join/abc"});

    // With no listener under the name, forward fails within its 300 ms limit.
    EXPECT_FALSE(DeepLinkHandoff(name + "-nobody").forward("velmarinth://join/x", 300));
}

TEST(DeepLinkHandoffTest, StaleSocketIsTakenOver)
{
    const QString name = QStringLiteral("velmarinth-stale-%1").arg(QCoreApplication::applicationPid());
    {
        // A socket file left behind: a server that stops listening without cleaning up.
        QLocalServer left;
        left.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(left.listen(name));
        left.close();
    }
    DeepLinkHandoff instance(name);
    // Listening succeeds on the name that the closed server used.
    EXPECT_TRUE(instance.listen());
}

// The socket may sit in a folder every user writes to: whoever answers there as another user
// is no instance of ours and never gets a launch's link.
TEST(DeepLinkHandoffTest, AListenerOfAnotherUserIsNoInstance)
{
    // Starting a listener as uid 65534 needs root, setpriv to drop identity, and Python to run the
    // listener.
    if (::getuid() != 0 || !QFileInfo::exists("/usr/bin/setpriv") || !QFileInfo::exists("/usr/bin/python3"))
        GTEST_SKIP() << "needs to start a listener as another user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 0x7777 sets every read, write and execute flag for owner, user, group and others, so the
    // other user can create its socket here.
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    const QString name = dir.path() + "/velmarinth-handoff";
    QProcess stranger;
    stranger.setProcessChannelMode(QProcess::MergedChannels);
    // The child listens as the other user, prints 'up' once bound and prints every payload it
    // receives, so its output shows whether any link reached it.
    stranger.start("/usr/bin/setpriv",
                   {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                    "import socket, sys, time\n"
                    "s = socket.socket(socket.AF_UNIX)\n"
                    "s.bind(sys.argv[1]); s.listen()\n"
                    "print('up', flush=True)\n"
                    "while True:\n"
                    "    c, _ = s.accept()\n"
                    "    print('got', c.recv(200), flush=True)\n"
                    "    c.sendall(b'ok\\n')\n",
                    name});
    ASSERT_TRUE(stranger.waitForStarted());
    QByteArray output;
    // Output is accumulated across polls because 'up' may arrive split over several reads.
    ASSERT_TRUE(testsupport::waitUntil([&] { return (output += stranger.readAll()).contains("up"); }, 5000))
        << output.toStdString();

    EXPECT_FALSE(DeepLinkHandoff(name).forward("velmarinth://join/secret-one", 1000));
    DeepLinkHandoff launch(name);
    EXPECT_NE(launch.claim("velmarinth://join/secret-two", 1000), DeepLinkHandoff::Claim::handedOff);
    // Leaves time for any bytes sent to the stranger to be printed before the output is checked.
    testsupport::spin(200);
    output += stranger.readAll();
    EXPECT_FALSE(output.contains("secret")) << output.toStdString();
    stranger.kill();
    stranger.waitForFinished();
}

TEST(DeepLinkHandoffTest, RunningInstanceAnnouncesEveryHandOff)
{
    const QString name = QStringLiteral("velmarinth-activate-%1").arg(QCoreApplication::applicationPid());
    DeepLinkHandoff running(name);
    // With nobody answering under the name, claim makes this object the listener.
    ASSERT_EQ(running.claim(QString(), 1000), DeepLinkHandoff::Claim::listening);
    QStringList links;
    int activations = 0;
    QObject::connect(&running, &DeepLinkHandoff::urlReceived, [&](const QString& url) { links << url; });
    QObject::connect(&running, &DeepLinkHandoff::activated, [&] { ++activations; });
    EXPECT_FALSE(DeepLinkHandoff(name).listen()) << "an answering instance keeps its name";

    // An empty link still counts as a handoff: it activates the instance but emits no link, so the
    // loop yields two activations and one link.
    for (const QString& url : {QString(), QStringLiteral("velmarinth://join/abc")}) {
        auto handedOff = QtConcurrent::run([name, url] { return DeepLinkHandoff(name).claim(url, 3000); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return handedOff.isFinished(); }, 5000));
        EXPECT_EQ(handedOff.result(), DeepLinkHandoff::Claim::handedOff);
    }
    EXPECT_EQ(links, QStringList{"velmarinth://join/abc"});
    EXPECT_EQ(activations, 2);
}

// Busy (a recording being finished) is not gone: the launch gives up and the socket stays.
TEST(DeepLinkHandoffTest, AnInstanceThatDoesNotAnswerKeepsItsSocket)
{
    const QString name = QStringLiteral("velmarinth-busy-%1").arg(QCoreApplication::applicationPid());
    QLocalServer busy; // this thread is blocked in the launch below, so it never answers
    busy.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(busy.listen(name));
    DeepLinkHandoff launch(name);
    // With nobody accepting, claim gives up after 300 ms and reports unanswered rather than taking
    // the name over.
    EXPECT_EQ(launch.claim("velmarinth://join/x", 300), DeepLinkHandoff::Claim::unanswered);
    EXPECT_TRUE(busy.isListening());
    EXPECT_TRUE(QFileInfo::exists(busy.fullServerName()));
    QLocalSocket socket;
    socket.connectToServer(name);
    // The socket still accepts connections, so the busy instance stays reachable.
    EXPECT_TRUE(socket.waitForConnected(500));
}
