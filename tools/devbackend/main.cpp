// velmarinth-devbackend: the session API, upload backend and resumable storage on one
// local HTTP server, for development and end-to-end tests.
#include "DevBackend.h"

#include "Utilities/Log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>

int main(int argc, char** argv)
{
    // The application object comes first, since the parser reads its arguments and the backend's
    // sockets need its event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmarinth-devbackend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local session API, upload backend and resumable storage."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption listenOption(QStringLiteral("listen"), QStringLiteral("Address to listen on."),
                                          QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    // The default data folder sits under the platform's generic writable data location, so uploads
    // outlive restarts unless --data points elsewhere.
    const QCommandLineOption dataOption(
        QStringLiteral("data"), QStringLiteral("Folder for uploaded files (kept across restarts)."), QStringLiteral("dir"),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/velmarinth-devbackend"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not log requests."));
    const QCommandLineOption delayOption(QStringLiteral("chunk-delay-ms"),
                                         QStringLiteral("Hold back every chunk reply, as a slow link would."),
                                         QStringLiteral("ms"), QStringLiteral("0"));
    // Built before the limit options so their help text shows the defaults DevBackendOptions
    // already holds.
    DevBackendOptions options;
    const QCommandLineOption idleOption(
        QStringLiteral("idle-timeout-ms"),
        QStringLiteral("Close a connection idle this long, or whose request head takes this long."),
        QStringLiteral("ms"), QString::number(options.http.idleTimeoutMs));
    const QCommandLineOption bodyOption(QStringLiteral("max-body-bytes"), QStringLiteral("Largest request body."),
                                        QStringLiteral("bytes"), QString::number(options.http.maxBodyBytes));
    const QCommandLineOption heldOption(
        QStringLiteral("max-held-bytes"),
        QStringLiteral("Signaling bytes kept per session for a participant who has not joined."), QStringLiteral("bytes"),
        QString::number(options.relay.maxHeldBytes));
    parser.addOptions({portOption, listenOption, dataOption, quietOption, delayOption, idleOption, bodyOption, heldOption});
    // Handles --help and unknown options itself, exiting before anything below runs.
    parser.process(app);

    bool portOk = false;
    // toUInt fails on signs or text, so the flag catches those, while the upper bound is checked
    // below; 0 lets the system choose a free port.
    const uint port = parser.value(portOption).toUInt(&portOk);
    // Only a literal address parses; a host name such as localhost gives a null address and is
    // refused below.
    const QHostAddress address(parser.value(listenOption));
    bool delayOk = false;
    const int delayMs = parser.value(delayOption).toInt(&delayOk);
    bool limitsOk[3] = {};
    // Each limit keeps its own parse flag, so one bad value is reported even when the others
    // parse.
    options.http.idleTimeoutMs = parser.value(idleOption).toInt(&limitsOk[0]);
    options.http.maxBodyBytes = parser.value(bodyOption).toLongLong(&limitsOk[1]);
    options.relay.maxHeldBytes = parser.value(heldOption).toLongLong(&limitsOk[2]);
    // WebSocket relay connections get the same idle timeout as plain HTTP connections.
    options.relay.socket.idleTimeoutMs = options.http.idleTimeoutMs;
    // Exit status 2 means bad arguments and 1 means the server could not listen.
    if (!portOk || port > 65535 || address.isNull() || !delayOk || delayMs < 0) {
        std::fprintf(stderr, "velmarinth-devbackend: invalid --port, --listen or --chunk-delay-ms\n");
        return 2;
    }
    // A body limit of 0 is allowed, but the idle timeout must be positive.
    if (!limitsOk[0] || !limitsOk[1] || !limitsOk[2] || options.http.idleTimeoutMs <= 0 || options.http.maxBodyBytes < 0
        || options.relay.maxHeldBytes < 0) {
        std::fprintf(stderr, "velmarinth-devbackend: invalid --idle-timeout-ms, --max-body-bytes or --max-held-bytes\n");
        return 2;
    }

    // A relative --data folder is resolved against the working directory at startup.
    DevBackend backend(QDir(parser.value(dataOption)).absolutePath(), options);
    backend.setChunkDelay(delayMs);
    if (!parser.isSet(quietOption))
        backend.server().setLogger([](const QString& line) { Log::line(QStringLiteral("[DevBackend] ") + line); });
    // The cast cannot truncate, because ports above 65535 were refused earlier.
    if (!backend.server().listen(address, quint16(port))) {
        std::fprintf(stderr, "velmarinth-devbackend: cannot listen: %s\n", qPrintable(backend.server().errorString()));
        return 1;
    }
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[") + address.toString() + QStringLiteral("]")
        : address.toString();
    // Tests read this line to learn the port.
    Log::line(QStringLiteral("velmarinth-devbackend listening on http://") + host + QStringLiteral(":")
              + QString::number(backend.server().port()));
    // The event loop serves connections until the application quits, and its return becomes the
    // exit status.
    return app.exec();
}
