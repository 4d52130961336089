#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"
#include "Utilities/Settings.h"

int main(int argc, char** argv)
{
    // Every test process gets its own XDG folders so nothing touches the user's files.
    // Tests use the synthetic camera and microphone, and share one plugin registry so
    // GStreamer does not rescan its plugins in every test process.
    if (qEnvironmentVariableIsEmpty("VELMARINTH_SYNTHETIC_DEVICES"))
        qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");
    if (qEnvironmentVariableIsEmpty("GST_REGISTRY"))
        qputenv("GST_REGISTRY", VELMARINTH_BIN_DIR "/../tests/gst-registry.bin");
    // A child test process of a test that looks at the child's files afterwards is given its folders.
    QTemporaryDir home;
    home.setAutoRemove(true);
    const QString given = qEnvironmentVariable("VELMARINTH_TEST_XDG_ROOT");
    testsupport::useXdgRoot(given.isEmpty() ? home.path() : given);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Settings::configure();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
