#pragma once

#include "App/AppState.h"
#include "Views/Components/ScreenOptions.h"
#include "Views/ContentView.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

class MainView;

namespace testsupport {
// Fonts (their log lines kept out of the test output) and the dark theme, as the app loads them.
void loadTheme();
// The real window over `state`, shown, without screen fades; `options` are set before it shows.
std::unique_ptr<ContentView> openWindow(AppState* state, const std::optional<ScreenOptions>& options = std::nullopt);
// The app's own window among the top-level widgets (a child run of the real app), or null.
ContentView* contentWindow();
} // namespace testsupport

// The real window for screen tests: fonts and theme loaded, an application state whose backend
// (sessions and uploads) is `backendUrl`, short screen intervals, no screen fades, a microphone
// test that plays into a sink needing no sound card.
struct ScreenWindow {
    explicit ScreenWindow(const QString& backendUrl);
    ~ScreenWindow();

    static ScreenOptions fastOptions();
    // Saves what the window shows (the whole screen on an X server, so popups are in it) as
    // `name`.png in $VELMARINTH_SCREENSHOT_DIR, when set.
    void screenshot(const QString& name) const;

    std::unique_ptr<AppState> state;
    std::unique_ptr<ContentView> window;
};

// A test over the real window with the default backend and screen options: theme loaded, a
// fresh application state with short intervals, the window shown on its main view.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    MainView* mainView() const;

    std::unique_ptr<AppState> state;
    std::unique_ptr<ContentView> window;
};
