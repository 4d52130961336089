/*
 * Builds the app's real window for screen tests. loadTheme registers fonts, with their log lines
 * swallowed, and applies the dark appearance. openWindow creates the window over a caller-owned
 * AppState, keeps it from deleting itself, turns off transitions, applies options before showing
 * and lets the event loop run once. ScreenWindow points the settings and environment at a backend
 * URL before building the state and window, and tears them down in reverse order. WindowTest does
 * the same for each test with default options. contentWindow finds such a window among the
 * top-level widgets.
 */
#include "support/ScreenWindow.h"

#include "App/VelmarinthApp.h"
#include "Utilities/FontRegistry.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/MainView.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QUrl>
#include <gst/gst.h>
#include <gtest/gtest.h>

namespace testsupport {
void loadTheme()
{
    // Capture and GetCapturedStdout must be paired: the second call ends the capture, and its text
    // is thrown away.
    testing::internal::CaptureStdout();
    FontRegistry::registerFonts();
    testing::internal::GetCapturedStdout();
    Theme::applyDarkAppearance();
}

std::unique_ptr<ContentView> openWindow(AppState* state, const std::optional<ScreenOptions>& options)
{
    // createWindow hands back a base pointer; the cast assumes it is a ContentView.
    std::unique_ptr<ContentView> window(static_cast<ContentView*>(VelmarinthApp::createWindow(state)));
    // The unique_ptr owns the window, so closing it must not delete it as well.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setTransitionDuration(0);
    // Options are applied before show() so the first paint already uses them.
    if (options)
        window->setScreenOptions(*options);
    window->show();
    // Lets the show and first layout happen before the caller inspects the window.
    QApplication::processEvents();
    return window;
}
} // namespace testsupport

ScreenWindow::ScreenWindow(const QString& backendUrl)
{
    testsupport::loadTheme();
    Settings::setValue(QStringLiteral("api_base_url"), backendUrl);
    const QUrl url(backendUrl);
    qputenv("BACKEND_HOST", url.host().toUtf8());
    qputenv("BACKEND_PORT", QByteArray::number(url.port(80)));
    state = std::make_unique<AppState>(AppStateIntervals{60, 60});
    window = testsupport::openWindow(state.get(), fastOptions());
}

ScreenWindow::~ScreenWindow()
{
    // The window was built over a raw pointer to state, so it goes first.
    window.reset();
    state.reset();
    qunsetenv("BACKEND_HOST");
    qunsetenv("BACKEND_PORT");
}

ScreenOptions ScreenWindow::fastOptions()
{
    ScreenOptions options;
    options.copiedMs = 300;
    options.toastMs = 300;
    options.countdownTickMs = 100;
    options.recording.elapsedIntervalMs = 100;
    options.recording.fileSizeIntervalMs = 100;
    options.recording.hardwareHevcEncoder = [] { return QString(); };
    options.audioTester.tickMs = 150;
    options.audioTester.playbackDelayMs = 20;
    // A synced fakesink consumes buffers at clock speed, so playback takes real time without any
    // sound card.
    options.audioTester.makePlaybackSink = [] {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", TRUE, nullptr);
        return sink;
    };
    return options;
}

void ScreenWindow::screenshot(const QString& name) const
{
    const QByteArray folder = qgetenv("VELMARINTH_SCREENSHOT_DIR");
    // Without the variable, screenshots are a no-op.
    if (folder.isEmpty())
        return;
    QDir().mkpath(QString::fromUtf8(folder));
    // Gives pending paints and popups time to land before the grab.
    testsupport::spin(300);
    QPixmap shot;
    // On X the whole screen is grabbed (window id 0), so separate popup windows appear; elsewhere
    // only the widget renders itself.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && window->screen())
        shot = window->screen()->grabWindow(0);
    else
        shot = window->grab();
    shot.save(QString::fromUtf8(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void WindowTest::SetUp()
{
    testsupport::loadTheme();
    state = std::make_unique<AppState>(AppStateIntervals{60, 60});
    window = testsupport::openWindow(state.get());
}

void WindowTest::TearDown()
{
    window.reset();
    state.reset();
}

MainView* WindowTest::mainView() const
{
    // Null whenever the current page is not a MainView.
    return qobject_cast<MainView*>(window->currentPage());
}

namespace testsupport {
ContentView* contentWindow()
{
    // Returns the first ContentView in top-level order.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* content = qobject_cast<ContentView*>(widget))
            return content;
    return nullptr;
}
} // namespace testsupport
