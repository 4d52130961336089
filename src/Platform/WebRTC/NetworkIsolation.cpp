/*
 * Runs a program inside a private network namespace and lets that program confirm where it is.
 * runIsolated(), in the parent, finds a working unshare prefix and starts "unshare … -- program
 * args" with the child variable set to "1". It forwards our terminal to the child and waits for it
 * to finish. The child uses isIsolatedChild() to see that it is the isolated copy, then
 * prepareChild() to check that only loopback interfaces exist and to bring "lo" up, since a new
 * namespace starts with it down.
 */
#include "Platform/WebRTC/NetworkIsolation.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NetworkIsolation {

bool isLoopbackOnly()
{
    // With no interfaces at all, this returns true.
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            return false;
    return true;
}

bool isIsolatedChild() { return qEnvironmentVariable(childVariable) == QLatin1String("1"); }

bool bringUpLoopback(QString* error)
{
    // Any socket is enough for the interface ioctls; the datagram socket is only a handle.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("socket: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ifreq request{};
    // The request was zero-filled and at most IFNAMSIZ-1 bytes are copied, so the name stays
    // terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // Flags are written only when the interface is down; an interface already up is left as it is.
    if (ok && !(request.ifr_flags & IFF_UP)) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    // The message is built before close(), so errno still holds the failing ioctl's error.
    if (!ok && error)
        *error = QStringLiteral("cannot bring the loopback interface up: ") + QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return ok;
}

bool prepareChild(QString* error)
{
    if (!isLoopbackOnly()) {
        if (error)
            *error = QStringLiteral("the network namespace has interfaces besides loopback");
        return false;
    }
    return bringUpLoopback(error);
}

namespace {
void dieWithParent() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

bool works(const QStringList& prefix)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    // The probe runs "true" through the prefix and counts as working only on a clean exit with
    // code 0 within 10 s.
    probe.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral("--"), QStringLiteral("true")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}
} // namespace

QStringList unshareCommand(QString* error)
{
    // The probe runs once per process and its result is cached, an empty one included, so later
    // calls never retry.
    static const QStringList command = [] {
        const QStringList asRoot{QStringLiteral("unshare"), QStringLiteral("--net")};
        const QStringList asUser{QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                 QStringLiteral("--net")};
        // As root, plain "unshare --net" is tried first; otherwise, or if it fails, a user
        // namespace that maps us to root is tried.
        if (::geteuid() == 0 && works(asRoot))
            return asRoot;
        if (works(asUser))
            return asUser;
        return QStringList();
    }();
    // The error is filled on every call that finds no usable command, not just the first.
    if (command.isEmpty() && error)
        *error = QStringLiteral("cannot enter a private network namespace (unshare --net needs root, or user "
                                "namespaces must be enabled)");
    return command;
}

int runIsolated(const QString& program, const QStringList& arguments, QString* error)
{
    const QStringList prefix = unshareCommand(error);
    if (prefix.isEmpty())
        return -1;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // The child is killed when we die, so an isolated run never outlives the parent.
    process.setChildProcessModifier(dieWithParent);
    process.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral("--"), program} + arguments);
    if (!process.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("cannot start ") + prefix.join(QLatin1Char(' ')) + QStringLiteral(": ")
                + process.errorString();
        return -1;
    }
    // There is no time limit; this blocks until the isolated program ends.
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit) {
        if (error)
            *error = QStringLiteral("the isolated process crashed");
        return -1;
    }
    return process.exitCode();
}

} // namespace NetworkIsolation
