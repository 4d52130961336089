/*
 * Tests the audio level meter in three ways. First, `barColor` is treated as a pure function of
 * bar index, bar count and level, and checked against tables of expected colours. Next, a real
 * meter is grabbed to an image and the centre of each bar is compared with those colours. Last, a
 * meter that fades is polled until its last bar reaches its final colour.
 */
#include "Utilities/Theme.h"
#include "Views/Components/AudioLevelMeter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {
// These are the band colours the tables expect. `barColor` results are compared with them exactly,
// but grabbed pixels only need to be within `near`'s 2 per channel.
const QColor teal = QColor::fromRgbF(0.0f, 0.78f, 0.75f);
const QColor blue = QColor::fromRgbF(0.2f, 0.55f, 0.95f);
const QColor violet = QColor::fromRgbF(0.55f, 0.3f, 0.9f);

// Returns one colour per bar, starting from index 0. With `bars` set to 0 the list is empty.
QList<QColor> colors(float level, int bars = 8)
{
    QList<QColor> result;
    for (int i = 0; i < bars; ++i)
        result.append(AudioLevelMeter::barColor(i, bars, level));
    return result;
}

bool near(QRgb pixel, const QColor& color)
{
    return std::abs(qRed(pixel) - color.red()) <= 2 && std::abs(qGreen(pixel) - color.green()) <= 2
           && std::abs(qBlue(pixel) - color.blue()) <= 2;
}

// The centre of bar i in a meter of its natural size.
QPoint barCentre(int i) { return QPoint(i * 11 + 4, 10); }
} // namespace

TEST(AudioLevelMeterTest, BarsLightFromTheLeftInTheColourOfTheirBand)
{
    const QColor off = Theme::surfaceSecondary();
    // Each row encodes one rule: bar i sits at ratio i/8 and is lit only while the level is
    // strictly above that ratio. For example, 0.25 lights bars 0 and 1 but not bar 2, which sits
    // at exactly 0.25. A negative level lights no bars.
    const struct {
        float level;
        QList<QColor> expected;
    } cases[] = {
        {0.0f, {off, off, off, off, off, off, off, off}},
        {0.01f, {teal, off, off, off, off, off, off, off}},
        {0.25f, {teal, teal, off, off, off, off, off, off}},
        {0.3f, {teal, teal, teal, off, off, off, off, off}},
        {0.5f, {teal, teal, teal, teal, off, off, off, off}},
        {0.51f, {teal, teal, teal, teal, blue, off, off, off}},
        {1.0f, {teal, teal, teal, teal, blue, blue, violet, violet}},
        {-1.0f, {off, off, off, off, off, off, off, off}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colors(c.level), c.expected) << c.level;
    EXPECT_TRUE(colors(1.0f, 0).isEmpty());
    EXPECT_EQ(colors(1.0f, 10).mid(3, 5), QList<QColor>({teal, blue, blue, blue, violet})); // ratios 0.3 … 0.7
}

TEST(AudioLevelMeterTest, DrawsEightBarsInEightyFivePoints)
{
    // The last argument is 0 because the grab right after `setLevel` expects the final colours,
    // with no fade to wait for.
    AudioLevelMeter meter(nullptr, 8, 0);
    // A width of 85 is 8 bars of 8 points plus 7 gaps of 3 points: 64 + 21.
    EXPECT_EQ(meter.sizeHint(), QSize(85, 20));
    meter.resize(meter.sizeHint());
    meter.setLevel(0.51f);
    const QImage image = meter.grab().toImage();
    const QList<QColor> expected = colors(0.51f);
    // Bar 0 spans x 0 to 7 and bar 1 starts at 11, so x 9, checked below, lies in a gap.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(near(image.pixel(barCentre(i)), expected[i])) << i;
    // The 3-point gaps stay empty.
    EXPECT_FALSE(near(image.pixel(9, 10), teal));

    AudioLevelMeter empty(nullptr, 0, 0);
    EXPECT_EQ(empty.sizeHint().width(), 0);
}

TEST(AudioLevelMeterTest, LevelChangesFadeIn)
{
    // Right after `setLevel` the last bar still shows the off colour. It becomes violet only once
    // the fade has run.
    AudioLevelMeter meter; // default 80 ms ease-out
    meter.resize(meter.sizeHint());
    meter.setLevel(1.0f);
    EXPECT_TRUE(near(meter.grab().toImage().pixel(barCentre(7)), Theme::surfaceSecondary()));
    EXPECT_TRUE(testsupport::waitUntil([&] { return near(meter.grab().toImage().pixel(barCentre(7)), violet); }));
}
