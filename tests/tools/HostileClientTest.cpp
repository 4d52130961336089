// The local backend against clients that break the rules on purpose: strict HTTP and
// WebSocket framing, bounded memory, a listener that survives running out of descriptors,
// and upload storage that never takes a byte from a refused request.
#include "support/DevBackendProcess.h"
#include "support/SyncHttp.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QWebSocket>
#include <QtEndian>
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::httpRequest;

namespace {
// Drives a locally started backend over raw loopback sockets with malformed and abusive HTTP and
// WebSocket traffic, then checks status codes, close codes, connection closing, memory peaks and
// what reaches upload storage. RawClient is the blocking socket every test uses to send bytes
// verbatim. Its received buffer grows across reads until a caller clears it, and both readUntil
// and closedByServer wait only for a bounded time. The HTTP tests create a resumable upload with
// newUpload and aim raw PUTs at its target; after each request they compare the on-disk part file
// and the reported storedBytes with a prefix of the object. The WebSocket tests build client
// frames with frame and handshake, parse replies with framesIn, and pick relayed text and close
// codes out of them. Each test starts its own backend process, so the tests share no server state.
constexpr qint64 MiB = 1024 * 1024;

// A blocking loopback client with bounded waits, to say what no well-behaved client would.
class RawClient {
public:
    // Connects blocking to the loopback port when constructed. A failed socket or connect only
    // leaves connected() false, so callers check it before relying on the client.
    explicit RawClient(quint16 port)
    {
        // SOCK_CLOEXEC keeps the descriptor from being inherited across an exec.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing here is what lets the descriptor test release its whole crowd just by clearing the
    // vector.
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }
    // Sends all of it; false once the server has closed, reset, or stopped reading for 5 s.
    bool send(QByteArrayView data)
    {
        while (!data.isEmpty()) {
            pollfd p{m_fd, POLLOUT, 0};
            // A poll result of 0 is the 5 s timeout and a negative one is an error; either one
            // counts as the server no longer taking bytes.
            if (::poll(&p, 1, 5000) <= 0)
                return false;
            // send may take only part of the data, so the view is advanced by what it took and the
            // loop polls again. MSG_NOSIGNAL turns a write to a closed peer into a failed return
            // instead of a SIGPIPE that would end the test process.
            const ssize_t n = ::send(m_fd, data.data(), size_t(data.size()), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data = data.sliced(n);
        }
        return true;
    }
    // Also true once the server has closed or reset the connection, since poll reports hang-up and
    // error without being asked; a recv after that returns 0 or fails.
    bool readable(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }
    // Reads until `enough` holds for what came, the server closes, or timeoutMs pass.
    QByteArray readUntil(const std::function<bool(const QByteArray&)>& enough, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        // m_received is never cleared here, so `enough` sees everything received since the caller
        // last cleared it. A call whose data already satisfies it returns at once without reading.
        while (!m_closed && !enough(m_received) && clock.elapsed() < timeoutMs) {
            // At least 1 ms, so a nearly spent budget never passes 0 and skips the wait. A poll
            // that sees nothing just retests the loop conditions.
            if (!readable(int(std::max<qint64>(1, timeoutMs - clock.elapsed()))))
                continue;
            char chunk[65536];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            // 0 means an orderly close and a negative value means an error such as a reset. Both
            // end reading for good, because m_closed stays set and later calls return at once.
            if (n <= 0)
                m_closed = true;
            else
                m_received.append(chunk, n);
        }
        return m_received;
    }
    // Waits (bounded) for the server to close the connection.
    bool closedByServer(int timeoutMs = 5000)
    {
        // A predicate that never holds reads until close or timeout; whatever arrives meanwhile
        // still lands in received().
        readUntil([](const QByteArray&) { return false; }, timeoutMs);
        return m_closed;
    }
    // Mutable, so callers can clear it between exchanges on one connection.
    QByteArray& received() { return m_received; }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    QByteArray m_received;
};

// The status of the HTTP response at the front of `data`, 0 when none (yet).
int statusOf(const QByteArray& data)
{
    // "HTTP/1.1 " is 9 bytes, so the code sits at offsets 9 to 11 and needs 12 bytes. "HTTP/1.1
    // 308 Resume" gives mid(9, 3) = "308", which is 308; non-digits there give 0.
    if (!data.startsWith("HTTP/1.1 ") || data.size() < 12)
        return 0;
    return data.mid(9, 3).toInt();
}

QByteArray procText(qint64 pid, const char* name)
{
    // Empty when the file cannot be opened, for example once the process is gone.
    QFile file(QStringLiteral("/proc/%1/").arg(pid) + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The empty line ending a response head, which is enough to read the status.
bool hasHead(const QByteArray& data) { return data.contains("\r\n\r\n"); }

// A seeded generator: the same size and seed always give the same bytes, so every run uploads
// identical content.
QByteArray randomBytes(qsizetype size, quint32 seed = 11)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(rng.bounded(256));
    return data;
}

// One resumable upload. url is for ordinary clients, target is the path plus query for a raw
// request line, and id names the part file on disk.
struct Upload {
    QString url;
    QByteArray target; // "/upload/<id>?token=…"
    QString id;
};

Upload newUpload(const DevBackendProcess& backend, qint64 size)
{
    // Posts the upload metadata as compact JSON. A failed or unexpected reply leaves uploadUrl
    // empty, so url, target and id come out empty, and callers assert on id.
    const auto reply = httpRequest("POST", backend.baseUrl() + "/api/uploads/resumable-url",
                                   QJsonDocument(QJsonObject{{"sessionId", "S"},
                                                             {"participantId", "host"},
                                                             {"filename", "video.mp4"},
                                                             {"contentType", "video/mp4"},
                                                             {"fileSize", size}})
                                       .toJson(QJsonDocument::Compact));
    Upload upload;
    upload.url = QJsonDocument::fromJson(reply.body).object().value("uploadUrl").toString();
    upload.target = QUrl(upload.url).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toUtf8();
    // The last path segment without any query, so "/upload/abc" gives "abc".
    upload.id = QUrl(upload.url).path().section('/', -1);
    return upload;
}

// What the backend holds on disk for the upload is exactly the first `stored` bytes of `object`.
void expectStoredPrefix(const DevBackendProcess& backend, const Upload& upload, const QByteArray& object, qint64 stored,
                        const char* context)
{
    // Reads the part file directly, so the check covers the bytes on disk and not just the
    // backend's own count. The ASSERTs return from this helper only, and the caller's loop goes
    // on.
    QFile part(backend.dataDir() + "/uploads/" + upload.id + ".part");
    ASSERT_TRUE(part.open(QIODevice::ReadOnly)) << context;
    EXPECT_EQ(part.readAll(), object.left(stored)) << context;
    const QJsonArray uploads = backend.uploads();
    // Exactly one upload entry, so a refused request must not have created another one.
    ASSERT_EQ(uploads.size(), 1) << context;
    EXPECT_EQ(uploads[0].toObject().value("storedBytes").toInteger(), stored) << context;
}

// Encodes each chunk as its hex size, CRLF, the data and CRLF, then adds the zero-size last chunk;
// a 10-byte chunk becomes "a\r\n" + data + "\r\n". Trailers must each end in CRLF, because only
// the final empty line is added.
QByteArray chunked(const QList<QByteArray>& chunks, const QByteArray& trailers = {})
{
    QByteArray body;
    for (const QByteArray& chunk : chunks)
        body += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    return body + "0\r\n" + trailers + "\r\n";
}

// Peak resident memory of the backend grew by less than `limit` since `baseline`.
void expectMemoryBounded(const DevBackendProcess& backend, qint64 baseline, qint64 limit, const char* context)
{
    // VmHWM is the resident high-water mark, so a spike during a case is caught even if the memory
    // is freed before this check.
    const qint64 peak = backend.memoryFigure("VmHWM");
    ASSERT_GT(peak, 0) << context;
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer's allocator pads every block and holds freed ones back: the plain build
    // holds the bound.
    EXPECT_LT(peak - baseline, limit) << context << ": peak grew by " << (peak - baseline) / MiB << " MiB";
#endif
}
} // namespace

// Twenty-one framing cases go to one upload in turn, each on a fresh connection. Only the cases
// expecting 308 advance the range, so the part file must always equal the accepted prefix, and an
// ordinary PUT then completes the upload.
TEST(HostileHttp, FramingFaultsAreRefusedAndClosedWhileTheUploadKeepsAnExactPrefix)
{
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    const QByteArray object = randomBytes(200);
    const Upload upload = newUpload(backend, object.size());
    ASSERT_FALSE(upload.id.isEmpty());
    // The only Host line a request carries, unless its case adds a second one.
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(backend.port()) + "\r\n";

    // Each request carries the next 10 bytes of the object; `headers` and `body` frame them (or fail to).
    using Body = std::function<QByteArray(const QByteArray& piece)>;
    const Body plain = [](const QByteArray& piece) { return piece; };
    // Builds a body from a template in which % stands for the 10-byte piece. "a" is 10 in hex, so
    // "a\r\n%\r\n0\r\n\r\n" is one whole chunk holding the piece, followed by the last chunk.
    const auto withChunked = [](QByteArray framing) {
        return [framing](const QByteArray& piece) { return QByteArray(framing).replace("%", piece); };
    };
    struct Case {
        const char* name;
        QByteArray headers; // between the Content-Range line and the empty line
        Body body;
        int status; // 308: accepted and stored
        // "{}" is replaced by the upload target; two cases override the whole line.
        QByteArray requestLine = "PUT {} HTTP/1.1";
    };
    const QByteArray te = "Transfer-Encoding: chunked\r\n";
    // 0x4000001 in the chunk-size case is 67108865, one byte past 64 MiB, the same size as the
    // declared Content-Length case. Both ways of crossing the body cap therefore expect 413, as do
    // the 40-digit and 7fff… sizes, which must not wrap into small numbers.
    const Case cases[] = {
        {"two different Content-Length", "Content-Length: 10\r\nContent-Length: 11\r\n",
         [](const QByteArray& piece) { return piece + "x"; }, 400},
        {"Content-Length list that disagrees", "Content-Length: 10, 11\r\n", plain, 400},
        {"the same Content-Length twice", "Content-Length: 10\r\nContent-Length: 10\r\n", plain, 308},
        {"Content-Length with Transfer-Encoding", "Content-Length: 15\r\n" + te, withChunked("a\r\n%\r\n0\r\n\r\n"), 400},
        {"Transfer-Encoding other than chunked", "Transfer-Encoding: gzip, chunked\r\n", withChunked("a\r\n%\r\n0\r\n\r\n"),
         400},
        {"signed Content-Length", "Content-Length: +10\r\n", plain, 400},
        {"chunked with extensions and trailers", te,
         [](const QByteArray& piece) {
             // Chunks of 4 and 6 bytes, the first with an extension, and the body ends with one
             // trailer; only the 10 data bytes may be stored.
             return "4;name=value\r\n" + piece.left(4) + "\r\n6\r\n" + piece.mid(4) + "\r\n0\r\nX-Checksum: 1\r\n\r\n";
         },
         308},
        {"chunk size that overflows", te, withChunked("7fffffffffffffff\r\n%\r\n0\r\n\r\n"), 413},
        {"chunk size of 40 digits", te, withChunked("1" + QByteArray(39, '0') + "\r\n%\r\n0\r\n\r\n"), 413},
        {"chunk size past the body cap", te, withChunked("4000001\r\n%\r\n0\r\n\r\n"), 413},
        {"chunk size that is not hex", te, withChunked("zz\r\n%\r\n0\r\n\r\n"), 400},
        {"chunk not ended by CRLF", te, withChunked("a\r\n%XX0\r\n\r\n"), 400},
        {"space before a colon", "Content-Length : 10\r\n", plain, 400},
        {"folded header line", "Content-Length: 10\r\nX-Note: a\r\n  folded\r\n", plain, 400},
        {"bare LF inside the head", "Content-Length: 10\nX-Note: a\r\n", plain, 400},
        {"a second Host", "Content-Length: 10\r\nHost: elsewhere\r\n", plain, 400},
        {"declared body over the cap", "Content-Length: 67108865\r\n", plain, 413},
        {"head over 64 KiB", "Content-Length: 10\r\nX-Pad: " + QByteArray(70000, 'a') + "\r\n", plain, 400},
        {"not HTTP/1.x", "Content-Length: 10\r\n", plain, 400, "PUT {} HTTP/2.0"},
        {"control character in the target", "Content-Length: 10\r\n", plain, 400, "PUT {}\x01 HTTP/1.1"},
        {"plain chunked body", te, [](const QByteArray& piece) { return chunked({piece.left(3), piece.mid(3)}); }, 308},
    };
    // Bytes accepted so far; it positions each Content-Range. At 0 the range is "bytes 0-9/200",
    // and after one 308 it is "bytes 10-19/200".
    qint64 stored = 0;
    for (const Case& c : cases) {
        QByteArray requestLine = c.requestLine;
        requestLine.replace("{}", upload.target);
        const QByteArray range =
            "bytes " + QByteArray::number(stored) + "-" + QByteArray::number(stored + 9) + "/" + QByteArray::number(object.size());
        const QByteArray request = requestLine + "\r\n" + host + "Content-Range: " + range + "\r\n" + c.headers + "\r\n"
            + c.body(object.mid(stored, 10));

        // A new connection for each case, because a refused request must end its connection.
        RawClient client(backend.port());
        ASSERT_TRUE(client.connected()) << c.name;
        // The result is not checked: the server may close before a large request is fully written,
        // and the reply is read either way.
        client.send(request);
        const QByteArray reply = client.readUntil(hasHead);
        EXPECT_EQ(statusOf(reply), c.status) << c.name << ": " << reply.left(200).constData();
        // Refused cases leave the stored prefix unchanged and must also lose their connection.
        if (c.status == 308)
            stored += 10;
        else
            EXPECT_TRUE(client.closedByServer()) << c.name << ": a refused connection is closed";
        expectStoredPrefix(backend, upload, object, stored, c.name);
    }
    // Three cases expect 308, so 3 × 10 bytes.
    EXPECT_EQ(stored, 30);

    // The store still takes the rest through an ordinary client.
    const auto rest = httpRequest("PUT", upload.url, object.mid(stored),
                                  {{"Content-Range", "bytes " + QByteArray::number(stored) + "-199/200"}});
    EXPECT_EQ(rest.status, 201);
    expectStoredPrefix(backend, upload, object, object.size(), "completed");
}

TEST(HostileHttp, KeptAliveConnectionsCarryPipelinedAndContinuedRequests)
{
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    const QByteArray object = randomBytes(30);
    const Upload upload = newUpload(backend, object.size());
    // No Connection header, so the connection stays open by HTTP/1.1 default, and every exchange
    // below reuses it.
    const QByteArray put = "PUT " + upload.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    RawClient client(backend.port());

    // Two requests in one write, the first chunked: both answered, in order.
    client.send(put + "Content-Range: bytes 0-9/30\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked({object.left(10)})
                + "GET /api/turn-credentials HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Both replies arrive in one stream. The predicate waits for two status lines and for the data
    // to end in "}", the end of the second reply's body.
    const QByteArray both = client.readUntil([](const QByteArray& d) { return d.count("HTTP/1.1 ") == 2 && d.endsWith("}"); });
    // The upload's reply must come first, in request order.
    EXPECT_TRUE(both.startsWith("HTTP/1.1 308")) << both.constData();
    EXPECT_TRUE(both.contains("HTTP/1.1 200")) << both.constData();
    // Cleared so the next readUntil sees only the next reply, since received bytes accumulate.
    client.received().clear();

    // "Expect: 100-continue": the body follows the interim reply on the same connection.
    client.send(put + "Content-Range: bytes 10-29/30\r\nContent-Length: 20\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_TRUE(client.readUntil(hasHead).startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
    client.received().clear();
    client.send(object.mid(10));
    // Bytes 10 to 29 complete the 30-byte object, so the final reply is 201.
    EXPECT_EQ(statusOf(client.readUntil(hasHead)), 201);
    expectStoredPrefix(backend, upload, object, object.size(), "pipelined and continued");
}

TEST(HostileHttp, MemoryStaysBoundedWhileAClientStreamsFramingThatNeverEnds)
{
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    const Upload upload = newUpload(backend, 1000);
    const QByteArray head = "PUT " + upload.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Range: bytes 0-999/1000\r\n";
    const QByteArray te = "Transfer-Encoding: chunked\r\n\r\n";

    struct Case {
        const char* name;
        QByteArray start;
        char filler;
        int status;
    };
    // Each start opens a construct that the filler then extends without end: hex digits on a size
    // line, characters of a trailer or header value, or data behind a size that must be refused.
    const Case cases[] = {
        {"chunk-size line that never ends", head + te + "1", '0', 400},
        {"trailer line that never ends", head + te + "0\r\nX-Trailer: ", 'a', 400},
        {"chunk size that overflows", head + te + "7fffffffffffffff\r\n", 'b', 413},
        {"header line that never ends", "GET /api/uploads HTTP/1.1\r\nX-Pad: ", 'c', 400},
    };
    // 256 KiB per send, so the 16 MiB bound below allows fewer than 64 blocks before the server
    // must have answered.
    const QByteArray block(256 * 1024, 'x');
    for (const Case& c : cases) {
        // The current resident size just before this case, the baseline its peak is measured
        // against.
        const qint64 baseline = backend.memoryFigure("VmRSS");
        RawClient client(backend.port());
        ASSERT_TRUE(client.connected()) << c.name;
        QByteArray filler(block.size(), c.filler);
        qint64 sent = 0;
        bool answered = false;
        client.send(c.start);
        // Up to 96 MiB, stopping as soon as the server answers or stops taking bytes.
        while (sent < 96 * MiB && !(answered = client.readable(0)) && client.send(filler))
            sent += filler.size();
        // When filling stops, the reply may already be buffered or still on its way; readUntil
        // waits up to 5 s for its head.
        const QByteArray reply = client.readUntil(hasHead);
        EXPECT_EQ(statusOf(reply), c.status) << c.name;
        EXPECT_LT(sent, 16 * MiB) << c.name << ": the server should answer long before";
        EXPECT_TRUE(client.closedByServer()) << c.name;
        // 24 MiB is far below the up to 96 MiB the client may send, so the stream cannot have been
        // held in memory.
        expectMemoryBounded(backend, baseline, 24 * MiB, c.name);
    }
    // Nothing of it reached the store.
    EXPECT_EQ(backend.uploads()[0].toObject().value("storedBytes").toInteger(), 0);
}

TEST(HostileHttp, ListenerAnswersAgainAfterRunningOutOfDescriptors)
{
    // Clients that give up (close) and clients that hold on (closed by the idle time-out).
    for (const bool holdOn : {false, true}) {
        SCOPED_TRACE(holdOn ? "clients hold their connections" : "clients close their connections");
        DevBackendProcess backend;
        // A 500 ms idle time-out lets the server itself close the held connections in the second
        // pass.
        ASSERT_TRUE(backend.start(0, {"--idle-timeout-ms", "500"})) << backend.lastError().toStdString();
        // The entries in /proc/<pid>/fd follow the descriptors the backend has open before the
        // limit is lowered.
        const qint64 open = QDir(QStringLiteral("/proc/%1/fd").arg(backend.pid())).count();
        ASSERT_GT(open, 2);
        // The soft and hard limits both drop to that count plus 8, so a few accepted connections
        // exhaust them. prlimit acts on the backend process, not on the test.
        const rlimit lowered{rlim_t(open + 8), rlim_t(open + 8)};
        ASSERT_EQ(::prlimit(pid_t(backend.pid()), RLIMIT_NOFILE, &lowered, nullptr), 0) << strerror(errno);

        std::vector<std::unique_ptr<RawClient>> crowd;
        // 40 connections, five times the 8 spare descriptors.
        for (int i = 0; i < 40; ++i)
            crowd.push_back(std::make_unique<RawClient>(backend.port()));
        // On failure the message shows descriptor counts, connected clients, and the process's
        // wait channel and state, to locate where it stalled.
        ASSERT_TRUE(testsupport::waitUntil([&] { return backend.output().contains("accept failed"); }, 5000))
            << "the server never ran out of descriptors (" << open << " open at the start, "
            << QDir(QStringLiteral("/proc/%1/fd").arg(backend.pid())).count() << " now, "
            << std::count_if(crowd.begin(), crowd.end(), [](const auto& c) { return c->connected(); }) << " connected, wchan "
            << procText(backend.pid(), "wchan").constData() << ", stat " << procText(backend.pid(), "stat").constData()
            << "): " << backend.output().constData();
        // Waiting for descriptors is not spinning: the server stays mostly idle meanwhile.
        const auto cpuTicks = [&] {
            // comm in /proc/<pid>/stat is in parentheses and may hold spaces, so splitting starts
            // after the ')'. The rest begins with a space, so index 0 is empty, index 1 is the
            // state (field 3), and index k is field k+2; indexes 12 and 13 are therefore fields 14
            // and 15.
            const QList<QByteArray> fields = procText(backend.pid(), "stat").split(')').value(1).split(' ');
            return fields.value(12).toLongLong() + fields.value(13).toLongLong(); // utime + stime, after ") S"
        };
        const qint64 before = cpuTicks();
        testsupport::spin(1000);
        // sysconf(_SC_CLK_TCK) ticks make one CPU second, so the bound is half a CPU second over
        // the 1000 ms spin.
        EXPECT_LT(cpuTicks() - before, sysconf(_SC_CLK_TCK) / 2) << "the server spun while out of descriptors";
        // Dropping the crowd closes its sockets and frees the server's descriptors; when the
        // clients hold on, only the idle time-out can free them.
        if (!holdOn)
            crowd.clear();

        // Bounded: the request is retried for a few seconds, each try with a short time-out.
        int status = 0;
        QElapsedTimer clock;
        clock.start();
        while (status != 200 && clock.elapsed() < 10000)
            status = httpRequest("GET", backend.baseUrl() + "/api/turn-credentials", {}, {}, 2000).status;
        EXPECT_EQ(status, 200) << backend.output().constData();
        // The server must log its recovery as well as answer again.
        EXPECT_TRUE(backend.output().contains("accepting connections again"));
        if (holdOn) {
            // The held connections were the server's to close.
            EXPECT_TRUE(crowd.front()->closedByServer(3000));
        }
    }
}

TEST(HostileHttp, SlowAndIdleClientsAreClosedWithoutHoldingUpOthers)
{
    DevBackendProcess backend;
    // A 400 ms idle time-out, watched for 3000 ms per case.
    ASSERT_TRUE(backend.start(0, {"--idle-timeout-ms", "400"})) << backend.lastError().toStdString();
    struct Case {
        const char* name;
        QByteArray trickle; // sent a byte every 50 ms; empty: silent
    };
    const Case cases[] = {
        {"silent after connecting", {}},
        {"silent after a request", "GET /api/turn-credentials HTTP/1.1\r\n\r\n"},
        {"request head trickled a byte at a time", "GET /api/turn-credentials HTTP/1.1\r\nX-Pad: " + QByteArray(200, 'a')},
    };
    for (const Case& c : cases) {
        RawClient slow(backend.port());
        ASSERT_TRUE(slow.connected()) << c.name;
        // Only a complete request is sent at once. A head without its empty line is trickled, and
        // the silent case sends nothing.
        const bool whole = c.trickle.endsWith("\r\n\r\n");
        if (whole)
            slow.send(c.trickle);
        QElapsedTimer clock;
        clock.start();
        int served = 0;
        bool closed = false;
        // Each pass spends up to 50 ms in closedByServer. The trickled head is 243 bytes, so at
        // that pace it would need over 12 s and can never complete inside the 3 s window.
        for (qsizetype i = 0; !closed && clock.elapsed() < 3000; ++i) {
            if (!whole && i < c.trickle.size() && !slow.send(c.trickle.mid(i, 1)))
                break;
            // Every fourth pass, an ordinary client with a 1000 ms time-out must be served while
            // the slow one is still open.
            if (i % 4 == 0 && httpRequest("GET", backend.baseUrl() + "/api/turn-credentials", {}, {}, 1000).status == 200)
                ++served;
            closed = slow.closedByServer(50);
        }
        // A close may come just after the window, so one more bounded wait is allowed.
        EXPECT_TRUE(closed || slow.closedByServer(1000)) << c.name << ": still open after " << clock.elapsed() << " ms";
        EXPECT_GE(served, 2) << c.name << ": others were held up";
    }
}

namespace {
// One client frame: masked unless told otherwise.
QByteArray frame(quint8 opcode, const QByteArray& payload, bool fin = true, bool masked = true, quint8 rsv = 0)
{
    // FIN in bit 7, the rsv bits as passed, and the opcode in the low 4 bits.
    QByteArray out(1, char((fin ? 0x80 : 0) | rsv | opcode));
    const quint8 maskBit = masked ? 0x80 : 0;
    // Lengths up to 125 fit the second byte. Longer ones use marker 126 and a 16-bit big-endian
    // length in bytes 2 and 3, which resize(4) makes room for; above 65535, callers patch in the
    // 64-bit form themselves.
    if (payload.size() < 126) {
        out += char(maskBit | payload.size());
    } else {
        out += char(maskBit | 126);
        out.resize(4);
        qToBigEndian<quint16>(quint16(payload.size()), out.data() + 2);
    }
    if (!masked)
        return out + payload;
    // A fixed mask keeps frames identical across runs. Payload byte i is XORed with mask byte i %
    // 4, and the mask goes in front of the masked payload.
    const QByteArray mask = "\x37\xfa\x21\x3d";
    QByteArray body = payload;
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(body[i] ^ mask[i % 4]);
    return out + mask + body;
}

// An empty key leaves out Sec-WebSocket-Key altogether, and no origin leaves out Origin, for the
// cases that test their absence.
QByteArray handshake(quint16 port, const QByteArray& query, const QByteArray& key = "dGhlIHNhbXBsZSBub25jZQ==",
                     const std::optional<QByteArray>& origin = std::nullopt)
{
    QByteArray request = "GET /signal?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n";
    if (!key.isEmpty())
        request += "Sec-WebSocket-Key: " + key + "\r\n";
    if (origin)
        request += "Origin: " + *origin + "\r\n";
    return request + "\r\n";
}

struct ServerFrame {
    quint8 opcode = 0;
    QByteArray payload;
};

// Server frames (unmasked) after the 101 head in `data`.
QList<ServerFrame> framesIn(const QByteArray& data)
{
    QList<ServerFrame> frames;
    // Skips the first response head, the 101, since nothing before its empty line is frame data.
    qsizetype pos = data.indexOf("\r\n\r\n");
    if (pos < 0)
        return frames;
    pos += 4;
    while (data.size() - pos >= 2) {
        const auto* b = reinterpret_cast<const uchar*>(data.constData()) + pos;
        // The mask bit is ignored because server frames are unmasked; the low 7 bits are the
        // length or a marker for the extended forms.
        qint64 length = b[1] & 0x7f;
        qsizetype header = 2;
        if (length == 126) {
            if (data.size() - pos < 4)
                break;
            length = qFromBigEndian<quint16>(b + 2);
            header = 4;
        } else if (length == 127) {
            if (data.size() - pos < 10)
                break;
            length = qint64(qFromBigEndian<quint64>(b + 2));
            header = 10;
        }
        // An incomplete frame stops parsing, so only whole frames are returned, and a call on more
        // data parses again from the start.
        if (data.size() - pos < header + length)
            break;
        // FIN and rsv are not kept, so each fragment appears as its own frame.
        frames.append({quint8(b[0] & 0x0f), data.mid(pos + header, length)});
        pos += header + length;
    }
    return frames;
}

// The first relayed text frame (what the relay says itself of who joins and leaves is skipped).
std::optional<QByteArray> firstText(const QByteArray& data)
{
    for (const ServerFrame& f : framesIn(data))
        if (f.opcode == 0x1 && !f.payload.startsWith(R"({"type":"participant-)"))
            return f.payload;
    return std::nullopt;
}

std::optional<quint16> closeCode(const QByteArray& data)
{
    for (const ServerFrame& f : framesIn(data))
        if (f.opcode == 0x8 && f.payload.size() >= 2)
            return qFromBigEndian<quint16>(f.payload.constData());
    return std::nullopt;
}
} // namespace

TEST(HostileWebSocket, HandshakeWantsANonceAndTheServersOwnOrigin)
{
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    // The one Origin accepted: scheme, host and port of this server, with no path.
    const QByteArray self = "http://127.0.0.1:" + QByteArray::number(backend.port());
    struct Case {
        const char* name;
        QByteArray key;
        std::optional<QByteArray> origin;
        int status;
    };
    // 15 and 17 bytes encode to 20 and 24 base64 characters, and the unpadded key is 22, so each
    // of them must be refused with 400 next to the valid 24-character key.
    const Case cases[] = {
        {"the app: no Origin", "dGhlIHNhbXBsZSBub25jZQ==", std::nullopt, 101},
        {"the join page of this server", "dGhlIHNhbXBsZSBub25jZQ==", self, 101},
        {"origin with a path", "dGhlIHNhbXBsZSBub25jZQ==", self + "/join/x", 403},
        {"page on another port", "dGhlIHNhbXBsZSBub25jZQ==", "http://127.0.0.1:1", 403},
        {"page on another host", "dGhlIHNhbXBsZSBub25jZQ==", "http://example.invalid:" + QByteArray::number(backend.port()), 403},
        {"same host over https", "dGhlIHNhbXBsZSBub25jZQ==", "https" + self.mid(4), 403},
        {"opaque origin", "dGhlIHNhbXBsZSBub25jZQ==", "null", 403},
        {"no key", "", std::nullopt, 400},
        {"key that is not base64", "not a base64 nonce!!!!!!", std::nullopt, 400},
        {"key of 15 bytes", QByteArray(15, 'k').toBase64(), std::nullopt, 400},
        {"key of 17 bytes", QByteArray(17, 'k').toBase64(), std::nullopt, 400},
        {"key without its padding", "dGhlIHNhbXBsZSBub25jZQ", std::nullopt, 400},
    };
    for (const Case& c : cases) {
        RawClient client(backend.port());
        client.send(handshake(backend.port(), "session=H&participant=host", c.key, c.origin));
        const QByteArray reply = client.readUntil(hasHead);
        EXPECT_EQ(statusOf(reply), c.status) << c.name << ": " << reply.left(120).constData();
        if (c.status == 101) {
            // base64(SHA-1(key + the protocol's GUID))
            EXPECT_TRUE(reply.contains("Sec-WebSocket-Accept: "
                                       + QCryptographicHash::hash(c.key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                                  QCryptographicHash::Sha1)
                                             .toBase64()))
                << c.name;
        } else {
            // A refused handshake ends its connection instead of leaving it open for another try.
            EXPECT_TRUE(client.closedByServer()) << c.name;
        }
    }
}

TEST(HostileWebSocket, FramesAreCheckedAsTheProtocolSays)
{
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    struct Case {
        const char* name;
        QByteArray frames; // sent in the same write as the guest's handshake
        std::optional<QByteArray> relayed; // what the host receives
        std::optional<quint16> close; // or the close code the guest gets
    };
    // frame(0x1, {}) gives two header bytes and the mask. Byte 1 becomes the mask bit plus marker
    // 127, and the 8 length bytes go in at offset 2, before the mask, so the server sees only a
    // declared size with no payload behind it.
    QByteArray tooBig = frame(0x1, {});
    tooBig[1] = char(0x80 | 127);
    tooBig.insert(2, QByteArray("\x00\x00\x00\x00\x00\x20\x00\x00", 8)); // 2 MiB declared
    // The split-character case ends its first fragment on a UTF-8 lead byte that the continuation
    // completes, so validation must carry state across fragments. 1002, 1007 and 1009 are the RFC
    // 6455 codes for protocol error, invalid payload data and message too big.
    const Case cases[] = {
        {"text right behind the handshake", frame(0x1, "hello"), "hello", std::nullopt},
        {"text split inside a character", frame(0x1, "caf\xC3", false) + frame(0x0, "\xA9 au lait"), "caf\xC3\xA9 au lait",
         std::nullopt},
        {"ping between fragments", frame(0x1, "a", false) + frame(0x9, "p") + frame(0x0, "b"), "ab", std::nullopt},
        {"unmasked frame", frame(0x1, "hello", true, false), std::nullopt, 1002},
        {"invalid UTF-8 across fragments", frame(0x1, "\xC3", false) + frame(0x0, "("), std::nullopt, 1007},
        {"text ending inside a character", frame(0x1, "caf\xC3"), std::nullopt, 1007},
        {"UTF-16 surrogate in UTF-8", frame(0x1, "\xED\xA0\x80"), std::nullopt, 1007},
        {"overlong encoding", frame(0x1, "\xC0\xAF"), std::nullopt, 1007},
        {"code point past U+10FFFF", frame(0x1, "\xF4\x90\x80\x80"), std::nullopt, 1007},
        {"four-byte character over three fragments",
         frame(0x1, "\xF0\x9F", false) + frame(0x0, "\x8E", false) + frame(0x0, "\x99"), "\xF0\x9F\x8E\x99", std::nullopt},
        {"reserved bit set", frame(0x1, "hello", true, true, 0x40), std::nullopt, 1002},
        {"continuation with nothing to continue", frame(0x0, "hello"), std::nullopt, 1002},
        {"new message inside a fragmented one", frame(0x1, "a", false) + frame(0x1, "b"), std::nullopt, 1002},
        {"fragmented control frame", frame(0x9, "p", false), std::nullopt, 1002},
        {"unknown opcode", frame(0x3, "x"), std::nullopt, 1002},
        {"message over the cap", tooBig, std::nullopt, 1009},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh session per case, F1, F2 and so on, so no case sees another's relay state.
        const QByteArray query = "session=F" + QByteArray::number(++n);
        // The host joins first, so the guest's message has someone to be relayed to.
        RawClient host(backend.port());
        host.send(handshake(backend.port(), query + "&participant=host"));
        ASSERT_EQ(statusOf(host.readUntil(hasHead)), 101) << c.name;
        RawClient guest(backend.port());
        // The frames follow the handshake in the same write, so the server must parse bytes that
        // arrive together with the head.
        guest.send(handshake(backend.port(), query + "&participant=guest") + c.frames);
        if (c.relayed) {
            const QByteArray got = host.readUntil([](const QByteArray& d) { return firstText(d).has_value(); });
            EXPECT_EQ(firstText(got).value_or("<nothing>"), *c.relayed) << c.name;
        } else {
            const QByteArray got = guest.readUntil([](const QByteArray& d) { return closeCode(d).has_value(); });
            EXPECT_EQ(closeCode(got).value_or(0), *c.close) << c.name;
            EXPECT_TRUE(guest.closedByServer()) << c.name;
            // A short 50 ms read gives a wrongly relayed frame time to arrive before the check
            // that none did.
            host.readUntil([](const QByteArray&) { return false; }, 50);
            EXPECT_FALSE(firstText(host.received()).has_value()) << c.name << ": nothing is relayed";
        }
    }
}

TEST(HostileWebSocket, SilentPeersArePingedThenClosedWhileAnsweringOnesStay)
{
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start(0, {"--idle-timeout-ms", "400"})) << backend.lastError().toStdString();
    // A raw client answers nothing, not even pings.
    RawClient silent(backend.port());
    silent.send(handshake(backend.port(), "session=idle&participant=guest"));
    ASSERT_EQ(statusOf(silent.readUntil(hasHead)), 101);
    // QWebSocket answers pings by itself, as browsers do: a host waiting long for its guest.
    QWebSocket waiting;
    bool dropped = false;
    QObject::connect(&waiting, &QWebSocket::disconnected, [&] { dropped = true; });
    waiting.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/signal?session=idle&participant=host").arg(backend.port())));
    ASSERT_TRUE(testsupport::waitUntil([&] { return waiting.state() == QAbstractSocket::ConnectedState; }));

    // Short reads only: the event loop must run for QWebSocket to answer.
    EXPECT_TRUE(testsupport::waitUntil([&] { return silent.closedByServer(1); }, 3000));
    // Frames read before the close should include the server's pings, opcode 9.
    const auto frames = framesIn(silent.received());
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const ServerFrame& f) { return f.opcode == 0x9; }))
        << "pinged before being closed";
    // 1200 ms is three idle time-outs, which a host that answers pings must outlast.
    testsupport::spin(1200);
    EXPECT_FALSE(dropped);
    EXPECT_EQ(waiting.state(), QAbstractSocket::ConnectedState);
}

TEST(HostileWebSocket, HeldFramesAreBoundedByBytesDroppingTheOldest)
{
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    const qint64 baseline = backend.memoryFigure("VmRSS");
    RawClient host(backend.port());
    host.send(handshake(backend.port(), "session=held&participant=host"));
    ASSERT_EQ(statusOf(host.readUntil(hasHead)), 101);

    // 96 MiB of offers for a guest who is not there yet.
    const int frames = 192;
    // Each payload is an 8-digit index plus 524272 filler bytes, 524280 in all, so 192 frames send
    // about 96 MiB.
    const QByteArray filler(512 * 1024 - 16, 'o');
    for (int i = 0; i < frames; ++i) {
        // Zero-padded, so 7 gives "00000007"; left(8) parses back to the index, and the newest
        // frame can be matched by prefix.
        QByteArray text = QByteArray::number(i).rightJustified(8, '0') + filler;
        // As in the oversize case, the 64-bit length goes in before the mask, which moves the mask
        // to bytes 10 to 13.
        QByteArray f = frame(0x1, {});
        f[1] = char(0x80 | 127);
        QByteArray length(8, 0);
        qToBigEndian<quint64>(quint64(text.size()), length.data());
        f.insert(2, length);
        for (qsizetype j = 0; j < text.size(); ++j)
            text[j] = char(text[j] ^ f[10 + j % 4]);
        ASSERT_TRUE(host.send(f + text)) << i;
    }
    // A ping answered means every frame before it was taken in.
    host.send(frame(0x9, "sync"));
    host.readUntil([](const QByteArray& d) {
        const auto all = framesIn(d);
        return std::any_of(all.begin(), all.end(), [](const ServerFrame& f) { return f.opcode == 0xA; });
    });
    // 40 MiB is far below the 96 MiB sent, so the held frames cannot all stay in memory.
    expectMemoryBounded(backend, baseline, 40 * MiB, "while holding");

    RawClient guest(backend.port());
    guest.send(handshake(backend.port(), "session=held&participant=guest"));
    // Reads for up to 10 s, until the frame with index 191 is the last one received.
    const QByteArray got = guest.readUntil(
        [&](const QByteArray& d) {
            const auto all = framesIn(d);
            return !all.isEmpty() && all.last().payload.startsWith(QByteArray::number(frames - 1).rightJustified(8, '0'));
        },
        10000);
    QList<ServerFrame> delivered = framesIn(got);
    // Participant notices come from the relay itself and are not among the held frames.
    delivered.removeIf([](const ServerFrame& f) { return f.payload.startsWith(R"({"type":"participant-)"); });
    ASSERT_FALSE(delivered.isEmpty());
    qint64 bytes = 0;
    int previous = -1;
    for (const ServerFrame& f : delivered) {
        const int index = f.payload.left(8).toInt();
        EXPECT_GT(index, previous) << "in order";
        previous = index;
        bytes += f.payload.size();
    }
    EXPECT_EQ(previous, frames - 1) << "the newest are kept";
    // At 524280 bytes per frame, 7 frames make 3669960 and 8 make 4194240, both within these
    // bounds, while 6 make 3145680, just under 3 MiB; so 7 or 8 of the newest frames must arrive.
    EXPECT_LE(bytes, 4 * MiB);
    EXPECT_GE(bytes, 3 * MiB);
    EXPECT_TRUE(testsupport::waitUntil([&] { return backend.output().contains("dropping the oldest"); }, 5000));
    EXPECT_EQ(backend.output().count("dropping the oldest"), 1) << "one line, not one per frame";
}
