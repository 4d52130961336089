/*
 * These tests cover the Studios section. They check the fixed waveform fallback drawn for a studio
 * without a picture, the adaptive grid column rule, and how the header button, studio cards and
 * new-studio tile drive AppState's new-session sheet and new-studio alert. They also check how a
 * studio card picks its picture from its recordings. Cards are looked up by studio id after
 * AppState::setStudios and one event-loop turn. The picture test compares a card's thumbnail with
 * ThumbnailCache's output for the expected movie.
 */
#include "LibraryFixture.h"

#include "Services/Library/ThumbnailCache.h"
#include "Views/Components/SheetHost.h"
#include "Views/Studios/StudioCard.h"
#include "Views/Studios/StudiosView.h"

#include <QFile>
#include <QPainter>
#include <QTest>
#include <cmath>

namespace {

TEST(StudioWaveform, SeedColoursAndBarsFollowTheId)
{
    const QUuid id = QUuid::fromRfc4122(QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    // The seed is derived from the id alone, and its exact value is pinned here. A change to the
    // derivation would change every studio's fallback picture.
    const quint64 seed = StudioWaveformFallback::seed(id);
    EXPECT_EQ(seed, 0x7766554433221100ULL);
    EXPECT_EQ(StudioWaveformFallback::gradientIndex(seed), 1);
    EXPECT_EQ(StudioWaveformFallback::gradientColors(seed).first, QColor::fromRgbF(0.4f, 0.3f, 0.9f, 0.6f));
    const std::vector<double> bars = StudioWaveformFallback::barHeights(seed, 5);
    ASSERT_EQ(bars.size(), 5u);
    EXPECT_NEAR(bars[0], 0.1, 1e-9);
    EXPECT_NEAR(bars[1], 0.2082, 1e-4);
    EXPECT_NEAR(bars[2], 0.865, 1e-9);
    EXPECT_NEAR(bars[3], 0.6091, 1e-4);
    EXPECT_NEAR(bars[4], 0.1, 1e-9);
    // A count of zero gives an empty vector rather than failing.
    EXPECT_TRUE(StudioWaveformFallback::barHeights(seed, 0).empty());
    EXPECT_EQ(StudioWaveformFallback::barCount(100), 20);
    // Widths 9 and 10 sit either side of the step from one bar to two.
    EXPECT_EQ(StudioWaveformFallback::barCount(9), 1);
    EXPECT_EQ(StudioWaveformFallback::barCount(10), 2);
    // The same id always gives the same picture.
    QImage a(100, 160, QImage::Format_ARGB32_Premultiplied), b(100, 160, QImage::Format_ARGB32_Premultiplied);
    for (QImage* image : {&a, &b}) {
        image->fill(Qt::black);
        QPainter p(image);
        StudioWaveformFallback(id).paint(p, QRectF(0, 0, 100, 160));
    }
    // Two separate paints for the same id must match pixel for pixel.
    EXPECT_EQ(a, b);
}

TEST(StudiosGridColumns, AdaptiveColumnsFrom300To440Wide)
{
    const std::vector<std::tuple<double, int, double>> cases{
        {300, 1, 300}, {619, 1, 440}, {620, 2, 300}, {900, 2, 440}, {1400, 4, 335}};
    for (const auto& [width, count, column] : cases) {
        const auto [n, w] = StudiosView::columnsFor(width);
        EXPECT_EQ(n, count) << width;
        EXPECT_DOUBLE_EQ(w, column) << width;
    }
}

class StudiosScreenTest : public LibraryWindowTest {
protected:
    StudiosView* studiosView() const { return qobject_cast<StudiosView*>(mainView()->detail()->currentSection()); }
    // Every studio made here has 3 recordings and solo mode. The slug is the lower-cased name.
    static Studio studio(const QString& name, std::optional<QDateTime> last = std::nullopt)
    {
        Studio s;
        s.id = QUuid::createUuid();
        s.name = name;
        s.slug = name.toLower();
        s.recordingCount = 3;
        s.lastSessionDate = last;
        s.defaultMode = SessionMode::solo;
        return s;
    }
    void click(StudioCard* card) { QTest::mouseClick(card, Qt::LeftButton, {}, card->cardRect().center()); }
};

TEST_F(StudiosScreenTest, CountHeaderButtonCardsAndTheNewStudioTile)
{
    const Studio solo = studio("Solo Show", QDateTime(QDate(2026, 12, 10), QTime(10, 0)));
    state->setStudios({solo});
    QApplication::processEvents();
    StudiosView* view = studiosView();
    ASSERT_TRUE(view);
    // The count text has no singular form, so one studio reads "1 studios".
    EXPECT_EQ(view->countText(), "1 studios");
    StudioCard* card = view->cardFor(solo.id);
    ASSERT_TRUE(card);
    // The date is formatted in the default locale as "MMM d".
    EXPECT_EQ(card->lastSessionText(), "Last: " + QLocale().toString(QDate(2026, 12, 10), "MMM d"));
    ASSERT_TRUE(view->addStudioCard());

    // The header's button opens the sheet and leaves the preselected studio alone.
    const QUuid other = QUuid::createUuid();
    state->setNewSessionPreselectedStudioId(other);
    QTest::mouseClick(view->newSessionButton(), Qt::LeftButton);
    EXPECT_TRUE(state->showNewSessionSheet());
    // The header button opens the sheet without changing the preselected id.
    EXPECT_EQ(state->newSessionPreselectedStudioId(), other);
    window->sheetHost()->dismiss();
    QApplication::processEvents();

    // A card preselects its studio, then opens the sheet.
    std::vector<std::optional<QUuid>> idWhenOpened;
    // This captures the preselected id at the moment the sheet opens, proving the preselection
    // happened before the sheet opened.
    QObject::connect(state.get(), &AppState::showNewSessionSheetChanged, [&] {
        if (state->showNewSessionSheet())
            idWhenOpened.push_back(state->newSessionPreselectedStudioId());
    });
    click(view->cardFor(solo.id));
    ASSERT_EQ(idWhenOpened.size(), 1u);
    EXPECT_EQ(idWhenOpened[0], solo.id);
    window->sheetHost()->dismiss();
    QApplication::processEvents();

    // The tile asks for a new studio's name.
    state->setNewStudioName("left over");
    QTest::mouseClick(view->addStudioCard(), Qt::LeftButton);
    EXPECT_TRUE(state->showNewStudioAlert());
    // Opening the tile clears the name left over from before.
    EXPECT_EQ(state->newStudioName(), "");
    window->alertHost()->dismiss();

    // A studio without a last session shows the count alone.
    Studio fresh = studio("Fresh");
    std::vector<Studio> both{solo, fresh};
    state->setStudios(both);
    QApplication::processEvents();
    EXPECT_EQ(view->countText(), "2 studios");
    EXPECT_EQ(view->cardFor(fresh.id)->lastSessionText(), "");
    EXPECT_EQ(view->cardFor(solo.id), card); // kept, not rebuilt
}

TEST_F(StudiosScreenTest, PictureIsTheNewestRecordingWithAMovieElseTheWaveform)
{
    const Studio show = studio("Morning Show");
    const Studio empty = studio("Quiet Room");
    Recording older = makeRecording("Morning Show", "Older", "2026-03-01-0900", 2);
    Recording newer = makeRecording("Morning Show", "Newer", "2026-03-02-0900", 3);
    // "Newest" has no movie, so it cannot supply the picture.
    Recording newest = makeRecording("Morning Show", "Newest", "2026-03-03-0900", 2, false, false);
    // This name shares a prefix with the studio but belongs to another studio, and it is the
    // latest of all.
    Recording otherStudio = makeRecording("Morning Show Extra", "Other", "2026-03-04-0900", 2);
    // The list is out of date order, so the choice cannot rest on list position. Only "Newer"
    // qualifies.
    state->setRecordings({older, newest, otherStudio, newer});
    state->setStudios({show, empty});
    QApplication::processEvents();
    StudiosView* view = studiosView();
    StudioCard* card = view->cardFor(show.id);
    StudioCard* bare = view->cardFor(empty.id);
    ASSERT_TRUE(card && bare);
    // Both thumbnails load asynchronously, so the test waits up to 15 s.
    ASSERT_TRUE(testsupport::waitUntil([&] { return card->thumbnail().loaded() && bare->thumbnail().loaded(); }, 15000));
    const QImage expected = awaitTask(ThumbnailCache::generateThumbnail(*newer.videoPath));
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(card->thumbnail().image(), expected);
    EXPECT_TRUE(bare->thumbnail().image().isNull()); // the generated waveform stays

    sendEnter(card, card->cardRect().center());
    EXPECT_TRUE(card->isHovered());
    // This waits 300 ms so the hover animation has run before the screenshot.
    testsupport::spin(300);
    screenshot("studios-grid-hover");
}

} // namespace
