// Long session and studio names in the New Session sheet, the green room's top bar and the
// post-recording header: each ends in "…" within its place instead of being cut mid-letter, and a
// short name shows whole.
#include "App/AppState.h"
#include "Utilities/Settings.h"
#include "Views/Components/MenuButton.h"
#include "Views/Components/SheetHost.h"
#include "Views/GreenRoom/GreenRoomTopBar.h"
#include "Views/GreenRoom/GreenRoomView.h"
#include "Views/GreenRoom/RoundedBox.h"
#include "Views/MainView.h"
#include "Views/Session/NewSessionSheet.h"
#include "Views/Session/PostRecordingView.h"
#include "support/ClipMediaFixtures.h"
#include "support/DevBackendProcess.h"
#include "support/ScreenWindow.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Under `root`, the visible label whose whole text is `full`: checks that what it draws fits its
// width and lies inside `area` (in root's coordinates), ending in "…" when `elided`.
void expectNameFits(QWidget* root, const QString& full, const QRect& area, bool elided, const char* where)
{
    // The trace names the screen region being checked, so a failure says which of the several
    // calls in the test failed.
    SCOPED_TRACE(where);
    // The label that was found, and the text it actually draws, which may be shorter than its full
    // text.
    QWidget* found = nullptr;
    QString shown;
    // The search includes every descendant of root, not only its direct children, and stops at the
    // first visible match.
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Hidden widgets are skipped, so an earlier copy of the same text that is not on screen
        // cannot satisfy the check.
        if (!widget->isVisibleTo(root))
            continue;
        // An ElidedLabel is matched by its full text but judged by shownText(), the string it
        // draws. Any other QLabel is judged by its own text, so it has to show the whole name.
        if (auto* label = qobject_cast<ElidedLabel*>(widget); label && label->text() == full) {
            found = label;
            shown = label->shownText();
        } else if (auto* plain = qobject_cast<QLabel*>(widget); plain && plain->text() == full) {
            found = plain;
            shown = plain->text();
        }
        if (found)
            break;
    }
    // ASSERT returns from this helper only. The message gives the first 40 characters, enough to
    // tell the names apart.
    ASSERT_TRUE(found) << "no label shows " << full.left(40).toStdString();
    // The drawn text, measured in the label's own font, must not be wider than the label.
    EXPECT_LE(found->fontMetrics().horizontalAdvance(shown), found->width()) << shown.toStdString();
    if (elided) {
        // When elided, the drawn text must end in the single ellipsis character U+2026 and keep
        // the name's first four characters. That rules out a bare "…" and an ellipsis placed at
        // the start.
        EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(full.left(4))) << shown.toStdString();
    } else {
        // When not elided, nothing may be cut, so the drawn text must equal the full name.
        EXPECT_EQ(shown, full);
    }
    // The label's rectangle, mapped to root's coordinates so it can be compared with area.
    const QRect placed(found->mapTo(root, QPoint(0, 0)), found->size());
    // contains() needs the whole rectangle inside area, so a label that fits its own width but
    // sticks out of its region still fails.
    EXPECT_TRUE(area.contains(placed)) << "label at " << placed.x() << "," << placed.y() << " " << placed.width() << "×"
                                       << placed.height() << ", area " << area.width() << "×" << area.height();
}

// Each test gets an empty recordings folder, a running dev backend, a window on that backend, and
// a finished two-second take to feed the post-recording screen.
class LongNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Recordings go to the temporary folder, so every run starts without files left by an
        // earlier one.
        Settings::setValue("recordingsFolder", folder.path());
        Settings::setValue("DeviceManager.lastResolutionID", "640x480");
        // The window needs a live backend so that joining from the sheet can create a real
        // session.
        ASSERT_TRUE(backend.start()) << backend.lastError().toStdString();
        // The window is created only after the settings above are written, so it starts with them.
        w = std::make_unique<ScreenWindow>(backend.baseUrl());
        // A short take to show after "recording".
        track.videoURL = folder.filePath("take/video.mp4");
        track.audioURL = folder.filePath("take/audio-pcm.wav");
        // mkpath makes the take folder, which the video and audio files are written into.
        QDir().mkpath(folder.filePath("take"));
        // The 2 passed here agrees with track.duration, which is set below.
        ASSERT_TRUE(clipmedia::makeCounterMovie(track.videoURL, 2, 320, 240));
        ASSERT_TRUE(clipmedia::makeToneWav(track.audioURL, 2, {{0.5, 1.0}}));
        track.duration = 2;
        // The sizes are read from the files after they are written; the header's stats show these
        // sizes.
        track.videoSize = QFileInfo(track.videoURL).size();
        track.audioSize = QFileInfo(track.audioURL).size();
    }

    QTemporaryDir folder;
    DevBackendProcess backend;
    std::unique_ptr<ScreenWindow> w;
    RecordingTrack track;
};
} // namespace

// Three names are tried at two window sizes, six runs in all. Each run goes from the sheet to the
// green room, then to the post-recording screen, and ends back on the main page.
TEST_F(LongNamesTest, SheetGreenRoomAndPostRecordingHeaderEndLongNamesInAnEllipsis)
{
    struct Case {
        const char* name;
        QString studio;
        bool elided;
    };
    // Both long names are about 200 characters: 25 × 8 − 1 = 199 with spaces, and 10 × 20 = 200
    // without any break. The unbroken one cannot be wrapped or cut at a word boundary.
    const Case cases[] = {
        {"long, with spaces", QString("Studio of the Long Table ").repeated(8).trimmed(), true},
        {"long, unbroken", QString("Roundtable").repeated(20), true},
        {"short", "Office Hours", false},
    };
    // 900 × 600 gives the name less room than 1200 × 800, so the ellipsis has to move.
    for (const QSize size : {QSize(1200, 800), QSize(900, 600)}) {
        w->window->resize(size);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width()));
            // The first studio is renamed and becomes the only studio, so the sheet opens on it.
            Studio studio = w->state->studios().front();
            studio.name = c.studio;
            w->state->setStudios({studio});
            // The session name comes from the studio. The test expects it to be elided exactly
            // when the studio name is.
            const QString session = studio.defaultSessionName();
            // For example, "long-900" or "short-1200", so each screenshot is named after its case
            // and window width.
            const QString shot = QStringLiteral("%1-%2").arg(c.elided ? "long" : "short").arg(size.width());

            // The New Session sheet, opened from the sidebar.
            auto* main = qobject_cast<MainView*>(w->window->currentPage());
            ASSERT_TRUE(main);
            QTest::mouseClick(main->sidebar()->newSessionButton(), Qt::LeftButton);
            auto* sheet = qobject_cast<NewSessionSheet*>(w->window->sheetHost()->card());
            ASSERT_TRUE(sheet);
            // Group mode is chosen every time, so each run takes the same path whatever the
            // studio's default mode is.
            sheet->chooseMode(SessionMode::group);
            // processEvents lets the layout and eliding settle before anything is measured.
            QApplication::processEvents();
            // The sheet's area with 24 px taken off each side; names must stay inside that inner
            // width.
            const QRect card = sheet->rect().adjusted(24, 0, -24, 0);
            expectNameFits(sheet, c.studio, card, c.elided, "sheet, studio line");
            expectNameFits(sheet, session, card, c.elided, "sheet, session name");
            // The studio menu button is searched on its own and checked against its own rectangle.
            expectNameFits(sheet->studioMenu(), c.studio, sheet->studioMenu()->rect(), c.elided, "sheet, studio menu");
            w->screenshot("long-names-sheet-" + shot);

            // Return joins: the green room's top bar.
            QTest::keyClick(w->window->sheetHost(), Qt::Key_Return);
            // Wait up to 10 s for the session to be created and the green room to replace the main
            // page.
            ASSERT_TRUE(testsupport::waitUntil([&] { return qobject_cast<GreenRoomView*>(w->window->currentPage()); }, 10000));
            auto* room = qobject_cast<GreenRoomView*>(w->window->currentPage());
            GreenRoomTopBar* bar = room->topBar();
            QApplication::processEvents();
            // Left of the "Ready" pill, inside the window.
            QRect beforePill = bar->rect();
            for (QWidget* child : bar->findChildren<RoundedBox*>())
                beforePill.setRight(std::min(beforePill.right(), child->mapTo(bar, QPoint(0, 0)).x() - 1));
            expectNameFits(bar, session, beforePill, c.elided, "green room, title");
            expectNameFits(bar, c.studio, beforePill, c.elided, "green room, studio");
            // The bar itself must lie inside the window, not only the labels inside the bar.
            EXPECT_TRUE(w->window->rect().contains(QRect(bar->mapTo(w->window.get(), QPoint(0, 0)), bar->size())));
            w->screenshot("long-names-green-room-" + shot);
            // The session is left before the post-recording screen is shown for the same studio.
            w->state->leaveSession();
            QApplication::processEvents();

            // The post-recording header's "session · studio" line, left of the upload badge.
            w->state->showPostRecording(studio, session, track, {}, SessionMode::group);
            auto* post = qobject_cast<PostRecordingView*>(w->window->currentPage());
            ASSERT_TRUE(post);
            QApplication::processEvents();
            // The header's area ends just left of the leftmost visible stat label and of any
            // visible badge, whichever lies further left.
            QRect header = post->rect();
            const QStringList stats = post->statTexts();
            for (QLabel* label : post->findChildren<QLabel*>())
                if (label->isVisibleTo(post) && stats.contains(label->text()))
                    header.setRight(std::min(header.right(), label->mapTo(post, QPoint(0, 0)).x() - 1));
            // The upload badge, while it shows.
            for (RoundedBox* badge : post->findChildren<RoundedBox*>())
                if (badge->isVisibleTo(post))
                    header.setRight(std::min(header.right(), badge->mapTo(post, QPoint(0, 0)).x() - 1));
            // subtitle() is the full "session · studio" text, which the header may draw elided.
            expectNameFits(post, post->subtitle(), header, c.elided, "post-recording subtitle");
            w->screenshot("long-names-post-recording-" + shot);
            w->state->leaveSession();
            QApplication::processEvents();
            // The next run opens the sheet from the sidebar, so leaving must bring back the main
            // page.
            ASSERT_TRUE(qobject_cast<MainView*>(w->window->currentPage()));
        }
    }
}
