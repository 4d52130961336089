/*
 * Helpers for the live-call tests. They look up the synthetic capture devices through the shared
 * DeviceMonitor and give session options tuned for a call on loopback. They read the join page's
 * status from the backend over HTTP and control browser child processes through /proc and signals.
 * browserProcessGroups finds the groups that StoppedProcessGroup freezes and resumes.
 */
#include "support/LiveCallSupport.h"

#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "support/SyncHttp.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QUrl>
#include <csignal>
#include <unistd.h>

namespace testsupport {

CaptureDevicePtr syntheticCamera()
{
    // The camera list is asked for before the lookup by id; its result is not used here.
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    return DeviceMonitor::shared().device(QString::fromLatin1(SyntheticDevices::cameraID));
}

CaptureDevicePtr syntheticMicrophone()
{
    DeviceMonitor::shared().devices(CaptureDevice::Kind::microphone);
    return DeviceMonitor::shared().device(QString::fromLatin1(SyntheticDevices::microphoneID));
}

SessionManager::Options loopbackSessionOptions()
{
    SessionManager::Options options;
    // Both values are milliseconds; short ones keep a call on this machine quick.
    options.pollIntervalMs = 50;
    options.offerDelayMs = 100;
    options.webRTC.iceLocalAddresses = {QStringLiteral("127.0.0.1")};
    return options;
}

QJsonObject pageStatus(const QString& backendBaseUrl, const QString& sessionId, const QString& participant)
{
    // The session id is percent-encoded so it stays one path segment; "a b" becomes "a%20b".
    const auto reply = httpRequest("GET", backendBaseUrl + QStringLiteral("/join/")
                                              + QString::fromLatin1(QUrl::toPercentEncoding(sessionId))
                                              + QStringLiteral("/status"));
    // A reply that is not a JSON object, or lacks the participant, yields an empty object.
    return QJsonDocument::fromJson(reply.body).object().value(participant).toObject();
}

QList<qint64> browserProcessGroups()
{
    QList<qint64> groups;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Only numeric entries of /proc are processes.
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp …"; the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        // The last ')' is used because the name itself may contain ')'.
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QByteArray name = line.mid(open + 1, close - open - 1);
        // After ") " the fields are state, ppid and pgrp, so fields[1] is the parent and fields[2]
        // the group.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 3 || !name.startsWith("chrom"))
            continue;
        // A browser counts only when it is a direct child of this process and leads its own group,
        // that is, its pgrp equals its pid.
        if (fields[1].toLongLong() == qint64(::getpid()) && fields[2].toLongLong() == pid)
            groups.append(pid);
    }
    return groups;
}

StoppedProcessGroup::StoppedProcessGroup(qint64 group) : m_group(group)
{
    // A negative pid signals every process of the group; a group of 0 or less is left alone.
    if (m_group > 0)
        ::kill(-pid_t(m_group), SIGSTOP);
}

StoppedProcessGroup::~StoppedProcessGroup()
{
    // SIGCONT resumes the whole group when the object goes away.
    if (m_group > 0)
        ::kill(-pid_t(m_group), SIGCONT);
}

} // namespace testsupport
