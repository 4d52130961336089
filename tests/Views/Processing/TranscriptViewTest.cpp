// The transcript against a playing counter movie, and the clip editor's preview.
#include "Utilities/FontRegistry.h"
#include "Utilities/Theme.h"
#include "Views/Components/VideoFrameView.h"
#include "Views/Components/VideoPlayerWidget.h"
#include "Views/Processing/ClipEditorView.h"
#include "Views/Processing/PostControls.h"
#include "Views/Processing/TranscriptBody.h"
#include "Views/Processing/TranscriptView.h"
#include "support/ClipMediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMediaPlayer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>

namespace {
// Writes a PNG of the widget only when VELMARINTH_SCREENSHOT_DIR is set and non-empty, otherwise
// it does nothing. The file is the directory, a slash, `name` and ".png", so "transcript-view"
// becomes <dir>/transcript-view.png.
void screenshot(QWidget* widget, const QString& name)
{
    if (const QByteArray out = qgetenv("VELMARINTH_SCREENSHOT_DIR"); !out.isEmpty())
        widget->grab().save(QString::fromUtf8(out) + "/" + name + ".png");
}

// Each call gets a fresh UUID and a fixed confidence of 0.9. The tag defaults to content, so
// callers pass one only for fillers and false starts.
TranscriptWord word(const QString& text, double start, double end, WordTag tag = WordTag::content)
{
    return TranscriptWord{QUuid::createUuid(), text, start, end, 0.9f, std::nullopt, tag};
}

// 30 segments of 0.3 s, three words each, speakers alternating; the first holds a filler
// and the second a false start, so the tags and the speaker colours all show.
Transcript handMade()
{
    Transcript t;
    t.id = QUuid::createUuid();
    const Speaker host = Speaker::host();
    const Speaker guest = Speaker::participant(1);
    t.speakers = {host, guest};
    for (int i = 0; i < 30; ++i) {
        TranscriptSegment s;
        s.id = QUuid::createUuid();
        s.speaker = i % 2 ? guest : host;
        // Segment i spans 0.3·i to 0.3·i + 0.3 seconds, so segment 20 runs from 6.0 s to 6.3 s.
        s.startTime = i * 0.3;
        s.endTime = i * 0.3 + 0.3;
        for (int k = 0; k < 3; ++k) {
            WordTag tag = WordTag::content;
            // Segment 0 word 1 is the only filler and segment 1 word 0 the only false start; every
            // other word is content.
            if (i == 0 && k == 1)
                tag = WordTag::filler;
            if (i == 1 && k == 0)
                tag = WordTag::falseStart;
            // The filler reads "um" and every other word "word" plus 3·i + k, so segment 1 word 0
            // is "word3". Word k spans startTime + 0.1·k for 0.1 s, so segment 20 word 2 starts at
            // 6.2 s.
            s.words.push_back(word(tag == WordTag::filler ? QStringLiteral("um") : QStringLiteral("word%1").arg(i * 3 + k),
                                   s.startTime + k * 0.1, s.startTime + k * 0.1 + 0.1, tag));
        }
        t.segments.push_back(s);
    }
    t.language = "en";
    return t;
}

// SetUpTestSuite runs once for all tests in the suite. SetUp runs before each test and writes a
// fresh counter video into a new temporary directory.
class TranscriptViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Standard output is captured while fonts register; GetCapturedStdout ends the capture and
        // the text is dropped, so none of it reaches the test log.
        testing::internal::CaptureStdout();
        FontRegistry::registerFonts();
        testing::internal::GetCapturedStdout();
        Theme::applyDarkAppearance();
    }
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test if the temporary directory or the video cannot be
        // made, so no test runs without a movie.
        ASSERT_TRUE(dir.isValid());
        video = dir.filePath("video.mp4");
        ASSERT_TRUE(clipmedia::makeCounterVideo(video, 10));
    }
    // The directory, and the video in it, are removed when the fixture is destroyed after each
    // test.
    QTemporaryDir dir;
    QString video;
};

double playerPosition(VideoPlayerWidget* player) { return player->position(); }
} // namespace

TEST_F(TranscriptViewTest, HighlightFollowsPlaybackAndClicksSeekWithoutPlaying)
{
    TranscriptView view(handMade(), video);
    view.resize(1000, 600);
    view.show();
    TranscriptBody* body = view.body();
    VideoPlayerWidget* player = view.playerWidget();
    // There is one row per segment, so handMade's 30 segments give 30 rows.
    EXPECT_EQ(body->rowCount(), 30);
    EXPECT_EQ(view.timeLabel()->text(), "0:00");
    // The first picture shows before Play, and nothing moves.
    EXPECT_TRUE(testsupport::waitUntil([&] { return player->frameView()->frameCount() > 0; }, 5000));
    // After the first frame appears, the test waits 300 ms more to show that the time stays at 0
    // and nothing plays without Play.
    testsupport::spin(300);
    EXPECT_EQ(view.currentTime(), 0.0);
    EXPECT_FALSE(view.isPlaying());

    // Play: the position label and the highlight move within a second.
    view.playButton()->click();
    EXPECT_TRUE(view.isPlaying());
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.currentTime() > 0.5; }, 5000));
    view.playButton()->click();
    EXPECT_FALSE(view.isPlaying());
    // The view reports paused at once, but the media player's own state is awaited separately
    // before positions are compared.
    ASSERT_TRUE(testsupport::waitUntil([&] { return player->player()->playbackState() != QMediaPlayer::PlayingState; }));
    // The 150 ms spin lets the last position update reach the body before its time is read.
    testsupport::spin(150);
    const double t = body->currentTime();
    // The body's time must be within 0.11 s of the player's position, about one 0.1 s word.
    EXPECT_NEAR(t, playerPosition(player), 0.11);
    const auto current = body->currentWords();
    ASSERT_FALSE(current.empty());
    // Each highlighted word's span must contain t; for example, at t = 0.75 only segment 2 word 1
    // (0.7–0.8 s) qualifies.
    for (const auto& [s, w] : current) {
        const TranscriptWord& shown = body->transcript().segments[size_t(s)].words[size_t(w)];
        EXPECT_LE(shown.startTime, t);
        EXPECT_GE(shown.endTime, t);
    }
    // The expected label is m:ss built from whole seconds, which holds only while t is below 10 s;
    // for example, t = 0.8 gives "0:00".
    EXPECT_EQ(view.timeLabel()->text(), "0:0" + QString::number(int(t)));
    screenshot(&view, "transcript-view");

    // A click on a word seeks to its start and does not play.
    const int seg = 20;
    // Segment 20 word 2 starts at 6.2 s, far enough down that the body must scroll to show it.
    const QRectF rect = body->wordRect(seg, 2);
    ASSERT_FALSE(rect.isEmpty());
    // Scrolls so the word sits about 100 px below the viewport top and is visible before the
    // click.
    body->verticalScrollBar()->setValue(int(rect.top()) - 100);
    // wordRect is in content coordinates, so the scroll offset is subtracted to get the viewport
    // point that the click uses.
    const QPoint at = rect.center().toPoint() - QPoint(0, body->verticalScrollBar()->value());
    ASSERT_EQ(body->wordAt(at), (std::pair{seg, 2}));
    QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, at);
    // The target is that word's start, about 6.2 s; the wait accepts a time within 0.15 s of it.
    const double target = body->transcript().segments[seg].words[2].startTime;
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::abs(view.currentTime() - target) < 0.15; }, 5000))
        << view.currentTime();
    EXPECT_NE(player->player()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_FALSE(view.isPlaying());

    // Seeking to a late segment centres its row (after the 0.2 s animation).
    const QRectF late = body->rowRect(seg);
    // The expected scroll puts the row centre at the viewport centre, clamped to the bar's range.
    // For example, a row centre at 1200 px in a 500 px viewport gives 950.
    const int wanted = std::clamp(int(std::lround(late.center().y() - body->viewport()->height() / 2.0)),
                                  0, body->verticalScrollBar()->maximum());
    // Guards that row 20 lies far enough down that centring actually moves the scroll bar.
    ASSERT_GT(wanted, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return body->verticalScrollBar()->value() == wanted; }, 2000))
        << body->verticalScrollBar()->value() << " vs " << wanted;

    // −5 s at about 3.2 s lands on 0, never below.
    view.seekTo(3.2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::abs(view.currentTime() - 3.2) < 0.15; }, 5000));
    // The back button from about 3.2 s would give −1.8 s; the check expects it to stop at 0.
    view.backButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.currentTime() < 0.05; }, 5000)) << view.currentTime();
    EXPECT_GE(playerPosition(player), 0.0);
    // Forward from 0 is expected to land at 5.0 s, within 0.15 s.
    view.forwardButton()->click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return std::abs(view.currentTime() - 5.0) < 0.15; }, 5000));
}

TEST_F(TranscriptViewTest, HidingFillersClosesTheGapsAndPaintingStaysWithinView)
{
    TranscriptView view(handMade(), video);
    view.resize(1000, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    TranscriptBody* body = view.body();
    // These rects are taken while fillers still show: the filler and the content word after it in
    // segment 0.
    const QRectF filler = body->wordRect(0, 1);
    const QRectF after = body->wordRect(0, 2);
    ASSERT_FALSE(filler.isEmpty());
    EXPECT_GT(after.left(), filler.right());
    // With fillers shown, segment 1's false start has a rect too.
    EXPECT_FALSE(body->wordRect(1, 0).isEmpty());

    // The switch hides false starts along with fillers: both rects become empty.
    view.fillersSwitch()->click();
    EXPECT_FALSE(body->showFillers());
    EXPECT_TRUE(body->wordRect(0, 1).isEmpty());
    EXPECT_TRUE(body->wordRect(1, 0).isEmpty());
    // The next word moves into the filler's place.
    EXPECT_DOUBLE_EQ(body->wordRect(0, 2).left(), filler.left());
    // A click where the filler was now hits the word that took its place.
    const QPoint at = (filler.topLeft() + QPointF(2, 2)).toPoint();
    EXPECT_EQ(body->wordAt(at), (std::pair{0, 2}));

    // Only the rows in view are painted.
    body->viewport()->repaint();
    EXPECT_GT(body->paintedRowCount(), 0);
    // A count below the 30 rows shows that rows outside the viewport are skipped.
    EXPECT_LT(body->paintedRowCount(), body->rowCount());
    screenshot(&view, "transcript-view-no-fillers");
    view.fillersSwitch()->click();
    // Switching fillers back on restores the word's original position.
    EXPECT_DOUBLE_EQ(body->wordRect(0, 2).left(), after.left());
}

TEST_F(TranscriptViewTest, EmptyTranscriptStillPlays)
{
    // A default-constructed transcript has no segments, so the body has no rows and paints none,
    // while the video still plays.
    Transcript empty;
    TranscriptView view(empty, video);
    view.resize(900, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.body()->rowCount(), 0);
    view.playButton()->click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return view.currentTime() > 0.3; }, 5000));
    view.body()->viewport()->repaint();
    EXPECT_EQ(view.body()->paintedRowCount(), 0);
}

TEST_F(TranscriptViewTest, ClipEditorPreviewsFromTheClipStartAndKeepsItsQueue)
{
    std::vector<ClipSuggestion> suggestions;
    // High and Low share the 2–4 s span, which the queue checks rely on. Lowest covers a full
    // hour.
    for (auto [title, score, start, end] : {std::tuple{"High", 0.71, 2.0, 4.0}, std::tuple{"Mid", 0.7, 5.0, 8.0},
                                           std::tuple{"Low", 0.41, 2.0, 4.0}, std::tuple{"Lowest", 0.4, 0.0, 3600.0}}) {
        ClipSuggestion s;
        s.id = QUuid::createUuid();
        s.title = title;
        s.reason = "Topic segment";
        s.score = score;
        s.startTime = start;
        s.endTime = end;
        s.topicKeywords = {"alpha", "beta"};
        suggestions.push_back(s);
    }
    // These checks fix the boundaries: 0.71 is green, 0.7 and 0.41 are orange, and 0.4 falls to
    // secondary text.
    EXPECT_EQ(ClipEditorView::scoreColour(0.71), Theme::statusGreen());
    EXPECT_EQ(ClipEditorView::scoreColour(0.7), Theme::statusOrange());
    EXPECT_EQ(ClipEditorView::scoreColour(0.41), Theme::statusOrange());
    EXPECT_EQ(ClipEditorView::scoreColour(0.4), Theme::secondaryText());
    // Fractions are dropped (59.9 s gives "0:59"), and an hour field appears from 3600 s; for
    // example, 3725 s is 1 h 2 min 5 s, giving "1:02:05".
    for (auto [seconds, text] : {std::pair{59.9, "0:59"}, std::pair{3599.9, "59:59"}, std::pair{3600.0, "1:00:00"},
                                 std::pair{3725.0, "1:02:05"}})
        EXPECT_EQ(ClipEditorView::formatTimestamp(seconds), text);

    ClipEditorView view(suggestions, std::nullopt, video, QString());
    view.resize(1000, 600);
    view.show();
    // The badge counts all four suggestions. The placeholder shows and the queue bar stays hidden
    // until something is selected or queued.
    EXPECT_EQ(view.countBadge()->text(), "4");
    EXPECT_TRUE(view.placeholder()->isVisible());
    EXPECT_FALSE(view.queueBar()->isVisible());

    // A tap on the row selects it, seeks to its start and plays on past its end, from the start
    // even while the movie is still loading (as it is this soon after the view opens).
    VideoPlayerWidget* preview = view.playerWidget();
    std::vector<int> played;
    // Records the counter value of each frame shown while the player is playing. Using &view as
    // the context ties the connection's lifetime to the view.
    QObject::connect(preview->frameView(), &VideoFrameView::frameShown, &view, [&] {
        if (preview->player()->playbackState() == QMediaPlayer::PlayingState)
            played.push_back(clipmedia::readCounter(preview->frameView()->image().convertToFormat(QImage::Format_Grayscale8)));
    });
    // This is a snapshot of the preview time, so the wait below can see the playhead's first move.
    const double before = view.previewTime();
    // Row 1 is "Mid", the 5–8 s clip.
    QTest::mouseClick(view.row(1), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(view.selectedClip().has_value());
    EXPECT_EQ(view.selectedClip()->title, "Mid");
    EXPECT_TRUE(view.timeline()->isVisible());
    // The playhead's first move is to the clip start; a busy machine's player may land a few
    // frames before it. Loading takes long on a busy machine: the waits are for the state.
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.previewTime() != before; }, 60000));
    EXPECT_NEAR(view.previewTime(), 5.0, 0.4);
    // The counter value expected at the clip's 5.0 s start, 5 × 30 = 150.
    constexpr int kStartFrame = 5 * 30;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !played.empty() && played.back() >= kStartFrame; }, 60000))
        << (played.empty() ? -1 : played.back());
    // No frame shown during playback may read below 150 − 12 = 138, so at most 12 frames before
    // the clip start are allowed.
    EXPECT_GE(*std::min_element(played.begin(), played.end()), kStartFrame - 12) << "played from before the clip";
    EXPECT_EQ(preview->player()->playbackState(), QMediaPlayer::PlayingState);
    QStringList timelineTexts;
    // The timeline's labels are collected from its parent: start "0:05", end "0:08" and duration 8
    // − 5 = 3 s, shown as "Duration: 0:03".
    for (QLabel* label : view.timeline()->parentWidget()->findChildren<QLabel*>())
        timelineTexts << label->text();
    EXPECT_TRUE(timelineTexts.contains("0:05"));
    EXPECT_TRUE(timelineTexts.contains("0:08"));
    EXPECT_TRUE(timelineTexts.contains("Duration: 0:03"));

    // "+" queues the clip: every row with the same span shows the check.
    view.addButton(0)->click();
    EXPECT_TRUE(view.isQueued(suggestions[0]));
    EXPECT_FALSE(view.addButton(0)->isVisible());
    EXPECT_FALSE(view.addButton(2)->isVisible());
    EXPECT_TRUE(view.addButton(1)->isVisible());
    EXPECT_TRUE(view.queueBar()->isVisible());
    EXPECT_EQ(view.queueTitle()->text(), "Export Queue (1)");
    view.addButton(1)->click();
    EXPECT_EQ(view.queueTitle()->text(), "Export Queue (2)");
    // The 200 ms spin lets the layout settle before the screenshot.
    testsupport::spin(200);
    screenshot(&view, "clip-editor");
    // Removing the first chip keeps the other in place.
    view.removeClip(view.clips().front().id);
    ASSERT_EQ(view.clips().size(), 1u);
    EXPECT_EQ(view.clips().front().title, "Mid");
    EXPECT_TRUE(view.addButton(0)->isVisible());
    // Removing the last queued clip hides the queue bar again.
    view.removeClip(view.clips().front().id);
    EXPECT_FALSE(view.queueBar()->isVisible());
}
