/*
 * Makes outgoing UDP on loopback late or lost: iptables and ip6tables rules hand each packet to an
 * nfnetlink queue, and a worker thread reads the kernel's notices over a raw netfilter netlink
 * socket and answers each with a verdict. start() checks that the namespace is loopback-only,
 * binds and configures the queue, waits for the kernel's acknowledgement, starts run() and only
 * then installs the rules. run() drops a packet on a seeded draw or holds it in a time-ordered
 * heap until it is due, sending accept verdicts in batches. The settings are shared under Core's
 * mutex and the counters are atomics. stop() removes the rules, then wakes the thread so it
 * releases everything it holds.
 */
#include "support/NetImpair.h"

#include "Platform/WebRTC/NetworkIsolation.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <queue>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

// The iptables rule (--queue-num), the netlink bind (res_id) and the /proc lookup in counts() all
// use this number, so all three follow when it changes.
constexpr std::uint16_t queueNumber = 4242;
// Room for the packets a 300 ms delay holds on four video calls at once, many times over.
constexpr std::uint32_t queueLength = 16384;

// Due times are compared against this clock in nanoseconds, so changes to the wall clock do not
// move them; 2 s and 5 ns reads as 2000000005.
std::int64_t monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One nfnetlink queue message being written.
class QueueMessage {
public:
    // The buffer starts zeroed with the netlink header and an aligned nfgenmsg; the length is left
    // for bytes() to fill in once every attribute is added.
    QueueMessage(std::uint16_t type, std::uint16_t flags)
        : m_bytes(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg)), 0)
    {
        auto* header = reinterpret_cast<nlmsghdr*>(m_bytes.data());
        // The subsystem goes in the high byte and the queue message type in the low byte, the form
        // run() also checks for incoming packet notices.
        header->nlmsg_type = std::uint16_t((NFNL_SUBSYS_QUEUE << 8) | type);
        header->nlmsg_flags = std::uint16_t(NLM_F_REQUEST | flags);
        auto* family = reinterpret_cast<nfgenmsg*>(m_bytes.data() + NLMSG_HDRLEN);
        family->nfgen_family = AF_UNSPEC;
        family->version = NFNETLINK_V0;
        // The queue number is sent in network byte order.
        family->res_id = htons(queueNumber);
    }
    // Appends an attribute as a header followed by the raw bytes of `value`, padded to the
    // attribute alignment; nla_len counts the unpadded size, so a 4-byte value gives nla_len 8 and
    // 8 bytes appended. Because it copies with memcpy, T has to be a plain struct or integer.
    template <class T>
    void add(std::uint16_t type, const T& value)
    {
        const std::size_t at = m_bytes.size();
        // resize zero-fills the padding that follows the value.
        m_bytes.resize(at + NLA_ALIGN(NLA_HDRLEN + sizeof(T)), 0);
        nlattr attribute{std::uint16_t(NLA_HDRLEN + sizeof(T)), type};
        std::memcpy(m_bytes.data() + at, &attribute, sizeof attribute);
        std::memcpy(m_bytes.data() + at + NLA_HDRLEN, &value, sizeof(T));
    }
    // Writes the current total into nlmsg_len on each call, so the length covers every attribute
    // added so far; call it only after the last add().
    const std::vector<char>& bytes()
    {
        reinterpret_cast<nlmsghdr*>(m_bytes.data())->nlmsg_len = std::uint32_t(m_bytes.size());
        return m_bytes;
    }

private:
    std::vector<char> m_bytes;
};

// The zeroed address with AF_NETLINK sends to the kernel; true only when the whole datagram went
// out in one call.
bool sendAll(int fd, const std::vector<char>& bytes)
{
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
        == ssize_t(bytes.size());
}

// Reads errno, so it has to be called before anything else can overwrite it; start() sets errno
// itself for a negative acknowledgement.
QString systemError(const char* what) { return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

// State shared by the owning thread and run(). The impairment is guarded by the mutex and the
// counters are atomic. `random` is seeded in start() before the thread exists and is advanced only
// by run(). The socket and the eventfd belong to Core and are closed when it is destroyed.
struct NetImpair::Core {
    int socket = -1;
    int wake = -1;
    mutable std::mutex mutex;
    Impairment impairment;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> packets{0}, dropped{0}, delivered{0}, missed{0};
    // setImpairment() does not touch this, so a new seed there does not reseed the running dice;
    // only start() does.
    std::uint64_t random = 0;

    // splitmix64: the same seed gives the same dice on every machine.
    std::uint64_t next()
    {
        std::uint64_t z = (random += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits scaled by 2^-53 give a value in [0, 1): 0 maps to 0 and all ones to just
    // under 1.
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }

    ~Core()
    {
        if (socket >= 0)
            ::close(socket);
        if (wake >= 0)
            ::close(wake);
    }
};

NetImpair::NetImpair() = default;

// stop() removes the rules and joins the thread in the body, before the members, and so Core's
// descriptors, are destroyed.
NetImpair::~NetImpair() { stop(); }

// Runs iptables, then ip6tables, with -w so it waits for the xtables lock, and -I to insert or -D
// to delete the rule. Each run gets up to 10 s. Output is merged so the error text carries what
// the program printed. Only the first failure's message is kept.
bool NetImpair::installRules(bool install, QString* error)
{
    // Queued only as they leave, so a packet is impaired once; bypassed when nobody listens.
    const QStringList rule{QStringLiteral("OUTPUT"),      QStringLiteral("-o"),          QStringLiteral("lo"),
                           QStringLiteral("-p"),          QStringLiteral("udp"),         QStringLiteral("-j"),
                           QStringLiteral("NFQUEUE"),     QStringLiteral("--queue-num"), QString::number(queueNumber),
                           QStringLiteral("--queue-bypass")};
    bool ok = true;
    for (const char* program : {"iptables", "ip6tables"}) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromLatin1(program),
                      QStringList{QStringLiteral("-w"), install ? QStringLiteral("-I") : QStringLiteral("-D")} + rule);
        // A timeout, a crash and a non-zero exit all count as failures.
        const bool ran = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        if (!ran) {
            ok = false;
            if (error && error->isEmpty())
                *error = QString::fromLatin1(program) + QStringLiteral(" failed: ")
                    + (process.error() == QProcess::FailedToStart ? process.errorString()
                                                                  : QString::fromLocal8Bit(process.readAll()).trimmed());
            // Installing stops at the first failure; removing goes on so both families are tried
            // and a half-done install is cleared.
            if (install)
                break;
        }
    }
    return ok;
}

// Calls stop() first, so a second start() replaces a running one. The socket is bound and the
// queue configured before any rule exists, and the thread runs before the rules go in, so the rule
// never sends packets to a queue that nobody serves. If anything fails before the thread starts,
// the local core closes its descriptors and m_core is left as it was.
bool NetImpair::start(const Impairment& impairment, QString* error)
{
    stop();
    if (!NetworkIsolation::isLoopbackOnly()) {
        if (error)
            *error = QStringLiteral("refusing to impair a network namespace that has interfaces besides loopback");
        return false;
    }
    auto core = std::make_unique<Core>();
    core->impairment = impairment;
    core->random = impairment.seed;
    // CLOEXEC keeps both descriptors out of the iptables processes that installRules() starts.
    core->socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
    core->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (core->socket < 0 || core->wake < 0) {
        if (error)
            *error = systemError("netlink socket");
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Binding with nl_pid 0 lets the kernel assign the port id.
    if (::bind(core->socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (error)
            *error = systemError("netlink bind");
        return false;
    }
    // A deep buffer: a held burst must not overflow the kernel's notices to us.
    const int buffer = 16 << 20;
    // SO_RCVBUFFORCE can go past the system maximum but needs CAP_NET_ADMIN; otherwise SO_RCVBUF
    // is tried, which the kernel caps, and that result is ignored. The size is 16 MiB.
    if (::setsockopt(core->socket, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        ::setsockopt(core->socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

    // One acknowledged message binds the socket to the queue, sets copy mode and sets the queue's
    // maximum length.
    QueueMessage config(NFQNL_MSG_CONFIG, NLM_F_ACK);
    config.add(NFQA_CFG_CMD, nfqnl_msg_config_cmd{NFQNL_CFG_CMD_BIND, 0, htons(AF_UNSPEC)});
    // With metadata-only copying, each notice carries no packet contents, which keeps notices
    // small; run() only needs the packet id from them.
    config.add(NFQA_CFG_PARAMS, nfqnl_msg_config_params{htonl(0), NFQNL_COPY_META});
    config.add(NFQA_CFG_QUEUE_MAXLEN, htonl(queueLength));
    if (!sendAll(core->socket, config.bytes())) {
        if (error)
            *error = systemError("netlink send");
        return false;
    }
    alignas(nlmsghdr) char reply[4096];
    const ssize_t got = ::recv(core->socket, reply, sizeof reply, 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    // Success is an NLMSG_ERROR reply with error 0. A short read, another type or a non-zero code
    // fails.
    if (got < ssize_t(NLMSG_HDRLEN + sizeof(nlmsgerr)) || header->nlmsg_type != NLMSG_ERROR
        || reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(header))->error != 0) {
        if (error) {
            // The reply's code is a negative errno, so negating it gives the reason; after a
            // failed recv, the errno that recv set is kept.
            errno = got < 0 ? errno : -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
            *error = systemError("binding the packet queue");
        }
        return false;
    }
    // m_core is set before the thread starts because run() dereferences it at once.
    m_core = std::move(core);
    m_thread = std::thread([this] { run(); });
    // A failure may come after iptables succeeded and ip6tables did not, so the removal runs for
    // both. m_rulesInstalled is still false, so stop() only joins the thread.
    if (!installRules(true, error)) {
        installRules(false, nullptr);
        stop();
        return false;
    }
    m_rulesInstalled = true;
    return true;
}

void NetImpair::setImpairment(const Impairment& impairment)
{
    // Before the first start() there is no Core and the call does nothing. run() copies the
    // settings once per loop pass, so packets read in its next pass use them.
    if (!m_core)
        return;
    std::lock_guard lock(m_core->mutex);
    m_core->impairment = impairment;
}

NetImpair::Impairment NetImpair::impairment() const
{
    // Before the first start() this returns the default settings.
    if (!m_core)
        return {};
    std::lock_guard lock(m_core->mutex);
    return m_core->impairment;
}

// The rules go first so no new packets are queued. stopping is set before the eventfd write, so
// the thread either sees the flag when its next pass begins or is woken from the ppoll it is in.
// Its final pass accepts everything, and a second call finds nothing left to do. m_core is kept,
// so counts() still reports afterwards.
void NetImpair::stop()
{
    if (m_rulesInstalled) {
        installRules(false, nullptr);
        m_rulesInstalled = false;
    }
    if (m_thread.joinable()) {
        m_core->stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_core->wake, &one, sizeof one);
        m_thread.join();
    }
}

// Counts in run()'s own atomics plus the kernel's tally for the queue. `missed` becomes the larger
// of run()'s ENOBUFS count and the kernel's sum, not their total. If the /proc file cannot be
// read, the process's own count stands alone.
NetImpair::Counts NetImpair::counts() const
{
    if (!m_core)
        return {};
    Counts counts{m_core->packets.load(), m_core->dropped.load(), m_core->delivered.load(), m_core->missed.load()};
    // The kernel's own tally for the queue (while bound): packets it dropped because the queue
    // was full or its notice to us could not be sent.
    QFile queues(QStringLiteral("/proc/net/netfilter/nfnetlink_queue"));
    if (queues.open(QIODevice::ReadOnly))
        for (const QByteArray& line : queues.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // The first field is the queue number, which is matched against queueNumber.
            if (fields.size() >= 7 && fields[0].toUInt() == queueNumber)
                counts.missed = std::max<std::uint64_t>(counts.missed, fields[5].toULongLong() + fields[6].toULongLong());
        }
    return counts;
}

// Reads the worker's per-thread CPU clock. native_handle() is not const, hence the cast. Returns 0
// if either call fails. 1 s and 500000000 ns gives 1.5.
double NetImpair::cpuSeconds() const
{
    if (!m_thread.joinable())
        return 0;
    clockid_t clock;
    timespec used{};
    if (::pthread_getcpuclockid(const_cast<std::thread&>(m_thread).native_handle(), &clock) != 0
        || ::clock_gettime(clock, &used) != 0)
        return 0;
    return double(used.tv_sec) + used.tv_nsec / 1e9;
}

// Each pass waits until the earliest held packet is due or something arrives, copies the settings,
// drains every queued notice without blocking, decides each packet, releases the due ones and
// sends the verdicts. Once stopping is seen, it skips the wait, accepts every new and held packet,
// and returns.
void NetImpair::run()
{
    Core& core = *m_core;
    struct Held {
        std::int64_t due;
        std::uint64_t order; // equal times leave in arrival order
        std::uint32_t id;
        bool operator>(const Held& other) const { return due != other.due ? due > other.due : order > other.order; }
    };
    // std::greater makes this a min-heap whose top is the earliest due. Jitter can give a later
    // packet an earlier due time, so it leaves first.
    std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held;
    std::uint64_t arrivals = 0;
    std::vector<char> verdicts;
    // Verdicts are appended to one buffer and sent as a single datagram by flush(), rather than
    // one send per packet.
    const auto verdict = [&](std::uint32_t id, std::uint32_t what) {
        QueueMessage message(NFQNL_MSG_VERDICT, 0);
        message.add(NFQA_VERDICT_HDR, nfqnl_msg_verdict_hdr{htonl(what), htonl(id)});
        const std::vector<char>& bytes = message.bytes();
        verdicts.insert(verdicts.end(), bytes.begin(), bytes.end());
    };
    const auto flush = [&] {
        if (!verdicts.empty())
            sendAll(core.socket, verdicts);
        verdicts.clear();
    };
    // Metadata-only notices are small, so one 64 KiB read holds many of them.
    std::vector<char> buffer(1 << 16);

    for (;;) {
        const bool stopping = core.stopping.load();
        timespec timeout{0, 200 * 1000000}; // only a bound: the wake descriptor ends the wait
        if (!held.empty()) {
            // The wait is clamped at zero so an overdue packet gives a zero timeout: due in 1.5 ms
            // gives {0, 1500000}.
            const std::int64_t wait = std::max<std::int64_t>(0, held.top().due - monotonicNs());
            timeout = {time_t(wait / 1000000000), long(wait % 1000000000)};
        }
        pollfd fds[2] = {{core.socket, POLLIN, 0}, {core.wake, POLLIN, 0}};
        // The eventfd is never read, so after stop()'s write it stays readable; when stopping, the
        // wait is skipped.
        if (!stopping)
            ::ppoll(fds, 2, &timeout, nullptr);

        Impairment impairment;
        {
            std::lock_guard lock(core.mutex);
            impairment = core.impairment;
        }
        // Everything the kernel has queued so far.
        for (;;) {
            // MSG_DONTWAIT makes the loop end when the socket is empty. ENOBUFS means the receive
            // buffer overran and notices were lost; it is counted, and reading goes on.
            const ssize_t got = ::recv(core.socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0) {
                if (errno == ENOBUFS) {
                    ++core.missed;
                    continue;
                }
                break;
            }
            int length = int(got);
            // One datagram can hold several netlink messages; anything other than a packet notice
            // is skipped.
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
                 header = NLMSG_NEXT(header, length)) {
                if (header->nlmsg_type != ((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET))
                    continue;
                // The attributes follow the nfgenmsg. Each one is bounds-checked, and the walk
                // stops at one that is too short or runs past the message.
                const char* at = static_cast<const char*>(NLMSG_DATA(header)) + NLMSG_ALIGN(sizeof(nfgenmsg));
                const char* end = reinterpret_cast<const char*>(header) + header->nlmsg_len;
                while (at + NLA_HDRLEN <= end) {
                    const auto* attribute = reinterpret_cast<const nlattr*>(at);
                    if (attribute->nla_len < NLA_HDRLEN || at + attribute->nla_len > end)
                        break;
                    // The mask strips the nested and byte-order flag bits. Only the packet header
                    // is needed, so the walk ends once it is found.
                    if ((attribute->nla_type & NLA_TYPE_MASK) == NFQA_PACKET_HDR
                        && attribute->nla_len >= NLA_HDRLEN + sizeof(nfqnl_msg_packet_hdr)) {
                        nfqnl_msg_packet_hdr packet;
                        std::memcpy(&packet, at + NLA_HDRLEN, sizeof packet);
                        const std::uint32_t id = ntohl(packet.packet_id);
                        ++core.packets;
                        if (stopping) {
                            ++core.delivered;
                            verdict(id, NF_ACCEPT);
                        } else if (impairment.lossPercent > 0 && core.uniform() * 100 < impairment.lossPercent) {
                            ++core.dropped;
                            verdict(id, NF_DROP);
                        } else {
                            // Delay 100 and jitter 30 with a draw of 0.25 gives (0.5 − 1)·30 =
                            // −15, so 85 ms. A negative total is clamped to zero.
                            double delayNs = impairment.delayMs * 1e6;
                            if (impairment.jitterMs > 0)
                                delayNs += (core.uniform() * 2 - 1) * impairment.jitterMs * 1e6;
                            held.push({monotonicNs() + std::int64_t(std::max(0.0, delayNs)), arrivals++, id});
                        }
                        break;
                    }
                    at += NLA_ALIGN(attribute->nla_len);
                }
            }
        }
        const std::int64_t now = monotonicNs();
        // While stopping, everything is released whatever its due time. The batch is sent whenever
        // it passes 32 KiB, so one datagram never grows without bound.
        while (!held.empty() && (stopping || held.top().due <= now)) {
            ++core.delivered;
            verdict(held.top().id, NF_ACCEPT);
            held.pop();
            if (verdicts.size() > 32768)
                flush();
        }
        flush();
        if (stopping)
            return;
    }
}

// Each option is found by exact match, and its first occurrence counts; the next argument is its
// value, or an empty string that then fails to convert. The comma expression stores the converted
// value, then tests it. {"--delay", "100", "--loss", "2.5"} sets delayMs 100 and lossPercent 2.5,
// and leaves jitter and seed as they were.
bool NetImpair::parseArguments(const QStringList& arguments, Impairment* impairment, QString* error)
{
    const auto value = [&](const char* name, QString* text) {
        const qsizetype i = arguments.indexOf(QString::fromLatin1(name));
        if (i < 0)
            return false;
        *text = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        return true;
    };
    const auto bad = [&](const char* name) {
        if (error)
            *error = QStringLiteral("bad value for ") + QString::fromLatin1(name);
        return false;
    };
    QString text;
    bool ok = true;
    if (value("--delay", &text) && ((impairment->delayMs = text.toInt(&ok)), !ok || impairment->delayMs < 0))
        return bad("--delay");
    if (value("--jitter", &text) && ((impairment->jitterMs = text.toInt(&ok)), !ok || impairment->jitterMs < 0))
        return bad("--jitter");
    if (value("--loss", &text)
        && ((impairment->lossPercent = text.toDouble(&ok)), !ok || impairment->lossPercent < 0
            || impairment->lossPercent > 100))
        return bad("--loss");
    if (value("--seed", &text) && ((impairment->seed = text.toULongLong(&ok)), !ok))
        return bad("--seed");
    return true;
}

} // namespace testsupport
