#include "App/AppState.h"
#include "Platform/WebRTC/BrowserPeer.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Recording/RecordingEngine.h"
#include "Services/Transport/SessionManager.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Utilities/Uuid.h"
#include "Views/Components/ConnectionQualityBadge.h"
#include "Views/Components/RemoteVideoView.h"
#include "Views/Components/SheetHost.h"
#include "Views/GreenRoom/GreenRoomSettingsPanel.h"
#include "Views/GreenRoom/GreenRoomView.h"
#include "Views/GreenRoom/RoundedBox.h"
#include "Views/Session/ControlButton.h"
#include "Views/Session/InterviewLayout.h"
#include "Views/Session/InviteLinkViews.h"
#include "Views/Session/NewSessionSheet.h"
#include "Views/Session/ResolutionPicker.h"
#include "Views/Session/SessionControlBar.h"
#include "Views/Session/SessionTopBar.h"
#include "Views/Session/SessionView.h"
#include "support/ClipMediaFixtures.h"
#include "support/DevBackendProcess.h"
#include "support/LiveCallSupport.h"
#include "support/LoopbackNetwork.h"
#include "support/StdoutCapture.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
constexpr int kTimeoutMs = 30000;

// A host's group session on a fresh local backend, recording at 640×480 into a temporary folder,
// started and joined through the application state as the green room does.
struct GroupSession {
    QTemporaryDir root;
    DevBackendProcess backend;
    std::unique_ptr<ScreenWindow> w;
    const Studio studio{Uuid::make(), QStringLiteral("Guests"), QStringLiteral("guests"), 0, std::nullopt, SessionMode::group};

    bool started = false;
    bool startBackend() { return started = backend.start(); }
    // The window on the main screen, its devices found.
    void open(QSize windowSize = {})
    {
        Settings::setValue(QStringLiteral("recordingsFolder"), root.path());
        Settings::setValue(QStringLiteral("DeviceManager.lastResolutionID"), QStringLiteral("640x480"));
        w = std::make_unique<ScreenWindow>(started ? backend.baseUrl() : QStringLiteral("http://127.0.0.1:9"));
        ScreenOptions options = ScreenWindow::fastOptions();
        options.session = loopbackSessionOptions();
        w->window->setScreenOptions(options);
        if (windowSize.isValid())
            w->window->resize(windowSize);
        w->state->deviceManager()->refreshDevices();
    }
    // The session screen, or none. Without a started backend the session gets a local id.
    QPointer<SessionView> join(const QString& sessionName, QSize windowSize = {})
    {
        open(windowSize);
        w->state->startSession(studio, sessionName, SessionMode::group);
        auto starting = w->state->lastStartSession();
        awaitTask(std::move(starting));
        if (!w->state->activeSessionId())
            return nullptr;
        w->state->joinSession(studio, sessionName, SessionMode::group);
        QPointer<SessionView> view = qobject_cast<SessionView*>(w->window->currentPage());
        if (view)
            w->window->activateWindow();
        return view;
    }
};
// The recording's video and WAV decode from start to end without a hole: frames at the camera's
// pace all along, and the test tone in every part of the WAV.
void expectWholeWithoutGaps(const RecordingTrack& track)
{
    const std::vector<clipmedia::Frame> frames = clipmedia::decodeFrames(track.videoURL);
    ASSERT_GT(frames.size(), 30u) << track.videoURL.toStdString();
    double widest = 0;
    for (size_t i = 1; i < frames.size(); ++i)
        widest = std::max(widest, frames[i].time - frames[i - 1].time);
    // A busy machine drops a few frames in a row (the recorder never blocks the camera); a
    // recording held up by the call would stop for seconds.
    EXPECT_LT(widest, 0.5) << "the longest pause between two frames, seconds";
    EXPECT_NEAR(frames.back().time, track.duration, 1.0);
    int rate = 0;
    const std::vector<float> samples = clipmedia::decodeAudio(track.audioURL, &rate);
    ASSERT_GT(rate, 0) << track.audioURL.toStdString();
    EXPECT_NEAR(double(samples.size()) / rate, track.duration, 1.0);
    int run = 0, longest = 0;
    for (float v : samples) {
        run = std::abs(v) < 1e-4f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, rate / 20) << "the longest silence, samples";
}
} // namespace

// A group session with a browser guest: the guest is seen and heard, Mute silences the host for
// the guest, recording keeps the call's picture flowing, and leaving ends the call for the page.
TEST(SessionGroupTest, BrowserGuestJoinsThroughTheCopiedLink)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    GroupSession group;
    ASSERT_TRUE(group.startBackend()) << group.backend.lastError().toStdString();
    DevBackendProcess& backend = group.backend;
    QPointer<SessionView> view = group.join(QStringLiteral("Interview"), QSize(1280, 800));
    ASSERT_TRUE(view);
    ScreenWindow& w = *group.w;
    AppState& state = *w.state;
    ASSERT_TRUE(state.activeSessionId());
    const QString session = *state.activeSessionId();
    QWidget* window = w.window.get();
    InterviewLayout* layout = view->interviewLayout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(view->inviteLink(), backend.baseUrl() + QStringLiteral("/join/") + session);

    // The host copies the link from the guest pane; the guest opens it.
    ASSERT_TRUE(waitUntil([&] { return layout->invitePanel() != nullptr; }, 2000));
    w.screenshot(QStringLiteral("session-group-invite"));
    layout->invitePanel()->copyButton()->click();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, view->inviteLink());
    BrowserPeer browser;
    QString error;
    ASSERT_TRUE(browser.start(QUrl(copied), &error)) << error.toStdString();
    const auto page = [&] { return pageStatus(backend.baseUrl(), session, QStringLiteral("guest")); };

    ASSERT_TRUE(waitUntil([&] { return view->topBar()->badge()->state() == WebRTCConnectionState::connected; }, kTimeoutMs))
        << rawValue(view->sessionManager()->webRTCState()).toStdString() << " page "
        << QJsonDocument(page()).toJson().toStdString();
    EXPECT_EQ(ConnectionQualityBadge::label(view->topBar()->badge()->state()), "Connected");
    ASSERT_TRUE(waitUntil([&] { return layout->remoteVideoView() != nullptr; }, kTimeoutMs));
    ASSERT_TRUE(waitUntil([&] { return layout->remoteVideoView()->videoView()->framesShown() >= 5; }, kTimeoutMs));
    EXPECT_TRUE(layout->guestLabel());
    w.screenshot(QStringLiteral("session-group-guest"));

    // What the guest hears of the host: silence while muted, sound again once unmuted.
    const auto heard = [&] { return page().value("audioLevel").toDouble(); };
    ASSERT_TRUE(waitUntil([&] { return heard() > 0.02; }, kTimeoutMs)) << QJsonDocument(page()).toJson().toStdString();
    QTest::keyClick(window, Qt::Key_M);
    EXPECT_TRUE(view->isMicMuted());
    EXPECT_TRUE(waitUntil([&] { return heard() < 0.001; }, kTimeoutMs)) << heard();
    QTest::keyClick(window, Qt::Key_M);
    EXPECT_TRUE(waitUntil([&] { return heard() > 0.02; }, kTimeoutMs)) << heard();

    // Recording keeps the split view, and the guest keeps seeing the host.
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return view->isRecording(); }, 5000));
    EXPECT_FALSE(layout->useSoloFallback());
    const int decodedAtStart = page().value("videoFramesDecoded").toInt();
    EXPECT_TRUE(waitUntil([&] { return page().value("videoFramesDecoded").toInt() >= decodedAtStart + 30; }, kTimeoutMs));
    w.screenshot(QStringLiteral("session-group-recording"));
    // Leaving while recording: the confirmation stops and hands over.
    view->controlBar()->leaveButton()->click();
    ASSERT_TRUE(view->endAlertHost()->card());
    auto* card = qobject_cast<AlertCard*>(view->endAlertHost()->card());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->button(1)->text(), "Stop && Upload") << "shown as \"Stop & Upload\"";
    w.screenshot(QStringLiteral("session-group-end-confirmation"));
    card->button(1)->click();
    ASSERT_TRUE(waitUntil([&] { return state.currentScreen().as<AppScreen::PostRecording>() != nullptr; }, 15000));
    EXPECT_TRUE(waitUntil([&] { return view.isNull(); }, 2000)) << "the session screen is gone";

    // The hand-over left the screen, which ends the call for the page.
    EXPECT_TRUE(waitUntil([&] { return page().value("ended").toBool(); }, kTimeoutMs))
        << QJsonDocument(page()).toJson().toStdString();
}

// No guest yet: the guest half invites, the bar's invite panel copies the same link, and the
// recording shows the host alone.
TEST(SessionGroupTest, WithoutAGuestTheInvitationShowsAndTheRecordingShowsTheHostAlone)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    GroupSession group;
    ASSERT_TRUE(group.startBackend()) << group.backend.lastError().toStdString();
    DevBackendProcess& backend = group.backend;
    QPointer<SessionView> view = group.join(QStringLiteral("Alone"));
    ASSERT_TRUE(view);
    ScreenWindow& w = *group.w;
    InterviewLayout* layout = view->interviewLayout();
    const QString link = backend.baseUrl() + QStringLiteral("/join/") + *w.state->activeSessionId();
    ASSERT_TRUE(layout->invitePanel());
    EXPECT_EQ(layout->invitePanel()->inviteLink(), link);

    view->controlBar()->inviteButton()->tile()->click();
    InvitePanel* panel = view->invitePanel();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->inviteLink(), link);
    QTest::mouseClick(panel->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    EXPECT_TRUE(panel->inviteCopied());
    w.screenshot(QStringLiteral("session-group-invite-panel"));
    EXPECT_TRUE(waitUntil([&] { return !panel->inviteCopied(); }, 2000));
    panel->closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !panel->isVisible(); }, 2000)) << "slides out, then hides";

    QTest::keyClick(w.window.get(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return view->isRecording(); }, 5000));
    EXPECT_TRUE(layout->useSoloFallback());
    EXPECT_TRUE(waitUntil([&] { return layout->hostView()->width() == layout->width(); }, 2000));
    EXPECT_FALSE(view->resolutionPicker()->isVisible()) << "no resolution changes while recording";
    w.screenshot(QStringLiteral("session-group-recording-alone"));
    QTest::keyClick(w.window.get(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return w.state->currentScreen().as<AppScreen::PostRecording>() != nullptr; }, 15000));
}

// Mid-recording the guest's browser dies: the host sees the guest gone within seconds. The guest
// opens the link again in a new browser and is back on the call, while the recording runs on
// untouched and decodes whole.
TEST(SessionGroupTest, AGuestWhoLeavesMidRecordingIsSeenGoneAndCanComeBack)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    GroupSession group;
    ASSERT_TRUE(group.startBackend()) << group.backend.lastError().toStdString();
    QPointer<SessionView> view = group.join(QStringLiteral("Comeback"), QSize(1280, 800));
    ASSERT_TRUE(view);
    ScreenWindow& w = *group.w;
    InterviewLayout* layout = view->interviewLayout();
    ASSERT_TRUE(waitUntil([&] { return layout->invitePanel() != nullptr; }, 2000));
    layout->invitePanel()->copyButton()->click();
    const QString link = QGuiApplication::clipboard()->text();
    const auto badge = [&] { return view->topBar()->badge()->state(); };
    const auto framesShown = [&] { return layout->remoteVideoView() ? layout->remoteVideoView()->videoView()->framesShown() : 0; };

    auto browser = std::make_unique<BrowserPeer>();
    QString error;
    ASSERT_TRUE(browser->start(QUrl(link), &error)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return badge() == WebRTCConnectionState::connected && framesShown() >= 5; }, kTimeoutMs))
        << rawValue(badge()).toStdString();

    QTest::keyClick(w.window.get(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return view->isRecording(); }, 5000));
    spin(1000);

    // The browser dies without a word.
    QElapsedTimer gone;
    gone.start();
    browser->kill();
    // Its relay socket went with it: the call has ended, nothing is reconnecting.
    ASSERT_TRUE(waitUntil([&] { return badge() == WebRTCConnectionState::closed; }, 10000))
        << "badge " << rawValue(badge()).toStdString();
    EXPECT_LT(gone.elapsed(), 5000);
    EXPECT_EQ(view->topBar()->badge()->text(), "Disconnected");
    // The guest pane offers the link again for when the recording ends.
    EXPECT_TRUE(waitUntil([&] { return layout->invitePanel() != nullptr; }, 5000));
    EXPECT_FALSE(layout->remoteVideoView()) << "no frozen last frame";
    EXPECT_TRUE(layout->useSoloFallback()) << "recording with no guest shows the host alone";
    EXPECT_TRUE(view->isRecording());
    w.screenshot(QStringLiteral("session-group-guest-left"));

    // The same link in a new browser.
    browser = std::make_unique<BrowserPeer>();
    ASSERT_TRUE(browser->start(QUrl(link), &error)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return badge() == WebRTCConnectionState::connected && framesShown() >= 10; }, kTimeoutMs))
        << rawValue(badge()).toStdString() << " page "
        << QJsonDocument(pageStatus(group.backend.baseUrl(), *w.state->activeSessionId(), QStringLiteral("guest")))
               .toJson()
               .toStdString();
    EXPECT_FALSE(layout->useSoloFallback());
    EXPECT_TRUE(view->isRecording());
    w.screenshot(QStringLiteral("session-group-guest-back"));
    // Some of the recording with the guest back, and enough of it all to judge it whole.
    spin(1000);
    ASSERT_TRUE(waitUntil([&] { return view->recordingEngine()->liveElapsedTime() > 4; }, 10000));

    QTest::keyClick(w.window.get(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return w.state->currentScreen().as<AppScreen::PostRecording>() != nullptr; }, 15000));
    const RecordingTrack track = w.state->currentScreen().as<AppScreen::PostRecording>()->track;
    EXPECT_GT(track.duration, 3);
    expectWholeWithoutGaps(track);
}

// A stray answer (a second tab of the join page, or anything else on the session's channel)
// reaches the host before the real guest's: it is logged, and the guest who then opens the
// copied link is connected all the same.
TEST(SessionGroupTest, AStrayAnswerDoesNotBlockTheGuestsCall)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    GroupSession group;
    ASSERT_TRUE(group.startBackend()) << group.backend.lastError().toStdString();
    QPointer<SessionView> view = group.join(QStringLiteral("Stray"), QSize(1280, 800));
    ASSERT_TRUE(view);
    ScreenWindow& w = *group.w;
    InterviewLayout* layout = view->interviewLayout();
    ASSERT_TRUE(waitUntil([&] { return view->sessionManager()->webRTCState() == WebRTCConnectionState::connecting; }, 10000))
        << "the host's offer went out";

    // A scripted peer on the guest's side takes the offer and answers with garbage.
    QWebSocket stray;
    QStringList heard;
    QObject::connect(&stray, &QWebSocket::textMessageReceived, [&](const QString& text) { heard.append(text); });
    const QString signal = group.backend.baseUrl().replace(QStringLiteral("http://"), QStringLiteral("ws://"))
        + QStringLiteral("/signal?session=") + *w.state->activeSessionId() + QStringLiteral("&participant=guest");
    StdoutCapture output;
    stray.open(QUrl(signal));
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(heard.begin(), heard.end(), [](const QString& t) { return t.contains(QLatin1String("\"type\":\"offer\"")); });
    }, 10000)) << heard.join('\n').toStdString();
    stray.sendTextMessage(QStringLiteral(R"({"type":"answer","payload":"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"})"));
    ASSERT_TRUE(waitUntil([&] { return !output.lines("[WebRTC] Handle answer failed: ").isEmpty(); }, 10000))
        << output.text().toStdString();

    // The guest opens the copied link: the call connects.
    ASSERT_TRUE(waitUntil([&] { return layout->invitePanel() != nullptr; }, 2000));
    layout->invitePanel()->copyButton()->click();
    BrowserPeer browser;
    QString error;
    ASSERT_TRUE(browser.start(QUrl(QGuiApplication::clipboard()->text()), &error)) << error.toStdString();
    EXPECT_TRUE(waitUntil([&] { return view->topBar()->badge()->state() == WebRTCConnectionState::connected; }, kTimeoutMs))
        << rawValue(view->sessionManager()->webRTCState()).toStdString() << "\n" << output.text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return layout->remoteVideoView() && layout->remoteVideoView()->videoView()->framesShown() >= 5; },
                          kTimeoutMs));
    stray.close();
}

// With the backend out of reach the session runs on a local id: no invitation leads anywhere, so
// none is offered, and the badge says the session is local instead of "Connecting..." for ever.
TEST(SessionGroupTest, ALocalSessionTellsTheHostGuestsCannotJoin)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    GroupSession group; // no backend
    QPointer<SessionView> view = group.join(QStringLiteral("Offline"), QSize(1280, 800));
    ASSERT_TRUE(view);
    ScreenWindow& w = *group.w;
    ASSERT_TRUE(w.state->isActiveSessionLocal());
    InterviewLayout* layout = view->interviewLayout();
    ASSERT_TRUE(waitUntil([&] { return layout->invitePanel() != nullptr; }, 2000));
    GuestInvitePanel* guestPane = layout->invitePanel();
    EXPECT_TRUE(guestPane->isUnavailable());
    EXPECT_FALSE(guestPane->copyButton()->isVisible());
    EXPECT_TRUE(guestPane->subtitle()->text().contains(QLatin1String("session server cannot be reached")));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    guestPane->copyInviteLink();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");

    ASSERT_TRUE(waitUntil([&] { return view->sessionManager()->webRTCState() == WebRTCConnectionState::connecting; }, 10000));
    spin(300);
    EXPECT_TRUE(view->topBar()->isBadgeShown());
    EXPECT_EQ(view->topBar()->badge()->text(), "Local only");
    w.screenshot(QStringLiteral("session-group-local"));

    view->controlBar()->inviteButton()->tile()->click();
    InvitePanel* panel = view->invitePanel();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isUnavailable());
    EXPECT_FALSE(panel->copyButton()->isVisible());
    EXPECT_TRUE(panel->unavailableLabel()->isVisible());
    spin(300);
    w.screenshot(QStringLiteral("session-group-local-invite-panel"));
}

// The app followed a join link (it was an invited guest there), then the user starts a session
// from the "New Session" sheet: that session is the host's own, so a browser guest who opens its
// link reaches the host.
TEST(SessionGroupTest, ASessionStartedFromTheSheetAfterAJoinLinkIsHosted)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    GroupSession group;
    ASSERT_TRUE(group.startBackend()) << group.backend.lastError().toStdString();
    group.open(QSize(1280, 800));
    ScreenWindow& w = *group.w;
    AppState& state = *w.state;
    state.handleJoinInvite(QStringLiteral("abc123"));
    ASSERT_TRUE(state.isInvitedGuest());

    // The sheet over the link's green room, as a sheet left open under a link once showed.
    state.setShowNewSessionSheet(true);
    auto* sheet = qobject_cast<NewSessionSheet*>(w.window->sheetHost()->card());
    ASSERT_TRUE(sheet);
    sheet->chooseMode(SessionMode::group);
    const QString sessionName = sheet->sessionName(); // the sheet goes once the session starts
    sheet->startButton()->click();
    ASSERT_TRUE(waitUntil(
        [&] {
            auto* room = qobject_cast<GreenRoomView*>(w.window->currentPage());
            return room && room->sessionName() == sessionName && !w.window->sheetHost()->isPresenting();
        },
        kTimeoutMs));
    EXPECT_FALSE(state.isInvitedGuest());
    ASSERT_TRUE(state.activeSessionId());
    EXPECT_NE(*state.activeSessionId(), "abc123");
    auto* room = qobject_cast<GreenRoomView*>(w.window->currentPage());
    room->settingsPanel()->joinButton()->click();
    QPointer<SessionView> view = qobject_cast<SessionView*>(w.window->currentPage());
    ASSERT_TRUE(view);
    EXPECT_FALSE(state.isInvitedGuest());

    BrowserPeer browser;
    QString error;
    ASSERT_TRUE(browser.start(QUrl(view->inviteLink()), &error)) << error.toStdString();
    const QString session = *state.activeSessionId();
    EXPECT_TRUE(waitUntil([&] { return view->topBar()->badge()->state() == WebRTCConnectionState::connected; }, kTimeoutMs))
        << rawValue(view->sessionManager()->webRTCState()).toStdString() << " page "
        << QJsonDocument(pageStatus(group.backend.baseUrl(), session, QStringLiteral("guest"))).toJson().toStdString();
    ASSERT_TRUE(waitUntil([&] { return view->interviewLayout()->remoteVideoView() != nullptr; }, kTimeoutMs));
    w.screenshot(QStringLiteral("session-hosted-after-a-link"));
}
