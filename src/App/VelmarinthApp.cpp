#include "App/VelmarinthApp.h"

#include "App/AppState.h"
#include "App/DeepLink.h"
#include "Platform/DeepLinkHandoff.h"
#include "Services/Upload/UploadManager.h"
#include "Utilities/FontRegistry.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/ContentView.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <utility>

namespace VelmarinthApp {
namespace {
QString urlArgument(const QStringList& args)
{
    for (const QString& arg : args.mid(1))
        if (arg.startsWith(QLatin1String("velmarinth:")))
            return arg;
    return {};
}
// Runs `then` once, right after the window has painted its first frame.
class FirstPaintHook : public QObject {
public:
    FirstPaintHook(QWidget* window, std::function<void()> then) : QObject(window), m_then(std::move(then))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_then) {
            QTimer::singleShot(0, qApp, std::exchange(m_then, nullptr));
            watched->removeEventFilter(this);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_then;
};
} // namespace

void handleDeepLink(AppState* appState, const QString& url)
{
    if (const auto id = DeepLink::joinSessionId(url))
        appState->handleJoinInvite(*id);
}

QWidget* createWindow(AppState* appState)
{
    auto* window = new ContentView(appState);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setMinimumSize(900, 600);
    window->resize(1200, 800);
    return window;
}

int run(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Velmarinth"));
    QApplication::setDesktopFileName(QStringLiteral("velmarinth"));
    Settings::configure();

    const QString url = urlArgument(app.arguments());
    DeepLinkHandoff handoff;
    if (!url.isEmpty() && handoff.forward(url))
        return 0;

    FontRegistry::registerFonts();
    Theme::applyDarkAppearance();

    AppState appState({}, nullptr, false);
    handoff.listen();
    QObject::connect(&handoff, &DeepLinkHandoff::urlReceived, &appState,
                     [&appState](const QString& link) { handleDeepLink(&appState, link); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &appState, &AppState::flushPendingSaves);

    QPointer<QWidget> window = createWindow(&appState);
    // The recordings-folder scan, device discovery and the restored uploads wait until the
    // window has painted its first frame. Start-up measurement
    // (VELMARINTH_REPORT_FIRST_PAINT=1) prints one line at that moment and quits.
    const bool reportFirstPaint = qEnvironmentVariableIntValue("VELMARINTH_REPORT_FIRST_PAINT") == 1;
    new FirstPaintHook(window, [&appState, reportFirstPaint] {
        if (reportFirstPaint) {
            std::printf("[Startup] First frame painted\n");
            std::fflush(stdout);
            QCoreApplication::quit();
        }
        appState.scanForOrphanRecordings();
        appState.deviceManager();
        // Uploads left unfinished by an earlier run go on by themselves.
        appState.uploadManager()->resumeRestoredTasks();
    });
    window->show();
    if (!url.isEmpty())
        QTimer::singleShot(0, &appState, [&appState, url] { handleDeepLink(&appState, url); });
    const int status = app.exec();
    // Quitting without closing the window: the screen still finishes what it records.
    delete window.data();
    return status;
}
} // namespace VelmarinthApp
