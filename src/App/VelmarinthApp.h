#pragma once

#include <QString>

class AppState;
class QWidget;

// The application entry: fonts, the one window, deep-link hand-off.
namespace VelmarinthApp {
int run(int argc, char** argv);
// Parses an opened URL; a join link opens the guest flow.
void handleDeepLink(AppState* appState, const QString& url);
// The one window (root view, minimum 900 × 600, default 1200 × 800).
QWidget* createWindow(AppState* appState);
} // namespace VelmarinthApp
