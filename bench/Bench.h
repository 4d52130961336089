#pragma once

#include <QString>
#include <QtGlobal>
#include <QStringList>
#include <functional>
#include <map>

// A named benchmark: gets its own arguments, returns the process exit code.
// Each run ends with one line "<name>: key=value …" (ratio= where it compares).
namespace Bench {
using Function = std::function<int(const QStringList& args)>;
std::map<QString, Function>& registry();

struct Registration {
    Registration(const QString& name, Function function) { registry()[name] = std::move(function); }
};

// Runs the event loop until done() or the time-out; returns done().
bool spinUntil(const std::function<bool()>& done, int timeoutMs);

// The process's resident memory in bytes (0 when unknown).
qint64 residentBytes();

// Prints the closing "<name>: key=value …" line.
void report(const QString& name, const QList<QPair<QString, QString>>& figures);
} // namespace Bench
