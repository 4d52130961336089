// Replies that never end, or announce more than anyone should hold, from the upload backend
// and the storage service: the request fails with a clear log line and the task's usual
// network-error text, and the process's memory stays bounded.
#include "Services/Upload/UploadManager.h"
#include "UploadTestSupport.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "support/EndlessReplyServer.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace uploadtest;
using testsupport::residentBytes;
using testsupport::waitUntil;

namespace {
// One mebibyte, used as the filler size and in the memory bound.
constexpr qint64 MiB = 1024 * 1024;
} // namespace

TEST(UploadBounds, EndlessOrOversizeRepliesFailTheTaskWithBoundedMemory)
{
    const QByteArray megabyte(MiB, 'a');
    // 1099511627776 is 2^40 bytes, a length far beyond anything the client should hold.
    const QByteArray hugeLength = "Content-Length: 1099511627776\r\n\r\n";
    const QByteArray chunked = "Transfer-Encoding: chunked\r\n\r\n";
    // The server sends prefix once and then repeats filler for as long as the client keeps
    // reading.
    struct Case {
        const char* name;
        bool fromStorage; // the chunk's reply; otherwise the upload backend's URL reply
        QByteArray prefix;
        QByteArray filler;
    };
    // The chunk size "100000" is hexadecimal for 1048576, exactly one megabyte of filler, so every
    // repeat is a complete chunk; "1" followed by endless '0's is a size line that never ends, and
    // "1\r\na\r\n" is a one-byte chunk.
    const Case cases[] = {
        {"URL reply with an endless chunked body", false, "HTTP/1.1 200 OK\r\n" + chunked,
         "100000\r\n" + megabyte + "\r\n"},
        {"URL reply announcing a terabyte", false, "HTTP/1.1 200 OK\r\n" + hugeLength, megabyte},
        {"URL reply without length that never ends", false, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", megabyte},
        {"chunk reply with an endless chunk-size line", true, "HTTP/1.1 308 Resume Incomplete\r\n" + chunked + "1",
         QByteArray(MiB, '0')},
        {"chunk reply with an endless trailer", true, "HTTP/1.1 200 OK\r\n" + chunked + "0\r\nX-Trailer: ", megabyte},
        {"chunk reply with an endless header", true, "HTTP/1.1 200 OK\r\nX-Header: ", megabyte},
        {"chunk reply with an endless chunked body", true, "HTTP/1.1 200 OK\r\n" + chunked,
         "100000\r\n" + megabyte + "\r\n"},
        {"chunk reply announcing a terabyte", true, "HTTP/1.1 200 OK\r\n" + hugeLength, megabyte},
        {"chunk reply of endless tiny chunks", true, "HTTP/1.1 200 OK\r\n" + chunked, QByteArray("1\r\na\r\n").repeated(100000)},
    };
    QTemporaryDir dir;
    const QString file = makeFile(dir, "rec/host/video.mp4", 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessReplyServer endless(c.prefix, c.filler);
        ScriptedBackend backend;
        // The backend hands out the endless server as the storage target, so storage cases reach
        // it through an ordinary URL reply.
        backend.onUrlRequest = [&](const QJsonObject&) {
            return HttpTestServer::json(200, "{\"uploadUrl\":\"" + endless.url("/storage/x").toUtf8() + "\"}");
        };
        Settings::setValue("api_base_url", backend.baseUrl());
        Settings::remove(UploadManager::persistenceKey);
        // Backend cases point the manager straight at the endless server, so the URL request
        // itself reads the endless reply.
        const QString base = c.fromStorage ? backend.baseUrl() : endless.url(QString());

        StdoutCapture log;
        // Resident memory is sampled before the upload and on each poll, and peak keeps the
        // highest sample.
        const qint64 before = residentBytes();
        qint64 peak = before;
        UploadManager manager(base);
        manager.enqueueTrack(Uuid::makeText(), "host", file, "video/quicktime");
        const bool ended = waitUntil(
            [&] {
                peak = std::max(peak, residentBytes());
                return !manager.isUploading();
            },
            20000);
        // On a time-out the message shows how many MiB the server had sent by then.
        ASSERT_TRUE(ended) << "still reading after " << endless.sent() / MiB << " MiB";
        ASSERT_EQ(manager.tasks().size(), 1u);
        const UploadTask& task = manager.tasks().front();
        EXPECT_EQ(task.state, UploadState::failed);
        EXPECT_EQ(task.error.value_or(""), "Network error: Reply too large");
        // Each failure must log exactly one network-error line and one line about the reply.
        EXPECT_EQ(log.lines("[Upload] Network error: Reply too large (code: ").size(), 1) << log.text().toStdString();
        EXPECT_EQ(log.lines("[Upload] The reply from ").size(), 1) << log.text().toStdString();
#ifndef __SANITIZE_ADDRESS__
        // AddressSanitizer's allocator pads every block and holds freed ones back: the plain build
        // holds the bound.
        EXPECT_LT(peak - before, 64 * MiB) << "resident memory grew by " << (peak - before) / MiB << " MiB";
#endif
        // No registration reaches the backend for a task that failed.
        EXPECT_TRUE(backend.registrations.isEmpty());
    }
}
