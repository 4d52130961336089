#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <functional>

#include "support/CoroutineWait.h"

namespace testsupport {

// Points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME below root.
void useXdgRoot(const QString& root);

// Spins the event loop until pred() holds or timeoutMs passes; returns pred(). The default
// bound is generous: it only limits how long a failing wait takes, and a loaded 2-core
// machine can take several seconds for a step that takes milliseconds when quiet.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 30000);

// Spins the event loop for ms milliseconds.
void spin(int ms);

// The per-user application folder ("…/Velmarinth") of the current test.
QString appSupportDir();

} // namespace testsupport
