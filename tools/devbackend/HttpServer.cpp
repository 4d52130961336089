/*
 * Runs a small HTTP/1.1 server on a QTcpServer that only listens. A socket notifier on the
 * listening descriptor drives accept4, and each accepted socket gets a Connection record keyed by
 * its QTcpSocket. onReadyRead feeds bytes to advance, a stage machine over head, body, chunk
 * lines, trailers and closing that returns 0 for "need more", 1 for a complete request, or an
 * error status. Complete requests go through dispatch to the first matching route, and send writes
 * the reply. Before the first request, handOver may give the socket to an upgrade handler, and
 * from then on the server no longer tracks it. Errors go through refuse, and a timer runs sweep to
 * abort connections that are idle, slow with a head, or lingering too long.
 */
#include "HttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <optional>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Qt reads no further ahead than this per connection; TCP holds back the rest.
constexpr qint64 socketReadAheadBytes = 1024 * 1024;
// A chunk-size line (size and extensions) longer than this is refused.
constexpr qsizetype maxChunkLineBytes = 1024;

// Without the c != 0 test a NUL byte would pass, since strchr finds the string's terminator when
// asked for '\0'. An empty name fails too.
bool isToken(QByteArrayView s)
{
    static const char* const extra = "!#$%&'*+-.^_`|~";
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || (c != 0 && std::strchr(extra, c) != nullptr);
    });
}

// Field values may hold visible characters, spaces and tabs only.
bool isFieldValue(QByteArrayView s)
{
    // Control bytes other than tab, and DEL, are refused; bytes of 0x80 and above pass.
    return std::none_of(s.begin(), s.end(), [](char c) { return (uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7f; });
}

// A Content-Length value: one run of digits, or the same run repeated in a list.
std::optional<qint64> contentLength(const QByteArray& value)
{
    // Examples: "5" and "5, 5" give 5; "5, 6", "" (one empty part) and "+5" give nothing. Eighteen
    // digits stay below the 19-digit qint64 maximum.
    std::optional<qint64> length;
    for (const QByteArray& part : value.split(',')) {
        const QByteArray digits = part.trimmed();
        if (digits.isEmpty() || digits.size() > 18
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const qint64 n = digits.toLongLong();
        if (length && *length != n)
            return std::nullopt;
        length = n;
    }
    return length;
}

// Gives -1 for any byte that is not a hex digit, which also ends the digit run in chunkSize.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The size on a chunk-size line (hex digits, then optional ";extensions"): -1 when
// malformed, -2 when over `limit` (checked digit by digit, so no size can overflow).
qint64 chunkSize(QByteArrayView line, qint64 limit)
{
    // The test is size * 16 + digit > limit, rearranged so nothing overflows. With limit 100, size
    // 6 and digit 5 give 96 > 95, so "65" (101) yields -2.
    qint64 size = 0;
    qsizetype i = 0;
    for (; i < line.size() && hexDigit(line[i]) >= 0; ++i) {
        const int digit = hexDigit(line[i]);
        if (size > limit / 16 || size * 16 > limit - digit)
            return -2;
        size = size * 16 + digit;
    }
    // No leading hex digit, as in an empty line or ";ext", is malformed.
    if (i == 0)
        return -1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // Only blanks may follow the digits before the end or a ';'. "4;ext=1" gives 4, while "3 x"
    // gives -1.
    return i == line.size() || line[i] == ';' ? size : -1;
}
} // namespace

HttpServer::Response HttpServer::Response::json(int status, const QJsonValue& value)
{
    // A value that is neither array nor object becomes an empty object, because toObject gives an
    // empty one.
    const QJsonDocument doc = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return {status, {{"Content-Type", "application/json"}}, doc.toJson(QJsonDocument::Compact)};
}

HttpServer::Response HttpServer::Response::text(int status, const QByteArray& text)
{
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, text};
}

HttpServer::HttpServer(QObject* parent) : HttpServer(HttpLimits{}, parent) {}

HttpServer::HttpServer(const HttpLimits& limits, QObject* parent)
    : QObject(parent), m_limits(limits), m_server(new QTcpServer(this)), m_sweeper(new QTimer(this))
{
    m_clock.start();
    connect(m_sweeper, &QTimer::timeout, this, &HttpServer::sweep);
    // The sweep runs at a quarter of the shorter of the idle timeout and the linger, clamped to
    // 10..1000 ms. Idle 30000 and linger 2000 would give 500 ms.
    m_sweeper->start(std::clamp(std::min(m_limits.idleTimeoutMs, m_limits.lingerMs) / 4, 10, 1000));
}

bool HttpServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server->listen(address, port))
        return false;
    // QTcpServer keeps the first accept error it sees: after one "nothing to accept" it takes
    // running out of descriptors for the same and spins, or it stops accepting for good. So it
    // only listens, and the accepting is done here.
    m_server->pauseAccepting();
    // The notifier fires whenever connections wait on the listening descriptor.
    m_acceptor = new QSocketNotifier(m_server->socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptor, &QSocketNotifier::activated, this, &HttpServer::acceptPending);
    return true;
}

void HttpServer::acceptPending()
{
    // The notifier fires again while connections stay queued, so stopping after 64 leaves none
    // stranded.
    for (int i = 0; i < 64; ++i) {
        // SOCK_CLOEXEC keeps the descriptor out of child processes. The listener is non-blocking,
        // so an empty queue shows up as EAGAIN.
        const int descriptor = ::accept4(int(m_server->socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) {
            // A call interrupted by a signal, or a client that gave up before being accepted, just
            // moves on to the next one.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of descriptors, most likely: listen again after a pause, while idle
            // connections time out.
            if (!m_acceptFailing)
                log(QStringLiteral("accept failed (") + QString::fromLocal8Bit(std::strerror(errno))
                    + QStringLiteral("); retrying"));
            m_acceptFailing = true;
            m_acceptor->setEnabled(false);
            // m_acceptFailing keeps the log to one line per failing run. Using the notifier as
            // context drops the timer if the notifier goes away.
            QTimer::singleShot(m_limits.acceptRetryMs, m_acceptor, [this] { m_acceptor->setEnabled(true); });
            return;
        }
        if (m_acceptFailing) {
            m_acceptFailing = false;
            log(QStringLiteral("accepting connections again"));
        }
        auto* socket = new QTcpSocket(this);
        // The descriptor was not taken over, so it is closed here.
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(descriptor);
            delete socket;
            continue;
        }
        adopt(socket);
    }
}

void HttpServer::adopt(QTcpSocket* socket)
{
    // Caps what Qt buffers for this socket; anything further stays in the kernel and is held back
    // by TCP.
    socket->setReadBufferSize(socketReadAheadBytes);
    Connection connection;
    // headStarted starts at accept, so a client that connects and sends nothing is timed by sweep
    // from that moment.
    connection.lastActivity = connection.headStarted = m_clock.elapsed();
    m_connections.insert(socket, connection);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    // remove's count ensures only sockets still tracked are deleted here. Swept sockets have
    // already been removed, and handed-over sockets no longer reach this lambda.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (m_connections.remove(socket))
            socket->deleteLater();
    });
}

quint16 HttpServer::port() const { return m_server->serverPort(); }
QString HttpServer::errorString() const { return m_server->errorString(); }

void HttpServer::log(const QString& line) const
{
    if (m_logger)
        m_logger(line);
}

void HttpServer::route(const QByteArray& method, const QString& pattern, Handler handler)
{
    // The pattern is split as paths are: "/api/x" becomes "", "api", "x", which dispatch compares
    // segment by segment.
    m_routes.append({method.toUpper(), pattern.split(QLatin1Char('/')), std::move(handler)});
}

// The key is an exact path without query; handOver looks it up with Http::pathOnly.
void HttpServer::upgrade(const QString& path, UpgradeHandler handler) { m_upgrades.insert(path, std::move(handler)); }

int HttpServer::parseHead(const QByteArray& head, HttpRequest& request)
{
    HttpRequest parsed;
    qsizetype pos = 0;
    bool first = true;
    // When no CRLF is left, end becomes the head's size, so the last line is still read. pos then
    // passes the size and the loop stops.
    while (pos <= head.size()) {
        qsizetype end = head.indexOf("\r\n", pos);
        if (end < 0)
            end = head.size();
        const QByteArrayView line = QByteArrayView(head).sliced(pos, end - pos);
        pos = end + 2;
        // Lines are split on CRLF only, so a bare CR or LF inside a line is refused.
        if (line.contains('\r') || line.contains('\n'))
            return 400;
        if (first) {
            first = false;
            const QList<QByteArray> parts = line.toByteArray().split(' ');
            // There must be exactly three single-space-separated parts, so a doubled space leaves
            // an empty part and fails. The target must start with '/' and hold no spaces or
            // control bytes.
            if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/')
                || std::any_of(parts[1].begin(), parts[1].end(), [](char c) { return uchar(c) <= 0x20 || uchar(c) == 0x7f; })
                || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
                return 400;
            parsed.method = parts[0];
            parsed.path = parts[1];
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // colon <= 0 covers both no colon and an empty name. The token test rejects "Host :" and
        // lines starting with whitespace.
        if (colon <= 0 || !isToken(line.first(colon)))
            return 400; // also a folded line, or space before the colon
        // Names are lowercased, so lookups such as "content-length" and "x-custom" ignore the
        // sender's case.
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        if (!isFieldValue(value))
            return 400;
        // Repeated fields are joined with ", ", and a second Host is refused. Two "Content-Length:
        // 5" lines become "5, 5", which contentLength accepts.
        auto it = parsed.headers.find(name);
        if (it == parsed.headers.end())
            parsed.headers.insert(name, value);
        else if (name == "host")
            return 400;
        else
            *it += ", " + value;
    }
    if (first)
        return 400;
    // request is only overwritten when the whole head parsed.
    request = std::move(parsed);
    return 0;
}

bool HttpServer::handOver(QTcpSocket* socket)
{
    // Look at the first request without consuming it: an upgrade route reads it itself.
    const QByteArray peeked = socket->peek(std::min<qint64>(socket->bytesAvailable(), m_limits.maxHeadBytes + 4));
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    // Without a head end, and with room left, it waits. A head over the limit falls through, and
    // the normal path then refuses it with 400.
    if (end < 0 && peeked.size() <= m_limits.maxHeadBytes)
        return false;
    // Setting started means handOver is not tried again here; on a false return, onReadyRead
    // parses the request normally.
    m_connections[socket].started = true;
    HttpRequest head;
    if (end < 0 || parseHead(peeked.left(end), head) != 0)
        return false;
    const QString path = QString::fromUtf8(Http::pathOnly(head.path));
    // Both an Upgrade header and an exactly registered path are needed. Otherwise the request is
    // routed normally, and send closes afterwards.
    if (head.headers.value("upgrade").isEmpty() || !m_upgrades.contains(path))
        return false;
    log(QString::fromUtf8(head.method) + QStringLiteral(" ") + path + QStringLiteral(" upgrade"));
    // The server stops tracking, timing and reading this socket, and lifts the read-ahead cap,
    // before the handler gets it.
    m_connections.remove(socket);
    socket->disconnect(this);
    socket->setReadBufferSize(0);
    m_upgrades.value(path)(socket);
    return true;
}

int HttpServer::startBody(Connection& connection)
{
    const auto& headers = connection.request.headers;
    // Content-Length alongside Transfer-Encoding, or any coding other than just "chunked" (case
    // aside), as in "gzip, chunked", is refused.
    if (headers.contains("transfer-encoding")) {
        // Both framings at once is how requests are smuggled; one coding, chunked, is all we take.
        if (headers.contains("content-length") || headers.value("transfer-encoding").toLower() != "chunked")
            return 400;
        connection.stage = Stage::chunkSize;
        connection.trailerBytes = 0;
        return 0;
    }
    // With no Content-Length the body is empty and the request ends right after its head.
    qint64 length = 0;
    if (headers.contains("content-length")) {
        const auto declared = contentLength(headers.value("content-length"));
        if (!declared)
            return 400;
        length = *declared;
    }
    // The limit is checked before reserve, so a declared size over it is never allocated.
    if (length > m_limits.maxBodyBytes)
        return 413;
    connection.request.body.reserve(length);
    connection.remaining = length;
    connection.stage = Stage::body;
    return 0;
}

int HttpServer::advance(QTcpSocket* socket, Connection& connection)
{
    Connection& c = connection;
    QByteArray& buffer = c.buffer;
    qsizetype pos = 0; // consumed so far; the buffer is compacted once on the way out
    const auto done = [&](int result) {
        if (pos >= buffer.size())
            buffer.clear();
        else if (pos > 0)
            buffer.remove(0, pos);
        return result;
    };
    // The next line within `limit` bytes: its length, -1 while it may still come, -2 when too long.
    const auto lineLength = [&](qsizetype limit) -> qsizetype {
        // The window holds limit + 2 bytes, room for a line of limit bytes plus CRLF. With limit
        // 1024, 1026 bytes without a CRLF mean "too long".
        const QByteArrayView window = QByteArrayView(buffer).sliced(pos, std::min(buffer.size() - pos, limit + 2));
        const qsizetype end = window.indexOf("\r\n");
        if (end >= 0)
            return end;
        return window.size() >= limit + 2 ? -2 : -1;
    };
    const auto takeBody = [&] {
        // Takes no more than the body still needs; what follows stays for the next stage or
        // request.
        const qint64 take = std::min<qint64>(c.remaining, buffer.size() - pos);
        c.request.body.append(buffer.constData() + pos, take);
        pos += take;
        c.remaining -= take;
    };

    for (;;) {
        switch (c.stage) {
        case Stage::head: {
            // An empty buffer between requests waits without starting the head clock, so a
            // kept-alive idle connection is timed as idle.
            if (pos == buffer.size())
                return done(0);
            if (c.headStarted < 0)
                c.headStarted = m_clock.elapsed();
            const QByteArrayView window =
                QByteArrayView(buffer).sliced(pos, std::min(buffer.size() - pos, m_limits.maxHeadBytes + 4));
            const qsizetype end = window.indexOf("\r\n\r\n");
            // The same maxHeadBytes + 4 window as handOver: a full window with no blank line means
            // a head that is too long.
            if (end < 0)
                return done(window.size() >= m_limits.maxHeadBytes + 4 ? 400 : 0);
            Request request;
            if (const int status = parseHead(window.first(end).toByteArray(), request))
                return done(status);
            pos += end + 4;
            c.request = std::move(request);
            c.headStarted = -1;
            if (const int status = startBody(c))
                return done(status);
            // A chunked body always counts as coming, a sized one only when its length is above
            // zero; 100 Continue is only sent then.
            const bool bodyToCome = c.stage != Stage::body || c.remaining > 0;
            if (bodyToCome && c.request.headers.value("expect").toLower() == "100-continue")
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            break;
        }
        case Stage::body:
            takeBody();
            // Returns 1 once the body is whole; bytes past it stay in the buffer as the start of a
            // pipelined request.
            return done(c.remaining > 0 ? 0 : 1);
        case Stage::chunkSize: {
            const qsizetype length = lineLength(maxChunkLineBytes);
            if (length < 0)
                return done(length == -2 ? 400 : 0);
            const qint64 size =
                chunkSize(QByteArrayView(buffer).sliced(pos, length), m_limits.maxBodyBytes - c.request.body.size());
            if (size < 0)
                return done(size == -2 ? 413 : 400);
            pos += length + 2;
            c.remaining = size;
            // A zero-size chunk ends the data and moves on to the trailers.
            c.stage = size == 0 ? Stage::trailers : Stage::chunkData;
            break;
        }
        case Stage::chunkData:
            takeBody();
            if (c.remaining > 0)
                return done(0);
            c.stage = Stage::chunkEnd;
            break;
        case Stage::chunkEnd:
            if (buffer.size() - pos < 2)
                return done(0);
            // Each chunk's data must be followed by exactly CRLF.
            if (QByteArrayView(buffer).sliced(pos, 2) != "\r\n")
                return done(400);
            pos += 2;
            c.stage = Stage::chunkSize;
            break;
        case Stage::trailers: {
            // Trailers share one maxHeadBytes budget, and each line is allowed only what is left
            // of it.
            const qsizetype length = lineLength(std::max<qsizetype>(0, m_limits.maxHeadBytes - c.trailerBytes));
            if (length < 0)
                return done(length == -2 ? 400 : 0);
            c.trailerBytes += length + 2;
            if (c.trailerBytes > m_limits.maxHeadBytes + 2)
                return done(400);
            const QByteArrayView line = QByteArrayView(buffer).sliced(pos, length);
            pos += length + 2;
            // The empty line ends the trailers and the request.
            if (line.isEmpty())
                return done(1);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !isToken(line.first(colon)) || !isFieldValue(line.sliced(colon + 1)))
                return done(400);
            break; // trailers are read and dropped
        }
        case Stage::closing:
            // Everything buffered is dropped while closing.
            pos = buffer.size();
            return done(0);
        }
    }
}

void HttpServer::onReadyRead(QTcpSocket* socket)
{
    if (!m_connections.contains(socket))
        return;
    // Until a head is complete, handOver may take the socket or remove it from the map, so both
    // are checked again.
    if (!m_connections[socket].started) {
        if (handOver(socket) || !m_connections.contains(socket) || !m_connections[socket].started)
            return;
    }
    Connection& connection = m_connections[socket];
    if (connection.stage == Stage::closing) {
        // Bytes from a refused or closing client are discarded unread.
        socket->skip(socket->bytesAvailable());
        return;
    }
    // While a reply is held back, what comes next waits in the socket (bounded by its read-ahead).
    if (connection.busy)
        return;
    // lastActivity is only refreshed when the bytes are read; a busy connection's idle clock is
    // not checked by sweep.
    connection.lastActivity = m_clock.elapsed();
    // Body bytes go straight into the body when nothing else is pending.
    if ((connection.stage == Stage::body || connection.stage == Stage::chunkData) && connection.buffer.isEmpty()
        && connection.remaining > 0) {
        // Reading straight into the body is only done when the buffer is empty, which keeps byte
        // order. It stops at remaining, so the next request's bytes stay for readAll.
        QByteArray& body = connection.request.body;
        const qsizetype old = body.size();
        const qint64 want = std::min(connection.remaining, socket->bytesAvailable());
        body.resize(old + want);
        // A failed read (-1) counts as nothing read.
        const qint64 got = std::max<qint64>(0, socket->read(body.data() + old, want));
        body.resize(old + got);
        connection.remaining -= got;
    }
    connection.buffer += socket->readAll();

    // Loops over pipelined requests until more bytes are needed, an error occurs, a reply is held
    // back, or the connection closes.
    while (!connection.busy) {
        const int result = advance(socket, connection);
        if (result == 0)
            return;
        if (result != 1) {
            refuse(socket, connection, result);
            return;
        }
        // The connection is reset to a fresh head before dispatch, so a pipelined request after
        // this one parses from scratch.
        Request request = std::move(connection.request);
        connection.request = {};
        connection.stage = Stage::head;

        const bool v6 = socket->localAddress().protocol() == QAbstractSocket::IPv6Protocol;
        const QString host = socket->localAddress().toString();
        request.origin = QStringLiteral("http://") + (v6 ? QStringLiteral("[") + host + QStringLiteral("]") : host)
            + QStringLiteral(":") + QString::number(socket->localPort());
        const Response response = dispatch(request);
        // busy stops both reading and sweeping. The QPointer catches a socket deleted during the
        // wait.
        if (response.delayMs > 0) {
            connection.busy = true;
            QPointer<QTcpSocket> guard(socket);
            // Request and response are captured by value, since the locals are gone when the timer
            // fires.
            QTimer::singleShot(response.delayMs, this, [this, guard, request, response] {
                if (!guard || !m_connections.contains(guard))
                    return;
                m_connections[guard].busy = false;
                m_connections[guard].lastActivity = m_clock.elapsed();
                // Bytes that came in while busy were not read, so onReadyRead is run again once
                // the reply is out.
                if (send(guard, request, response))
                    onReadyRead(guard);
            });
            return;
        }
        // A false return means the connection is closing, so no further request is read.
        if (!send(socket, request, response))
            return;
    }
}

void HttpServer::refuse(QTcpSocket* socket, Connection& connection, int status)
{
    // A failure inside the head leaves an empty method, and the log then reads "request refused
    // 400".
    const Request& request = connection.request;
    log((request.method.isEmpty() ? QStringLiteral("request")
                                  : QString::fromUtf8(request.method) + QStringLiteral(" ")
                                        + QString::fromUtf8(Http::pathOnly(request.path)))
        + QStringLiteral(" refused ") + QString::number(status));
    connection.stage = Stage::closing;
    connection.buffer = {};
    connection.request = {};
    connection.lastActivity = m_clock.elapsed();
    // Writes a head with no body and the close flag set, as send does for closing replies.
    socket->write(Http::responseHead(status, {}, 0, true));
    // What the client still sends is read and dropped until it closes or the linger ends.
    endWrites(socket);
    socket->skip(socket->bytesAvailable());
}

void HttpServer::endWrites(QTcpSocket* socket)
{
    socket->flush();
    // The write side is shut only once nothing is queued, so the status line reaches the client
    // first; bytesToWrite is checked again on every bytesWritten. Reading goes on until sweep's
    // linger ends.
    const auto shutWrite = [socket] {
        if (socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    if (socket->bytesToWrite() == 0)
        shutWrite();
    else
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, shutWrite);
}

void HttpServer::sweep()
{
    const qint64 now = m_clock.elapsed();
    QList<QTcpSocket*> expired;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const Connection& c = it.value();
        if (c.busy)
            continue;
        // Closing connections are measured by linger since their last activity, a head in progress
        // from its start, and anything else by idle time. Busy ones are skipped so a held reply is
        // never cut.
        const bool over = c.stage == Stage::closing ? now - c.lastActivity > m_limits.lingerMs
            : c.headStarted >= 0                    ? now - c.headStarted > m_limits.idleTimeoutMs
                                                    : now - c.lastActivity > m_limits.idleTimeoutMs;
        if (over)
            expired.append(it.key());
    }
    // Sockets are collected first and aborted afterwards, so the map is not changed while it is
    // being walked. remove's count keeps deleteLater to one call, even if the disconnected handler
    // already ran.
    for (QTcpSocket* socket : std::as_const(expired)) {
        socket->abort();
        if (m_connections.remove(socket))
            socket->deleteLater();
    }
}

bool HttpServer::send(QTcpSocket* socket, const Request& request, const Response& response)
{
    log(QString::fromUtf8(request.method) + QStringLiteral(" ") + QString::fromUtf8(Http::pathOnly(request.path))
        + QStringLiteral(" ") + QString::number(response.status));
    // A refused upgrade leaves the client nothing to say on this connection.
    const bool close = request.headers.value("connection").toLower().contains("close") || request.headers.contains("upgrade");
    socket->write(Http::responseHead(response.status, response.headers, response.body.size(), close));
    socket->write(response.body);
    if (close) {
        if (auto it = m_connections.find(socket); it != m_connections.end()) {
            it->stage = Stage::closing;
            it->lastActivity = m_clock.elapsed();
        }
        // disconnectFromHost closes only after queued bytes are written.
        socket->disconnectFromHost();
    }
    return !close;
}

HttpServer::Response HttpServer::dispatch(Request& request)
{
    // Paths are split without their query, in the same way as the route patterns.
    const QStringList segments = QString::fromUtf8(Http::pathOnly(request.path)).split(QLatin1Char('/'));
    for (const Route& route : std::as_const(m_routes)) {
        // Segment counts must match, so "/api/sessions/{id}/tracks" never matches "/api/sessions".
        if (route.segments.size() != segments.size())
            continue;
        QMap<QString, QString> params;
        bool match = true;
        for (qsizetype i = 0; i < segments.size() && match; ++i) {
            const QString& want = route.segments[i];
            if (want.startsWith(QLatin1Char('{')) && want.endsWith(QLatin1Char('}'))) {
                // Parameter values are percent-decoded, and an empty segment never fills a
                // parameter.
                const QString value = QUrl::fromPercentEncoding(segments[i].toUtf8());
                match = !value.isEmpty();
                params.insert(want.mid(1, want.size() - 2), value);
            } else {
                match = want == segments[i];
            }
        }
        // Method case is ignored. A path that matches with the wrong method moves on to later
        // routes, and then to 404.
        if (!match || route.method != request.method.toUpper())
            continue;
        request.params = params;
        return route.handler(request);
    }
    return Response::text(404, "not found");
}
