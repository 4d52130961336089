#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace testsupport {

// A bad network on loopback, for calls inside a private loopback-only network namespace: every
// UDP packet sent on "lo" (IPv4 and IPv6, whoever sends it) is held for `delayMs` ± `jitterMs`
// (uniformly; packets may overtake each other) or dropped with `lossPercent` chance, the dice
// seeded with `seed`. The kernel queues the packets (an iptables NFQUEUE rule on OUTPUT); a
// thread of this object holds and releases them. Each packet is impaired once, as it leaves.
//
// It refuses to run in a namespace that has any interface but loopback, so it can never touch
// the machine's own firewall. Needs CAP_NET_ADMIN in the namespace (root, or the mapped root of
// a user namespace) and the iptables program.
class NetImpair {
public:
    struct Impairment {
        int delayMs = 0;
        int jitterMs = 0;
        double lossPercent = 0;
        std::uint64_t seed = 1;
    };
    struct Counts {
        std::uint64_t packets = 0;   // queued by the kernel
        std::uint64_t dropped = 0;   // thrown away on purpose
        std::uint64_t delivered = 0; // released after their delay
        std::uint64_t missed = 0;    // notices the kernel could not hand over (queue or buffer full)
    };

    NetImpair();
    ~NetImpair(); // stop()
    NetImpair(const NetImpair&) = delete;
    NetImpair& operator=(const NetImpair&) = delete;

    // Installs the rule and starts holding packets; false with the reason when it cannot.
    bool start(const Impairment& impairment, QString* error = nullptr);
    // Takes effect for packets that arrive from now on (e.g. the loss ends).
    void setImpairment(const Impairment& impairment);
    Impairment impairment() const;
    // Removes the rule and lets every held packet go at once.
    void stop();
    bool isRunning() const { return m_thread.joinable(); }
    Counts counts() const;
    // CPU seconds its thread has used (0 when not running).
    double cpuSeconds() const;

    // "--delay MS --jitter MS --loss PCT --seed N" out of a command line; false with the reason
    // on a bad value. Options that are absent keep their value in `impairment`.
    static bool parseArguments(const QStringList& arguments, Impairment* impairment, QString* error = nullptr);
    static bool isImpaired(const Impairment& impairment)
    {
        return impairment.delayMs > 0 || impairment.jitterMs > 0 || impairment.lossPercent > 0;
    }

private:
    struct Core;
    void run();
    bool installRules(bool install, QString* error);

    std::unique_ptr<Core> m_core;
    std::thread m_thread;
    bool m_rulesInstalled = false;
};

} // namespace testsupport
