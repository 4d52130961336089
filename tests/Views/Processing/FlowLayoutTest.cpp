#include "Views/Processing/FlowLayout.h"

#include <gtest/gtest.h>

TEST(FlowLayoutArrange, WrapsLikeWordsInAParagraph)
{
    const std::vector<QSizeF> three(3, QSizeF(10, 5));
    struct Case {
        const char* name;
        double maxWidth;
        std::vector<QPointF> positions;
        QSizeF size;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases{
        // One line: the width counts the spacing after the last item.
        {"no width", inf, {{0, 0}, {12, 0}, {24, 0}}, {36, 5}},
        {"exact fit", 34, {{0, 0}, {12, 0}, {24, 0}}, {36, 5}},
        // 24 + 10 > 33: the third goes down one line height plus spacing.
        {"one short", 33, {{0, 0}, {12, 0}, {0, 7}}, {24, 12}},
        // Every item on its own line; an item wider than the line stays where it is.
        {"zero width", 0, {{0, 0}, {0, 7}, {0, 14}}, {12, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FlowLayout::Arrangement a = FlowLayout::arrange(three, 2, c.maxWidth);
        EXPECT_EQ(a.positions, c.positions);
        EXPECT_EQ(a.size, c.size);
    }
    EXPECT_EQ(FlowLayout::arrange({}, 2, 100).size, QSizeF(0, 0));
}

TEST(FlowLayoutArrange, LineHeightIsTheTallestItemAndItemsShareTheTopEdge)
{
    const auto a = FlowLayout::arrange({{10, 5}, {10, 9}, {10, 4}}, 2, 25);
    EXPECT_EQ(a.positions, (std::vector<QPointF>{{0, 0}, {12, 0}, {0, 11}}));
    EXPECT_EQ(a.size, QSizeF(24, 15));
}

TEST(PostTimeFormat, MinutesAreNeverFoldedIntoHours)
{
    const std::vector<std::pair<double, QString>> cases{
        {0, "0:00"},        {5, "0:05"},         {59.9, "0:59"},     {59.99, "0:59"},
        {60, "1:00"},       {75.9, "1:15"},      {3600, "60:00"},    {3725, "62:05"},
        {-1.5, "0:00"},     {std::nan(""), "0:00"}, {-INFINITY, "0:00"},
        {INFINITY, "0:00"}, {1e300, "153333333333333333:20"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(PostTime::minutesSeconds(seconds), text) << seconds;
}
