/*
 * Decides for each test whether it runs here or is re-run, through NetworkIsolation, in a
 * loopback-only network namespace, and reports the copy's result as this test's.
 */
#include "support/LoopbackNetwork.h"

#include "Platform/WebRTC/NetworkIsolation.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {
// Inside the isolated copy, loopback comes up before any fixture listens on it.
const bool loopbackUp = NetworkIsolation::isIsolatedChild() && NetworkIsolation::bringUpLoopback();
} // namespace

namespace testsupport {

bool enterLoopbackNetwork()
{
    QString error;
    if (NetworkIsolation::isIsolatedChild()) {
        // A failed loopback bring-up or child preparation fails the test at once.
        if (!loopbackUp || !NetworkIsolation::prepareChild(&error)) {
            ADD_FAILURE() << "inside the test's network namespace: " << error.toStdString();
            return false;
        }
        return true;
    }
    // A process that already has only loopback needs no copy.
    if (NetworkIsolation::isLoopbackOnly())
        return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite "Call" and test "Guest" give "--gtest_filter=Call.Guest", so the copy runs only this
    // test.
    const QString filter = QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()),
                                                                        QString::fromUtf8(test->name()));
    // A negative code means the copy could not be run at all; any other value is its exit code.
    const int code = NetworkIsolation::runIsolated(QCoreApplication::applicationFilePath(), {filter}, &error);
    if (code < 0)
        ADD_FAILURE() << "could not run the test in a loopback-only network namespace: " << error.toStdString();
    else
        EXPECT_EQ(code, 0) << "the test failed inside its loopback-only network namespace (its output is above)";
    // Always false outside the copy, so the macro returns once the result has been reported.
    return false;
}

} // namespace testsupport
