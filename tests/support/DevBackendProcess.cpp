/*
 * Runs the dev backend executable as a child process on a data directory, learns its port from the
 * console line it prints, and gives tests helpers to query it over HTTP and read its memory use
 * from /proc. The output() method accumulates everything the process printed into m_output; start,
 * stop and kill all call it, so the text stays available afterwards.
 */
#include "support/DevBackendProcess.h"

#include "support/SyncHttp.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

DevBackendProcess::DevBackendProcess(const QString& dataDir) : m_dataDir(dataDir)
{
    // With no directory given, the object owns a temporary one, which lives exactly as long as the
    // object does.
    if (m_dataDir.isEmpty()) {
        m_ownDir = std::make_unique<QTemporaryDir>();
        m_dataDir = m_ownDir->path();
    }
}

DevBackendProcess::~DevBackendProcess() { stop(); }

bool DevBackendProcess::start(quint16 port, const QStringList& extraArguments)
{
    // Any earlier process is stopped first, so start can be called again on the same object.
    stop();
    m_output.clear();
    m_port = 0;
    m_process = std::make_unique<QProcess>();
    // Merged channels let the listening line be found whichever stream the process prints it on.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral(VELMARINTH_BIN_DIR "/velmarinth-devbackend"),
                     QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--data"), m_dataDir}
                         + extraArguments);
    if (!m_process->waitForStarted(5000)) {
        m_error = QStringLiteral("velmarinth-devbackend did not start: ") + m_process->errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    const bool up = testsupport::waitUntil(
        [&] {
            output();
            const auto match = listening.match(QString::fromUtf8(m_output));
            if (match.hasMatch())
                m_port = quint16(match.captured(1).toUInt());
            // Waiting also ends early when the process exits, rather than running out the full 10
            // seconds.
            return match.hasMatch() || m_process->state() == QProcess::NotRunning;
        },
        10000);
    // up alone can mean the process exited; only a parsed port shows it actually announced its
    // address. The port is read from the output, not taken from the argument.
    if (!up || m_port == 0) {
        m_error = QStringLiteral("velmarinth-devbackend did not come up: ") + QString::fromUtf8(m_output);
        return false;
    }
    return true;
}

void DevBackendProcess::kill()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
    output();
}

void DevBackendProcess::stop()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    // Asks politely first and kills only after 5 seconds without an exit.
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    output();
}

qint64 DevBackendProcess::pid() const
{
    return m_process && m_process->state() == QProcess::Running ? m_process->processId() : 0;
}

qint64 DevBackendProcess::memoryFigure(const char* name) const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    // The figure is read from Linux /proc, where values are in kB and are returned as bytes. For
    // example, "VmRSS:   12345 kB" gives 12641280.
    if (pid() == 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression line(QLatin1String(name) + QStringLiteral(":\\s+(\\d+) kB"));
    const auto match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : 0;
}

QString DevBackendProcess::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

QByteArray DevBackendProcess::output()
{
    if (m_process)
        m_output += m_process->readAll();
    return m_output;
}

QJsonArray DevBackendProcess::getArray(const QString& path) const
{
    return QJsonDocument::fromJson(testsupport::httpRequest("GET", baseUrl() + path).body).array();
}

QJsonArray DevBackendProcess::tracks(const QString& sessionId) const
{
    // The id is percent-encoded so it stays a single path segment.
    return getArray(QStringLiteral("/api/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(sessionId))
                    + QStringLiteral("/tracks"));
}
