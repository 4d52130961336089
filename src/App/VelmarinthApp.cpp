#include "App/VelmarinthApp.h"

#include "App/AppState.h"
#include "App/DeepLink.h"
#include "Platform/DeepLinkHandoff.h"
#include "Utilities/FontRegistry.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/ContentView.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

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

    QWidget* window = createWindow(&appState);
    window->show();
    if (!url.isEmpty())
        QTimer::singleShot(0, &appState, [&appState, url] { handleDeepLink(&appState, url); });
    return app.exec();
}
} // namespace VelmarinthApp
