/*
 * Sends one HTTP request and blocks, spinning the event loop, until it finishes or times out. It
 * returns the status, error, body and lower-cased headers.
 */
#include "support/SyncHttp.h"

#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QUrl>
#include <memory>

namespace testsupport {

HttpResult httpRequest(const QByteArray& method, const QString& url, const QByteArray& body,
                       const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs)
{
    // One manager, owned by the application, is created once and reused by every call.
    static QNetworkAccessManager* network = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // The upload body's buffer gets the reply as its parent, so it is freed with the reply.
    auto* buffer = new QBuffer;
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    std::unique_ptr<QNetworkReply> reply(network->sendCustomRequest(request, method, buffer));
    buffer->setParent(reply.get());
    // The wait allows 2 s beyond the transfer timeout, so Qt's own timeout normally ends the
    // request first.
    waitUntil([&] { return reply->isFinished(); }, timeoutMs + 2000);
    HttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Status stays 0 when no HTTP reply came, e.g. on a refused connection.
    result.status = status.isValid() ? status.toInt() : 0;
    result.error = reply->error();
    result.body = reply->readAll();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        result.headers.insert(name.toLower(), value);
    return result;
}

} // namespace testsupport
