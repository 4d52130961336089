#pragma once

#include "App/AppState.h"

#include <QString>
#include <QStringList>

class QWidget;

// The application entry: fonts, the one window, deep-link hand-off.
namespace VelmarinthApp {
int run(int argc, char** argv);
// Everything after the application object exists: one instance per user (a later launch hands
// over its link and exits), the window, and quitting by signal as closing the window does.
int runInstance(const QStringList& arguments, AppStateIntervals intervals = {});
// Parses an opened URL; a join link opens the guest flow.
void handleDeepLink(AppState* appState, const QString& url);
// The one window (root view, minimum 900 × 600, default 1200 × 800).
QWidget* createWindow(AppState* appState);
} // namespace VelmarinthApp
