// velmarinth-bench startup [--runs N] [--recordings N]
//
// Time from process start to the first painted frame of the main window, against a bare Qt
// program that paints one window. Both run on an X server (the current $DISPLAY, else an
// Xvfb of our own), the app with synthetic devices and a library of N recordings (default
// 1000) whose folders exist on disk. Launches alternate between the two programs.
//   ms, bare_ms   median start-up of the app and of the bare window over `runs` (default 11)
//   ratio         ms / bare_ms
#include "Bench.h"

#include "Models/Recording.h"
#include "Utilities/AppPaths.h"
#include "Utilities/Uuid.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
const QByteArray firstPaintLine = "[Startup] First frame painted";

bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// N recordings in the list, each with its folder, video and audio file on disk.
bool makeLibrary(int count)
{
    const QString root = AppPaths::recordingsDir();
    const QDateTime start(QDate(2026, 1, 1), QTime(9, 0));
    std::vector<Recording> recordings;
    for (int i = 0; i < count; ++i) {
        const QString studio = QStringLiteral("Studio %1").arg(i % 10);
        const QDateTime date = start.addSecs(60LL * i);
        const QString folder = root + QStringLiteral("/studio-%1/").arg(i % 10)
            + date.toString(QLatin1String(AppPaths::startTimeFormat)) + QStringLiteral("/host");
        if (!QDir().mkpath(folder) || !touch(folder + "/video.mp4") || !touch(folder + "/audio-pcm.wav"))
            return false;
        Recording r;
        r.id = Uuid::make();
        r.sessionId = Uuid::make();
        r.studioName = studio;
        r.sessionName = studio + QStringLiteral(" \u2014 ") + QString::number(i);
        r.date = date;
        r.duration = 600;
        r.trackCount = 2;
        r.uploadStatus = UploadStatus::completed;
        r.uploadProgress = 1;
        r.totalSize = 1000000;
        r.videoPath = folder + "/video.mp4";
        r.audioPath = folder + "/audio-pcm.wav";
        recordings.push_back(r);
    }
    QDir().mkpath(AppPaths::appSupportDir());
    QSaveFile list(AppPaths::appSupportDir() + QStringLiteral("/recordings.json"));
    if (!list.open(QIODevice::WriteOnly))
        return false;
    list.write(Recording::encodeList(recordings));
    return list.commit();
}

// An Xvfb of our own when there is no display; stopped with the returned process.
std::unique_ptr<QProcess> startXvfb(QString& display)
{
    auto xvfb = std::make_unique<QProcess>();
    xvfb->setProcessChannelMode(QProcess::SeparateChannels);
    xvfb->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    if (!xvfb->waitForStarted(5000) || !xvfb->waitForReadyRead(10000))
        return nullptr;
    display = QStringLiteral(":") + QString::fromLatin1(xvfb->readLine().trimmed());
    return xvfb;
}

// Milliseconds from starting `program` to its first-paint line; negative when it never comes.
double launch(const QString& program, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QByteArray seen;
    double ms = -1;
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    Bench::spinUntil(
        [&] {
            seen += process.readAllStandardOutput();
            if (seen.contains(firstPaintLine))
                ms = double(clock.nsecsElapsed()) / 1e6;
            return ms >= 0 || process.state() == QProcess::NotRunning;
        },
        30000);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString format(const char* pattern, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return QString::fromLatin1(text);
}

int startupBench(const QStringList& args)
{
    int runs = 11;
    int count = 1000;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--recordings"))
            count = std::max(0, args[i + 1].toInt());
    }
    if (!makeLibrary(count)) {
        std::fprintf(stderr, "startup: could not write the library\n");
        return 1;
    }

    QString display = qEnvironmentVariable("DISPLAY");
    std::unique_ptr<QProcess> xvfb;
    if (display.isEmpty()) {
        xvfb = startXvfb(display);
        if (!xvfb) {
            std::fprintf(stderr, "startup: no display and Xvfb did not start\n");
            return 1;
        }
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("VELMARINTH_SYNTHETIC_DEVICES"), QStringLiteral("1"));
    environment.insert(QStringLiteral("VELMARINTH_REPORT_FIRST_PAINT"), QStringLiteral("1"));
    // Nothing answers here, so no launch waits on a backend or reaches beyond loopback.
    environment.insert(QStringLiteral("BACKEND_HOST"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("BACKEND_PORT"), QStringLiteral("1"));

    const QString bin = QCoreApplication::applicationDirPath();
    const QString app = bin + QStringLiteral("/velmarinth");
    const QString bare = bin + QStringLiteral("/velmarinth-bench-bare-window");

    // One unmeasured launch of each fills the file caches.
    launch(app, environment);
    launch(bare, environment);
    std::vector<double> appMs, bareMs;
    for (int i = 0; i < runs; ++i) {
        const double a = launch(app, environment);
        const double b = launch(bare, environment);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "startup: a launch never painted (%s)\n", a < 0 ? "app" : "bare window");
            return 1;
        }
        appMs.push_back(a);
        bareMs.push_back(b);
    }
    if (xvfb) {
        xvfb->terminate();
        xvfb->waitForFinished(5000);
    }
    const double ms = median(appMs);
    const double bareMedian = median(bareMs);
    Bench::report(QStringLiteral("startup"), {{QStringLiteral("runs"), QString::number(runs)},
                                               {QStringLiteral("recordings"), QString::number(count)},
                                               {QStringLiteral("ms"), format("%.1f", ms)},
                                               {QStringLiteral("bare_ms"), format("%.1f", bareMedian)},
                                               {QStringLiteral("ratio"), format("%.2f", ms / bareMedian)}});
    return 0;
}

const Bench::Registration registration(QStringLiteral("startup"), startupBench);
} // namespace
