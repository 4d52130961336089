/*
 * Tests the session screen's widgets one at a time, each built directly in a shown window and
 * driven by setters, clicks, key presses and enter/leave events. Results are read back through
 * accessor methods, not pixels. Fades run either on a manual animation clock, which makes their
 * timing exact, or on real time, which the tests poll with waitUntil and spin. The Bar helper
 * connects each control-bar action to its own counter, so a test can count how often any action
 * ran.
 */
#include "Platform/WebRTC/RTCMediaStreamTrack.h"
#include "Services/Capture/DeviceManager.h"
#include "Utilities/Theme.h"
#include "Views/Components/ConnectionQualityBadge.h"
#include "Views/Components/RemoteVideoView.h"
#include "Views/Session/AudioWaveformOverlay.h"
#include "Views/Session/ControlButton.h"
#include "Views/Session/CountdownOverlay.h"
#include "Views/Session/InterviewLayout.h"
#include "Views/Session/SessionControlBar.h"
#include "Views/Session/SessionTopBar.h"
#include "Views/Session/SoloLayout.h"
#include "support/ManualAnimationClock.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using testsupport::spin;
using testsupport::waitUntil;

namespace {

// A control bar in a shown window, counting every action.
struct Bar {
    // The lambdas capture this, so a Bar must stay where it was built and never be copied or
    // moved. Leaving out the teleprompter or share action leaves that callback empty, which the
    // WithoutScriptOrShareActions test relies on.
    explicit Bar(bool withTeleprompter = true, bool withShare = true)
    {
        SessionControlBar::Actions actions;
        actions.onToggleRecord = [this] { ++record; };
        actions.onToggleMic = [this] { ++mic; };
        actions.onToggleCamera = [this] { ++camera; };
        actions.onAddMarker = [this] { ++marker; };
        if (withTeleprompter)
            actions.onTeleprompter = [this] { ++script; };
        if (withShare)
            actions.onShare = [this] { ++share; };
        actions.onEndSession = [this] { ++end; };
        // The bar and the line edit are children of window, so they are destroyed with it. No
        // other cleanup is needed.
        bar = new SessionControlBar(actions, &window);
        field = new QLineEdit(&window);
        // The line edit sits below the bar, at y 200 in a 260-high window, so it gets focus
        // without covering any control.
        field->move(0, 200);
        window.resize(900, 260);
        // The bar takes its own preferred height at the full window width, so the mask test can
        // find empty parts of the row.
        bar->setGeometry(0, 0, 900, bar->sizeHint().height());
        window.show();
        window.activateWindow();
        // Shows the window and activates it before any key is sent, because keyClick goes to the
        // focus widget and shortcuts need an active window.
        QApplication::processEvents();
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Sends the key to whatever has focus, as real typing would, so the bar's shortcuts are
        // tested against the focus rules. With no focus widget the key goes to the window.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key(key), modifiers);
        QApplication::processEvents();
    }
    QWidget window;
    SessionControlBar* bar;
    QLineEdit* field;
    // One counter per action. A click or shortcut should raise exactly its own counter by one.
    int record = 0, mic = 0, camera = 0, marker = 0, script = 0, share = 0, end = 0;
};

} // namespace

TEST(SessionControlBarTest, ControlsFollowTheirStatesAndCallTheirActions)
{
    Bar b;
    // With every action present the group holds six controls. The record and leave buttons are
    // read through toolTip() and click(), the way plain Qt buttons are, unlike the tiles of the
    // other controls.
    ASSERT_EQ(b.bar->groupControls().size(), 6);
    EXPECT_EQ(b.bar->micButton()->icon(), "Microphone01");
    EXPECT_EQ(b.bar->micButton()->tooltip(), "Mute (M)");
    EXPECT_FALSE(b.bar->micButton()->isDestructive());
    EXPECT_EQ(b.bar->cameraButton()->tooltip(), "Hide Camera");
    EXPECT_EQ(b.bar->markerButton()->tooltip(), "Add Marker (B)");
    EXPECT_EQ(b.bar->scriptButton()->tooltip(), "Script (Ctrl+T)");
    EXPECT_EQ(b.bar->inviteButton()->tooltip(), "Invite Guest");
    EXPECT_EQ(b.bar->leaveButton()->toolTip(), "Leave Session");
    EXPECT_EQ(b.bar->recordButton()->toolTip(), "Start Recording (Ctrl+R)");
    EXPECT_FALSE(b.bar->recordButton()->pulsingDisc());

    // Muting turns the mic control destructive and swaps its icon and tooltip. The camera control
    // behaves the same way.
    b.bar->setMicMuted(true);
    EXPECT_EQ(b.bar->micButton()->icon(), "MicrophoneOff01");
    EXPECT_EQ(b.bar->micButton()->tooltip(), "Unmute (M)");
    EXPECT_TRUE(b.bar->micButton()->isDestructive());
    b.bar->setCameraMuted(true);
    EXPECT_EQ(b.bar->cameraButton()->icon(), "VideoRecorderOff");
    EXPECT_EQ(b.bar->cameraButton()->tooltip(), "Show Camera");
    EXPECT_TRUE(b.bar->cameraButton()->isDestructive());
    b.bar->setTeleprompterActive(true);
    EXPECT_TRUE(b.bar->scriptButton()->isHighlighted());
    // Highlighting applies only to the control whose state was set. The marker button stays plain.
    EXPECT_FALSE(b.bar->markerButton()->isHighlighted());
    b.bar->setRecording(true);
    EXPECT_EQ(b.bar->recordButton()->toolTip(), "Stop Recording (Ctrl+R)");
    ASSERT_TRUE(b.bar->recordButton()->pulsingDisc());
    // While recording, the record button's disc exists and pulses through a
    // QGraphicsOpacityEffect. Before recording there is no disc at all.
    EXPECT_TRUE(qobject_cast<QGraphicsOpacityEffect*>(b.bar->recordButton()->pulsingDisc()->graphicsEffect()));

    // Every control calls its action once per click.
    b.bar->micButton()->tile()->click();
    b.bar->markerButton()->tile()->click();
    b.bar->recordButton()->click();
    b.bar->cameraButton()->tile()->click();
    b.bar->scriptButton()->tile()->click();
    b.bar->inviteButton()->tile()->click();
    b.bar->leaveButton()->click();
    // Checks all seven counters at once, so a click that also fires another action shows up as a 2
    // or a stray 1.
    EXPECT_EQ(std::vector<int>({b.mic, b.marker, b.record, b.camera, b.script, b.share, b.end}),
              std::vector<int>({1, 1, 1, 1, 1, 1, 1}));
}

TEST(SessionControlBarTest, ShortcutsAndPlainKeysWhileTyping)
{
    Bar b;
    b.window.setFocus();
    // Ctrl+R toggles in both directions: once to start and once after setRecording(true), to stop.
    // That gives a total of 2.
    b.key(Qt::Key_R, Qt::ControlModifier);
    b.bar->setRecording(true);
    b.key(Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(b.record, 2) << "Ctrl+R in both forms";
    // Plain M and B act while the window has focus. Two B presses add two markers.
    b.key(Qt::Key_M);
    b.key(Qt::Key_B);
    b.key(Qt::Key_B);
    b.key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(b.mic, 1);
    EXPECT_EQ(b.marker, 2);
    EXPECT_EQ(b.script, 1);

    // Typing a name: the letters go into the field, not to the session.
    b.field->setFocus();
    QApplication::processEvents();
    b.key(Qt::Key_M);
    b.key(Qt::Key_B);
    EXPECT_EQ(b.mic, 1);
    EXPECT_EQ(b.marker, 2);
    EXPECT_EQ(b.field->text(), "mb");
}

TEST(SessionControlBarTest, WithoutScriptOrShareActions)
{
    Bar b(false, false);
    const QList<QWidget*> controls = b.bar->groupControls();
    // Without script and share actions the row shrinks to five controls. The invite tile still
    // appears, at index 4, with the record button in the middle at index 2.
    ASSERT_EQ(controls.size(), 5);
    EXPECT_EQ(controls[0], b.bar->micButton());
    EXPECT_EQ(controls[2], b.bar->recordButton());
    EXPECT_EQ(controls[4], b.bar->inviteButton());
    // The script button is not built at all, so its accessor returns null.
    EXPECT_FALSE(b.bar->scriptButton());
    b.window.setFocus();
    b.key(Qt::Key_T, Qt::ControlModifier);
    b.bar->inviteButton()->tile()->click();
    // Neither Ctrl+T nor a click on invite reaches an action, because both callbacks were left
    // empty.
    EXPECT_EQ(b.script + b.share, 0);
}

TEST(SessionControlBarTest, EmptyPartsOfTheRowLetClicksThrough)
{
    Bar b;
    const QRegion mask = b.bar->mask();
    // The bar's mask covers only its controls, so a click on an empty corner passes through to
    // what lies beneath.
    EXPECT_FALSE(mask.contains(QPoint(5, 5)));
    // The record button is mapped into bar coordinates with mapTo, because its rect() is in its
    // own coordinates.
    EXPECT_TRUE(mask.contains(b.bar->recordButton()->mapTo(b.bar, b.bar->recordButton()->rect().center())));
    // The leave button's geometry() is used directly, so it must be a direct child of the bar for
    // this point to be in bar coordinates.
    EXPECT_TRUE(mask.contains(b.bar->leaveButton()->geometry().center()));
}

TEST(ControlButtonTest, ColoursAndHoverCaption)
{
    // tileFill(destructive, highlighted): a destructive tile looks the same whether or not it is
    // highlighted.
    EXPECT_EQ(ControlButton::tileFill(true, true), ControlButton::tileFill(true, false)) << "red wins";
    EXPECT_EQ(ControlButton::glyphColor(true, true), Theme::accentRed());
    EXPECT_EQ(ControlButton::glyphColor(false, true), Theme::accentBlue());
    EXPECT_EQ(ControlButton::tileFill(false, false), Theme::surfacePrimary());
    // A highlighted, non-destructive tile is a translucent fill with alpha about 0.15.
    EXPECT_NEAR(ControlButton::tileFill(false, true).alphaF(), 0.15, 0.01);

    ControlButton button(QStringLiteral("BookmarkAdd"), QStringLiteral("Add Marker (B)"), QStringLiteral("Marker"), false);
    button.show();
    const QSize before = button.sizeHint();
    EXPECT_EQ(button.captionOpacity(), 0);
    // From this point the manual clock drives the caption fade, so advanceBy steps it in exact
    // milliseconds.
    testsupport::ManualAnimationClock clock;
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isHovered());
    // 60 ms into a 150 ms fade the caption is partly visible. After 160 ms in total it is fully
    // shown.
    clock.advanceBy(60);
    EXPECT_GT(button.captionOpacity(), 0);
    EXPECT_LT(button.captionOpacity(), 1) << "fades in over 0.15 s";
    clock.advanceBy(100);
    EXPECT_EQ(button.captionOpacity(), 1);
    // The caption's space is reserved from the start, so showing it leaves sizeHint unchanged.
    EXPECT_EQ(button.sizeHint(), before) << "the caption keeps its room";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    // Leaving fades the caption back out on the same 150 ms schedule.
    clock.advanceBy(60);
    EXPECT_GT(button.captionOpacity(), 0);
    EXPECT_LT(button.captionOpacity(), 1) << "fades out over 0.15 s";
    clock.advanceBy(100);
    EXPECT_EQ(button.captionOpacity(), 0);
}

TEST(SessionTopBarTest, PillsByTheirConditions)
{
    const struct {
        double seconds;
        const char* text;
    } clocks[] = {{0, "00:00"},     {59.9, "00:59"},      {61, "01:01"},       {3599.99, "59:59"},
                  {3600, "1:00:00"}, {3723, "1:02:03"}, {36000, "10:00:00"}, {307, "05:07"}};
    // formatTime truncates, never rounds. For example 59.9 gives 00:59 and 3599.99 gives 59:59.
    // From 3600 on an hours field without padding appears: 3723 is 1×3600 + 2×60 + 3, so it gives
    // 1:02:03.
    for (const auto& row : clocks)
        EXPECT_EQ(SessionTopBar::formatTime(row.seconds), row.text) << row.seconds;

    // The fourth argument, 60, reappears below as the upload figure "60%". Until recording starts
    // the upload pill stays hidden.
    SessionTopBar bar(QStringLiteral("Weekly Show"), false, 0, 60, 0);
    EXPECT_EQ(bar.titleText(), "Weekly Show");
    EXPECT_FALSE(bar.isBadgeShown());
    EXPECT_FALSE(bar.isMarkerPillShown());
    EXPECT_TRUE(bar.isReadyPillShown());
    EXPECT_FALSE(bar.isRecPillShown());
    EXPECT_FALSE(bar.isUploadPillShown()) << "no upload pill while not recording";

    // Recording swaps the ready pill for the REC pill, whose dot carries a graphics effect.
    bar.setRecording(true);
    bar.setElapsedTime(3723);
    EXPECT_TRUE(bar.isRecPillShown());
    EXPECT_FALSE(bar.isReadyPillShown());
    EXPECT_EQ(bar.clockText(), "1:02:03");
    ASSERT_TRUE(bar.recDot());
    EXPECT_TRUE(bar.recDot()->graphicsEffect()) << "the REC dot pulses";
    EXPECT_TRUE(bar.isUploadPillShown());
    EXPECT_EQ(bar.uploadText(), "60%");
    // Upload percentages are truncated: 45.9 gives 45% and 0.5 gives 0%, and both still show the
    // pill.
    for (const auto& [percent, text] : {std::pair{45.9, "45%"}, {0.5, "0%"}, {100.0, "100%"}}) {
        bar.setUploadProgress(percent);
        EXPECT_TRUE(bar.isUploadPillShown());
        EXPECT_EQ(bar.uploadText(), text);
    }
    // Only while the queue sends something: a finished or failed queue keeps its last figure.
    bar.setUploading(false);
    EXPECT_FALSE(bar.isUploadPillShown());
    bar.setUploading(true);
    EXPECT_TRUE(bar.isUploadPillShown());
    // An upload progress of exactly 0 hides the pill, while 0.5 showed "0%".
    bar.setUploadProgress(0);
    EXPECT_FALSE(bar.isUploadPillShown());

    bar.setMarkerCount(1);
    EXPECT_TRUE(bar.isMarkerPillShown());
    EXPECT_EQ(bar.markerText(), "1");
    bar.setMarkerCount(12);
    EXPECT_EQ(bar.markerText(), "12");
    bar.setConnectionState(WebRTCConnectionState::connected);
    EXPECT_TRUE(bar.isBadgeShown());
    EXPECT_EQ(ConnectionQualityBadge::label(bar.badge()->state()), "Connected");
    EXPECT_EQ(bar.badge()->text(), "Connected");
    // A session on a local id says so, whatever the link's state.
    bar.setConnectionState(WebRTCConnectionState::connecting);
    // The "Local only" text overrides the connection state while local-only is set. Clearing it
    // brings back the state's own label.
    bar.setLocalOnly(true);
    EXPECT_EQ(bar.badge()->text(), "Local only");
    bar.setLocalOnly(false);
    EXPECT_EQ(bar.badge()->text(), "Connecting...");
    // A state of nullopt hides the badge completely.
    bar.setConnectionState(std::nullopt);
    EXPECT_FALSE(bar.isBadgeShown());
}

TEST(AudioWaveformOverlayTest, HeightsColourAndSize)
{
    const double half[] = {5.56, 7.32, 8.23, 7.61, 8.72, 11.02, 11.33, 8.21, 9.25, 9.30, 7.67, 5.91};
    const double full[] = {8.87, 11.95, 12.84, 10.81, 15.74, 19.19, 18.26, 13.84, 16.54, 15.39, 11.33, 9.80};
    for (int i = 0; i < 12; ++i) {
        // Each bar's height depends on its index, the level and the bar count. The tolerance of
        // 0.006 pins the heights listed for levels 0.5 and 1.0.
        EXPECT_NEAR(AudioWaveformOverlay::barHeightFor(i, 0.5f, 12), half[i], 0.006) << i;
        EXPECT_NEAR(AudioWaveformOverlay::barHeightFor(i, 1.0f, 12), full[i], 0.006) << i;
        // Levels of 0.02 and below leave every bar at the 3-point floor. Already at 0.03 the bars
        // rise a little, to between 3.16 and 3.54.
        EXPECT_EQ(AudioWaveformOverlay::barHeightFor(i, 0, 12), 3);
        EXPECT_EQ(AudioWaveformOverlay::barHeightFor(i, 0.02f, 12), 3);
        const double quiet = AudioWaveformOverlay::barHeightFor(i, 0.03f, 12);
        EXPECT_GE(quiet, 3.16 - 0.005);
        EXPECT_LE(quiet, 3.54 + 0.005);
        // A level above 1, here 5, is still capped at a 20-point bar.
        EXPECT_LE(AudioWaveformOverlay::barHeightFor(i, 5.0f, 12), 20);
    }
    // With a single bar the envelope is 0.4. So for level 1 the height is 0.4·|sin 12|·0.4·18 +
    // 0.6·0.4·18 + 3. With |sin 12| ≈ 0.537, that is about 1.55 + 4.32 + 3 ≈ 8.87.
    EXPECT_NEAR(AudioWaveformOverlay::barHeightFor(0, 1.0f, 1), 0.4 * std::fabs(std::sin(12.0f)) * 0.4 * 18 + 0.6 * 0.4 * 18 + 3, 0.01)
        << "one bar: envelope 0.4";
    // The colour switches at a level of 0.05. Just below it (0.0499) the bars are white at 0.25
    // alpha; from 0.05 they take the opaque colour.
    EXPECT_EQ(AudioWaveformOverlay::waveformColor(0.03f), QColor::fromRgbF(1, 1, 1, 0.25f));
    EXPECT_EQ(AudioWaveformOverlay::waveformColor(0.0499f), QColor::fromRgbF(1, 1, 1, 0.25f));
    EXPECT_EQ(AudioWaveformOverlay::waveformColor(0.05f), QColor::fromRgbF(0, 0.78f, 0.75f, 1));

    EXPECT_EQ(AudioWaveformOverlay(0, 12).size(), QSize(68, 30));
    // With zero bars the overlay is 16 wide and 30 high. A negative count is treated as zero bars.
    EXPECT_EQ(AudioWaveformOverlay(0, 0).size(), QSize(16, 30));
    EXPECT_EQ(AudioWaveformOverlay(0, -3).barCount(), 0);

    // A new level animates the bars over 0.08 s.
    AudioWaveformOverlay bars(0, 12);
    bars.show();
    bars.setLevel(1.0f);
    // The height change is animated rather than immediate, so the test polls until bar 5 reaches
    // its full-level height of 19.19.
    ASSERT_TRUE(waitUntil([&] { return std::fabs(bars.shownHeights()[5] - 19.19) < 0.01; }, 1000));
    EXPECT_EQ(bars.shownColor(), QColor::fromRgbF(0, 0.78f, 0.75f, 1));
}

TEST(CountdownOverlayTest, CancelAndEscape)
{
    int cancels = 0;
    QWidget window;
    window.resize(600, 400);
    // The cancel callback is optional. Here it counts calls, so the button and Escape can each be
    // checked.
    auto* overlay = new CountdownOverlay(5, [&] { ++cancels; }, &window);
    overlay->setGeometry(window.rect());
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    EXPECT_EQ(overlay->value(), 5);
    overlay->setValue(4);
    EXPECT_EQ(overlay->value(), 4);
    // Both the cancel button and Escape run the callback, giving 2 in total. Neither changes the
    // displayed value.
    overlay->cancelButton()->click();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(cancels, 2);

    QWidget other;
    // With an empty callback, both cancel paths leave the countdown's value at 3.
    auto* silent = new CountdownOverlay(3, {}, &other);
    other.show();
    silent->cancelButton()->click();
    QTest::keyClick(&other, Qt::Key_Escape);
    EXPECT_EQ(silent->value(), 3);
}

namespace {
// Each call returns a new, distinct track, so tests can tell one view's track from another's and
// count renderers on each.
std::shared_ptr<RTCVideoTrack> remoteTrack() { return std::make_shared<RTCVideoTrack>(QStringLiteral("video0"), nullptr); }
} // namespace

TEST(InterviewLayoutTest, GuestPaneChoosesTrackThenInvitationThenState)
{
    const struct {
        WebRTCConnectionState state;
        const char* text;
    } texts[] = {{WebRTCConnectionState::connecting, "Connecting..."},
                 {WebRTCConnectionState::connected, "Connected (camera off)"},
                 {WebRTCConnectionState::disconnected, "Guest disconnected"},
                 {WebRTCConnectionState::failed, "Connection failed"},
                 {WebRTCConnectionState::new_, "Waiting for guest..."},
                 {WebRTCConnectionState::closed, "Waiting for guest..."}};
    // Both new_ and closed map to the waiting text. Every other state has its own text.
    for (const auto& row : texts)
        EXPECT_EQ(InterviewLayout::guestStatusText(row.state), row.text);

    InterviewLayout layout(nullptr, QStringLiteral("Ana"));
    layout.resize(1000, 600);
    layout.show();
    EXPECT_TRUE(layout.guestPlaceholder());
    EXPECT_EQ(layout.guestPlaceholder()->text(), "Waiting for guest...");
    EXPECT_TRUE(layout.guestLabel());
    layout.setConnectionState(WebRTCConnectionState::connecting);
    EXPECT_EQ(layout.guestPlaceholder()->text(), "Connecting...");

    // With an invite link set, the invite panel replaces both the placeholder and the guest label.
    layout.setInviteLink(QStringLiteral("http://127.0.0.1:9/join/abc"));
    ASSERT_TRUE(layout.invitePanel());
    EXPECT_FALSE(layout.guestPlaceholder());
    EXPECT_FALSE(layout.guestLabel());

    // Connected without video: the state, also with a link.
    layout.setConnectionState(WebRTCConnectionState::connected);
    EXPECT_FALSE(layout.invitePanel());
    ASSERT_TRUE(layout.guestPlaceholder());
    EXPECT_EQ(layout.guestPlaceholder()->text(), "Connected (camera off)");
    EXPECT_TRUE(layout.guestLabel());

    // A track decides first, even when the link failed; a new track gets a new view.
    layout.setConnectionState(WebRTCConnectionState::failed);
    auto first = remoteTrack();
    layout.setRemoteVideoTrack(first);
    ASSERT_TRUE(layout.remoteVideoView());
    EXPECT_EQ(layout.remoteVideoView()->videoTrack(), first);
    EXPECT_EQ(first->rendererCount(), 1);
    EXPECT_FALSE(layout.guestPlaceholder());
    EXPECT_TRUE(layout.guestLabel());
    auto second = remoteTrack();
    layout.setRemoteVideoTrack(second);
    ASSERT_TRUE(layout.remoteVideoView());
    EXPECT_EQ(layout.remoteVideoView()->videoTrack(), second);
    EXPECT_EQ(first->rendererCount(), 0);
    EXPECT_EQ(second->rendererCount(), 1);
    // A null track removes the view and detaches its renderer, so the count drops back to 0.
    layout.setRemoteVideoTrack(nullptr);
    EXPECT_FALSE(layout.remoteVideoView());
    EXPECT_EQ(second->rendererCount(), 0);

    // No guest on the call and a link: the invitation with its copy button, whatever became of
    // the last connection (the badge tells that); without a link the state shows.
    for (const auto& [state, text] : {std::pair{WebRTCConnectionState::failed, "Connection failed"},
                                      {WebRTCConnectionState::disconnected, "Guest disconnected"},
                                      {WebRTCConnectionState::closed, "Waiting for guest..."},
                                      {WebRTCConnectionState::connecting, "Connecting..."}}) {
        // If no guest is connected and a link is set, the invite panel shows whatever the last
        // state was. Clearing the link shows that state's text instead. The link is then restored
        // for the next pass of the loop.
        layout.setConnectionState(state);
        ASSERT_TRUE(layout.invitePanel()) << text;
        EXPECT_TRUE(layout.invitePanel()->copyButton()->isVisible()) << text;
        EXPECT_FALSE(layout.guestPlaceholder()) << text;
        layout.setInviteLink(QString());
        EXPECT_FALSE(layout.invitePanel()) << text;
        ASSERT_TRUE(layout.guestPlaceholder()) << text;
        EXPECT_EQ(layout.guestPlaceholder()->text(), text);
        layout.setInviteLink(QStringLiteral("http://127.0.0.1:9/join/abc"));
    }
}

TEST(InterviewLayoutTest, RecordingWithoutGuestShowsTheHostAlone)
{
    InterviewLayout layout(nullptr, QStringLiteral("Ana"));
    layout.resize(1002, 600);
    layout.setInviteLink(QStringLiteral("http://127.0.0.1:9/join/abc"));
    layout.show();
    // Before recording, the host view takes its half of the split.
    EXPECT_EQ(layout.hostView()->width(), 500);
    layout.setRecording(true);
    // Recording without a connected guest switches to the solo fallback. The host view then
    // animates to the full width, which is why the test polls.
    EXPECT_TRUE(layout.useSoloFallback());
    ASSERT_TRUE(waitUntil([&] { return layout.hostView()->width() == 1002; }, 2000));
    EXPECT_FALSE(layout.guestPane()->isVisible());
    layout.setConnectionState(WebRTCConnectionState::connected);
    EXPECT_FALSE(layout.useSoloFallback());
    ASSERT_TRUE(waitUntil([&] { return layout.hostView()->width() == 500; }, 2000));
    EXPECT_TRUE(layout.guestPane()->isVisible());
    // A remote video track counts as a guest on its own, even when the state says disconnected.
    layout.setConnectionState(WebRTCConnectionState::disconnected);
    layout.setRemoteVideoTrack(remoteTrack());
    EXPECT_FALSE(layout.useSoloFallback()) << "the guest's video counts as connected";
}

TEST(InterviewLayoutTest, SpeakingBorderRenameAndMutedPlaceholder)
{
    InterviewLayout layout(nullptr, QStringLiteral("Ana"));
    layout.resize(800, 400);
    layout.show();
    QString edited;
    QObject::connect(&layout, &InterviewLayout::participantNameEdited, [&](const QString& name) { edited = name; });
    // The speaking threshold is strictly above 0.05. The border fades in and out, so its opacity
    // is polled.
    layout.setLocalAudioLevel(0.05f);
    EXPECT_FALSE(layout.isLocalSpeaking());
    layout.setLocalAudioLevel(0.051f);
    EXPECT_TRUE(layout.isLocalSpeaking());
    ASSERT_TRUE(waitUntil([&] { return layout.speakingBorderOpacity() == 1; }, 1000));
    layout.setLocalAudioLevel(0);
    ASSERT_TRUE(waitUntil([&] { return layout.speakingBorderOpacity() == 0; }, 1000));

    // With the camera muted the preview is replaced by a placeholder that shows the host's name.
    layout.setCameraMuted(true);
    ASSERT_TRUE(layout.hostView()->placeholder());
    EXPECT_FALSE(layout.hostView()->preview());
    EXPECT_EQ(layout.hostView()->placeholder()->text(), "Ana");
    EditableParticipantLabel* name = layout.hostView()->nameLabel();
    QTest::mouseClick(name, Qt::LeftButton);
    ASSERT_TRUE(name->isEditing());
    EXPECT_EQ(name->field()->placeholderText(), "Name");
    name->field()->selectAll();
    QTest::keyClicks(name->field(), QStringLiteral("Bo"));
    // Each keystroke emits participantNameEdited and updates the placeholder right away, before
    // Return ends editing.
    EXPECT_EQ(edited, "Bo") << "written through on every change";
    EXPECT_EQ(layout.hostView()->placeholder()->text(), "Bo");
    QTest::keyClick(name->field(), Qt::Key_Return);
    EXPECT_FALSE(name->isEditing());
    EXPECT_EQ(name->name(), "Bo");
    layout.setCameraMuted(false);
    EXPECT_TRUE(layout.hostView()->preview());
}

namespace {
// The part's whole rectangle survives the clipping of every parent up to `top`.
bool fullyShown(QWidget* part, QWidget* top)
{
    // top must be an ancestor of part, because the loop stops only when it reaches top.
    QRect shown = part->rect();
    for (QWidget* w = part; w != top; w = w->parentWidget())
        shown = shown.translated(w->pos()).intersected(w->parentWidget()->rect());
    // Only the size is compared. A rect that lost any part to clipping is smaller than the widget.
    return shown.size() == part->size();
}
} // namespace

TEST(InterviewLayoutTest, NameLabelsMakeRoomForTheFieldAndTheNameAndClearTheBar)
{
    InterviewLayout layout(nullptr, QStringLiteral("Ana"));
    layout.resize(1000, 600);
    layout.show();
    // The bottom 90 points are treated as covered, for example by the control bar. The labels sit
    // 10 points above that.
    layout.setBottomClearance(90);
    HostCameraView* host = layout.hostView();
    EditableParticipantLabel* name = host->nameLabel();

    // The 80-point field shows whole from the start and while typing.
    QTest::mouseClick(name, Qt::LeftButton);
    ASSERT_TRUE(name->isEditing());
    // The edit field opens 80 points wide and stays fully visible as a long name is typed.
    EXPECT_EQ(name->field()->width(), 80);
    EXPECT_TRUE(fullyShown(name->field(), host));
    name->field()->selectAll();
    QTest::keyClicks(name->field(), QStringLiteral("Alexandra Montgomery-Whitfield"));
    EXPECT_TRUE(fullyShown(name->field(), host));

    // After a longer rename the label is as wide as the new name.
    QTest::keyClick(name->field(), Qt::Key_Return);
    ASSERT_FALSE(name->isEditing());
    auto* text = name->findChild<QLabel*>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "Alexandra Montgomery-Whitfield");
    // After a rename the label widens to at least the text's preferred width, and is still not
    // clipped by the host view.
    EXPECT_GE(text->width(), text->sizeHint().width());
    EXPECT_TRUE(fullyShown(text, host));

    // Both labels keep their 10 points above what covers the layout's foot.
    EXPECT_EQ(host->labelRow()->geometry().bottom() + 1, host->height() - 90 - 10);
    layout.setConnectionState(WebRTCConnectionState::connecting);
    ASSERT_TRUE(layout.guestLabel());
    // QRect::bottom() is inclusive, hence the +1. With a layout 600 high, the label's bottom edge
    // ends at 600 − 90 − 10 = 500.
    EXPECT_EQ(layout.guestLabel()->geometry().bottom() + 1, layout.height() - 90 - 10);
    EXPECT_EQ(layout.guestLabel()->x(), 10);
}

TEST(InterviewLayoutTest, CopiedFeedbackEndsOnTheFirstCopysSchedule)
{
    // Scaled: 400 ms stands for 2.0 s, the second click 300 ms after the first.
    GuestInvitePanel panel(QStringLiteral("http://127.0.0.1:9/join/abc"), 400);
    panel.resize(500, 500);
    panel.show();
    QElapsedTimer clock;
    clock.start();
    panel.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://127.0.0.1:9/join/abc");
    EXPECT_TRUE(panel.showsCopiedFeedback());
    EXPECT_EQ(panel.copyButton()->text(), "Copied!");
    spin(300);
    panel.copyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !panel.showsCopiedFeedback(); }, 2000));
    // A second copy at 300 ms does not restart the timer. Feedback ends near 400 ms, well under
    // 650 ms, rather than at 700 ms.
    EXPECT_LT(clock.elapsed(), 650) << "the second copy did not extend the first";
    EXPECT_EQ(panel.copyButton()->text(), "Copy Invite Link");
}

TEST(SoloLayoutTest, SingleCameraOrGridByAdditionalCameras)
{
    DeviceManager devices;
    devices.refreshDevices();
    // The test needs at least one camera, because the first one found becomes the primary track.
    ASSERT_FALSE(devices.cameras().isEmpty());
    const CaptureDevicePtr camera = devices.cameras().value(0);

    SoloLayout single(&devices, QStringLiteral("Ana"));
    EXPECT_FALSE(single.isGrid());
    ASSERT_TRUE(single.singleCameraView());
    EXPECT_EQ(single.singleCameraView()->preview()->videoGravity, CameraPreviewView::VideoGravity::resizeAspect);
    // A single camera is letterboxed (resizeAspect) with a 4-point corner radius. Muting it shows
    // the "Camera Off" placeholder.
    EXPECT_EQ(single.singleCameraView()->preview()->cornerRadius(), 4);
    single.setCameraMuted(true);
    ASSERT_TRUE(single.singleCameraView()->placeholder());
    EXPECT_EQ(single.singleCameraView()->placeholder()->text(), "Camera Off");

    auto extra = [&](const QString& name) { return CameraTrack{QUuid::createUuid(), camera, name, false, {}, {}, 0}; };
    const struct {
        int additional;
        int columns;
    } grids[] = {{1, 2}, {3, 2}, {4, 3}};
    for (const auto& row : grids) {
        QList<CameraTrack> cameras;
        for (int i = 0; i < row.additional; ++i)
            cameras.append(extra(QStringLiteral("Cam %1").arg(i + 2)));
        SoloLayout grid(&devices, QStringLiteral("Ana"), cameras);
        grid.resize(1000, 600);
        grid.show();
        EXPECT_TRUE(grid.isGrid());
        EXPECT_EQ(grid.columnCount(), row.columns);
        const QList<SoloLayout::Cell> cells = grid.cells();
        ASSERT_EQ(cells.size(), row.additional + 1);
        // The first cell is always the primary camera: it is active and has the level bars.
        // Additional cameras carry their given labels and neither of those.
        EXPECT_EQ(cells[0].label, "Primary");
        EXPECT_TRUE(cells[0].isActive);
        EXPECT_TRUE(cells[0].bars);
        EXPECT_EQ(cells[1].label, "Cam 2");
        EXPECT_FALSE(cells[1].isActive);
        EXPECT_FALSE(cells[1].bars);
        EXPECT_EQ(cells[1].widget->y(), cells[0].widget->y()) << "same row";
        // Each cell keeps a 16:9 aspect ratio, within 0.02.
        EXPECT_NEAR(double(cells[0].widget->width()) / cells[0].widget->height(), 16.0 / 9.0, 0.02);
        grid.setCameraMuted(true);
        EXPECT_TRUE(grid.cells()[0].placeholder);
        EXPECT_FALSE(grid.cells()[0].preview);
        // Muting affects only the primary cell. Additional cameras keep their previews.
        EXPECT_TRUE(grid.cells()[1].preview) << "additional cameras keep their previews";
    }
    // The primary entry names the system's first camera when none is selected.
    devices.setSelectedCamera(nullptr);
    SoloLayout grid(&devices, QStringLiteral("Ana"), {extra(QStringLiteral("Side"))});
    // With no camera selected, the primary track falls back to the first camera in the device
    // list.
    EXPECT_EQ(grid.primaryTrack().camera, camera);
    EXPECT_EQ(grid.primaryTrack().label, "Primary");
}
