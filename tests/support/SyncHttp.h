#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QPair>
#include <QString>

namespace testsupport {

// The outcome of one blocking request (the event loop spins while it runs).
struct HttpResult {
    int status = 0; // 0: no HTTP reply
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray header(const char* name) const { return headers.value(QByteArray(name).toLower()); }
};

// Sends one request (redirects are not followed) and waits for the reply.
HttpResult httpRequest(const QByteArray& method, const QString& url, const QByteArray& body = {},
                       const QList<QPair<QByteArray, QByteArray>>& headers = {}, int timeoutMs = 5000);

} // namespace testsupport
