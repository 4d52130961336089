// A join link that arrives while a sheet, an alert, the recording player or a menu shows: the
// window goes to the link's green room with nothing left over it, and what showed was closed
// as its Cancel would close it.
#include "LibraryFixture.h"

#include "Platform/Media/SyncedPlayer.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/Components/SheetHost.h"
#include "Views/Components/VideoFrameView.h"
#include "Views/GreenRoom/GreenRoomView.h"
#include "Views/Recordings/RecordingCard.h"
#include "Views/Recordings/RecordingPlayerView.h"
#include "Views/Recordings/RecordingsView.h"
#include "Views/Recordings/VideoPlayerView.h"
#include "Views/Session/NewSessionSheet.h"
#include "support/PulseNullSink.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using testsupport::waitUntil;

namespace {
class JoinLinkOverCards : public testsupport::WithPulseNullSink<LibraryWindowTest> {
protected:
    // The link as a second launch hands it over; then the green room shows alone.
    void followLink()
    {
        state->handleJoinInvite(QStringLiteral("abc123"));
        QApplication::processEvents();
        ASSERT_TRUE(qobject_cast<GreenRoomView*>(window->currentPage()));
        EXPECT_EQ(state->activeSessionId(), QString("abc123"));
        EXPECT_TRUE(state->isInvitedGuest());
        EXPECT_FALSE(QApplication::activePopupWidget());
        for (SheetHost* host : window->findChildren<SheetHost*>())
            EXPECT_FALSE(host->isPresenting()) << host->objectName().toStdString();
        screenshot("join-link-over-cards");
    }
    // Back on the main screen, as leaving the green room does.
    void backToMain()
    {
        window->currentPage()->onDisappear();
        state->leaveSession();
        QApplication::processEvents();
        ASSERT_TRUE(mainView());
    }
    RecordingsView* openRecordings()
    {
        state->setSelectedSidebarItem(SidebarItem::recordings);
        QApplication::processEvents();
        return qobject_cast<RecordingsView*>(mainView()->detail()->currentSection());
    }
};
} // namespace

TEST_F(JoinLinkOverCards, TheNewSessionSheetAndTheNewStudioAlertCloseAsCancelWould)
{
    // Nothing answers there: a start that was pressed waits on the connection.
    Settings::setValue("api_base_url", QStringLiteral("http://127.0.0.1:9"));
    const std::vector<Studio> studios = state->studios();

    QTest::mouseClick(mainView()->sidebar()->newSessionButton(), Qt::LeftButton);
    auto* sheet = qobject_cast<NewSessionSheet*>(window->sheetHost()->card());
    ASSERT_TRUE(sheet);
    sheet->startButton()->click(); // a start under way when the link comes
    followLink();
    EXPECT_FALSE(state->showNewSessionSheet());
    // The start that was under way lands nowhere: the window stays in the link's green room.
    auto starting = state->lastStartSession();
    testsupport::awaitTask(std::move(starting));
    QApplication::processEvents();
    EXPECT_TRUE(qobject_cast<GreenRoomView*>(window->currentPage()));
    EXPECT_EQ(state->activeSessionId(), QString("abc123"));
    EXPECT_TRUE(state->isInvitedGuest());
    backToMain();

    state->createStudio();
    ASSERT_TRUE(window->alertHost()->isPresenting());
    QLineEdit* name = window->alertHost()->card()->findChild<QLineEdit*>();
    ASSERT_TRUE(name);
    QTest::keyClicks(name, "Half Typed");
    followLink();
    EXPECT_FALSE(state->showNewStudioAlert());
    EXPECT_EQ(state->studios(), studios) << "no studio was created";
    Settings::remove("api_base_url");
}

TEST_F(JoinLinkOverCards, ThePlayingPlayerAndItsDeleteAlertCloseAndNothingIsDeleted)
{
    Recording r = makeRecording("Office Hours", "Q and A", "2026-03-04-0930", 4);
    state->setRecordings({r});
    RecordingsView* view = openRecordings();
    ASSERT_TRUE(view);
    RecordingCard* card = view->cardFor(r.id);
    ASSERT_TRUE(card);
    QTest::mouseClick(card, Qt::LeftButton, {}, card->cardRect().center());
    RecordingPlayerView* sheet = window->recordingPlayer()->view();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->player()->player() && sheet->player()->player()->isReady(); }, 10000));
    QPointer<SyncedPlayer> player = sheet->player()->player();
    player->play();
    ASSERT_TRUE(waitUntil([&] { return player->isPlaying() && player->position() > 0.2; }, 10000));
    QTest::mouseClick(sheet->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(window->alertHost()->isPresenting());

    followLink();
    EXPECT_FALSE(state->selectedRecording());
    EXPECT_FALSE(window->recordingPlayer()->view());
    // The closed card goes at the event loop's next turn, its player with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(player.isNull()) << "the player still runs";
    testsupport::spin(400); // longer than any delayed delete
    ASSERT_EQ(state->recordings().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(*r.videoPath));
    EXPECT_TRUE(QFileInfo::exists(*r.audioPath));
}

TEST_F(JoinLinkOverCards, AnOpenMenuCloses)
{
    Recording r = makeRecording("Office Hours", "Q and A", "2026-03-04-0930", 1, true, false);
    state->setRecordings({r});
    RecordingsView* view = openRecordings();
    ASSERT_TRUE(view);
    QPointer<QMenu> menu = view->cardFor(r.id)->buildMenu();
    menu->popup(window->mapToGlobal(QPoint(200, 200)));
    ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() == menu; }, 2000));
    followLink();
    EXPECT_TRUE(!menu || !menu->isVisible());
}
