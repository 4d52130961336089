#include "App/AppState.h"
#include "Platform/WebRTC/BrowserPeer.h"
#include "Services/Capture/DeviceManager.h"
#include "Services/Transport/SessionManager.h"
#include "Utilities/Settings.h"
#include "Utilities/Uuid.h"
#include "Views/Components/ConnectionQualityBadge.h"
#include "Views/Components/RemoteVideoView.h"
#include "Views/Session/InterviewLayout.h"
#include "Views/Session/SessionTopBar.h"
#include "Views/Session/SessionView.h"
#include "support/DevBackendProcess.h"
#include "support/LiveCallSupport.h"
#include "support/LoopbackNetwork.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
constexpr int kTimeoutMs = 30000;

void saveShot(QWidget* window, const QString& name)
{
    if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
        window->grab().save(QString::fromUtf8(out) + QLatin1Char('/') + name + QStringLiteral(".png"));
}
} // namespace

// A group session with a browser guest: the guest is seen and heard, Mute silences the host for
// the guest, recording keeps the call's picture flowing, and leaving ends the call for the page.
TEST(SessionGroupTest, BrowserGuestJoinsThroughTheCopiedLink)
{
    VELMARINTH_RUN_IN_LOOPBACK_NETWORK();
    if (BrowserPeer::executable().isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    QTemporaryDir root;
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    Settings::setValue(QStringLiteral("api_base_url"), backend.baseUrl());
    Settings::setValue(QStringLiteral("recordingsFolder"), root.path());
    Settings::setValue(QStringLiteral("DeviceManager.lastResolutionID"), QStringLiteral("640x480"));

    AppState state(AppStateIntervals{60, 60});
    QWidget* window = nullptr;
    auto cleanup = qScopeGuard([&] { delete window; });
    state.deviceManager()->refreshDevices();
    const Studio studio{Uuid::make(), QStringLiteral("Guests"), QStringLiteral("guests"), 0, std::nullopt, SessionMode::group};
    state.startSession(studio, QStringLiteral("Interview"), SessionMode::group);
    auto starting = state.lastStartSession();
    awaitTask(std::move(starting));
    ASSERT_TRUE(state.activeSessionId());
    const QString session = *state.activeSessionId();
    state.joinSession(studio, QStringLiteral("Interview"), SessionMode::group);

    ScreenOptions options;
    options.countdownTickMs = 100;
    options.session = loopbackSessionOptions();
    options.recording.hevcDecodeSupported = [] { return false; };
    window = new QWidget;
    window->resize(1280, 800);
    auto* view = new SessionView(&state, studio, QStringLiteral("Interview"), SessionMode::group, options, window);
    view->setGeometry(window->rect());
    window->show();
    window->activateWindow();
    view->onAppear();
    InterviewLayout* layout = view->interviewLayout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(view->inviteLink(), backend.baseUrl() + QStringLiteral("/join/") + session);

    // The host copies the link from the guest pane; the guest opens it.
    ASSERT_TRUE(waitUntil([&] { return layout->invitePanel() != nullptr; }, 2000));
    saveShot(window, QStringLiteral("session-group-invite"));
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
    saveShot(window, QStringLiteral("session-group-guest"));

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
    saveShot(window, QStringLiteral("session-group-recording"));
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return state.currentScreen().as<AppScreen::PostRecording>() != nullptr; }, 15000));
    const int decodedAfterStop = page().value("videoFramesDecoded").toInt();
    EXPECT_TRUE(waitUntil([&] { return page().value("videoFramesDecoded").toInt() >= decodedAfterStop + 10; }, kTimeoutMs));

    // Closing the window with the call live ends the call for the page.
    delete window;
    window = nullptr;
    EXPECT_TRUE(waitUntil([&] { return page().value("ended").toBool(); }, kTimeoutMs))
        << QJsonDocument(page()).toJson().toStdString();
}
