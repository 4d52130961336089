#pragma once

#include "App/AppState.h"
#include "Views/Components/ScreenOptions.h"
#include "Views/ContentView.h"

#include <QString>
#include <memory>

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
