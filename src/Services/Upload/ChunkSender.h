#pragma once

#include "Utilities/HttpRequest.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <optional>

class QAbstractSocket;

// Sends the upload's chunk PUTs over one kept-alive HTTP/1.1 connection (TLS for https)
// on the calling thread. The network access manager hands a request body to its worker
// thread 16 KiB per round trip, which caps large uploads far below what the link carries;
// here the whole chunk goes to the socket at once. Redirects are never followed.
class ChunkSender : public QObject {
    Q_OBJECT
public:
    explicit ChunkSender(QObject* parent = nullptr);
    ~ChunkSender() override;

    // One request; a transport failure (refused, closed, no progress for timeoutMs, TLS, a
    // reply too large to hold) throws URLError, any HTTP status is a reply, and an answer that is not HTTP is a
    // reply with status 0.
    QCoro::Task<HttpResponse> put(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                  int timeoutMs);
    // Ends a request in flight with "Operation canceled".
    void abort();

signals:
    void finished();

private:
    void openConnection();
    void sendRequest();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void fail(int code, const QString& description);
    // A reply past the limits of Utilities/HttpRequest: the request fails as a transport error.
    void failTooLarge();
    void complete(HttpResponse response);
    void dropConnection();

    QAbstractSocket* m_socket = nullptr;
    QString m_origin; // scheme://authority of m_socket's connection
    QTimer m_idle;
    bool m_busy = false;
    bool m_reused = false; // the request went out on a connection kept from before
    bool m_retried = false;
    QUrl m_url;
    QByteArray m_head;
    QByteArray m_body;
    QByteArray m_buffer;
    std::optional<HttpResponse> m_response;
    std::optional<std::pair<int, QString>> m_error;
};
