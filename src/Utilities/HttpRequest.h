#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>

// One HTTP/1.1 request as a loopback server receives it (the local backend and the
// scripted test server share this wire handling).
struct HttpRequest {
    QByteArray method;
    QByteArray path; // with query
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

namespace Http {
enum class Parse {
    incomplete, // need more bytes; nothing consumed
    headOnly, // the head is complete (request holds it), the body is not yet all there
    complete, // request filled and its bytes removed from the buffer
    malformed,
    tooLarge,
};

// Parses the request at the front of buffer. Content-Length and chunked bodies.
Parse takeRequest(QByteArray& buffer, HttpRequest& request, qint64 maxBodyBytes);

QByteArray reasonPhrase(int status);

// Status line and headers (with Content-Length unless given, and "Connection: close" when asked), ending in an empty line.
QByteArray responseHead(int status, const QList<QPair<QByteArray, QByteArray>>& headers, qint64 contentLength,
                        bool close);

// The path without its query, and one query parameter (percent-decoded).
QByteArray pathOnly(const QByteArray& path);
QByteArray queryValue(const QByteArray& path, const QByteArray& name);
} // namespace Http
