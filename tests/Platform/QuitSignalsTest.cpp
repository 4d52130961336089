/*
 * Checks QuitSignals in a child copy of this test binary. The parent starts the child on
 * ChildTakesLongToQuit and waits for its READY line. It then sends SIGTERM, SIGHUP or SIGINT, and
 * the first signal must reach the quitRequested handler while the child keeps running. Sending the
 * same signal again must end the child at once, by that signal.
 */
#include "Platform/QuitSignals.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

// Runs only as the child process of the next test: its quitting never ends.
TEST(QuitSignalsTest, ChildTakesLongToQuit)
{
    // Only the parent sets this variable, so a normal suite run skips this test instead of
    // spinning for a minute.
    if (qEnvironmentVariableIsEmpty("VELMARINTH_TEST_QUIT_SIGNALS_CHILD"))
        GTEST_SKIP() << "only run by FirstSignalReachesTheLoopASecondEndsAtOnce";
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, [](int number) {
        // Each line is flushed at once because stdout into the parent's pipe is block-buffered,
        // and the parent waits on these exact lines.
        std::printf("QUITTING %d\n", number);
        std::fflush(stdout);
    });
    std::printf("READY\n");
    std::fflush(stdout);
    testsupport::spin(60000);
}

TEST(QuitSignalsTest, FirstSignalReachesTheLoopASecondEndsAtOnce)
{
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(number);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VELMARINTH_TEST_QUIT_SIGNALS_CHILD", "1");
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=QuitSignalsTest.ChildTakesLongToQuit"});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        const auto said = [&](const QByteArray& line) {
            // Output is appended across reads because each read drains the pipe and a line may
            // arrive in pieces.
            return testsupport::waitUntil([&] { return (output += child.readAllStandardOutput()).contains(line); }, 20000);
        };
        ASSERT_TRUE(said("READY\n"));
        ::kill(pid_t(child.processId()), number);
        ASSERT_TRUE(said(QByteArray("QUITTING ") + QByteArray::number(number) + "\n"));
        // A short pause lets an exit caused by the first signal show up before the state is
        // checked.
        testsupport::spin(200);
        EXPECT_EQ(child.state(), QProcess::Running) << "the first signal only asks";

        ::kill(pid_t(child.processId()), number);
        ASSERT_TRUE(testsupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 3000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(child.exitCode(), number) << "ended by the signal itself";
    }
}
