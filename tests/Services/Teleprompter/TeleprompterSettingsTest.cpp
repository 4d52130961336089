/*
 * Tests the shared teleprompter settings object, whose setters update the value and emit a change
 * at once while the write to the settings file is delayed through the shared deferred-settings
 * layer. `commit` writes immediately and `reload` reads values back from the settings, falling
 * back to defaults for values that are not numbers. The static text helpers format speed, size and
 * dimming for display. The first test changes the shared write delay and sets it to 500 ms at its
 * end.
 */
#include "Services/Teleprompter/DeferredSettings.h"
#include "Services/Teleprompter/TeleprompterSettings.h"
#include "Utilities/Settings.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

TEST(TeleprompterSettingsStore, DragBurstIsOneFileWriteAndValueIsSeenAtOnce)
{
    auto& settings = TeleprompterSettings::shared();
    // Flushes writes left over from earlier code so they do not count against the baseline below.
    DeferredSettings::shared().flush();
    DeferredSettings::shared().setWriteDelayMs(40);
    QSignalSpy speed(&settings, &TeleprompterSettings::scrollSpeedChanged);
    const int writes = DeferredSettings::shared().writeCount();
    // Fifty setter calls within the 40 ms delay emit 50 signals but fold into a single file write.
    for (int i = 0; i < 50; ++i)
        settings.setScrollSpeed(0.5 + i * 0.1);
    EXPECT_EQ(speed.count(), 50);
    EXPECT_DOUBLE_EQ(settings.scrollSpeed(), 0.5 + 49 * 0.1);
    EXPECT_EQ(DeferredSettings::shared().writeCount(), writes) << "nothing written during the drag";
    ASSERT_TRUE(testsupport::waitUntil([&] { return DeferredSettings::shared().writeCount() == writes + 1; }));
    EXPECT_DOUBLE_EQ(Settings::value("teleprompter.scrollSpeed").toDouble(), 0.5 + 49 * 0.1);

    settings.setOpacity(0.9);
    settings.setLargeTextMode(true);
    settings.commit(); // a slider's release writes at once
    // One commit writes both pending changes together: two writes in total since the baseline.
    EXPECT_EQ(DeferredSettings::shared().writeCount(), writes + 2);
    EXPECT_DOUBLE_EQ(Settings::value("teleprompter.opacity").toDouble(), 0.9);

    // Values stored behind our back are read back; a value that is not a number falls back.
    Settings::setValue("teleprompter.fontSize", "not a number");
    // The string "false" reads back as false.
    Settings::setValue("teleprompter.largeTextMode", "false");
    settings.reload();
    // A font size that is not a number falls back to the default.
    EXPECT_EQ(settings.fontSize(), TeleprompterSettings::defaultFontSize);
    EXPECT_FALSE(settings.largeTextMode());
    // Leaves scroll speed 2.0 and opacity 0.35 written to the shared store.
    settings.setScrollSpeed(2.0);
    settings.setOpacity(0.35);
    settings.commit();
    DeferredSettings::shared().setWriteDelayMs(500);
}

TEST(TeleprompterSettingsStore, ValueTexts)
{
    // Halves go to the even whole number: 0.5 gives 0x, 2.5 gives 2x, 3.5 gives 4x and 5.5 gives
    // 6x.
    const std::vector<std::pair<double, const char*>> speeds = {
        {0.5, "0x"}, {1.0, "1x"}, {1.5, "2x"}, {2.0, "2x"}, {2.5, "2x"}, {3.0, "3x"},
        {3.5, "4x"}, {4.0, "4x"}, {4.5, "4x"}, {5.0, "5x"}, {5.5, "6x"}, {6.0, "6x"}, {3.25, "3x"}};
    for (const auto& [value, text] : speeds)
        EXPECT_EQ(TeleprompterSettings::speedText(value), text) << value;
    // The fraction is dropped rather than rounded: 28.9 shows as 28pt.
    EXPECT_EQ(TeleprompterSettings::sizeText(28.9), "28pt");
    EXPECT_EQ(TeleprompterSettings::sizeText(40.9), "40pt");
    // 0.29 times 100 is just below 29 in double arithmetic, so dropping the fraction gives 28%.
    EXPECT_EQ(TeleprompterSettings::dimText(0.29), "28%");
    EXPECT_EQ(TeleprompterSettings::dimText(0.35), "35%");
    EXPECT_EQ(TeleprompterSettings::dimText(0.9), "90%");
    // Values only an outside edit could store: shown without failing.
    EXPECT_FALSE(TeleprompterSettings::sizeText(std::numeric_limits<double>::quiet_NaN()).isEmpty());
    EXPECT_FALSE(TeleprompterSettings::dimText(1e300).isEmpty());
    EXPECT_FALSE(TeleprompterSettings::speedText(std::numeric_limits<double>::infinity()).isEmpty());
}
