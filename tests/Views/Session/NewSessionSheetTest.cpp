/*
 * Exercises the New Session sheet from the sidebar inside a full window, against a dev backend, a
 * scripted HTTP server, or an address where nothing answers. The tests cover its first look and
 * size, the name field, studio choice, blank-name rules, mode cards and their highlight, Escape
 * and Cancel, preselected and unknown studios, and having no studios at all. Return on the sheet
 * host or Start leads to the green room, where the session id, invite link, and the fallback local
 * id after a failed backend call are checked. Each test that reaches the green room calls
 * onDisappear on it at the end.
 */
#include "App/AppState.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/Components/MenuButton.h"
#include "Views/Components/SheetHost.h"
#include "Views/GreenRoom/GreenRoomSettingsPanel.h"
#include "Views/GreenRoom/GreenRoomView.h"
#include "Views/MainView.h"
#include "Views/Session/InviteLinkViews.h"
#include "Views/Session/NewSessionSheet.h"
#include "support/DevBackendProcess.h"
#include "support/HttpTestServer.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Returns null when the current page is not the main view. Otherwise it clicks the sidebar's New
// Session button and returns the sheet host's card as a NewSessionSheet, or null if the card is
// something else.
NewSessionSheet* openSheetFromSidebar(ScreenWindow& w)
{
    auto* main = qobject_cast<MainView*>(w.window->currentPage());
    if (!main)
        return nullptr;
    QTest::mouseClick(main->sidebar()->newSessionButton(), Qt::LeftButton);
    return qobject_cast<NewSessionSheet*>(w.window->sheetHost()->card());
}

// Null unless the window's current page is the green room.
GreenRoomView* greenRoom(ScreenWindow& w) { return qobject_cast<GreenRoomView*>(w.window->currentPage()); }
} // namespace

TEST(NewSessionSheetTest, NewSessionShowsTheFirstStudioAndReturnLeadsToTheGreenRoom)
{
    DevBackendProcess backend;
    ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
    ScreenWindow w(backend.baseUrl());
    NewSessionSheet* sheet = openSheetFromSidebar(w);
    ASSERT_TRUE(sheet);
    const Studio first = w.state->studios().front();
    // The sheet is exactly 500 px wide and at least 440 px tall when the studio menu shows.
    EXPECT_EQ(sheet->width(), 500);
    EXPECT_GE(sheet->height(), 440);
    // The cards' descriptions wrap in full, never cut off.
    for (ModeCard* card : sheet->modeCards())
        EXPECT_GE(card->height(), card->heightForWidth(card->width()));
    EXPECT_EQ(sheet->studioLine(), first.name);
    EXPECT_EQ(sheet->sessionName(), first.defaultSessionName());
    EXPECT_EQ(sheet->nameLabel()->text(), first.defaultSessionName());
    EXPECT_EQ(sheet->studioMenuText(), first.name);
    EXPECT_EQ(sheet->selectedMode(), first.defaultMode);
    // The Start label follows the studio's default mode: "Join Session" for group, "Start
    // Recording" otherwise.
    EXPECT_EQ(sheet->startButton()->text(), first.defaultMode == SessionMode::group ? "Join Session" : "Start Recording");
    w.screenshot("new-session-sheet");

    // Return goes to the sheet host, not the sheet, which is the same way a user starts from the
    // keyboard.
    QTest::keyClick(w.window->sheetHost(), Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([&] { return greenRoom(w) != nullptr; }, 5000));
    // After starting, the sheet is gone and the preselected studio id is cleared.
    EXPECT_FALSE(w.window->sheetHost()->isPresenting());
    EXPECT_FALSE(w.state->newSessionPreselectedStudioId());
    GreenRoomView* room = greenRoom(w);
    EXPECT_EQ(room->sessionName(), first.defaultSessionName());
    ASSERT_TRUE(w.state->activeSessionId());
    // The invite link is the backend's base URL plus "/join/" plus the active session id.
    const QString link = backend.baseUrl() + "/join/" + *w.state->activeSessionId();
    EXPECT_EQ(room->inviteLink(), link);
    // The settings panel's invite section is checked only in group mode.
    if (first.defaultMode == SessionMode::group) {
        ASSERT_TRUE(room->settingsPanel()->inviteSection());
        EXPECT_EQ(room->settingsPanel()->inviteSection()->inviteLink(), link);
    }
    // onDisappear is called on the room by hand before the test ends.
    room->onDisappear();
}

TEST(NewSessionSheetTest, QuickPressesOfStartCreateOneBackendSession)
{
    HttpTestServer server;
    // The server answers each session POST with the fixed id "ONE"; the test counts how many POSTs
    // arrive.
    server.route("POST", "/api/sessions", [](const auto&) {
        return HttpTestServer::json(201, R"({"id":"ONE","inviteCode":"c","inviteLink":"l","webInviteLink":"w","status":"waiting"})", 300);
    });
    ScreenWindow w(server.baseUrl());
    NewSessionSheet* sheet = openSheetFromSidebar(w);
    ASSERT_TRUE(sheet);
    // Three clicks in a row must still produce a single session.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return greenRoom(w) != nullptr; }, 5000));
    // A short wait after arriving gives any late second POST time to show up before the requests
    // are counted.
    testsupport::spin(400);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(w.state->activeSessionId(), "ONE");
    greenRoom(w)->onDisappear();
}

TEST(NewSessionSheetTest, BackendDownFallsBackToALocalIdInTheLink)
{
    // Port 1 on localhost has no listener, so the backend call fails.
    ScreenWindow w(QStringLiteral("http://127.0.0.1:1"));
    NewSessionSheet* sheet = openSheetFromSidebar(w);
    ASSERT_TRUE(sheet);
    sheet->chooseMode(SessionMode::group);
    // Standard output is captured to read the log line that names the fallback id.
    testing::internal::CaptureStdout();
    QTest::keyClick(w.window->sheetHost(), Qt::Key_Return);
    const bool arrived = testsupport::waitUntil([&] { return greenRoom(w) != nullptr; }, 5000);
    // The captured output is collected before the ASSERT, so capture ends even when the room never
    // appears.
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(arrived);
    const QRegularExpressionMatch line =
        QRegularExpression("\\[AppState\\] Backend session creation failed, using local ID: ([0-9A-F-]{36})\n").match(out);
    ASSERT_TRUE(line.hasMatch()) << out.toStdString();
    // The same local id becomes the active session and the end of the invite link.
    EXPECT_EQ(w.state->activeSessionId(), line.captured(1));
    EXPECT_TRUE(greenRoom(w)->settingsPanel()->inviteLink().endsWith("/join/" + line.captured(1)));
    greenRoom(w)->onDisappear();
}

// One window, with no backend, is walked through editing, choosing a studio, blank names, mode
// cards, closing, a preselected studio, an unknown studio, and no studios.
TEST(NewSessionSheetTest, FieldsStartAndClosing)
{
    ScreenWindow w(QStringLiteral("http://127.0.0.1:1"));
    const std::vector<Studio> studios = w.state->studios();

    // Typing a name, then choosing a studio, puts the studio's defaults back.
    NewSessionSheet* sheet = openSheetFromSidebar(w);
    ASSERT_TRUE(sheet);
    // The height with the studio menu showing, used as the reference for the sheet variants below.
    const int fullHeight = sheet->height();
    // Clicking the name label switches to editing it in a line edit.
    QTest::mouseClick(sheet->nameLabel(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isEditingName());
    // Focus can be checked only while the window is active, so an inactive window also passes.
    EXPECT_TRUE(sheet->nameField()->hasFocus() || !sheet->nameField()->isActiveWindow());
    sheet->nameField()->selectAll();
    QTest::keyClicks(sheet->nameField(), "Pilot");
    EXPECT_EQ(sheet->sessionName(), "Pilot");
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isEditingName());
    EXPECT_EQ(sheet->nameLabel()->text(), "Pilot");
    EXPECT_TRUE(w.window->sheetHost()->isPresenting()) << "Return in the field only ends the editing";
    // The menu is chosen by the second studio's id written without braces.
    sheet->studioMenu()->choose(studios[1].id.toString(QUuid::WithoutBraces));
    // Choosing a studio replaces the typed "Pilot" with that studio's default name and mode.
    EXPECT_EQ(sheet->sessionName(), studios[1].defaultSessionName());
    EXPECT_EQ(sheet->selectedMode(), studios[1].defaultMode);
    EXPECT_EQ(sheet->studioMenuText(), studios[1].name);

    // Blank names keep Start off; an empty one shows the placeholder title.
    const QList<QPair<QString, bool>> names = {{"   ", false}, {"\t\u00A0\u2003", false}, {"\n", true}, {" a ", true}, {"", false}};
    for (const auto& [name, enabled] : names) {
        sheet->setSessionName(name);
        EXPECT_EQ(sheet->startButton()->isEnabled(), enabled) << name.toStdString();
    }
    // The last name set was "", so the label shows the placeholder title.
    EXPECT_EQ(sheet->nameLabel()->text(), "Untitled Session");

    // The mode cards switch the highlight and the Start label.
    sheet->setSessionName("Ep");
    for (ModeCard* card : sheet->modeCards()) {
        QTest::mouseClick(card, Qt::LeftButton);
        EXPECT_TRUE(card->isSelected());
        EXPECT_EQ(sheet->selectedMode(), card->mode());
        EXPECT_EQ(sheet->startButton()->text(), card->mode() == SessionMode::group ? "Join Session" : "Start Recording");
        EXPECT_EQ(sheet->startButton()->iconAsset(), card->mode() == SessionMode::group ? "VideoRecorder" : "Recording02");
    }
    // Quick switches: the highlight settles on the last choice.
    ModeCard* group = sheet->modeCards().at(0);
    ModeCard* solo = sheet->modeCards().at(1);
    QTest::mouseClick(group, Qt::LeftButton);
    QTest::mouseClick(solo, Qt::LeftButton);
    // The clicks are 50 ms apart. The wait of 300 ms after the last one lets the highlight settle
    // before the colors are read.
    testsupport::spin(50);
    QTest::mouseClick(group, Qt::LeftButton);
    testsupport::spin(300);
    // The selected group card is filled with the group accent color at 10% alpha and has a 2 px
    // outline. The unselected card has the plain surface fill and a 1 px outline.
    QColor green = sessionModeAccentColor(SessionMode::group);
    green.setAlphaF(0.1f);
    EXPECT_EQ(group->fill().rgba(), green.rgba());
    EXPECT_EQ(group->outlineWidth(), 2);
    EXPECT_EQ(solo->fill().rgba(), Theme::surfacePrimary().rgba());
    EXPECT_EQ(solo->outlineWidth(), 1);

    QTest::keyClick(w.window->sheetHost(), Qt::Key_Escape);
    // Escape closes the sheet by clearing the app state's flag.
    EXPECT_FALSE(w.state->showNewSessionSheet());

    // A preselected studio hides the studio menu and shows the studio over the name.
    w.state->setNewSessionPreselectedStudioId(studios[1].id);
    w.state->setShowNewSessionSheet(true);
    sheet = qobject_cast<NewSessionSheet*>(w.window->sheetHost()->card());
    ASSERT_TRUE(sheet);
    EXPECT_GE(sheet->height(), 360);
    // With a preselected studio there is no studio menu, so the sheet is shorter but still at
    // least 360 px tall.
    EXPECT_LT(sheet->height(), fullHeight) << "no studio menu, a shorter sheet";
    EXPECT_FALSE(sheet->studioMenu());
    EXPECT_EQ(sheet->studioLine(), studios[1].name);
    EXPECT_EQ(sheet->sessionName(), studios[1].defaultSessionName());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    // Cancel clears the preselected studio id as well as closing the sheet.
    EXPECT_FALSE(w.state->newSessionPreselectedStudioId());

    // An id that names no studio leaves everything empty: only Cancel remains.
    w.state->setNewSessionPreselectedStudioId(QUuid::createUuid());
    w.state->setShowNewSessionSheet(true);
    sheet = qobject_cast<NewSessionSheet*>(w.window->sheetHost()->card());
    ASSERT_TRUE(sheet);
    EXPECT_LT(sheet->height(), fullHeight);
    EXPECT_EQ(sheet->nameLabel()->text(), "Untitled Session");
    EXPECT_EQ(sheet->studioLine(), "");
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    // With Start disabled, Return does nothing and the sheet stays open; Escape still closes it.
    QTest::keyClick(w.window->sheetHost(), Qt::Key_Return);
    EXPECT_TRUE(w.window->sheetHost()->isPresenting());
    QTest::keyClick(w.window->sheetHost(), Qt::Key_Escape);
    EXPECT_FALSE(w.window->sheetHost()->isPresenting());

    // No studios: nothing to choose, Start stays off.
    w.state->setStudios({});
    w.state->setShowNewSessionSheet(true);
    sheet = qobject_cast<NewSessionSheet*>(w.window->sheetHost()->card());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->height(), fullHeight);
    EXPECT_EQ(sheet->studioMenuText(), "Select studio...");
    EXPECT_TRUE(sheet->studioMenu()->menu()->actions().isEmpty());
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    // The screen stays on Main, since nothing could be started.
    EXPECT_TRUE(w.state->currentScreen().is<AppScreen::Main>());
}

// A name longer than its field, typed to its end: once the keyboard moves on (a click on a mode
// card, Tab), the field shows the name from its first letter, still editable.
TEST(NewSessionSheetTest, ANameFieldLeftShowsTheNameFromItsStart)
{
    // The test runs twice: once leaving the field with a click on the other mode card, once with
    // Tab.
    const struct {
        const char* name;
        bool click; // a click on the other mode card, else Tab
    } rows[] = {{"a click on a mode card", true}, {"Tab", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row builds its own window, so the field starts fresh.
        ScreenWindow w(QStringLiteral("http://127.0.0.1:1"));
        w.window->activateWindow();
        // Waiting for the window to be active makes the hasFocus checks below meaningful.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
        NewSessionSheet* sheet = openSheetFromSidebar(w);
        ASSERT_TRUE(sheet);
        QTest::mouseClick(sheet->nameLabel(), Qt::LeftButton);
        QLineEdit* field = sheet->nameField();
        ASSERT_TRUE(field->hasFocus());
        field->selectAll();
        const QString name = QStringLiteral("Does This Episode Title Ever Seem To End, Or Does It Go On And On");
        QTest::keyClicks(field, name);
        // The name must be wider than the field, so there is a scrolled-off start to come back to.
        ASSERT_GT(field->fontMetrics().horizontalAdvance(name), field->width()) << "the name fits: nothing to scroll";
        // Typing leaves the cursor at the end, after the last character.
        ASSERT_EQ(field->cursorPosition(), name.size());

        if (row.click) {
            ModeCard* other = nullptr;
            // Picks the card that is not selected, so the click changes the mode.
            for (ModeCard* card : sheet->modeCards())
                if (!card->isSelected())
                    other = card;
            ASSERT_TRUE(other);
            QTest::mouseClick(other, Qt::LeftButton);
            EXPECT_TRUE(other->isSelected());
        } else {
            QTest::keyClick(field, Qt::Key_Tab);
        }
        // Focus has left the field, but the field is still shown and still in editing mode.
        EXPECT_FALSE(field->hasFocus());
        EXPECT_TRUE(sheet->isEditingName());
        EXPECT_TRUE(field->isVisible());
        EXPECT_EQ(field->text(), name);
        // A cursor at 0 means the field has scrolled back to the name's first letter.
        EXPECT_EQ(field->cursorPosition(), 0) << "the field still shows the end of the name";
        w.screenshot(QStringLiteral("new-session-name-left"));
    }
}
