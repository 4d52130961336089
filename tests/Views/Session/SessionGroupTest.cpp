#include "App/AppState.h"
#include "Platform/WebRTC/BrowserPeer.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Transport/SessionManager.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "Views/Components/ConnectionQualityBadge.h"
#include "Views/Components/RemoteVideoView.h"
#include "Views/Components/SheetHost.h"
#include "Views/GreenRoom/RoundedBox.h"
#include "Views/Session/ControlButton.h"
#include "Views/Session/InterviewLayout.h"
#include "Views/Session/InviteLinkViews.h"
#include "Views/Session/ResolutionPicker.h"
#include "Views/Session/SessionControlBar.h"
#include "Views/Session/SessionTopBar.h"
#include "Views/Session/SessionView.h"
#include "support/DevBackendProcess.h"
#include "support/LiveCallSupport.h"
#include "support/LoopbackNetwork.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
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

    bool startBackend() { return backend.start(); }
    // The session screen, or none.
    QPointer<SessionView> join(const QString& sessionName, QSize windowSize = {})
    {
        Settings::setValue(QStringLiteral("recordingsFolder"), root.path());
        Settings::setValue(QStringLiteral("DeviceManager.lastResolutionID"), QStringLiteral("640x480"));
        w = std::make_unique<ScreenWindow>(backend.baseUrl());
        ScreenOptions options = ScreenWindow::fastOptions();
        options.session = loopbackSessionOptions();
        w->window->setScreenOptions(options);
        if (windowSize.isValid())
            w->window->resize(windowSize);
        w->state->deviceManager()->refreshDevices();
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
