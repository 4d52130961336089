#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>

class QObject;
class QThread;
class QTcpServer;

// A loopback HTTP peer that never finishes its reply: every request head is answered with
// `prefix`, then `filler` is written every 40 ms for as long as the client keeps reading (a fast
// remote server; faster only tests how long a busy test machine stalls its GUI thread). It
// runs on a thread of its own, as a remote server would, so the client's thread only receives.
class EndlessReplyServer {
public:
    EndlessReplyServer(QByteArray prefix, QByteArray filler);
    ~EndlessReplyServer();
    QString url(const QString& path = {}) const;
    // Bytes of filler written so far.
    qint64 sent() const { return m_sent; }

private:
    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr; // lives on m_thread, like the server
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    std::atomic<qint64> m_sent{0};
};

namespace testsupport {
// This process's resident memory in bytes (0 when unknown).
qint64 residentBytes();
} // namespace testsupport
