#include "Platform/WebRTC/LossFollowingBitrate.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

using Report = LossFollowingBitrate::Report;

struct Case {
    const char* name;
    int start;
    std::vector<Report> reports; // read one a second, as the statistics give them
    int bitrate;                 // after the last
    double loss;                 // the share lost between the last two reports
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// 100 packets a report; `lost` of them lost in each.
std::vector<Report> steady(int reports, int lost, qint64 lostBefore = 0, quint64 sequenceBefore = 1000)
{
    std::vector<Report> sequence;
    for (int i = 1; i <= reports; ++i)
        sequence.push_back({lostBefore + qint64(i) * lost, sequenceBefore + quint64(i) * 100});
    return sequence;
}

std::vector<Report> operator+(std::vector<Report> first, const std::vector<Report>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

class LossFollowingBitrateTable : public ::testing::TestWithParam<Case> {};

TEST_P(LossFollowingBitrateTable, FollowsTheLossBetweenReports)
{
    const Case& c = GetParam();
    LossFollowingBitrate rate(c.start);
    for (const Report& report : c.reports)
        rate.update(report);
    EXPECT_EQ(rate.bitrate(), c.bitrate);
    EXPECT_DOUBLE_EQ(rate.loss(), c.loss);
}

constexpr int top = LossFollowingBitrate::maximum;

INSTANTIATE_TEST_SUITE_P(
    Reports, LossFollowingBitrateTable,
    ::testing::Values(
        // The first report only sets where counting starts.
        Case{"first report", top, {{500, 9000}}, top, 0},
        // 20 % lost between two reports: down by 10 %.
        Case{"one heavy report", top, steady(2, 20), int(top * 0.9), 0.2},
        // The same report read on the next ticks is not applied again.
        Case{"a report read three times", top, steady(2, 20) + std::vector<Report>{{40, 1200}, {40, 1200}}, int(top * 0.9), 0.2},
        // Sustained 10 % loss is at the edge: held; 30 % goes down each report, to the floor.
        Case{"sustained 10 %", top, steady(6, 10), top, 0.1},
        Case{"sustained 30 %", top, steady(30, 30), LossFollowingBitrate::minimum, 0.3},
        // Between 2 % and 10 % the rate holds.
        Case{"moderate 5 %", 1000000, steady(5, 5), 1000000, 0.05},
        // On a clean link it comes back 8 % a report, up to the top.
        Case{"clean after loss", 500000, steady(4, 0), int(int(int(500000 * 1.08) * 1.08) * 1.08), 0},
        Case{"clean for long", 500000, steady(40, 0), top, 0},
        Case{"loss then clean", top, steady(10, 40) + steady(40, 0, 400, 2000), top, 0},
        // Duplicates make the cumulative count go down: no negative loss.
        Case{"count goes down", 1000000, {{50, 1000}, {45, 1100}}, 1080000, 0},
        // A sequence that starts again (a new sender) is a fresh start, not a loss.
        Case{"sequence restarts", top, {{50, 90000}, {60, 1000}, {60, 1100}}, top, 0},
        // Lost more than expected (the counts of different moments): at most all of them.
        Case{"loss above one", 1000000, {{0, 1000}, {300, 1100}}, 500000, 1.0}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace
