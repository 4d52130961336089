/*
 * Parses HTTP/1.x requests and responses from a byte buffer that grows as bytes arrive, and builds
 * response heads. takeRequest and takeResponse find the blank line that ends the head and split it
 * with parseHead. They then frame the body by Content-Length, by chunked encoding through
 * readChunked and lineEnd, or (responses only) by the connection closing. A call either removes
 * one whole message from the front of the buffer or leaves the buffer untouched and reports why,
 * so callers append bytes and call again after incomplete or headOnly. Limits on heads, lines,
 * trailers and bodies are checked before waiting for more bytes.
 */
#include "Utilities/HttpRequest.h"

#include <QUrlQuery>
#include <limits>

namespace Http {
namespace {
// A request head longer than this without its ending blank line is malformed; it also limits
// request trailers.
constexpr qsizetype maxRequestHeadBytes = 64 * 1024;
// Framing bytes a chunked body may carry beyond its data (size lines, their ends).
constexpr qint64 chunkFramingAllowance = 64 * 1024;

// A chunk-size line: hexadecimal digits, optionally followed by ";extensions". A value past
// the 64-bit range saturates (and is then too large for any limit) instead of overflowing.
bool parseChunkSize(QByteArrayView line, qint64& size)
{
    // Extensions after ';' are ignored; only the trimmed digits before them count.
    const qsizetype semicolon = line.indexOf(';');
    const QByteArrayView digits = (semicolon < 0 ? line : line.first(semicolon)).trimmed();
    if (digits.isEmpty())
        return false;
    qint64 value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // value > (max - digit) / 16 tests whether value * 16 + digit would overflow, without
        // overflowing itself; sixteen 'f' digits trip it on the last digit.
        value = value > (std::numeric_limits<qint64>::max() - digit) / 16 ? std::numeric_limits<qint64>::max()
                                                                           : value * 16 + digit;
    }
    size = value;
    return true;
}

// The end of the line starting at pos ("\r\n"), -1 while it is not all there; a line longer
// than maxChunkLineBytes sets failure instead of waiting for more.
qsizetype lineEnd(const QByteArray& buffer, qsizetype pos, Parse& failure)
{
    const qsizetype end = buffer.indexOf("\r\n", pos);
    // With no line end yet, the bytes after pos so far count as the line; 5000 bytes with no CRLF
    // fail now at the 4096 limit instead of waiting.
    if ((end < 0 ? buffer.size() - pos : end - pos) > maxChunkLineBytes) {
        failure = Parse::tooLarge;
        return -1;
    }
    return end;
}

// Chunked body starting at pos; returns false when incomplete; failure set on bad framing or
// when the body, a line or the trailers pass their limits (checked before waiting for more).
bool readChunked(const QByteArray& buffer, qsizetype pos, qint64 maxBodyBytes, qsizetype maxTrailerBytes,
                 QByteArray& body, qsizetype& end, Parse& failure)
{
    // Kept to measure all chunked bytes read so far, framing included.
    const qsizetype start = pos;
    for (;;) {
        // Caps the raw input consumed: data plus framing may exceed the body limit by at most
        // chunkFramingAllowance, so with a 4 MiB limit, more than 4 MiB + 64 KiB of chunked input
        // fails even if each chunk is tiny.
        if (qint64(pos - start) - chunkFramingAllowance > maxBodyBytes) {
            failure = Parse::tooLarge;
            return false;
        }
        const qsizetype sizeEnd = lineEnd(buffer, pos, failure);
        if (sizeEnd < 0)
            return false;
        qint64 size = 0;
        if (!parseChunkSize(QByteArrayView(buffer).sliced(pos, sizeEnd - pos), size)) {
            failure = Parse::malformed;
            return false;
        }
        // Compared without adding, so a huge declared size cannot overflow past the cap.
        if (size > maxBodyBytes - qint64(body.size())) {
            failure = Parse::tooLarge;
            return false;
        }
        // Steps past the size line's CRLF to the chunk data, or to the trailers after the
        // zero-size chunk.
        pos = sizeEnd + 2;
        if (size == 0) {
            // Optional trailers, then an empty line.
            const qsizetype trailers = pos;
            for (;;) {
                const qsizetype next = lineEnd(buffer, pos, failure);
                // reach counts the trailer bytes seen so far, including a line whose end has not
                // arrived yet.
                const qsizetype reach = next < 0 ? buffer.size() : next + 2;
                if (reach - trailers > maxTrailerBytes)
                    failure = Parse::tooLarge;
                // Stops on an unfinished trailer line or a limit failure; failure stays incomplete
                // only in the first case.
                if (next < 0 || failure != Parse::incomplete)
                    return false;
                // An empty line, its CRLF right at pos, ends the trailers; trailer contents are
                // not kept.
                const bool last = next == pos;
                pos = next + 2;
                if (last)
                    break;
            }
            // Past the final empty line, where the next message begins.
            end = pos;
            return true;
        }
        // size + 2 is the data and the line end after it; until all of it is buffered this returns
        // incomplete, and the next call parses the body again from its start.
        if (qint64(buffer.size()) - qint64(pos) < size + 2)
            return false;
        body += buffer.mid(pos, size);
        pos += size + 2;
    }
}
// Splits a message head into its first line and its headers (names lower-cased).
bool parseHead(const QByteArray& head, QByteArray& firstLine, QMap<QByteArray, QByteArray>& headers)
{
    // Split on '\n' alone; trimming each part drops the '\r' before it.
    const QList<QByteArray> lines = head.split('\n');
    firstLine = lines.first().trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // A line with no colon, or nothing before it, fails the whole head.
        if (colon <= 0)
            return false;
        // A repeated header name keeps only its last value, because insert replaces.
        headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    return true;
}
} // namespace

Parse takeRequest(QByteArray& buffer, HttpRequest& request, qint64 maxBodyBytes)
{
    // Nothing is parsed until the whole head, up to its blank line, is in the buffer.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return buffer.size() > maxRequestHeadBytes ? Parse::malformed : Parse::incomplete;
    HttpRequest parsed;
    QByteArray firstLine;
    if (!parseHead(buffer.left(headEnd), firstLine, parsed.headers))
        return Parse::malformed;
    const QList<QByteArray> requestLine = firstLine.split(' ');
    // Needs exactly method, target and version separated by single spaces; a double space makes an
    // empty part and fails. The target must be a path such as "/upload?x=1".
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.") || !requestLine[1].startsWith('/'))
        return Parse::malformed;
    parsed.method = requestLine[0];
    parsed.path = requestLine[1];

    const qsizetype bodyStart = headEnd + 4;
    qsizetype end = bodyStart;
    // Chunked framing takes precedence over Content-Length; any Transfer-Encoding value containing
    // "chunked" counts.
    if (parsed.headers.value("transfer-encoding").toLower().contains("chunked")) {
        Parse failure = Parse::incomplete;
        if (!readChunked(buffer, bodyStart, maxBodyBytes, maxRequestHeadBytes, parsed.body, end, failure)) {
            if (failure != Parse::incomplete)
                return failure;
            // A partial chunked body is dropped: the caller gets the head now, and the buffer
            // stays whole for the next attempt.
            parsed.body.clear();
            request = std::move(parsed);
            return Parse::headOnly;
        }
    } else {
        bool ok = true;
        // No Content-Length means an empty body; a non-number such as "12a", or a negative value,
        // is malformed.
        const qint64 length =
            parsed.headers.contains("content-length") ? parsed.headers.value("content-length").toLongLong(&ok) : 0;
        if (!ok || length < 0)
            return Parse::malformed;
        // Rejected on the declared length alone, before any of the body arrives.
        if (length > maxBodyBytes)
            return Parse::tooLarge;
        if (buffer.size() < bodyStart + length) {
            request = std::move(parsed);
            return Parse::headOnly;
        }
        parsed.body = buffer.mid(bodyStart, length);
        end = bodyStart + length;
    }
    // Only here is the message removed, so every earlier return leaves the buffer as it was.
    buffer.remove(0, end);
    request = std::move(parsed);
    return Parse::complete;
}

Parse takeResponse(QByteArray& buffer, HttpResponse& response, qint64 maxBodyBytes, bool closed)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // A head past 8 KiB fails as soon as that is known. Without a terminator, three more bytes are
    // allowed for a partial "\r\n\r\n" after a head of exactly the limit, so 8195 buffered bytes
    // still wait and 8196 fail.
    if (headEnd > maxResponseHeadBytes || (headEnd < 0 && buffer.size() > maxResponseHeadBytes + 3))
        return Parse::tooLarge;
    if (headEnd < 0)
        return closed && !buffer.isEmpty() ? Parse::malformed : Parse::incomplete;
    HttpResponse parsed;
    QByteArray statusLine;
    if (!parseHead(buffer.left(headEnd), statusLine, parsed.headers))
        return Parse::malformed;
    const QList<QByteArray> parts = statusLine.split(' ');
    bool statusOk = false;
    // value() gives an empty part for a missing field, so a short status line fails the checks
    // below; any reason phrase after the code is ignored.
    parsed.version = parts.value(0);
    parsed.status = parts.value(1).toInt(&statusOk);
    if (!parsed.version.startsWith("HTTP/1.") || !statusOk || parsed.status < 100 || parsed.status > 999)
        return Parse::malformed;

    const qsizetype bodyStart = headEnd + 4;
    qsizetype end = bodyStart;
    // 1xx, 204 and 304 carry no body whatever their headers say, so their framing headers are
    // ignored.
    const bool noBody = parsed.status < 200 || parsed.status == 204 || parsed.status == 304;
    if (noBody) {
        // nothing follows the head
    } else if (parsed.headers.value("transfer-encoding").toLower().contains("chunked")) {
        Parse failure = Parse::incomplete;
        // Trailers may take maxResponseHeadBytes; once the peer has closed, an unfinished chunked
        // body is malformed.
        if (!readChunked(buffer, bodyStart, maxBodyBytes, maxResponseHeadBytes, parsed.body, end, failure))
            return failure != Parse::incomplete ? failure : closed ? Parse::malformed : Parse::incomplete;
    } else if (parsed.headers.contains("content-length")) {
        bool ok = false;
        const qint64 length = parsed.headers.value("content-length").toLongLong(&ok);
        if (!ok || length < 0)
            return Parse::malformed;
        if (length > maxBodyBytes)
            return Parse::tooLarge;
        // A short body is malformed if the peer closed, else the parse waits.
        if (buffer.size() < bodyStart + length)
            return closed ? Parse::malformed : Parse::incomplete;
        parsed.body = buffer.mid(bodyStart, length);
        end = bodyStart + length;
    } else {
        // The body runs to the end of the connection.
        if (!closed)
            return buffer.size() - bodyStart > maxBodyBytes ? Parse::tooLarge : Parse::incomplete;
        // Only after the close is the body known to be whole; until then only its size is checked
        // against the limit.
        parsed.body = buffer.mid(bodyStart);
        end = buffer.size();
    }
    buffer.remove(0, end);
    response = std::move(parsed);
    return Parse::complete;
}

// Codes not listed get "Status", e.g. "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 308: return "Resume Incomplete";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray responseHead(int status, const QList<QPair<QByteArray, QByteArray>>& headers, qint64 contentLength,
                        bool close)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : headers) {
        // A caller's own Content-Length is found in any letter case, so the head never carries
        // two; contentLength is then unused.
        hasLength |= name.toLower() == "content-length";
        out += name + ": " + value + "\r\n";
    }
    if (!hasLength)
        out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    return out + "\r\n";
}

QByteArray pathOnly(const QByteArray& path)
{
    // Everything from the first '?' on is the query: "/a?b=1" gives "/a".
    const qsizetype q = path.indexOf('?');
    return q < 0 ? path : path.left(q);
}

QByteArray queryValue(const QByteArray& path, const QByteArray& name)
{
    const qsizetype q = path.indexOf('?');
    if (q < 0)
        return {};
    // A missing parameter, or a path without '?', gives an empty value, the same as a parameter
    // set to nothing.
    const QUrlQuery query(QString::fromUtf8(path.mid(q + 1)));
    return query.queryItemValue(QString::fromUtf8(name), QUrl::FullyDecoded).toUtf8();
}
} // namespace Http

bool HttpResponse::keepsConnection() const
{
    // Connection tokens are matched in lower case by substring.
    const QByteArray connection = headers.value("connection").toLower();
    // HTTP/1.0 closes by default: it stays open only with keep-alive and a body end known from
    // Content-Length or a 204.
    if (version == "HTTP/1.0")
        return connection.contains("keep-alive") && (headers.contains("content-length") || status == 204);
    // HTTP/1.1 stays open unless told to close, provided the body's end is known without closing:
    // a length, chunked framing, or a status that has no body.
    return !connection.contains("close")
        && (headers.contains("content-length") || headers.value("transfer-encoding").toLower().contains("chunked")
            || status < 200 || status == 204 || status == 304);
}
