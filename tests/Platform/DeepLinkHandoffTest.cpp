#include "Platform/DeepLinkHandoff.h"
#include "support/TestEnvironment.h"

#include <QLocalServer>
#include <QtConcurrent>
#include <gtest/gtest.h>

TEST(DeepLinkHandoffTest, SecondLaunchHandsItsUrlToTheRunningInstance)
{
    const QString name = QStringLiteral("velmarinth-test-%1").arg(QCoreApplication::applicationPid());
    DeepLinkHandoff running(name);
    ASSERT_TRUE(running.listen());
    QStringList received;
    QObject::connect(&running, &DeepLinkHandoff::urlReceived, [&](const QString& url) { received << url; });

    // The second launch blocks while it forwards, so it runs off this thread.
    auto forwarded = QtConcurrent::run([name] { return DeepLinkHandoff(name).forward("velmarinth://join/abc"); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return forwarded.isFinished(); }, 5000));
    EXPECT_TRUE(forwarded.result());
    EXPECT_EQ(received, QStringList{"velmarinth://join/abc"});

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
    EXPECT_TRUE(instance.listen());
}
