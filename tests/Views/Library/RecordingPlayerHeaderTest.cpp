// The recording player's header with names of any length: a long session or studio name ends
// in "…" within the header and the buttons stay whole inside the sheet.
#include "LibraryFixture.h"

#include "Views/GreenRoom/RoundedBox.h"
#include "Views/Recordings/RecordingPlayerView.h"

#include <QPushButton>

TEST_F(LibraryWindowTest, ThePlayersHeaderEndsLongNamesInAnEllipsisAndKeepsItsButtons)
{
    // The unbroken name has no spaces, so no word break can help and it must be cut mid-word. The
    // spaced name gives a word-bearing string of similar length.
    const QString unbroken = QString("Roundtable").repeated(12);
    const QString spaced = QString("Round table ").repeated(10).trimmed();
    struct Case {
        QString session, studio;
        bool elided;
    };
    // The first two cases must be elided. The short third case must be shown whole.
    const Case cases[] = {
        {unbroken, "Office Hours", true},
        {spaced, QString("Studio ").repeated(30).trimmed(), true},
        {"Q and A", "Office Hours", false},
    };
    // Every case runs at both sizes, and the smaller window leaves the header less room.
    for (const QSize size : {QSize(1200, 800), QSize(900, 600)}) {
        window->resize(size);
        for (const Case& c : cases) {
            // The trace names the failing iteration by the first 20 characters of the session and
            // the window width.
            SCOPED_TRACE(c.session.left(20).toStdString() + " " + std::to_string(size.width()));
            // Every case reuses the same start, so each one writes into the same folder.
            Recording r = makeRecording(c.studio, c.session, "2026-03-04-0930", 1, true, false);
            state->setRecordings({r});
            state->setSelectedRecording(r);
            QApplication::processEvents();
            RecordingPlayerView* sheet = window->recordingPlayer()->view();
            ASSERT_TRUE(sheet);
            auto* title = sheet->findChild<ElidedLabel*>("title");
            auto* subtitle = sheet->findChild<ElidedLabel*>("subtitle");
            ASSERT_TRUE(title && subtitle);
            EXPECT_EQ(title->text(), c.session);
            if (c.elided) {
                // The expected suffix is the single ellipsis character U+2026, not three dots.
                EXPECT_TRUE(title->shownText().endsWith(QStringLiteral("\u2026"))) << title->shownText().toStdString();
                // This confirms that elision keeps the start of the name rather than replacing it.
                EXPECT_TRUE(title->shownText().startsWith(c.session.left(5)));
            } else {
                EXPECT_EQ(title->shownText(), c.session);
            }
            // The shown text, measured in the label's own font, must fit within the label's width.
            EXPECT_LE(title->fontMetrics().horizontalAdvance(title->shownText()), title->width());
            EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(subtitle->shownText()), subtitle->width());
            for (QPushButton* button : {sheet->showInFolderButton(), sheet->postProductionButton(), sheet->deleteButton()}) {
                // A null accessor means the button is absent from this sheet, and only buttons
                // that are present are checked.
                if (!button)
                    continue;
                const QRect inSheet(button->mapTo(sheet, QPoint(0, 0)), button->size());
                EXPECT_TRUE(sheet->rect().contains(inSheet)) << button->text().toStdString();
                EXPECT_GE(button->width(), button->minimumSizeHint().width());
                // Each button's left edge must lie at or right of the title's right edge, mapped
                // into the button's parent, so the title never runs under a button.
                EXPECT_GE(button->x(), title->mapTo(button->parentWidget(), QPoint(title->width(), 0)).x());
            }
            screenshot(QStringLiteral("recording-player-header-%1-%2").arg(c.elided ? "long" : "short").arg(size.width()));
            // Clearing the selection closes the sheet, so the next case opens a fresh one.
            state->setSelectedRecording(std::nullopt);
            QApplication::processEvents();
        }
    }
}
