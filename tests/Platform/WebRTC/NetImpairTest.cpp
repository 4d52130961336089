#include "Platform/WebRTC/NetworkIsolation.h"
#include "support/LoopbackNetwork.h"
#include "support/NetImpair.h"

#include <QProcess>
#include <QTest>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <algorithm>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

constexpr int settleMs = 30000;

// A UDP socket bound on loopback (IPv4 or IPv6) that receives numbered datagrams.
class Receiver {
public:
    explicit Receiver(int family) : m_family(family)
    {
        m_fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int buffer = 4 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
        if (family == AF_INET) {
            m_v4.sin_family = AF_INET;
            m_v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&m_v4), sizeof m_v4);
            socklen_t length = sizeof m_v4;
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_v4), &length);
        } else {
            m_v6.sin6_family = AF_INET6;
            m_v6.sin6_addr = in6addr_loopback;
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&m_v6), sizeof m_v6);
            socklen_t length = sizeof m_v6;
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_v6), &length);
        }
    }
    ~Receiver() { ::close(m_fd); }

    void send(int count, int first = 0)
    {
        const int out = ::socket(m_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (int i = first; i < first + count; ++i) {
            const std::uint32_t number = htonl(std::uint32_t(i));
            if (m_family == AF_INET)
                ::sendto(out, &number, sizeof number, 0, reinterpret_cast<sockaddr*>(&m_v4), sizeof m_v4);
            else
                ::sendto(out, &number, sizeof number, 0, reinterpret_cast<sockaddr*>(&m_v6), sizeof m_v6);
        }
        ::close(out);
    }
    // Numbers received so far, in order of arrival.
    const std::vector<std::uint32_t>& received()
    {
        std::uint32_t number;
        while (::recv(m_fd, &number, sizeof number, 0) == ssize_t(sizeof number))
            m_received.push_back(ntohl(number));
        return m_received;
    }

private:
    int m_family;
    int m_fd = -1;
    sockaddr_in m_v4{};
    sockaddr_in6 m_v6{};
    std::vector<std::uint32_t> m_received;
};

// Sends `count` datagrams through an impaired loopback and returns the numbers that came through,
// once every one is accounted for (delivered and received, or dropped). They go 100 at a time,
// so that a receive buffer of an unprivileged user's size holds them.
std::vector<std::uint32_t> throughImpairment(int family, int count, const NetImpair::Impairment& impairment,
                                             NetImpair::Counts* counts = nullptr)
{
    NetImpair impair;
    QString error;
    EXPECT_TRUE(impair.start(impairment, &error)) << error.toStdString();
    Receiver receiver(family);
    for (int sent = 0; sent < count;) {
        const int batch = std::min(100, count - sent);
        receiver.send(batch, sent);
        sent += batch;
        const bool settled = QTest::qWaitFor(
            [&] {
                const NetImpair::Counts now = impair.counts();
                return now.packets == std::uint64_t(sent) && now.dropped + now.delivered == now.packets
                    && receiver.received().size() == now.delivered;
            },
            settleMs);
        EXPECT_TRUE(settled) << "queued " << impair.counts().packets << ", dropped " << impair.counts().dropped
                             << ", delivered " << impair.counts().delivered << ", received "
                             << receiver.received().size();
        if (!settled)
            break;
    }
    if (counts)
        *counts = impair.counts();
    return receiver.received();
}

TEST(NetImpair, DropsTheSameShareOfPacketsForTheSameSeed)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    const NetImpair::Impairment impairment{0, 0, 25, 7};
    NetImpair::Counts counts;
    const std::vector<std::uint32_t> first = throughImpairment(AF_INET, 400, impairment, &counts);
    EXPECT_EQ(counts.missed, 0u);
    EXPECT_GT(first.size(), 400u * 60 / 100);
    EXPECT_LT(first.size(), 400u * 90 / 100);
    // Without delay nothing overtakes anything.
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    EXPECT_EQ(throughImpairment(AF_INET, 400, impairment), first);
    EXPECT_NE(throughImpairment(AF_INET, 400, {0, 0, 25, 8}), first);
}

TEST(NetImpair, JitterLetsPacketsOvertakeAndLosesNone)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    const std::vector<std::uint32_t> arrived = throughImpairment(AF_INET, 100, {40, 30, 0, 3});
    ASSERT_EQ(arrived.size(), 100u);
    EXPECT_FALSE(std::is_sorted(arrived.begin(), arrived.end()));
    EXPECT_EQ(std::set<std::uint32_t>(arrived.begin(), arrived.end()).size(), 100u);
}

TEST(NetImpair, ImpairsIpv6LoopbackToo)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    NetImpair::Counts counts;
    EXPECT_TRUE(throughImpairment(AF_INET6, 50, {0, 0, 100, 1}, &counts).empty());
    EXPECT_EQ(counts.dropped, 50u);
}

TEST(NetImpair, FixedDelayKeepsOrderAndLossCanEnd)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    NetImpair impair;
    QString error;
    ASSERT_TRUE(impair.start({20, 0, 100, 1}, &error)) << error.toStdString();
    Receiver receiver(AF_INET);
    receiver.send(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return impair.counts().dropped == 20; }, settleMs));
    impair.setImpairment({20, 0, 0, 1});
    receiver.send(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.received().size() == 100; }, settleMs));
    std::vector<std::uint32_t> expected(100);
    for (std::uint32_t i = 0; i < 100; ++i)
        expected[i] = i;
    EXPECT_EQ(receiver.received(), expected);
    // Once stopped, packets pass untouched: the rule is gone.
    impair.stop();
    const std::uint64_t queued = impair.counts().packets;
    receiver.send(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.received().size() == 110; }, settleMs));
    EXPECT_EQ(impair.counts().packets, queued);
}

TEST(NetImpair, RefusesANamespaceWithOtherInterfaces)
{
    if (NetworkIsolation::isLoopbackOnly())
        GTEST_SKIP() << "this machine has only loopback";
    NetImpair impair;
    QString error;
    EXPECT_FALSE(impair.start({100, 0, 50, 1}, &error));
    EXPECT_FALSE(impair.isRunning());
    EXPECT_FALSE(error.isEmpty());
}

TEST(NetImpair, ReadsTheCommandLine)
{
    NetImpair::Impairment impairment;
    QString error;
    ASSERT_TRUE(NetImpair::parseArguments({"--seconds", "5", "--delay", "300", "--jitter", "20", "--loss", "2.5",
                                           "--seed", "9"},
                                          &impairment, &error));
    EXPECT_EQ(impairment.delayMs, 300);
    EXPECT_EQ(impairment.jitterMs, 20);
    EXPECT_DOUBLE_EQ(impairment.lossPercent, 2.5);
    EXPECT_EQ(impairment.seed, 9u);
    EXPECT_TRUE(NetImpair::isImpaired(impairment));
    EXPECT_FALSE(NetImpair::isImpaired({}));
    for (const QStringList& bad : {QStringList{"--loss", "101"}, QStringList{"--delay", "-1"},
                                   QStringList{"--jitter", "x"}, QStringList{"--loss"}}) {
        error.clear();
        EXPECT_FALSE(NetImpair::parseArguments(bad, &impairment, &error)) << bad.join(' ').toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
