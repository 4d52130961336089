/*
 * Lets a test run inside a private mount namespace and make folders really fail there. On its
 * first call, enterPrivateMounts re-launches this test binary, filtered to the current test, under
 * unshare, and marks the child with an environment variable. In the child the same call sees the
 * variable and returns true, so the test goes on. TmpfsMount checks that variable too and will not
 * mount outside the child; its remount passes the size again. AsOrdinaryUser switches the thread's
 * file-system uid for a scope, and fillUp writes until the device is full.
 */
#include "support/FileSystemFaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

namespace {
// Set to "1" in the child's environment; enterPrivateMounts and TmpfsMount read it to tell whether
// they run inside the namespace.
constexpr const char* childVariable = "VELMARINTH_PRIVATE_MOUNTS";

QString systemError(const char* what)
{
    // Must be called right after the failing call, before anything else can change errno.
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

bool works(const QStringList& prefix)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    // Runs the candidate with "-- true", so success means this machine allows that namespace;
    // {"unshare","--mount"} runs "unshare --mount -- true".
    probe.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral("--"), QStringLiteral("true")});
    // A probe that has not finished within 10 s counts as not working.
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

QStringList unshareCommand()
{
    const QStringList asRoot{QStringLiteral("unshare"), QStringLiteral("--mount")};
    const QStringList asUser{QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                             QStringLiteral("--mount")};
    // Plain --mount is tried only when the effective uid is 0. Otherwise, or when it fails, a user
    // namespace that maps the user to root is tried.
    if (::geteuid() == 0 && works(asRoot))
        return asRoot;
    if (works(asUser))
        return asUser;
    return {};
}
} // namespace

bool enterPrivateMounts()
{
    // Inside the child the namespace already exists, so the test simply goes on.
    if (qEnvironmentVariable(childVariable) == QLatin1String("1"))
        return true;
    const QStringList prefix = unshareCommand();
    if (prefix.isEmpty()) {
        ADD_FAILURE() << "cannot enter a private mount namespace (unshare --mount needs root, or user namespaces "
                         "must be enabled)";
        return false;
    }
    // The test currently running supplies the name, so this has to be called from a test body, as
    // the macro does.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite "Storage" and test "ReadOnly" give "--gtest_filter=Storage.ReadOnly", so the child
    // runs only this test.
    const QString filter = QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()),
                                                                        QString::fromUtf8(test->name()));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // The child's output appears in this process's output, which is where the failure message
    // below points.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs in the forked child before exec: if this process dies, the kernel sends SIGKILL to the
    // child.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(prefix.first(),
                  prefix.mid(1) + QStringList{QStringLiteral("--"), QCoreApplication::applicationFilePath(), filter});
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start " << prefix.join(' ').toStdString() << ": "
                      << process.errorString().toStdString();
        return false;
    }
    // There is no timeout; the test's result is only known once the child ends.
    process.waitForFinished(-1);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "the test crashed inside its private mount namespace";
    EXPECT_EQ(process.exitCode(), 0) << "the test failed inside its private mount namespace (its output is above)";
    // Always false here, so the macro returns; the EXPECTs above carry the outcome.
    return false;
}

// The file-system user id is per thread and drops the root's override of permission bits.
AsOrdinaryUser::AsOrdinaryUser()
    : m_previous(::setfsuid(65534))
{
}

// setfsuid returned the previous file-system uid, kept in m_previous; restoring it ends the
// override for this thread.
AsOrdinaryUser::~AsOrdinaryUser() { ::setfsuid(uid_t(m_previous)); }

TmpfsMount::TmpfsMount(const QString& folder, qint64 bytes)
    : m_folder(folder)
    , m_bytes(bytes)
{
    // Outside the namespace a mount would change the host's view, so it is refused with an error
    // instead.
    if (qEnvironmentVariable(childVariable) != QLatin1String("1")) {
        m_error = QStringLiteral("not in a private mount namespace");
        return;
    }
    // 65536 bytes give the options "size=65536".
    const QByteArray options = "size=" + QByteArray::number(bytes);
    // On failure m_mounted stays false, so the destructor does not unmount.
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0)
        m_error = systemError("mount tmpfs");
    else
        m_mounted = true;
}

TmpfsMount::~TmpfsMount()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool TmpfsMount::setReadOnly(bool readOnly)
{
    // The size is passed again with the remount so the tmpfs keeps its limit.
    const QByteArray options = "size=" + QByteArray::number(m_bytes);
    // Without MS_RDONLY the remount makes it writable again.
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    if (::mount(nullptr, QFile::encodeName(m_folder).constData(), nullptr, flags, options.constData()) != 0) {
        m_error = systemError("remount");
        return false;
    }
    return true;
}

QString fillUp(const QString& folder)
{
    const QString path = folder + QStringLiteral("/filler");
    QFile filler(path);
    // Unbuffered, so each write reaches the file system at once and the loop sees the first short
    // or failed write.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {};
    // Page by page, so not even a part of a page is left over.
    const QByteArray page(4096, 'x');
    // The loop ends at the first write that stores less than a whole page, which happens when the
    // device runs out of room.
    while (filler.write(page) == page.size()) {
    }
    // The path is returned although the last write fell short: that short write is what shows the
    // disk is full.
    return path;
}

} // namespace testsupport
