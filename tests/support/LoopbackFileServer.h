#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

// A tiny HTTP/1.1 server on 127.0.0.1 for download tests: GET of a known path
// answers with its body, sent in pieces across event-loop turns so the client
// sees its progress; any other path gets 404.
class LoopbackFileServer : public QObject {
    Q_OBJECT
public:
    struct File {
        QByteArray body;
        int status = 200;
        // Close the connection after this many body bytes (the header still
        // announces the whole length); -1 sends everything.
        qint64 cutAfter = -1;
        // Pause between pieces; Qt publishes download progress at most every 100 ms or
        // so, so a download that should show progress must take a few times that.
        int pieceDelayMs = 1;
    };

    explicit LoopbackFileServer(QObject* parent = nullptr);
    bool listen();
    QUrl url(const QString& path) const;

    void serve(const QString& path, const File& file) { m_files[path] = file; }
    int requestCount() const { return m_requests; }
    static constexpr qint64 pieceSize = 16 * 1024;

private:
    void answer(class QTcpSocket* socket, const QByteArray& request);

    QTcpServer m_server;
    QMap<QString, File> m_files;
    int m_requests = 0;
};
