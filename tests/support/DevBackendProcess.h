#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <memory>

// Runs build/bin/velmarinth-devbackend on 127.0.0.1 for end-to-end tests: a free port
// unless one is given, its data in dataDir (a temporary folder when empty).
class DevBackendProcess {
public:
    explicit DevBackendProcess(const QString& dataDir = {});
    ~DevBackendProcess();

    // Starts the program and waits for its "listening" line; false (with a gtest failure
    // message in lastError()) when it does not come up.
    bool start(quint16 port = 0, const QStringList& extraArguments = {});
    // SIGKILL, so nothing is flushed on the way out.
    void kill();
    // SIGTERM and wait.
    void stop();

    quint16 port() const { return m_port; }
    // The running program's process id (0 when none).
    qint64 pid() const;
    // A "Vm…" figure of the running program from /proc/<pid>/status, in bytes ("VmRSS", "VmHWM").
    qint64 memoryFigure(const char* name) const;
    QString baseUrl() const;
    QString dataDir() const { return m_dataDir; }
    QString lastError() const { return m_error; }
    // Everything the current (or last) run printed so far.
    QByteArray output();

    // GET on the backend, answered JSON; an empty array when the request fails.
    QJsonArray getArray(const QString& path) const;
    QJsonArray uploads() const { return getArray(QStringLiteral("/api/uploads")); }
    QJsonArray tracks(const QString& sessionId) const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_dataDir;
    std::unique_ptr<class QTemporaryDir> m_ownDir;
    quint16 m_port = 0;
    QByteArray m_output;
    QString m_error;
};
