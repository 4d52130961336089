/*
 * Runs one headless Chromium as a child process on a given page. start() finds the program on the
 * PATH and makes a fresh temporary directory for the profile and the output log. It launches the
 * browser in its own process group, tied to our lifetime. stop() ends that group politely and then
 * by force, while kill() ends it by force at once. output() reads the log file, which outlives the
 * process until the next start() replaces the directory.
 */
#include "Platform/WebRTC/BrowserPeer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

BrowserPeer::BrowserPeer() = default;

BrowserPeer::~BrowserPeer() { stop(); }

QString BrowserPeer::executable()
{
    // The names are tried in order, so "chromium" wins when both are installed.
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

QStringList BrowserPeer::arguments(const QString& profileDir, const QUrl& url)
{
    return {QStringLiteral("--headless"),
            QStringLiteral("--no-sandbox"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-quic"),
            QStringLiteral("--no-first-run"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"),
            QStringLiteral("--use-fake-device-for-media-stream=fps=30"),
            QStringLiteral("--use-fake-ui-for-media-stream"),
            QStringLiteral("--allow-loopback-in-peer-connection"),
            // Host candidates as plain addresses (the ICE agent cannot resolve .local names).
            QStringLiteral("--disable-features=WebRtcHideLocalIpsWithMdns"),
            QStringLiteral("--autoplay-policy=no-user-gesture-required"),
            QStringLiteral("--user-data-dir=") + profileDir,
            url.toString(QUrl::FullyEncoded)};
}

bool BrowserPeer::start(const QUrl& url, QString* error)
{
    // Any earlier browser is stopped first, so a peer never runs two; replacing m_profile below
    // then removes the old profile directory.
    stop();
    const QString program = executable();
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("chromium is not installed");
        return false;
    }
    m_profile = std::make_unique<QTemporaryDir>();
    m_process = std::make_unique<QProcess>();
    // Written to a file: an unread pipe would stall the browser once full.
    m_process->setStandardOutputFile(m_profile->filePath(QStringLiteral("output.log")));
    // Both streams go to the same file; Append keeps stderr from truncating what stdout wrote.
    m_process->setStandardErrorFile(m_profile->filePath(QStringLiteral("output.log")), QIODevice::Append);
    // The modifier runs in the child after fork and before exec, so only the browser gets the new
    // group and the death signal.
    m_process->setChildProcessModifier([] {
        ::setpgid(0, 0);                      // its own group, so stop() reaches every helper process
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);   // and it never outlives us
    });
    m_process->start(program, arguments(m_profile->filePath(QStringLiteral("profile")), url));
    if (!m_process->waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("chromium did not start: ") + m_process->errorString();
        // The profile directory is kept on failure, so output() can still show what was printed.
        m_process.reset();
        return false;
    }
    return true;
}

void BrowserPeer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        const qint64 pid = m_process->processId();
        if (pid > 0)
            ::kill(-pid_t(pid), SIGTERM);
        // The group gets 5 s to exit after SIGTERM, then SIGKILL and up to 5 s more.
        if (!m_process->waitForFinished(5000)) {
            if (pid > 0)
                ::kill(-pid_t(pid), SIGKILL);
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

void BrowserPeer::kill()
{
    if (!m_process)
        return;
    const qint64 pid = m_process->processId();
    // No SIGTERM is sent first, so the page gets no chance to close its connections.
    if (pid > 0 && m_process->state() != QProcess::NotRunning)
        ::kill(-pid_t(pid), SIGKILL);
    m_process->waitForFinished(5000);
    m_process.reset();
}

bool BrowserPeer::isRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }

QByteArray BrowserPeer::output() const
{
    if (!m_profile)
        return {};
    // The file is read fresh on each call and holds both stdout and stderr.
    QFile file(m_profile->filePath(QStringLiteral("output.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
