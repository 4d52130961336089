#include "App/VelmarinthApp.h"

#include "App/AppState.h"
#include "App/DeepLink.h"
#include "Platform/DeepLinkHandoff.h"
#include "Platform/QuitSignals.h"
#include "Services/Upload/UploadManager.h"
#include "Utilities/FontRegistry.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/ContentView.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QThread>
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

void bringToFront(QWidget* window)
{
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

// Quitting by signal goes the way closing the window goes: the screen finishes what it records,
// the app quits with the last window and pending saves are written on the way out.
void closeWindowToQuit(QPointer<QWidget> window, int triesLeft = 40)
{
    // A dialog's own event loop (the folder chooser) ends first, so the window never goes from under it.
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
    if (QThread::currentThread()->loopLevel() > 1 && triesLeft > 0) {
        QTimer::singleShot(50, qApp, [window, triesLeft] { closeWindowToQuit(window, triesLeft - 1); });
        return;
    }
    if (window)
        window->close();
    // Also when some other top-level window would keep the app running.
    QCoreApplication::quit();
}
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
    return runInstance(app.arguments());
}

int runInstance(const QStringList& arguments, AppStateIntervals intervals)
{
    const QString url = urlArgument(arguments);
    // One app per user: two would save over each other's studios and recordings.
    DeepLinkHandoff handoff;
    switch (handoff.claim(url)) {
    case DeepLinkHandoff::Claim::handedOff:
        return 0;
    case DeepLinkHandoff::Claim::unanswered:
        Log::line(QStringLiteral("⚠️ Velmarinth is already running but did not answer"));
        return 1;
    case DeepLinkHandoff::Claim::listening:
    case DeepLinkHandoff::Claim::unavailable:
        break;
    }
    QuitSignals quitSignals;

    FontRegistry::registerFonts();
    Theme::applyDarkAppearance();

    AppState appState(intervals, nullptr, false);
    QObject::connect(&handoff, &DeepLinkHandoff::urlReceived, &appState,
                     [&appState](const QString& link) { handleDeepLink(&appState, link); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &appState, &AppState::flushPendingSaves);

    QPointer<QWidget> window = createWindow(&appState);
    QObject::connect(&handoff, &DeepLinkHandoff::activated, window, [window] { bringToFront(window); });
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &appState, [window](int number) {
        Log::line(QStringLiteral("[App] Quitting on signal %1").arg(number));
        closeWindowToQuit(window);
    });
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
    const int status = QApplication::exec();
    // Quitting without closing the window: the screen still finishes what it records.
    delete window.data();
    return status;
}
} // namespace VelmarinthApp
