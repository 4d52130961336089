// velmarinth-bench upload [--size-mib N] [--runs N]
// Throughput of the real UploadManager sending one file to velmarinth-devbackend on
// loopback, beside curl PUTting the same file in the same 8 MiB chunks (one curl process,
// one kept-alive connection) to the same server. Also the queue's resident-memory growth
// for a small and the large file, which stays flat when no file is buffered whole.
#include "Bench.h"

#include "Services/Upload/UploadManager.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {
// Bytes per mebibyte, the unit for sizes on the command line and for the printed rates.
constexpr qint64 MiB = 1024 * 1024;

// Writes `size` bytes of pseudo-random data in 1 MiB blocks, and returns false if the file cannot
// be opened or any write fails. The fixed seed 42 makes every run write the same bytes.
bool makeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator rng(42);
    QByteArray block(MiB, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        // Fills the whole block with 32-bit words: block.size() / 4 words cover 1 MiB exactly,
        // because MiB is a multiple of 4.
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        // Only the last write is shorter than a block. For 2.5 MiB, left goes 2.5 → 1.5 → 0.5 with
        // one full block written at each step, then a 0.5 MiB write, and left becomes negative,
        // which ends the loop.
        if (file.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
            return false;
    }
    return true;
}

// Sends one JSON request and spins the event loop until the reply finishes or 30 s pass. It
// returns whatever body the reply holds at that point, which is empty on a timeout. The static
// manager is shared by every call, and the unique_ptr deletes the reply on return.
QByteArray request(const QByteArray& method, const QString& url, const QByteArray& body = {})
{
    static QNetworkAccessManager network;
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(req, method, body));
    Bench::spinUntil([&] { return reply->isFinished(); }, 30000);
    return reply->readAll();
}

// One timed transfer: wall-clock seconds, peak resident-memory growth over a baseline (measured
// only by runOurs), and whether the backend confirmed every byte.
struct Run {
    double seconds = 0;
    qint64 peakRssGrowth = 0;
    bool ok = false;
};

// The object the backend holds for the upload of `filename` in `session`.
QJsonObject storedObject(const QString& base, const QString& session)
{
    // Returns an empty object when no upload carries this session id. Its storedBytes then reads
    // as 0, so the caller's size check fails.
    for (const QJsonValue& v : QJsonDocument::fromJson(request("GET", base + "/api/uploads")).array())
        if (v.toObject().value(QStringLiteral("sessionId")).toString() == session)
            return v.toObject();
    return {};
}

// Times UploadManager from enqueue until it stops reporting an upload, for at most 10 minutes.
// Resident memory is sampled every 10 ms on the same event loop that drives the upload. A fresh
// session id per run keeps the backend lookup to this run's object.
Run runOurs(const QString& base, const QString& path, qint64 size)
{
    const QString session = Uuid::makeText();
    Run run;
    UploadManager manager(base);
    // The baseline is taken after the manager is constructed, so its own setup is not counted as
    // growth.
    const qint64 baseline = Bench::residentBytes();
    qint64 peak = baseline;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, Bench::residentBytes()); });
    sampler.start(10);
    QElapsedTimer timer;
    timer.start();
    manager.enqueueTrack(session, QStringLiteral("host"), path, QStringLiteral("video/quicktime"));
    Bench::spinUntil([&] { return !manager.isUploading(); }, 600000);
    run.seconds = timer.nsecsElapsed() / 1e9;
    sampler.stop();
    // The final sample is included because the upload can finish between timer ticks. The result
    // is clamped at 0 because resident memory can drop below the baseline.
    run.peakRssGrowth = std::max<qint64>(0, std::max(peak, Bench::residentBytes()) - baseline);
    // A run counts as ok only if the first task completed and the backend holds exactly `size`
    // bytes for this session.
    run.ok = !manager.tasks().empty() && manager.tasks()[0].state == UploadState::completed
        && storedObject(base, session).value(QStringLiteral("storedBytes")).toInteger() == size;
    return run;
}

// Follows the same protocol with a single curl process. The timing includes the request for the
// resumable URL and the building of the argument list. Chunks are chained with --next in one
// invocation, so they go to the same URL in order.
Run runCurl(const QString& base, const QStringList& chunkFiles, qint64 size)
{
    const QString session = Uuid::makeText();
    Run run;
    QElapsedTimer timer;
    timer.start();
    // The same steps as the queue: ask for the URL, then PUT the chunks one after another.
    const QJsonObject reply =
        QJsonDocument::fromJson(request("POST", base + QStringLiteral("/api/uploads/resumable-url"),
                                        QJsonDocument(QJsonObject{{"sessionId", session},
                                                                  {"participantId", "host"},
                                                                  {"filename", "video.mp4"},
                                                                  {"contentType", "video/quicktime"},
                                                                  {"fileSize", size}})
                                            .toJson(QJsonDocument::Compact)))
            .object();
    const QString url = reply.value(QStringLiteral("uploadUrl")).toString();
    QStringList args{QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--output"),
                     QStringLiteral("/dev/null")};
    qint64 offset = 0;
    for (qsizetype i = 0; i < chunkFiles.size(); ++i) {
        const qint64 length = QFileInfo(chunkFiles[i]).size();
        // --next starts a fresh set of per-transfer options, so each later chunk repeats --silent,
        // --show-error and --output.
        if (i > 0)
            args << QStringLiteral("--next") << QStringLiteral("--silent") << QStringLiteral("--show-error")
                 << QStringLiteral("--output") << QStringLiteral("/dev/null");
        // Content-Range is inclusive. For the second 8 MiB chunk of a 256 MiB file it reads bytes
        // 8388608-16777215/268435456. The empty Expect: header stops curl from sending Expect:
        // 100-continue and waiting for the server's go-ahead.
        args << QStringLiteral("--upload-file") << chunkFiles[i] << QStringLiteral("-H") << QStringLiteral("Expect:")
             << QStringLiteral("-H") << QStringLiteral("Content-Type: video/quicktime") << QStringLiteral("-H")
             << QStringLiteral("Content-Range: bytes %1-%2/%3").arg(offset).arg(offset + length - 1).arg(size) << url;
        offset += length;
    }
    QProcess curl;
    // curl's error messages go to this program's stderr, and response bodies go to /dev/null
    // through --output.
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    curl.start(QStringLiteral("curl"), args);
    curl.waitForFinished(600000);
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.ok = curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0
        && storedObject(base, session).value(QStringLiteral("storedBytes")).toInteger() == size;
    return run;
}

// Reads options in pairs, skipping an unknown option together with the value after it. A
// non-numeric value parses as 0 and is rejected by the check below with exit code 2.
int uploadBench(const QStringList& args)
{
    qint64 sizeMiB = 256;
    int runs = 3;
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--size-mib"))
            sizeMiB = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
    }
    if (sizeMiB <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: velmarinth-bench upload [--size-mib N] [--runs N]\n");
        return 2;
    }
    const qint64 size = sizeMiB * MiB;

    QTemporaryDir work;
    const QString large = work.filePath(QStringLiteral("large.mp4"));
    const QString small = work.filePath(QStringLiteral("small.mp4"));
    // The small file is 24 MiB, or the whole size if that is smaller.
    const qint64 smallSize = std::min<qint64>(size, 24 * MiB);
    if (!makeFile(large, size) || !makeFile(small, smallSize)) {
        std::fprintf(stderr, "upload: cannot write the test files\n");
        return 1;
    }
    // curl gets the same chunks as files of their own (made before any timing).
    QStringList chunkFiles;
    {
        QFile source(large);
        source.open(QIODevice::ReadOnly);
        // Cuts the large file into chunkSize pieces, the last one possibly shorter, so curl sends
        // the same byte ranges as the queue. All of this happens before any timing starts.
        for (qint64 offset = 0; offset < size; offset += UploadManager::chunkSize) {
            const QString name = work.filePath(QStringLiteral("chunk-%1").arg(chunkFiles.size()));
            QFile chunk(name);
            chunk.open(QIODevice::WriteOnly);
            chunk.write(source.read(UploadManager::chunkSize));
            chunkFiles << name;
        }
    }

    QProcess backend;
    backend.setProcessChannelMode(QProcess::MergedChannels);
    // With port 0 the backend picks its own port, which is then read from its banner. Its data
    // lives inside the temporary work directory.
    backend.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velmarinth-devbackend"),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet"), QStringLiteral("--data"),
                   work.filePath(QStringLiteral("backend"))});
    QByteArray banner;
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    QRegularExpressionMatch match;
    // Output is accumulated because the banner may arrive in pieces. Waiting stops when the
    // address matches or the backend exits, and after at most 10 s.
    Bench::spinUntil(
        [&] {
            banner += backend.readAll();
            match = listening.match(QString::fromUtf8(banner));
            return match.hasMatch() || backend.state() == QProcess::NotRunning;
        },
        10000);
    if (!match.hasMatch()) {
        std::fprintf(stderr, "upload: velmarinth-devbackend did not start\n");
        return 1;
    }
    const QString base = match.captured(1);
    Settings::setValue(QStringLiteral("api_base_url"), base);

    // The small file is uploaded once, before the large runs, to give the memory figure for a
    // small file.
    const Run smallRun = runOurs(base, small, smallSize);
    Run ours, theirs;
    bool ok = smallRun.ok;
    // Each round runs curl and then ours. The fastest time of each is kept, while memory growth
    // keeps the largest figure seen across runs.
    for (int i = 0; i < runs; ++i) {
        const Run c = runCurl(base, chunkFiles, size);
        const Run o = runOurs(base, large, size);
        ok = ok && c.ok && o.ok;
        // curl's whole Run is kept, but for ours only the seconds are taken; its peak growth is
        // tracked separately as a maximum.
        if (i == 0 || c.seconds < theirs.seconds)
            theirs = c;
        if (i == 0 || o.seconds < ours.seconds)
            ours.seconds = o.seconds;
        ours.peakRssGrowth = std::max(ours.peakRssGrowth, o.peakRssGrowth);
    }
    // The backend is stopped before the ok check, so a failed transfer does not leave it running.
    backend.terminate();
    backend.waitForFinished(5000);
    if (!ok) {
        std::fprintf(stderr, "upload: a transfer did not complete\n");
        return 1;
    }

    // Rates are in MiB/s: 256 MiB in 2.0 s gives 128.0. A ratio above 1 means the queue outpaced
    // curl.
    const double oursRate = double(size) / MiB / ours.seconds;
    const double curlRate = double(size) / MiB / theirs.seconds;
    std::printf("ours: %.1f MiB/s (%.2f s), curl: %.1f MiB/s (%.2f s), memory growth %.1f MiB for %lld MiB, "
                "%.1f MiB for %lld MiB\n",
                oursRate, ours.seconds, curlRate, theirs.seconds, double(ours.peakRssGrowth) / MiB, sizeMiB,
                double(smallRun.peakRssGrowth) / MiB, smallSize / MiB);
    std::fflush(stdout);
    Bench::report(QStringLiteral("upload"),
                  {{QStringLiteral("size_mib"), QString::number(sizeMiB)},
                   {QStringLiteral("ours_mib_s"), QString::number(oursRate, 'f', 1)},
                   {QStringLiteral("curl_mib_s"), QString::number(curlRate, 'f', 1)},
                   {QStringLiteral("rss_growth_mib"), QString::number(double(ours.peakRssGrowth) / MiB, 'f', 1)},
                   {QStringLiteral("rss_growth_small_mib"), QString::number(double(smallRun.peakRssGrowth) / MiB, 'f', 1)},
                   {QStringLiteral("ratio"), QString::number(oursRate / curlRate, 'f', 2)}});
    return 0;
}

// A namespace-scope object, so it is constructed during static initialization, before main runs.
const Bench::Registration registration(QStringLiteral("upload"), uploadBench);
} // namespace
