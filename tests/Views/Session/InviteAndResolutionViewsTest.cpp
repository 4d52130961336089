/*
 * Exercises three session widgets: the invite panel, the inline invite link section, and the
 * resolution picker. The panel test flips its copied look by hand and checks that each button
 * fires only its own callback. The section test copies to the clipboard and times how each click's
 * copied flag resets. The picker test adds a synthetic camera, then checks the picker's texts,
 * rows and choice against a DeviceManager.
 */
#include "Platform/Capture/SyntheticDevices.h"
#include "Services/Capture/DeviceManager.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/GreenRoom/RoundedBox.h"
#include "Views/Session/InviteLinkViews.h"
#include "Views/Session/ResolutionPicker.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// The link is a host prefix, 40 'a's and "-END", longer than the labels can show. Both ends are
// recognisable, so eliding the middle can be checked.
const QString longLink = "http://127.0.0.1:8080/join/" + QString(40, 'a') + "-END";
} // namespace

TEST(InvitePanelTest, CopiedLookAndItsTwoActions)
{
    testsupport::loadTheme();
    int copies = 0, dismissals = 0;
    InvitePanel panel(longLink, [&] { ++copies; }, [&] { ++dismissals; });
    panel.show();
    QApplication::processEvents();
    // The panel keeps a width of 420 however long the link is.
    EXPECT_EQ(panel.width(), 420);

    EXPECT_EQ(panel.copyText(), "Copy link");
    EXPECT_EQ(panel.copyButton()->fill(), Theme::accentBlue());
    // The copied look is driven only by setInviteCopied: the text becomes "Copied!" and the fill
    // turns status green at 15% alpha.
    panel.setInviteCopied(true);
    EXPECT_EQ(panel.copyText(), "Copied!");
    QColor faintGreen = Theme::statusGreen();
    faintGreen.setAlphaF(0.15f);
    EXPECT_EQ(panel.copyButton()->fill(), faintGreen);
    panel.setInviteCopied(false);
    EXPECT_EQ(panel.copyText(), "Copy link");

    // Each button fires only its own callback: copy never dismisses and close never copies.
    QTest::mouseClick(panel.copyButton(), Qt::LeftButton);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(dismissals, 0);
    QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(dismissals, 1);

    // A link longer than the box keeps its beginning and its end.
    const QString shown = panel.linkLabel()->shownText();
    EXPECT_NE(shown, longLink);
    EXPECT_TRUE(shown.startsWith("http://127.0.0.1")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("-END")) << shown.toStdString();
    // U+2026 is the horizontal ellipsis that marks the cut in the middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

TEST(InviteLinkSectionTest, EachCopyTimesItsOwnReset)
{
    testsupport::loadTheme();
    // The test's timings treat the 400 as the reset delay in milliseconds that each copy starts.
    InviteLinkSection section(longLink, 400);
    // A width of 292 is narrower than the link needs, which forces the label to elide.
    section.resize(292, section.sizeHint().height());
    section.show();
    QApplication::processEvents();
    const QString shown = section.linkLabel()->shownText();
    EXPECT_TRUE(shown.startsWith("http://") && shown.endsWith("-END") && shown.contains(QChar(0x2026))) << shown.toStdString();

    QList<bool> flags;
    QObject::connect(&section, &InviteLinkSection::linkCopiedChanged, [&](bool on) { flags << on; });
    QTest::mouseClick(section.copyButton(), Qt::LeftButton);
    // The clipboard gets the full link, not the elided text.
    EXPECT_EQ(QApplication::clipboard()->text(), longLink);
    EXPECT_EQ(section.copyText(), "Copied");
    testsupport::spin(200);
    QTest::mouseClick(section.copyButton(), Qt::LeftButton);
    // The first reset comes 400 ms after the first click, though a second click came between.
    testsupport::spin(260);
    EXPECT_FALSE(section.linkCopied());
    EXPECT_EQ(section.copyText(), "Copy");
    testsupport::spin(300);
    // The second click's reset comes at about 600 ms, inside the final spin. Each click therefore
    // emits its own true and its own false.
    EXPECT_EQ(flags, (QList<bool>{true, true, false, false}));

    // An empty link copies an empty text.
    section.setInviteLink("");
    QApplication::clipboard()->setText("something else");
    section.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "");
}

TEST(ResolutionPickerTest, TextsMarksAndChoosing)
{
    testsupport::loadTheme();
    // The stored 640x480 is a size the added camera does not offer.
    Settings::setValue("DeviceManager.lastResolutionID", "640x480");
    // Two formats of one size are one option.
    const QString camera = SyntheticDevices::addCamera(
        "Odd Camera",
        "video/x-raw, format=I420, width=1280, height=720, framerate=25/1; "
        "video/x-raw, format=I420, width=1280, height=720, framerate=30/1; "
        "video/x-raw, format=I420, width=800, height=600, framerate=15/1");
    DeviceManager devices;
    // The wait lasts until the device list holds at least two cameras.
    ASSERT_TRUE(testsupport::waitUntil([&] { return devices.cameras().size() >= 2; }, 5000));
    ResolutionPicker picker(&devices);
    picker.show();

    // No camera: "No camera", nothing after it, a list with the header only.
    devices.setSelectedCamera(nullptr);
    EXPECT_EQ(picker.currentRes(), "No camera");
    EXPECT_EQ(picker.currentFriendly(), "");
    picker.setShowPicker(true);
    EXPECT_TRUE(picker.showPicker());
    EXPECT_TRUE(picker.rows().isEmpty());
    picker.setShowPicker(false);
    EXPECT_FALSE(picker.showPicker());

    CaptureDevicePtr odd;
    // Finds the added camera by the unique ID that addCamera returned.
    for (const CaptureDevicePtr& c : devices.cameras())
        if (c->uniqueID() == camera)
            odd = c;
    ASSERT_TRUE(odd);
    // The stored 640x480 is not offered: the camera takes its largest option.
    devices.setSelectedCamera(odd);
    EXPECT_EQ(devices.resolutionTag(), "1280x720");
    EXPECT_EQ(picker.currentRes(), QString::fromUtf8("1280 × 720"));
    EXPECT_EQ(picker.currentFriendly(), "720p");
    picker.setShowPicker(true);
    QStringList rows;
    // Each row's ID gets "*" when it is current; the larger size is listed first.
    for (const auto& [id, current] : picker.rows())
        rows << id + (current ? "*" : "");
    EXPECT_EQ(rows, (QStringList{"1280x720*", "800x600"}));

    // Choosing closes the picker and sets the resolution tag. An 800x600 choice is labelled
    // "480p".
    picker.choose("800x600");
    EXPECT_FALSE(picker.showPicker());
    EXPECT_EQ(devices.resolutionTag(), "800x600");
    EXPECT_EQ(picker.currentRes(), QString::fromUtf8("800 × 600"));
    EXPECT_EQ(picker.currentFriendly(), "480p");
    picker.setShowPicker(true);
    EXPECT_EQ(picker.rows(), (QList<QPair<QString, bool>>{{"1280x720", false}, {"800x600", true}}));
    picker.setShowPicker(false);
    // Removing the synthetic camera keeps it out of later tests.
    SyntheticDevices::remove(camera);
}
