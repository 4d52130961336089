/*
 * Drives the main window through WindowTest's window and state. It checks the opening size, the
 * sidebar's three sections and the detail pane each selection shows. It covers the new-session
 * sheet and the new-studio alert as modal cards with their own keyboard handling, deep-link joins
 * into the green room, the sidebar's upload row over real uploads to a dev backend, and the
 * connection badge. Most tests act through AppState setters or simulated clicks and keys, then
 * read back both the state and the widgets, so each checks that the two stay in step.
 */
#include "App/AppState.h"
#include "App/VelmarinthApp.h"
#include "Services/Upload/UploadManager.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Utilities/Uuid.h"
#include "Views/Components/ConnectionQualityBadge.h"
#include "Views/Components/EmptyStateView.h"
#include "Views/Components/SheetHost.h"
#include "Views/ContentView.h"
#include "Views/GreenRoom/GreenRoomTopBar.h"
#include "Views/GreenRoom/GreenRoomView.h"
#include "Views/MainView.h"
#include "Views/Session/NewSessionSheet.h"
#include "Views/Studios/StudiosView.h"
#include "support/DevBackendProcess.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Adds a key helper and a screenshot helper to WindowTest, whose window and state members every
// test here uses.
class MainWindowTest : public WindowTest {
protected:
    // A key as the window delivers it: to whatever has the keyboard.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Falls back to the window itself when no widget has focus, so the key always has a
        // receiver.
        QWidget* target = window->focusWidget() ? window->focusWidget() : window.get();
        QTest::keyClick(target, Qt::Key(key), modifiers);
        // Runs posted events so focus moves and state changes caused by the key are in place
        // before the next check reads them.
        QApplication::processEvents();
    }
    void screenshot(const QString& name)
    {
        // With the variable unset or empty nothing is written, so ordinary runs make no files.
        if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
            window->grab().save(QString::fromUtf8(out) + "/" + name + ".png");
    }
};

// Sum of the absolute red, green and blue differences, with alpha ignored; for example (10,20,30)
// against (13,18,30) gives 3 + 2 + 0 = 5. Callers compare it with a small tolerance so
// antialiasing and rounding don't fail an exact colour match.
int colourDistance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}
} // namespace

TEST_F(MainWindowTest, OpensDarkWithSidebarStudiosAndRendersTheTheme)
{
    // 1200x800 is the size the window opens at, and 900x600 is the smallest it may be made.
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_EQ(window->minimumSize(), QSize(900, 600));
    MainView* main = mainView();
    ASSERT_TRUE(main);
    QListWidget* list = main->sidebar()->list();
    // ASSERT rather than EXPECT, so the item(0) to item(2) lookups below never run on a shorter
    // list.
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "Studios");
    EXPECT_EQ(list->item(1)->text(), "Recordings");
    EXPECT_EQ(list->item(2)->text(), "Settings");
    EXPECT_TRUE(list->item(0)->isSelected());
    EXPECT_TRUE(qobject_cast<StudiosView*>(main->detail()->currentSection()));
    // The upload row stays hidden while nothing is uploading.
    EXPECT_FALSE(main->sidebar()->uploadRow()->isVisible());
    EXPECT_EQ(main->sidebar()->width(), 220);

    // grab() renders the widgets into an image, so the pixel checks read what the window paints
    // whatever else is on the desktop.
    const QImage image = window->grab().toImage();
    if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
        image.save(QString::fromUtf8(out) + "/main-window.png");
    // Sidebar and detail are painted in the theme's dark colours, whatever the desktop says.
    EXPECT_LT(colourDistance(image.pixelColor(100, 300), Theme::backgroundSecondary()), 12);
    EXPECT_LT(colourDistance(image.pixelColor(1150, 780), Theme::backgroundPrimary()), 12);
    // The "New Session" button is drawn in the accent colour near the sidebar's bottom.
    const QPoint button = main->sidebar()->newSessionButton()->mapTo(window.get(), QPoint(8, 24));
    // The point (8, 24) in the button's own coordinates is mapped into window coordinates so it
    // can index the grabbed image; the tolerance is looser than for the plain backgrounds.
    EXPECT_LT(colourDistance(image.pixelColor(button), Theme::accentBlue()), 20);
}

TEST_F(MainWindowTest, EmptySelectionShowsTheEmptyState)
{
    // Clearing the list's selection must clear AppState's selected item, which in turn puts the
    // empty state in the detail pane.
    mainView()->sidebar()->list()->clearSelection();
    EXPECT_FALSE(state->selectedSidebarItem());
    auto* empty = qobject_cast<EmptyStateView*>(mainView()->detail()->currentSection());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->icon(), "Film02");
    EXPECT_EQ(empty->title(), "Velmarinth");
    EXPECT_EQ(empty->subtitle(), "Select a section from the sidebar to get started");
    // The opposite direction: setting the state selects the matching list row.
    state->setSelectedSidebarItem(SidebarItem::settings);
    EXPECT_TRUE(mainView()->sidebar()->list()->item(2)->isSelected());
}

TEST_F(MainWindowTest, NewSessionSheetOpensOverTheSectionAndClosesWithoutMoving)
{
    state->setSelectedSidebarItem(SidebarItem::recordings);
    // The click only sets the state flag; the sheet host presents the card in response to it.
    QTest::mouseClick(mainView()->sidebar()->newSessionButton(), Qt::LeftButton);
    EXPECT_TRUE(state->showNewSessionSheet());
    auto* sheet = qobject_cast<NewSessionSheet*>(window->sheetHost()->card());
    ASSERT_TRUE(sheet);
    // With nothing preselected, the sheet opens on the first studio and that studio's default
    // session name.
    EXPECT_EQ(sheet->selectedStudioId(), state->studios().front().id);
    EXPECT_EQ(sheet->sessionName(), state->studios().front().defaultSessionName());
    // Opening the sheet leaves the section beneath it as it was.
    EXPECT_EQ(state->selectedSidebarItem(), SidebarItem::recordings);

    // Escape goes to the sheet host, which dismisses the card and clears the state flag.
    QTest::keyClick(window->sheetHost(), Qt::Key_Escape);
    EXPECT_FALSE(state->showNewSessionSheet());
    EXPECT_FALSE(window->sheetHost()->isPresenting());
    // Dismissing must not navigate: the screen stays Main and no screen change is waiting.
    EXPECT_TRUE(state->currentScreen().is<AppScreen::Main>());
    EXPECT_FALSE(state->pendingScreen());
}

TEST_F(MainWindowTest, PreselectedStudioAndClearedOnClose)
{
    const Studio second = state->studios()[1];
    // Set before the sheet opens, so the sheet is built on this studio rather than on the first
    // one.
    state->setNewSessionPreselectedStudioId(second.id);
    state->setShowNewSessionSheet(true);
    auto* sheet = qobject_cast<NewSessionSheet*>(window->sheetHost()->card());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->selectedStudioId(), second.id);
    // A name of spaces alone counts as empty, so Start is disabled.
    sheet->setSessionName("   ");
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    sheet->chooseMode(SessionMode::solo);
    // Choosing solo relabels the start button.
    EXPECT_EQ(sheet->startButton()->text(), "Start Recording");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    // Lets the close that the click queued finish before the state is read.
    QApplication::processEvents();
    EXPECT_FALSE(state->showNewSessionSheet());
    // Closing also clears the preselection, so the next opening falls back to the first studio.
    EXPECT_FALSE(state->newSessionPreselectedStudioId());
}

TEST_F(MainWindowTest, NewStudioAlertCreatesAndSaves)
{
    // createStudio opens the name alert; it does not add a studio by itself.
    state->createStudio();
    auto* alert = window->alertHost()->card();
    ASSERT_TRUE(alert);
    auto* field = alert->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->placeholderText(), "Studio name");
    QTest::keyClicks(field, "Night Owls");
    // The field feeds AppState's name as it is typed into.
    EXPECT_EQ(state->newStudioName(), "Night Owls");
    QPushButton* create = nullptr;
    // The buttons are found by their text; if two had the same text, the last one found would be
    // used.
    for (auto* b : alert->findChildren<QPushButton*>())
        if (b->text() == "Create")
            create = b;
    ASSERT_TRUE(create);
    QTest::mouseClick(create, Qt::LeftButton);
    EXPECT_FALSE(state->showNewStudioAlert());
    EXPECT_EQ(state->studios().back().name, "Night Owls");
    // The file may appear only after the click returns, so it is polled for up to 3000 ms.
    EXPECT_TRUE(testsupport::waitUntil([] { return QFile::exists(testsupport::appSupportDir() + "/studios.json"); }, 3000));

    state->createStudio();
    alert = window->alertHost()->card();
    for (auto* b : alert->findChildren<QPushButton*>())
        if (b->text() == "Cancel")
            QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_FALSE(state->showNewStudioAlert());
    // Cancel added nothing: the count is still the earlier studios plus Night Owls.
    EXPECT_EQ(state->studios().size(), 3u);
}

TEST_F(MainWindowTest, NewStudioAlertTakesTheKeyboardAtOnce)
{
    const size_t before = state->studios().size();
    // Nothing typed: Return closes it and makes no studio.
    state->createStudio();
    // No click into the field comes first; the check below shows the alert gave it focus as it
    // appeared.
    auto* field = window->alertHost()->card()->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(window->focusWidget(), field);
    // Return with an empty name closes the alert and adds no studio, as Cancel would.
    press(Qt::Key_Return);
    EXPECT_FALSE(state->showNewStudioAlert());
    EXPECT_EQ(state->studios().size(), before);

    // Typing goes into the field straight away, with the accent ring around it.
    state->createStudio();
    field = window->alertHost()->card()->findChild<QLineEdit*>();
    ASSERT_EQ(window->focusWidget(), field);
    EXPECT_TRUE(window->alertHost()->focusRing()->isVisible());
    // Each character is sent to whatever widget has focus, so the text lands in the field only if
    // focus really is there.
    for (const char c : std::string("Late Night"))
        QTest::keyClick(window->focusWidget(), c);
    screenshot("new-studio-alert-typed");
    press(Qt::Key_Return);
    EXPECT_FALSE(state->showNewStudioAlert());
    ASSERT_EQ(state->studios().size(), before + 1);
    EXPECT_EQ(state->studios().back().name, "Late Night");
}

TEST_F(MainWindowTest, TheNewSessionSheetKeepsTheKeyboardInItsCard)
{
    state->setSelectedSidebarItem(SidebarItem::studios);
    mainView()->sidebar()->list()->setFocus();
    state->setShowNewSessionSheet(true);
    auto* sheet = qobject_cast<NewSessionSheet*>(window->sheetHost()->card());
    ASSERT_TRUE(sheet);
    SheetHost* host = window->sheetHost();
    // Close, the session's name, the studio menu, both modes, Cancel and Start.
    const QList<QWidget*> controls = host->focusableControls();
    EXPECT_EQ(controls.size(), 7);

    // Tab goes round the card's controls, never behind the backdrop, each one ringed in turn.
    QList<QWidget*> order;
    // 2n + 1 presses make two full rounds plus one, so the wrap shows as order[0] == order[n].
    for (int i = 0; i < 2 * int(controls.size()) + 1; ++i) {
        press(Qt::Key_Tab);
        QWidget* focus = window->focusWidget();
        // ASSERT stops at the first Tab that leaves the card, so later checks never run on a stray
        // focus.
        ASSERT_TRUE(focus && sheet->isAncestorOf(focus)) << "Tab " << i << " left the card";
        order << focus;
        ASSERT_TRUE(host->focusRing()->isVisible());
        // The ring must enclose the focused control's rectangle, both taken in the host's
        // coordinates.
        EXPECT_TRUE(host->focusRing()->geometry().contains(QRect(focus->mapTo(host, QPoint(0, 0)), focus->size())));
    }
    // As many distinct widgets as controls: every control is reached and none is skipped.
    EXPECT_EQ(QSet<QWidget*>(order.begin(), order.end()).size(), controls.size());
    EXPECT_EQ(order[0], order[controls.size()]) << "it wraps";
    screenshot("new-session-sheet-focus");
    press(Qt::Key_Backtab);
    // Backtab moves from the last focused control back to the one before it.
    EXPECT_EQ(window->focusWidget(), order[order.size() - 2]);

    // Arrows reach nothing behind the card; Space picks the focused mode.
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    // The sidebar list, which had focus before the sheet opened, did not receive the Down keys.
    EXPECT_EQ(state->selectedSidebarItem(), SidebarItem::studios);
    ModeCard* solo = sheet->modeCards()[1];
    // Tabs until the solo card has focus, at most eight presses, so a broken order fails instead
    // of looping.
    for (int i = 0; i < 8 && window->focusWidget() != solo; ++i)
        press(Qt::Key_Tab);
    ASSERT_EQ(window->focusWidget(), solo);
    press(Qt::Key_Space);
    EXPECT_EQ(sheet->selectedMode(), SessionMode::solo);

    // Escape closes it from any control, and the keyboard goes back behind.
    press(Qt::Key_Escape);
    EXPECT_FALSE(host->isPresenting());
    EXPECT_FALSE(state->showNewSessionSheet());
    // Focus returns to the widget that had it before the sheet opened.
    EXPECT_EQ(window->focusWidget(), mainView()->sidebar()->list());
}

TEST_F(MainWindowTest, ReturnPressesTheFocusedAlertButtonElseTheDefault)
{
    state->createStudio();
    SheetHost* host = window->alertHost();
    // A name is typed first, so the check shows that a focused Cancel beats the default Create
    // even with a name ready.
    QTest::keyClicks(window->focusWidget(), "Kept");
    // Tab to "Cancel": Return cancels.
    press(Qt::Key_Tab);
    auto* cancel = qobject_cast<QPushButton*>(window->focusWidget());
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    const size_t before = state->studios().size();
    // Return acts on the focused Cancel, not on the alert's default action, so no studio is added.
    press(Qt::Key_Return);
    EXPECT_FALSE(host->isPresenting());
    EXPECT_EQ(state->studios().size(), before);
}

TEST_F(MainWindowTest, JoinLinkOpensTheGreenRoomAndLeavingReturnsToMain)
{
    // The link goes straight to the app's handler, which switches the window to the green room
    // page.
    VelmarinthApp::handleDeepLink(state.get(), "velmarinth://join/abc");
    auto* room = qobject_cast<GreenRoomView*>(window->currentPage());
    ASSERT_TRUE(room);
    // The session name comes from the link's last part: join/abc gives "Session abc".
    EXPECT_EQ(room->sessionName(), "Session abc");
    EXPECT_EQ(room->topBar()->title(), "Session abc");

    // A second join while in the room, here with an encoded slash, leaves the shown session
    // unchanged.
    VelmarinthApp::handleDeepLink(state.get(), "velmarinth://join/a%2Fb");
    EXPECT_EQ(qobject_cast<GreenRoomView*>(window->currentPage())->sessionName(), "Session abc");

    // Leaving returns to the main page once queued events have run.
    state->leaveSession();
    QApplication::processEvents();
    EXPECT_TRUE(qobject_cast<MainView*>(window->currentPage()));
}

// A take's upload that starts after earlier ones finished reads from 0 % up to 100 % in the
// sidebar, not the share of every file the run ever sent.
TEST(SidebarUploadRow, ANewUploadAfterFinishedOnesReadsFromZeroToOneHundred)
{
    // A real backend process takes the uploads, so the progress comes from actual transfers.
    DevBackendProcess devbackend;
    ASSERT_TRUE(devbackend.start()) << devbackend.lastError().toStdString();
    // Removes the upload manager's saved entry first, so this run starts with nothing carried over
    // from an earlier one.
    Settings::remove(UploadManager::persistenceKey);
    ScreenWindow w(devbackend.baseUrl());
    auto* main = qobject_cast<MainView*>(w.window->currentPage());
    ASSERT_TRUE(main);
    SidebarView* sidebar = main->sidebar();
    UploadManager* uploads = w.state->uploadManager();
    QTemporaryDir dir;
    // Writes a 20 MiB video and a 1 MiB audio file into a new folder and starts their upload with
    // those same sizes and a fresh id for each take.
    const auto take = [&](const QString& name) {
        QDir().mkpath(dir.filePath(name));
        const QString video = dir.filePath(name + "/video.mp4"), audio = dir.filePath(name + "/audio-pcm.wav");
        for (const QString& path : {video, audio}) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(path == video ? 20 * 1024 * 1024 : 1024 * 1024, 'v'));
        }
        w.state->startUpload({video, audio, 3, 20 * 1024 * 1024, 1024 * 1024}, Uuid::makeText());
    };
    // What the row reads each time it changes while it shows (the sidebar heard the signal first).
    QStringList shown;
    const auto note = [&] {
        // Records only while the row is shown, and only when its text changes, so repeated signals
        // at the same percentage add nothing.
        if (sidebar->uploadRow()->isVisibleTo(sidebar) && (shown.isEmpty() || shown.back() != sidebar->uploadText()))
            shown << sidebar->uploadText();
    };
    QObject::connect(uploads, &UploadManager::isUploadingChanged, sidebar, note);
    QObject::connect(uploads, &UploadManager::overallProgressChanged, sidebar, note);

    for (const QString& name : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}) {
        SCOPED_TRACE(name.toStdString());
        // Each take's readings are checked on their own.
        shown.clear();
        take(name);
        // Allows up to 60 s for both files of the take to finish.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !uploads->isUploading(); }, 60000));
        // Consecutive readings differ, and the first is 0 % and the last 100 %, so three or more
        // readings prove at least one value in between.
        ASSERT_GE(shown.size(), 3) << shown.join(" | ").toStdString();
        EXPECT_EQ(shown.front().toStdString(), "Uploading... 0%") << shown.join(" | ").toStdString();
        EXPECT_EQ(shown.back().toStdString(), "Uploading... 100%") << shown.join(" | ").toStdString();
        // The row hides again once the take is done.
        EXPECT_FALSE(sidebar->uploadRow()->isVisibleTo(sidebar));
    }
    // Three takes of two files each.
    EXPECT_EQ(devbackend.uploads().size(), 6);
}

TEST(ConnectionQualityBadgeTest, LabelsAndColours)
{
    // Each connection state with the label and colour the badge must give it.
    struct Case { WebRTCConnectionState state; const char* label; QColor colour; };
    const Case cases[] = {
        {WebRTCConnectionState::new_, "Ready", Theme::secondaryText()},
        {WebRTCConnectionState::connecting, "Connecting...", Theme::statusOrange()},
        {WebRTCConnectionState::connected, "Connected", Theme::statusGreen()},
        {WebRTCConnectionState::disconnected, "Reconnecting...", Theme::statusRed()},
        {WebRTCConnectionState::failed, "Connection Failed", Theme::statusRed()},
        {WebRTCConnectionState::closed, "Disconnected", Theme::secondaryText()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConnectionQualityBadge::label(c.state), c.label);
        // The label is printed on failure to say which case failed.
        EXPECT_EQ(ConnectionQualityBadge::color(c.state), c.colour) << c.label;
    }
    ConnectionQualityBadge badge(WebRTCConnectionState::connected);
    badge.resize(badge.sizeHint());
    const QImage image = badge.grab().toImage();
    // The pixel at x 14, half-way down, must be close to green for a connected badge; the
    // tolerance of 30 allows for antialiasing.
    EXPECT_LT(colourDistance(image.pixelColor(14, badge.height() / 2), Theme::statusGreen()), 30);
}
