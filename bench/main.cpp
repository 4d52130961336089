/*
 * Runs one benchmark, named on the command line, from a registry of benchmark functions, and
 * supplies helpers the benchmarks share: spinning the event loop until a condition holds, reading
 * the process's resident memory, and logging one result line. Before any Qt object exists, main
 * points the XDG data, config and cache directories into a temporary directory and picks the
 * offscreen platform unless one is set. It then calls the selected function with the remaining
 * arguments and returns that function's result as the exit code.
 */
#include "Bench.h"

#include "Utilities/Log.h"
#include "Utilities/Settings.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace Bench {
// A function-local static is built on first use, so registrations made during static
// initialization find the map ready whatever order the files initialize in.
std::map<QString, Function>& registry()
{
    static std::map<QString, Function> benches;
    return benches;
}

// Checks the condition once without entering a loop, then polls every 5 ms. The return value is
// the final check, so false means the timeout expired first.
bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Parses the VmRSS line of /proc/self/status, given in kB, and returns bytes. The result is 0 when
// the file or the line is missing.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const auto match = rss.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : 0;
}

// report("upload", {{"size_mib", "256"}}) logs the line "upload: size_mib=256".
void report(const QString& name, const QList<QPair<QString, QString>>& figures)
{
    QString line = name + QStringLiteral(":");
    for (const auto& [key, value] : figures)
        line += QStringLiteral(" %1=%2").arg(key, value);
    Log::line(line);
}
} // namespace Bench

int main(int argc, char** argv)
{
    // Benchmarks never touch the user's files.
    QTemporaryDir home;
    // These are set before QApplication and Settings::configure run, so paths resolved after this
    // point fall under the temporary directory.
    for (const char* name : {"DATA", "CONFIG", "CACHE"})
        qputenv(QByteArray("XDG_") + name + "_HOME", (home.path() + "/" + name).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Settings::configure();
    const QStringList args = app.arguments().mid(1);
    const auto& benches = Bench::registry();
    // The names printed come from a std::map, so they appear sorted. The usage exit code is 2,
    // matching the upload bench.
    if (args.isEmpty() || !benches.count(args.first())) {
        std::fprintf(stderr, "usage: velmarinth-bench <name> [options]\nnames:");
        for (const auto& [name, fn] : benches)
            std::fprintf(stderr, " %s", qPrintable(name));
        std::fprintf(stderr, "\n");
        return 2;
    }
    return benches.at(args.first())(args.mid(1));
}
