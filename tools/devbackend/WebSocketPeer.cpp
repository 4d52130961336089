/*
 * Runs the server side of one WebSocket connection over a QTcpSocket it takes ownership of. start
 * installs the caller's handshake check and reads what has arrived. onReadyRead feeds bytes to
 * readHandshake until the upgrade is answered, then to readFrames, which reassembles messages and
 * emits textMessage for complete text ones. The state moves from handshake to open, closing and
 * closed: close and refuse both end in closeAfterWrites, and finish emits closed once and deletes
 * the peer. A timer drives tick, which pings idle peers and enforces the handshake and closing
 * deadlines.
 */
#include "WebSocketPeer.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <algorithm>

namespace {
// Opcodes with bit 0x08 set are control frames.
enum Opcode : quint8 { continuation = 0x0, text = 0x1, binary = 0x2, closeFrame = 0x8, ping = 0x9, pong = 0xA };
enum CloseCode : quint16 { protocolError = 1002, invalidData = 1007, tooBig = 1009 };

// The comma-separated list in a header names `token` (case-insensitive).
bool listsToken(const QByteArray& value, const QByteArray& token)
{
    // Only the value is lowercased, so the token must be given in lowercase; "keep-alive, Upgrade"
    // lists "upgrade".
    const QList<QByteArray> items = value.toLower().split(',');
    return std::any_of(items.begin(), items.end(), [&](const QByteArray& item) { return item.trimmed() == token; });
}

// Sec-WebSocket-Key: the base64 of a 16-byte nonce, in its one canonical spelling.
bool isNonce(const QByteArray& key)
{
    const auto decoded = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding and comparing refuses keys that decode to 16 bytes but are spelled otherwise,
    // such as without padding.
    return decoded && decoded.decoded.size() == 16 && decoded.decoded.toBase64() == key;
}

bool isCloseCodeAllowed(quint16 code)
{
    // Codes 1004 to 1006, 1012 to 2999, and anything below 1000 or above 4999 are refused.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}
} // namespace

WebSocketPeer::WebSocketPeer(QTcpSocket* socket, const WebSocketLimits& limits, QObject* parent)
    : QObject(parent), m_socket(socket), m_limits(limits), m_timer(new QTimer(this))
{
    // The socket becomes this peer's child, so the deleteLater in finish removes it too.
    socket->setParent(this);
    // Qt reads no further ahead than one message; TCP holds back the rest.
    socket->setReadBufferSize(std::max<qint64>(64 * 1024, m_limits.maxMessageBytes));
    connect(socket, &QTcpSocket::readyRead, this, &WebSocketPeer::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &WebSocketPeer::finish);
    connect(m_timer, &QTimer::timeout, this, &WebSocketPeer::tick);
}

void WebSocketPeer::start(Check check)
{
    m_check = std::move(check);
    m_since.start();
    // Ticking at half the idle timeout lets tick ping and then abort.
    m_timer->start(std::max(1, m_limits.idleTimeoutMs / 2));
    // A socket already unconnected may never emit disconnected again, so it is finished here.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        finish();
        return;
    }
    // Bytes that arrived before start are read now.
    onReadyRead();
}

void WebSocketPeer::onReadyRead()
{
    if (m_state == State::closing || m_state == State::closed) {
        // After a close, input is discarded so the socket's read buffer does not fill.
        m_socket->skip(m_socket->bytesAvailable());
        return;
    }
    const QByteArray data = m_socket->readAll();
    if (data.isEmpty())
        return;
    // Any bytes read count as activity for tick.
    m_heard = true;
    m_buffer += data;
    if (m_state == State::handshake)
        readHandshake();
    if (m_state == State::open)
        readFrames(); // frames sent right behind the handshake included
}

void WebSocketPeer::readHandshake()
{
    const HttpLimits http;
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        // Until the blank line arrives, only the size limit can end the wait.
        if (m_buffer.size() > http.maxHeadBytes)
            refuse(400);
        return;
    }
    if (end > http.maxHeadBytes || HttpServer::parseHead(m_buffer.left(end), m_request) != 0) {
        refuse(400);
        return;
    }
    // The head and its blank line are removed; bytes after it stay for readFrames.
    m_buffer.remove(0, end + 4);
    const auto& headers = m_request.headers;
    const QByteArray key = headers.value("sec-websocket-key");
    if (m_request.method != "GET" || !listsToken(headers.value("upgrade"), "websocket")
        || !listsToken(headers.value("connection"), "upgrade") || !isNonce(key) || headers.contains("transfer-encoding")
        || headers.value("content-length", "0") != "0") {
        refuse(400);
        return;
    }
    if (headers.value("sec-websocket-version") != "13") {
        // The Sec-WebSocket-Version header tells the client which version is spoken.
        refuse(400, {{"Sec-WebSocket-Version", "13"}});
        return;
    }
    if (const int status = m_check ? m_check(m_request) : 0) {
        refuse(status);
        return;
    }
    // The base64 SHA-1 of the key joined with the fixed GUID of RFC 6455.
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    m_socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: "
                    + accept + "\r\n\r\n");
    // opened is emitted after the 101 is written, so anything the relay sends follows the
    // response.
    m_state = State::open;
    emit opened();
}

void WebSocketPeer::refuse(int status, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    m_socket->write(Http::responseHead(status, headers, 0, true));
    closeAfterWrites();
}

void WebSocketPeer::readFrames()
{
    // pos counts consumed bytes; m_buffer is cut once, after the loop.
    qsizetype pos = 0;
    while (m_state == State::open) {
        const auto* bytes = reinterpret_cast<const uchar*>(m_buffer.constData()) + pos;
        const qsizetype available = m_buffer.size() - pos;
        if (available < 2)
            break;
        const bool fin = bytes[0] & 0x80;
        const quint8 opcode = bytes[0] & 0x0f;
        quint64 length = bytes[1] & 0x7f;
        qsizetype headerSize = 2;
        // No extension is agreed on, so any reserved bit is an error.
        if (bytes[0] & 0x70) {
            close(protocolError, "reserved bits set");
            break;
        }
        if (!(bytes[1] & 0x80)) {
            close(protocolError, "client frames must be masked");
            break;
        }
        if (length == 126) {
            if (available < 4)
                break;
            // Example: a 300-byte payload has 126 in the first length field and 0x012C in the next
            // two bytes.
            length = qFromBigEndian<quint16>(bytes + 2);
            headerSize = 4;
        } else if (length == 127) {
            if (available < 10)
                break;
            length = qFromBigEndian<quint64>(bytes + 2);
            headerSize = 10;
        }
        const bool control = opcode & 0x08;
        if (control && (!fin || length > 125 || (opcode != closeFrame && opcode != ping && opcode != pong))) {
            close(protocolError, "bad control frame");
            break;
        }
        if (!control
            && (opcode > binary || (opcode == continuation) != (m_messageOpcode != 0))) {
            close(protocolError, "bad data frame");
            break;
        }
        // The limit is the room left in the current message: with maxMessageBytes 1000 and 900
        // held, a 101-byte fragment is refused with 1009 before its payload is waited for.
        if (!control && length > quint64(m_limits.maxMessageBytes - m_message.size())) {
            close(tooBig, "message too big");
            break;
        }
        // The length is now at most one message, so this cannot overflow.
        if (quint64(available) < headerSize + 4 + length)
            break;
        const uchar* mask = bytes + headerSize;
        QByteArray payload(reinterpret_cast<const char*>(bytes + headerSize + 4), qsizetype(length));
        // Byte i of the payload is XORed with mask byte i % 4.
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        pos += headerSize + 4 + qsizetype(length);

        if (opcode == ping) {
            sendFrame(pong, payload);
        } else if (opcode == closeFrame) {
            const quint16 code = payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 0;
            // A close payload is empty, or a 2-byte big-endian code and then a UTF-8 reason.
            if (payload.size() == 1 || (payload.size() >= 2 && !isCloseCodeAllowed(code)))
                close(protocolError, "bad close frame");
            else if (!isValidUtf8(QByteArrayView(payload).sliced(std::min<qsizetype>(2, payload.size()))))
                close(invalidData, "close reason is not UTF-8");
            else
                close(code); // 0: the peer gave no code, nor do we
        } else if (!control) {
            if (opcode != continuation)
                m_messageOpcode = opcode;
            m_message += payload;
            if (fin) {
                const QByteArray message = std::exchange(m_message, {});
                // Binary messages are assembled but never emitted.
                const bool isText = std::exchange(m_messageOpcode, 0) == text;
                // Valid as a whole: a fragment may end inside a character.
                if (isText && !isValidUtf8(message)) {
                    close(invalidData, "text is not UTF-8");
                    break;
                }
                if (isText)
                    emit textMessage(message);
            }
        }
    }
    // A close inside the loop has already emptied m_buffer, so pos no longer applies.
    if (m_state == State::open)
        m_buffer.remove(0, pos);
}

void WebSocketPeer::sendFrame(quint8 opcode, QByteArrayView payload)
{
    // Server frames are unmasked, with FIN set, and never fragmented.
    QByteArray header(1, char(0x80 | opcode));
    if (payload.size() < 126) {
        header += char(payload.size());
    } else if (payload.size() <= 0xffff) {
        header += char(126);
        header.resize(4);
        qToBigEndian<quint16>(quint16(payload.size()), header.data() + 2);
    } else {
        header += char(127);
        header.resize(10);
        qToBigEndian<quint64>(quint64(payload.size()), header.data() + 2);
    }
    m_socket->write(header);
    m_socket->write(payload.data(), payload.size());
}

void WebSocketPeer::sendText(const QByteArray& utf8)
{
    if (m_state != State::open)
        return;
    sendFrame(text, utf8);
    // bytesToWrite grows when the client stops reading.
    if (m_socket->bytesToWrite() > m_limits.maxPendingWriteBytes) {
        // A peer that does not read is dropped (later: callers may be iterating over peers).
        m_state = State::closing;
        // With the state set to closing, later sendText calls do nothing and input is discarded
        // until the abort runs.
        QTimer::singleShot(0, m_socket, &QTcpSocket::abort);
    }
}

void WebSocketPeer::close(quint16 code, const QByteArray& reason)
{
    if (m_state != State::open)
        return;
    QByteArray payload;
    if (code != 0) {
        payload.resize(2);
        qToBigEndian<quint16>(code, payload.data());
        // Two code bytes plus at most 123 reason bytes keep the frame within the 125-byte control
        // limit.
        payload += reason.left(123);
    }
    sendFrame(closeFrame, payload);
    closeAfterWrites();
}

void WebSocketPeer::closeAfterWrites()
{
    m_state = State::closing;
    m_buffer = {};
    m_message = {};
    m_since.restart();
    // The closing deadline is the shorter of the idle timeout and the linger time, at least 1 ms.
    m_timer->start(std::max(1, std::min(m_limits.idleTimeoutMs, HttpLimits{}.lingerMs)));
    HttpServer::endWrites(m_socket);
}

void WebSocketPeer::tick()
{
    // Each tick clears m_heard, so heard tells whether anything arrived since the last tick.
    const bool heard = std::exchange(m_heard, false);
    const int wait = m_state == State::closing ? std::min(m_limits.idleTimeoutMs, HttpLimits{}.lingerMs) : m_limits.idleTimeoutMs;
    if (m_state == State::open) {
        // A tick after activity clears the ping; the first silent tick sends one, and a second
        // silent tick in a row aborts.
        if (heard) {
            m_pinged = false;
        } else if (!m_pinged) {
            sendFrame(ping, {});
            m_pinged = true;
        } else {
            m_socket->abort();
        }
    } else if (m_since.elapsed() >= wait) {
        // A handshake that never completes, or a close the peer never answers.
        m_socket->abort();
    }
    // abort leaves the socket unconnected, and finish runs here.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        finish();
}

void WebSocketPeer::finish()
{
    // Reached from both disconnected and tick, so it acts once.
    if (m_state == State::closed)
        return;
    m_state = State::closed;
    m_timer->stop();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    emit closed();
    // Deferred deletion, since finish can run inside a slot called from the socket's signal.
    deleteLater();
}

bool WebSocketPeer::isValidUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* const end = p + bytes.size();
    while (p < end) {
        const uchar lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        char32_t cp = 0;
        // C0 and C1 leads could only start overlong two-byte forms, and F5 or above would exceed
        // U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF)
            more = 1, cp = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF)
            more = 2, cp = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4)
            more = 3, cp = lead & 0x07;
        else
            return false;
        // end - p counts the lead too, so it must exceed more.
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
        if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += more + 1;
    }
    return true;
}
