#pragma once

#include <QString>
#include <QStringList>

// Local calls (tests, benchmarks) run inside a private network namespace that has only
// loopback, so ICE can reach nothing but 127.0.0.1: no public STUN server, no other machine.
//
// A process that is not yet isolated re-runs itself through runIsolated(); the copy inside
// calls prepareChild() first, which brings the namespace's loopback interface up.
namespace NetworkIsolation {

// Set in the environment of a process started by runIsolated().
inline constexpr const char* childVariable = "VELMARINTH_LOOPBACK_NAMESPACE";

// True when every network interface this process sees is a loopback interface.
bool isLoopbackOnly();
// True inside a process started by runIsolated().
bool isIsolatedChild();
// Brings the "lo" interface of the current namespace up.
bool bringUpLoopback(QString* error = nullptr);
// In a process started by runIsolated(): checks the isolation and brings loopback up.
bool prepareChild(QString* error = nullptr);

// The command prefix that enters a new network namespace here: "unshare --net" as root,
// otherwise with a user namespace mapping this user to root. Empty when neither works
// (the reason in `error`).
QStringList unshareCommand(QString* error = nullptr);
// Runs `program` with `arguments` inside a new loopback-only network namespace, its output
// forwarded to ours, and returns its exit code (-1 when it could not run). The child dies with us.
int runIsolated(const QString& program, const QStringList& arguments, QString* error = nullptr);

} // namespace NetworkIsolation
