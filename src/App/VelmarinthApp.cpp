#include "App/VelmarinthApp.h"

#include "App/AppState.h"
#include "App/DeepLink.h"
#include "Platform/DeepLinkHandoff.h"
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

extern "C" {
#include <libavutil/log.h>
}

namespace VelmarinthApp {
namespace {
QString urlArgument(const QStringList& args)
{
    for (const QString& arg : args.mid(1))
        if (arg.startsWith(QLatin1String("velmarinth:")))
            return arg;
    return {};
}
// Start-up measurement (VELMARINTH_REPORT_FIRST_PAINT=1): one line once the window has
// painted its first frame, then quit.
class FirstPaintReporter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            QTimer::singleShot(0, qApp, [] {
                std::printf("[Startup] First frame painted\n");
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_reported = false;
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
    // FFmpeg's own progress chatter is not ours to show.
    av_log_set_level(AV_LOG_ERROR);

    const QString url = urlArgument(app.arguments());
    DeepLinkHandoff handoff;
    if (!url.isEmpty() && handoff.forward(url))
        return 0;

    FontRegistry::registerFonts();
    Theme::applyDarkAppearance();

    AppState appState;
    handoff.listen();
    QObject::connect(&handoff, &DeepLinkHandoff::urlReceived, &appState,
                     [&appState](const QString& link) { handleDeepLink(&appState, link); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &appState, &AppState::flushPendingSaves);

    QPointer<QWidget> window = createWindow(&appState);
    if (qEnvironmentVariableIntValue("VELMARINTH_REPORT_FIRST_PAINT") == 1)
        window->installEventFilter(new FirstPaintReporter(window));
    window->show();
    if (!url.isEmpty())
        QTimer::singleShot(0, &appState, [&appState, url] { handleDeepLink(&appState, url); });
    const int status = app.exec();
    // Quitting without closing the window: the screen still finishes what it records.
    delete window.data();
    return status;
}
} // namespace VelmarinthApp
