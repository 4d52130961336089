/*
 * Exercises the green room end to end, against a dev backend process and synthetic capture
 * devices. The fixture starts the backend, opens a ScreenWindow on its URL and borrows that
 * window's DeviceManager. Most tests reach the room through the new-session sheet, as a user
 * would, then drive its preview, level meter, resolution picker, zoom badge, settings panel,
 * invite link and Back or Join buttons, and check whether the meter stays on afterwards.
 * Microphones a test adds are listed in plugged and removed at teardown. One test skips the
 * fixture and points at an address where nothing listens, to see the local-session invite block.
 */
#include "App/AppState.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Recording/AudioTester.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/Components/AudioLevelMeter.h"
#include "Views/Components/CameraPreviewView.h"
#include "Views/Components/MenuButton.h"
#include "Views/Components/SheetHost.h"
#include "Views/GreenRoom/GreenRoomSettingsPanel.h"
#include "Views/GreenRoom/GreenRoomTopBar.h"
#include "Views/GreenRoom/GreenRoomView.h"
#include "Views/GreenRoom/RoundedBox.h"
#include "Views/MainView.h"
#include "Views/Session/InviteLinkViews.h"
#include "Views/Session/NewSessionSheet.h"
#include "Views/Session/ResolutionPicker.h"
#include "Views/Session/SessionView.h"
#include "support/DevBackendProcess.h"
#include "support/ScreenWindow.h"
#include "support/SyncHttp.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Through the sheet, as a user gets there, in the given mode.
GreenRoomView* enterGreenRoom(ScreenWindow& w, SessionMode mode)
{
    // Raising the flag makes the window present the sheet; its card is then read back from the
    // sheet host, and a failed cast returns null, which every caller asserts on.
    w.state->setShowNewSessionSheet(true);
    auto* sheet = qobject_cast<NewSessionSheet*>(w.window->sheetHost()->card());
    if (!sheet)
        return nullptr;
    sheet->chooseMode(mode);
    // Return on the host confirms the chosen mode from the keyboard. The page switch that follows
    // is not immediate, hence the poll of up to 5 s.
    QTest::keyClick(w.window->sheetHost(), Qt::Key_Return);
    // The poll's result is not checked here; on a timeout the cast below yields null, and the
    // caller's ASSERT stops the test.
    testsupport::waitUntil([&] { return qobject_cast<GreenRoomView*>(w.window->currentPage()) != nullptr; }, 5000);
    return qobject_cast<GreenRoomView*>(w.window->currentPage());
}

// The level must be strictly greater than the given value. The result is false if it never gets
// there within the timeout.
bool levelAbove(DeviceManager* devices, float level, int timeoutMs = 5000)
{
    return testsupport::waitUntil([&] { return devices->audioLevel() > level; }, timeoutMs);
}

bool levelStaysBelow(DeviceManager* devices, float level, int forMs)
{
    // Past the meter's first blocks, then it must stay low.
    testsupport::spin(300);
    // waitUntil returns true as soon as the level reaches the bound, so negating it gives true
    // only for a level that stays low throughout. With forMs 500 the whole check takes about 800
    // ms, counting the spin.
    return !testsupport::waitUntil([&] { return devices->audioLevel() >= level; }, forMs);
}

class GreenRoomTest : public ::testing::Test {
protected:
    // The setting is written before the window exists; the picker check later expects 640x480 to
    // be the current format.
    void SetUp() override
    {
        // A light capture format keeps the preview cheap.
        Settings::setValue("DeviceManager.lastResolutionID", "640x480");
        // An ASSERT in SetUp ends the test here and prints the backend's own error.
        ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
        w = std::make_unique<ScreenWindow>(backend.baseUrl());
        devices = w->state->deviceManager();
    }
    void TearDown() override
    {
        // The window is destroyed first, and its DeviceManager with it, before the synthetic
        // microphones it may still have open are removed.
        w.reset();
        for (const QString& id : std::as_const(plugged))
            SyntheticDevices::remove(id);
    }

    DevBackendProcess backend;
    std::unique_ptr<ScreenWindow> w;
    // Not owned: it points into the window's state and must not be used after w is reset.
    DeviceManager* devices = nullptr;
    // IDs of synthetic microphones added by a test, removed in TearDown.
    QStringList plugged;
};
} // namespace

TEST_F(GreenRoomTest, DevicesPreviewMeterResolutionAndBack)
{
    GreenRoomView* room = enterGreenRoom(*w, SessionMode::group);
    ASSERT_TRUE(room);
    EXPECT_EQ(room->topBar()->statusText(), "Ready");
    EXPECT_EQ(room->topBar()->modeIcon(), "Users01");
    // The subtitle joins the first studio's name and the mode label with a middle dot (U+00B7).
    EXPECT_EQ(room->topBar()->subtitle(), w->state->studios().front().name + " \u00B7 Group Recording");

    // Preview frames and a rising meter on the test tone.
    EXPECT_TRUE(testsupport::waitUntil([&] { return room->preview()->framesReceived() > 3; }, 8000));
    // The level is checked in two places: in DeviceManager, and in the meter widget that draws it.
    EXPECT_TRUE(levelAbove(devices, 0.2f));
    EXPECT_GT(room->levelMeter()->level(), 0.2f);
    EXPECT_EQ(room->cameraChipMark(), "Check");
    EXPECT_EQ(room->microphoneChipMark(), "Check");
    EXPECT_EQ(room->cameraMenu()->text(), devices->selectedCamera()->localizedName());
    EXPECT_EQ(room->microphoneMenu()->text(), devices->selectedMicrophone()->localizedName());

    // The picker lists the camera's formats and applies one.
    ResolutionPicker* picker = room->resolutionPicker();
    ASSERT_TRUE(picker->isVisible());
    // The current resolution is shown with a multiplication sign, not the letter x.
    EXPECT_EQ(picker->currentRes(), QString::fromUtf8("640 × 480"));
    QTest::mouseClick(picker->button(), Qt::LeftButton);
    ASSERT_TRUE(picker->showPicker());
    QStringList ids;
    for (const auto& [id, current] : picker->rows())
        ids << id + (current ? "*" : "");
    // Rows keep the picker's order, and the current format gets a trailing "*"; 640x480 is current
    // because of the setting written in SetUp.
    EXPECT_EQ(ids, (QStringList{"1920x1080", "1280x720", "640x480*"}));
    w->screenshot("green-room-picker");
    picker->choose("1280x720");
    EXPECT_FALSE(picker->showPicker());
    EXPECT_EQ(devices->resolutionTag(), "1280x720");
    EXPECT_EQ(devices->selectedCamera()->activeFormat().width, 1280);
    EXPECT_EQ(picker->currentRes(), QString::fromUtf8("1280 × 720"));
    EXPECT_EQ(picker->currentFriendly(), "720p");
    // The summary follows the new format: 1280x720 becomes "720p", with the frame rate after a
    // middle dot.
    EXPECT_EQ(room->settingsPanel()->resolutionSummary(), QString::fromUtf8("720p \u00B7 30fps"));
    EXPECT_EQ(room->settingsPanel()->videoCodecText(), "H.264");
    EXPECT_EQ(room->settingsPanel()->audioText(), "48kHz");
    EXPECT_EQ(room->settingsPanel()->audioToolTip(), "48kHz 24-bit PCM uncompressed audio");
    // The preview picks up the new format only later, so this is polled rather than read at once.
    EXPECT_TRUE(testsupport::waitUntil([&] { return room->preview()->currentResolutionTag() == "1280x720"; }, 3000));

    // Zoom badge: shown above 1.01, resets zoom and pan.
    devices->setZoomFactor(1.01);
    // 1.01 is not above the threshold, so the badge stays hidden; 2.04 is, and shows with one
    // decimal as "2.0x".
    EXPECT_FALSE(room->zoomBadge()->isVisible());
    devices->setZoomFactor(2.04);
    devices->setPanOffset({10, 5});
    EXPECT_TRUE(room->zoomBadge()->isVisible());
    EXPECT_EQ(room->zoomText(), "2.0x");
    // The pending events are handled before the transform duration is read.
    QApplication::processEvents();
    EXPECT_EQ(room->preview()->lastTransformDurationMs(), 100) << "a zoom change eases over 0.1 s";
    QTest::mouseClick(room->zoomBadge(), Qt::LeftButton);
    EXPECT_EQ(devices->zoomFactor(), 1.0);
    EXPECT_EQ(devices->panOffset(), QPointF(0, 0));
    EXPECT_FALSE(room->zoomBadge()->isVisible());
    // Clicking the badge sets zoom to 1.0 and pan to the origin, with a longer 200 ms ease.
    EXPECT_EQ(room->preview()->lastTransformDurationMs(), 200) << "the badge's reset eases over 0.2 s";
    QApplication::processEvents();
    devices->setZoomFactor(1.5);
    // After the events are handled, the next zoom change eases over 100 ms again, so the longer
    // duration applies to the badge's reset alone.
    EXPECT_EQ(room->preview()->lastTransformDurationMs(), 100) << "only that reset";
    devices->setZoomFactor(1.0);

    // No camera selected: the picker goes, the chip shows the red cross.
    const CaptureDevicePtr camera = devices->selectedCamera();
    devices->setSelectedCamera(nullptr);
    EXPECT_FALSE(room->resolutionPicker()->isVisible());
    EXPECT_EQ(room->cameraChipMark(), "XCircle");
    EXPECT_EQ(room->cameraMenu()->text(), "No Camera");
    devices->setSelectedCamera(camera);
    EXPECT_EQ(room->cameraChipMark(), "Check");

    QTest::mouseClick(room->topBar()->backButton(), Qt::LeftButton);
    EXPECT_TRUE(qobject_cast<MainView*>(w->window->currentPage()));
    // Back drops the level to exactly 0 at once; the check below then makes sure nothing raises it
    // again.
    EXPECT_EQ(devices->audioLevel(), 0.0f);
    EXPECT_TRUE(levelStaysBelow(devices, 0.01f, 500)) << "the meter is off after Back";
    // Leaving through Back also clears the active session.
    EXPECT_FALSE(w->state->activeSessionId());
}

TEST_F(GreenRoomTest, EveryMicrophoneMenuMetersTheChosenMicrophone)
{
    // The added microphone has a level of 0.0, so choosing it must keep the meter near silence.
    const QString silent = SyntheticDevices::addMicrophone("Silent Microphone", {}, 0.0);
    plugged << silent;
    GreenRoomView* room = enterGreenRoom(*w, SessionMode::solo);
    ASSERT_TRUE(room);
    // The added device turns up only after a while, hence the wait for at least two microphones.
    ASSERT_TRUE(testsupport::waitUntil([&] { return devices->microphones().size() >= 2; }, 5000));
    ASSERT_TRUE(levelAbove(devices, 0.2f));

    room->bottomMicrophoneMenu()->choose(silent);
    EXPECT_EQ(devices->selectedMicrophone()->uniqueID(), silent);
    EXPECT_EQ(room->microphoneMenu()->text(), "Silent Microphone");
    EXPECT_EQ(room->bottomMicrophoneMenu()->currentId(), silent);
    // The bottom menu changes the selection and is kept in step with the top menu; the meter must
    // follow it to the silent device.
    EXPECT_TRUE(levelStaysBelow(devices, 0.02f, 700)) << "the bottom menu restarts the meter on the silent microphone";

    // The top menu takes the meter back to the default synthetic microphone, which produces a
    // level again.
    room->microphoneMenu()->choose(SyntheticDevices::microphoneID);
    EXPECT_TRUE(levelAbove(devices, 0.2f));
    // The test ends while the room is still showing, so the meter is stopped here by hand.
    room->onDisappear();
}

TEST_F(GreenRoomTest, PanelTestsAudioCopiesTheServedLinkAndJoinKeepsTheMeter)
{
    GreenRoomView* room = enterGreenRoom(*w, SessionMode::group);
    ASSERT_TRUE(room);
    GreenRoomSettingsPanel* panel = room->settingsPanel();
    ASSERT_TRUE(levelAbove(devices, 0.2f));

    // Headphones choice.
    EXPECT_EQ(panel->echoTitle(), "Echo cancellation enabled");
    QTest::mouseClick(panel->headphonesButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->usingHeadphones());
    EXPECT_TRUE(panel->headphonesButton()->isSelected());
    EXPECT_FALSE(panel->speakersButton()->isSelected());
    EXPECT_EQ(panel->echoTitle(), "Echo cancellation disabled");

    // One microphone test cycle; the button is off while it runs.
    QList<AudioTestState::Phase> phases;
    // Only changes of phase are recorded, so repeated signals carrying the same phase add nothing.
    QObject::connect(panel->audioTester(), &AudioTester::stateChanged, panel, [&] {
        if (phases.isEmpty() || phases.last() != panel->audioTester()->state().phase)
            phases << panel->audioTester()->state().phase;
    });
    EXPECT_EQ(panel->testButton()->text(), "Test Audio");
    QTest::mouseClick(panel->testButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->testButton()->isEnabled());
    EXPECT_EQ(panel->testButton()->text(), "Recording... 3s");
    // This click lands while the button is disabled; the single recording phase expected below
    // shows that it started nothing.
    QTest::mouseClick(panel->testButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !phases.isEmpty() && phases.last() == AudioTestState::Phase::idle; }, 10000));
    EXPECT_EQ(phases, (QList<AudioTestState::Phase>{AudioTestState::Phase::recording, AudioTestState::Phase::playing,
                                                     AudioTestState::Phase::idle}));
    EXPECT_TRUE(panel->testButton()->isEnabled());
    EXPECT_EQ(panel->testButton()->text(), "Test Audio");

    // The copied link is exactly the page the backend serves.
    InviteLinkSection* invite = panel->inviteSection();
    ASSERT_TRUE(invite);
    // The expected link is the backend's base URL, then "/join/", then the active session's id.
    const QString link = backend.baseUrl() + "/join/" + *w->state->activeSessionId();
    EXPECT_EQ(invite->inviteLink(), link);
    QTest::mouseClick(invite->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), link);
    // The copy puts plain text alone on the clipboard, with no other formats.
    EXPECT_EQ(QApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});
    EXPECT_EQ(invite->copyText(), "Copied");
    w->screenshot("green-room");
    // The same link is fetched over HTTP, to show that the backend really serves an HTML page
    // there.
    const testsupport::HttpResult page = testsupport::httpRequest("GET", QApplication::clipboard()->text());
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.header("content-type").startsWith("text/html"));
    // A second copy while the first shows: the first copy's reset still comes on time.
    testsupport::spin(150);
    QTest::mouseClick(invite->copyButton(), Qt::LeftButton);
    EXPECT_TRUE(testsupport::waitUntil([&] { return invite->copyText() == "Copy"; }, 1000));
    EXPECT_FALSE(invite->linkCopied());

    // Join: the green room lets go of the meter before the session screen starts its own,
    // and nothing switches it off afterwards.
    QObject::connect(w->state.get(), &AppState::currentScreenChanged, devices, [this] {
        if (w->state->currentScreen().is<AppScreen::Session>())
            devices->startAudioMonitoring();
    });
    QTest::mouseClick(panel->joinButton(), Qt::LeftButton);
    ASSERT_TRUE(qobject_cast<SessionView*>(w->window->currentPage()));
    // This gives any late stop from the green room time to run before the level is checked.
    testsupport::spin(300);
    EXPECT_TRUE(levelAbove(devices, 0.2f, 2000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return devices->audioLevel() > 0.2f; }, 1000));
    // Nothing else stops the monitoring started by the connection, so it is stopped here.
    devices->stopAudioMonitoring();
}

TEST_F(GreenRoomTest, SoloPanelAndTheStudioIdLink)
{
    // No session id yet: the link falls back to the studio's id.
    Studio studio = w->state->studios().front();
    // A fixed id; the link is expected to end in its first group, lowercased: "3f2504e0".
    studio.id = QUuid("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    ASSERT_FALSE(w->state->activeSessionId());
    // The panel is built directly, with no session active, so its link can only come from the
    // studio.
    GreenRoomSettingsPanel panel(w->state.get(), studio, SessionMode::solo, {}, ScreenWindow::fastOptions());
    EXPECT_FALSE(panel.inviteSection());
    EXPECT_EQ(panel.joinButton()->text(), "Start Recording");
    EXPECT_EQ(panel.joinButton()->iconAsset(), "Recording02");
    EXPECT_TRUE(panel.inviteLink().endsWith("/join/3f2504e0"));
    EXPECT_EQ(panel.videoCodecText(), "H.264");
    EXPECT_TRUE(panel.videoToolTip().endsWith(" H.264 video"));

    // Where HEVC encodes in hardware the engine records HEVC, and the summary says so.
    ScreenOptions hevc = ScreenWindow::fastOptions();
    // Any non-empty encoder name here makes the engine count as having HEVC in hardware.
    hevc.recording.hardwareHevcEncoder = [] { return QStringLiteral("vah265enc"); };
    GreenRoomSettingsPanel group(w->state.get(), studio, SessionMode::group, {}, hevc);
    ASSERT_TRUE(group.inviteSection());
    EXPECT_EQ(group.joinButton()->text(), "Join Session");
    EXPECT_EQ(group.joinButton()->iconAsset(), "VideoRecorder");
    EXPECT_EQ(group.videoCodecText(), "HEVC");
    // The tooltip is the resolution summary followed by " HEVC H.265 video".
    EXPECT_EQ(group.videoToolTip(), group.resolutionSummary() + " HEVC H.265 video");
}

TEST_F(GreenRoomTest, AnAppearStepAfterLeavingStartsNothing)
{
    // The screen was left before its appear step ran (a permission prompt still open, say):
    // the step must not switch the meter on behind the next screen.
    GreenRoomView room(w->state.get(), w->state->studios().front(), "Late", SessionMode::solo, ScreenWindow::fastOptions());
    room.onDisappear();
    room.onAppear();
    EXPECT_TRUE(levelStaysBelow(devices, 0.01f, 500));

    GreenRoomView shown(w->state.get(), w->state->studios().front(), "On time", SessionMode::solo, ScreenWindow::fastOptions());
    shown.onAppear();
    EXPECT_TRUE(levelAbove(devices, 0.2f));
    shown.onDisappear();
    // onDisappear sets the level back to exactly 0 at once.
    EXPECT_EQ(devices->audioLevel(), 0.0f);
}

// With the backend out of reach the session runs on a local id: the invite block says guests
// cannot join and offers nothing to copy. A session the backend made shows its link as before.
TEST(GreenRoomLocalSessionTest, WithOnlyALocalIdTheInviteSaysGuestsCannotJoin)
{
    // This test has no fixture, so the resolution setting is written here too.
    Settings::setValue("DeviceManager.lastResolutionID", "640x480");
    // With no backend answering, session creation falls back to a local id.
    ScreenWindow w(QStringLiteral("http://127.0.0.1:9")); // nothing listens there
    GreenRoomView* room = enterGreenRoom(w, SessionMode::group);
    ASSERT_TRUE(room);
    ASSERT_TRUE(w.state->activeSessionId());
    EXPECT_TRUE(w.state->isActiveSessionLocal());
    InviteLinkSection* invite = room->settingsPanel()->inviteSection();
    ASSERT_TRUE(invite);
    EXPECT_TRUE(invite->isUnavailable());
    EXPECT_FALSE(invite->copyButton()->isVisible());
    EXPECT_FALSE(invite->linkLabel()->isVisible());
    ASSERT_TRUE(invite->unavailableLabel()->isVisible());
    EXPECT_TRUE(invite->unavailableLabel()->text().contains("cannot join"));
    EXPECT_TRUE(invite->unavailableLabel()->text().contains("session server cannot be reached"));
    // The clipboard is filled first, so a copy that writes anything would show up.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    invite->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "before") << "nothing to copy";
    EXPECT_FALSE(invite->linkCopied());
    w.screenshot("green-room-local-session");

    // Back out; the next session the backend does make shows its link again.
    room->topBar()->backButton()->click();
    // After Back, the local-session flag is cleared.
    EXPECT_FALSE(w.state->isActiveSessionLocal());
}

TEST_F(GreenRoomTest, ASessionTheBackendMadeIsNotLocal)
{
    GreenRoomView* room = enterGreenRoom(*w, SessionMode::group);
    ASSERT_TRUE(room);
    EXPECT_FALSE(w->state->isActiveSessionLocal());
    InviteLinkSection* invite = room->settingsPanel()->inviteSection();
    ASSERT_TRUE(invite);
    // A session the backend made has a link to copy, so the copy button shows and the unavailable
    // label stays hidden.
    EXPECT_FALSE(invite->isUnavailable());
    EXPECT_TRUE(invite->copyButton()->isVisible());
    EXPECT_FALSE(invite->unavailableLabel()->isVisible());
}
