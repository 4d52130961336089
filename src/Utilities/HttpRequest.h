#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>

// HTTP/1.1 on the wire, for the few places that speak it over a plain socket: the upload's
// chunk sender (responses), the local backend and the scripted test server (requests).
struct HttpRequest {
    QByteArray method;
    QByteArray path; // with query
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

struct HttpResponse {
    QByteArray version; // "HTTP/1.1"
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    // Whether the connection may carry another request after this response.
    bool keepsConnection() const;
};

namespace Http {
// Limits on what a peer may send before the parse gives up: a response's status line and
// headers, one chunk-size or trailer line (requests and responses alike).
inline constexpr qsizetype maxResponseHeadBytes = 8 * 1024;
inline constexpr qsizetype maxChunkLineBytes = 4 * 1024;
// The body of any reply the app reads from a backend or the storage service.
inline constexpr qint64 maxReplyBodyBytes = 4 * 1024 * 1024;

enum class Parse {
    incomplete, // need more bytes; nothing consumed
    headOnly, // the head is complete (request holds it), the body is not yet all there
    complete, // request filled and its bytes removed from the buffer
    malformed,
    tooLarge, // past the body limit, or a head or line past its limit
};

// Parses the request at the front of buffer. Content-Length and chunked bodies.
Parse takeRequest(QByteArray& buffer, HttpRequest& request, qint64 maxBodyBytes);

// Parses the response at the front of buffer (complete, incomplete, malformed or tooLarge).
// The head may take maxResponseHeadBytes, trailers as much again.
// `closed`: the peer has closed, so a body without a length ends here. A response to HEAD is
// not expected (every body is read by its framing).
Parse takeResponse(QByteArray& buffer, HttpResponse& response, qint64 maxBodyBytes, bool closed);

QByteArray reasonPhrase(int status);

// Status line and headers (with Content-Length unless given, and "Connection: close" when asked), ending in an empty line.
QByteArray responseHead(int status, const QList<QPair<QByteArray, QByteArray>>& headers, qint64 contentLength,
                        bool close);

// The path without its query, and one query parameter (percent-decoded).
QByteArray pathOnly(const QByteArray& path);
QByteArray queryValue(const QByteArray& path, const QByteArray& name);
} // namespace Http
