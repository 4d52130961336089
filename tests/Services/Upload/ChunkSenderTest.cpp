// The chunk PUT client: connection reuse, stale connections, response framing, and
// answers that are not HTTP.
#include "Services/Backend/APIClient.h"
#include "Services/Upload/ChunkSender.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"
#include "UploadTestSupport.h"

#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using uploadtest::RawServer;

namespace {
using Headers = QList<QPair<QByteArray, QByteArray>>;

// Sends one PUT with a fixed audio/wav content type and blocks until the task ends, returning its
// response or letting its URLError reach the caller; the default ten-byte body is what the checks
// below compare against.
HttpResponse put(ChunkSender& sender, const QString& url, const QByteArray& body = "0123456789", int timeoutMs = 5000)
{
    return testsupport::awaitTask(sender.put(QUrl(url), Headers{{"Content-Type", "audio/wav"}}, body, timeoutMs));
}
} // namespace

TEST(ChunkSender, KeepsOneConnectionAndSendsTheRequestAsGiven)
{
    HttpTestServer server;
    // The fallback echoes a Range covering the whole received body, so a ten-byte body gives
    // "bytes=0-9" (size 10 minus 1); the reply header is then read back under its lower-case name.
    server.setFallback([](const HttpTestServer::Request& r) {
        return HttpTestServer::Reply{308, {{"Range", "bytes=0-" + QByteArray::number(r.body.size() - 1)}}};
    });
    ChunkSender sender;
    for (int i = 0; i < 3; ++i) {
        const HttpResponse reply = put(sender, server.baseUrl() + "/storage/abc?token=x%2By");
        EXPECT_EQ(reply.status, 308);
        EXPECT_EQ(reply.headers.value("range"), "bytes=0-9");
    }
    // Three requests on one connection show that the socket is kept when the server does not ask
    // to close.
    EXPECT_EQ(server.connectionCount(), 1);
    const HttpTestServer::Request request = server.requests().first();
    EXPECT_EQ(request.method, "PUT");
    // The query's "%2B" reaches the server unchanged, neither decoded to "+" nor encoded again.
    EXPECT_EQ(request.path, "/storage/abc?token=x%2By");
    EXPECT_EQ(request.body, "0123456789");
    EXPECT_EQ(request.headers.value("content-type"), "audio/wav");
    EXPECT_EQ(request.headers.value("host"), server.baseUrl().mid(7).toUtf8());
    // The server must see exactly these three header names, so any header the sender adds on its
    // own fails this check.
    EXPECT_EQ(request.headers.keys(), (QList<QByteArray>{"content-length", "content-type", "host"}));

    // A reply that asks to close is honoured: the next request opens a new connection.
    server.setFallback([](const HttpTestServer::Request&) { return HttpTestServer::Reply{200, {{"Connection", "close"}}}; });
    EXPECT_EQ(put(sender, server.baseUrl() + "/s").status, 200);
    EXPECT_EQ(put(sender, server.baseUrl() + "/s").status, 200);
    // The first close-asking reply comes on the connection kept from the loop above (still one),
    // and the second request has to open a new one, which gives two.
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(ChunkSender, AKeptConnectionThatDiesIsRetriedOnceAFreshOneIsNot)
{
    HttpTestServer server;
    int calls = 0;
    server.setFallback([&](const HttpTestServer::Request&) {
        ++calls;
        // Only the second call drops the connection without answering; every other call gets 200.
        return calls == 2 ? HttpTestServer::Reply{.drop = true} : HttpTestServer::Reply{200};
    });
    ChunkSender sender;
    EXPECT_EQ(put(sender, server.baseUrl() + "/a").status, 200);
    // Second request on the kept connection is dropped; it goes again on a new one.
    EXPECT_EQ(put(sender, server.baseUrl() + "/a").status, 200);
    // The three calls are: the first answered, the second dropped on the kept connection, and the
    // third the retry on a new connection, which is why two connections were opened.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(server.connectionCount(), 2);

    // On a fresh connection a drop is the answer.
    server.setFallback([](const HttpTestServer::Request&) { return HttpTestServer::Reply{.drop = true}; });
    // A new sender has no kept connection, so a drop on its first connection is not retried and
    // comes back as a URLError.
    ChunkSender fresh;
    try {
        put(fresh, server.baseUrl() + "/a");
        ADD_FAILURE() << "no error";
    } catch (const URLError& error) {
        EXPECT_EQ(error.description(), "Connection closed");
    }
}

TEST(ChunkSender, ResponseFramings)
{
    // Each case gives the raw bytes the server writes, whether it closes afterwards, and the
    // status and body expected; status 0 with an empty body is the result expected, rather than a
    // throw, for answers that are not HTTP or are cut short.
    struct Case {
        const char* name;
        QByteArray answer;
        RawServer::After after;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"interim 100, then chunked 308",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 308 Resume Incomplete\r\nRange: bytes=0-4\r\n"
         "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         RawServer::After::keepOpen, 308, "abc"},
        {"body until close", "HTTP/1.0 200 OK\r\n\r\nall of it", RawServer::After::close, 200, "all of it"},
        {"answer before the body is read", "HTTP/1.1 413 Too Big\r\nContent-Length: 0\r\n\r\n", RawServer::After::keepOpen,
         413, ""},
        {"not HTTP at all", "SSH-2.0-OpenSSH\r\n\r\n", RawServer::After::close, 0, ""},
        {"head cut short by a close", "HTTP/1.1 200 OK\r\nContent-Len", RawServer::After::close, 0, ""},
    };
    for (const Case& c : cases) {
        RawServer server(c.answer, c.after);
        ChunkSender sender;
        // A 3 MiB body means the scripted answer can arrive while the sender is still writing, as
        // in the 413 case.
        const HttpResponse reply = put(sender, server.url(), QByteArray(3 * 1024 * 1024, 'z'));
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
        // The request line carries RawServer's path and query with "%2F" left encoded.
        EXPECT_TRUE(server.received().startsWith("PUT /storage/x?token=a%2Fb HTTP/1.1\r\n")) << c.name;
    }
}

TEST(ChunkSender, SilenceTimesOutAndAbortCancels)
{
    HttpTestServer server;
    // hang leaves the request unanswered, so only the 200 ms time-out given below can end it.
    server.setFallback([](const HttpTestServer::Request&) { return HttpTestServer::Reply{.hang = true}; });
    ChunkSender sender;
    try {
        put(sender, server.baseUrl() + "/a", "x", 200);
        ADD_FAILURE() << "no time-out";
    } catch (const URLError& error) {
        EXPECT_EQ(error.description(), "Operation timed out");
        EXPECT_EQ(error.code(), int(QNetworkReply::TimeoutError));
    }

    // With a 60-second time-out, only abort() can end this request within the test.
    auto pending = sender.put(QUrl(server.baseUrl() + "/b"), {}, "x", 60000);
    // Running the event loop briefly first lets the request get under way before it is aborted.
    testsupport::spin(50);
    sender.abort();
    try {
        testsupport::awaitTask(std::move(pending));
        ADD_FAILURE() << "not cancelled";
    } catch (const URLError& error) {
        EXPECT_EQ(error.description(), "Operation canceled");
    }

    // A file or ftp scheme and an http URL with no host are each refused with a URLError.
    for (const char* url : {"file:///tmp/x", "ftp://127.0.0.1/x", "http:///nohost"})
        EXPECT_THROW(put(sender, url), URLError) << url;
}

namespace {
// A one-request-at-a-time HTTPS server on 127.0.0.1 with a certificate made for this test.
class TlsServer {
public:
    explicit TlsServer(const QString& dir)
    {
        QProcess openssl;
        // The IP subjectAltName matches the host in url(), so once the issuer is trusted the name
        // check passes too.
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                                  "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir + "/key.pem", "-out",
                                  dir + "/cert.pem"});
        openssl.waitForFinished(30000);
        QFile certFile(dir + "/cert.pem"), keyFile(dir + "/key.pem");
        certFile.open(QIODevice::ReadOnly);
        keyFile.open(QIODevice::ReadOnly);
        certificate = QSslCertificate(certFile.readAll());
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        m_server.setSslConfiguration(config);
        // Port 0 lets the system choose a free port, which url() reads back through serverPort().
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, [this] {
            auto* socket = static_cast<QSslSocket*>(m_server.nextPendingConnection());
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                m_received += socket->readAll();
                const qsizetype head = m_received.indexOf("\r\n\r\n");
                // Answers once the blank line ending the head and ten body bytes are in; with the
                // head's "\r\n\r\n" found at 80, that needs 80 + 4 + 10 = 94 bytes.
                if (head >= 0 && m_received.size() >= head + 4 + 10)
                    socket->write("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok");
            });
        });
    }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1/storage/x").arg(m_server.serverPort()); }
    // Bytes are collected across all connections, so an empty value means no request data arrived
    // through TLS.
    QByteArray received() const { return m_received; }
    QSslCertificate certificate;

private:
    QSslServer m_server;
    QByteArray m_received;
};
} // namespace

TEST(ChunkSender, HttpsChecksTheServerCertificate)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    QTemporaryDir dir;
    TlsServer server(dir.path());
    ASSERT_FALSE(server.certificate.isNull());

    // Unknown issuer: the handshake fails and nothing is sent.
    ChunkSender sender;
    try {
        put(sender, server.url());
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const URLError& error) {
        // Only the default CAs are trusted here, so the self-signed issuer is unknown and the
        // sender reports SslHandshakeFailedError.
        EXPECT_EQ(error.code(), int(QNetworkReply::SslHandshakeFailedError)) << error.description().toStdString();
    }
    EXPECT_TRUE(server.received().isEmpty());

    // Trusted: the same request goes through encrypted.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(server.certificate);
    // The trust is added to the process-wide default configuration, and the sender below is
    // created after that change.
    QSslConfiguration::setDefaultConfiguration(config);
    ChunkSender trusting;
    const HttpResponse reply = put(trusting, server.url());
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, "ok");
    // The server reads the same request line after decrypting it.
    EXPECT_TRUE(server.received().startsWith("PUT /storage/x HTTP/1.1\r\n"));
}
