/*
 * Shows suggested clips in a list beside a video preview and an export queue. Tapping a row
 * selects its suggestion, seeks the player to its start and plays. The plus button appends the
 * suggestion to m_clips as a Clip. After each change, three sync methods redraw from state.
 * syncRows sets the highlight and swaps the plus for a check. syncQueue rebuilds the queue chips.
 * syncPreview shows the timeline or the placeholder. A follower started in the constructor feeds
 * the player position into m_previewTime, and the destructor stops it and pauses the player.
 */
#include "Views/Processing/ClipEditorView.h"

#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Components/VideoPlayerWidget.h"
#include "Views/Processing/FlowLayout.h"
#include "Views/Processing/PostControls.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>
#include <cmath>

namespace {
using PostUi::mono;

// The clip's span as a bar with the playhead where the preview is.
class TimelineStrip : public QWidget {
public:
    // These fields are copied from the selected clip and the player position by syncPreview before
    // each repaint.
    double start = 0;
    double end = 0;
    double time = 0;
    explicit TimelineStrip(QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(12);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        PostUi::fillShapes(p, Theme::accentBlue());
        // The track spans the full width, 6 px tall and centred in the 12 px strip.
        p.drawRoundedRect(QRectF(0, 3, width(), 6), 3, 3);
        // The fraction locates the playhead within the span. With start 10, end 40 and time 25 it
        // is 0.5, and subtracting 6 centres the 12 px dot at half the width. A time outside the
        // span draws no dot. When end equals start, the fraction is infinite or NaN and fails the
        // range check, so no dot is drawn.
        const double position = (time - start) / (end - start);
        if (position >= 0 && position <= 1) {
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(position * width() - 6, 0, 12, 12));
        }
    }
};
} // namespace

ClipEditorView::ClipEditorView(std::vector<ClipSuggestion> suggestions, const std::optional<Transcript>&,
                               const QString& videoURL, const QString&, QWidget* parent)
    : QWidget(parent), m_suggestions(std::move(suggestions)), m_videoURL(videoURL)
{
    QSplitter* split = PostUi::splitView(this);

    // The list.
    auto* list = new QWidget(split);
    list->setMinimumWidth(280);
    QVBoxLayout* listColumn = PostUi::column(list);
    auto* header = PostUi::box(Theme::surfacePrimary(), 0, list);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 16, 16, 16);
    headerRow->addWidget(PostUi::label(QStringLiteral("Suggested Clips"), WFont::title3(), Qt::white, header));
    headerRow->addStretch(1);
    // The badge count is set once here because the suggestion list is fixed at construction.
    m_badge = PostUi::label(QString::number(m_suggestions.size()), WFont::captionBold(), Theme::secondaryText(), header);
    m_badge->setObjectName(QStringLiteral("badge"));
    m_badge->setStyleSheet(QStringLiteral("QLabel#badge { background: %1; border-radius: 10px; padding: 2px 8px; }")
                               .arg(PostUi::css(Theme::surfaceSecondary())));
    headerRow->addWidget(m_badge);
    listColumn->addWidget(header);
    QScrollArea* scroll = PostUi::scroller(Qt::ScrollBarAlwaysOn, list);
    auto* rows = new QWidget;
    scroll->setWidget(rows);
    auto* rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(12, 12, 12, 12);
    rowsColumn->setSpacing(8);
    for (size_t i = 0; i < m_suggestions.size(); ++i) {
        const ClipSuggestion& s = m_suggestions[i];
        // The row is created without a parent and given one right after. It is tapped through
        // onTap instead of a signal.
        auto* row = new TapFrame;
        row->setParent(rows);
        row->setObjectName(QStringLiteral("clipRow"));
        row->setCursor(Qt::PointingHandCursor);
        auto* v = new QVBoxLayout(row);
        v->setContentsMargins(12, 12, 12, 12);
        v->setSpacing(6);
        auto* titleLine = new QHBoxLayout;
        auto* title = PostUi::elidingLabel(s.title, WFont::bodyMedium(), Qt::white, row);
        title->setObjectName(QStringLiteral("clipTitle"));
        title->setMinimumWidth(40);
        // An Ignored horizontal policy stops a long title from widening the row; the title elides
        // instead.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        titleLine->addWidget(title, 1);
        // The row's colour comes from the score once, at construction, and is used for both the
        // dot and the percentage.
        const QColor colour = scoreColour(s.score);
        auto* dot = new QLabel(row);
        dot->setPixmap(PostUi::dotPixmap(colour, 6, 3));
        titleLine->addWidget(dot);
        // Non-finite scores show 0. The clamp keeps the cast to long long in range. A score of
        // 0.834 gives 83.4, shown as 83 percent because the cast truncates.
        const double percent = std::isfinite(s.score) ? std::clamp(s.score * 100, -1e9, 1e9) : 0;
        titleLine->addWidget(PostUi::label(Fmt::c("%lld%%", (long long)percent), mono(10, QFont::Medium), colour, row));
        v->addLayout(titleLine);

        auto* detail = new QHBoxLayout;
        detail->setSpacing(12);
        auto* clock = PostUi::iconLabel(QStringLiteral("clock"), Theme::tertiaryText(), 12, row);
        auto* durationRow = new QHBoxLayout;
        durationRow->setSpacing(4);
        durationRow->addWidget(clock);
        durationRow->addWidget(
            PostUi::label(PostTime::minutesSeconds(s.duration()), WFont::caption(), Theme::tertiaryText(), row));
        detail->addLayout(durationRow);
        auto* reason = PostUi::elidingLabel(s.reason, WFont::caption(), Theme::tertiaryText(), row);
        reason->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        detail->addWidget(reason, 1);
        auto* check = PostUi::iconLabel(QStringLiteral("checkmark.circle.fill"), Theme::statusGreen(), 14, row);
        auto* add = PostUi::iconButton(QStringLiteral("plus.circle"), Theme::accentBlue(), 14, row);
        detail->addWidget(check);
        detail->addWidget(add);
        v->addLayout(detail);

        // Rows whose suggestion has no keywords get no chip row at all.
        if (!s.topicKeywords.empty()) {
            // The chips share the row's width rather than widening the list.
            auto* chips = new ChipRow(row);
            chips->setObjectName(QStringLiteral("keywordChips"));
            QFont small = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
            small.setPixelSize(10);
            for (const QString& keyword : s.topicKeywords) {
                auto* chip = PostUi::elidingLabel(keyword, small, Theme::secondaryText());
                chip->setObjectName(QStringLiteral("chip"));
                chip->setStyleSheet(QStringLiteral("QLabel#chip { background: %1; border-radius: 4px; padding: 2px 6px; }")
                                        .arg(PostUi::css(Theme::surfaceSecondary())));
                chips->addChip(chip);
            }
            v->addWidget(chips);
        }
        // The index is captured by value. m_suggestions is never resized after construction, so it
        // stays valid for the tap and add handlers.
        const int index = int(i);
        row->onTap = [this, index] { selectRow(index); };
        // Each press appends a new Clip. The button hides once syncRows sees the suggestion
        // queued.
        connect(add, &QAbstractButton::clicked, this, [this, index] { addClip(m_suggestions[size_t(index)]); });
        // These three vectors line up index by index with m_suggestions, and syncRows and the
        // accessors rely on that.
        m_rows.push_back(row);
        m_addButtons.push_back(add);
        m_checks.push_back(check);
        rowsColumn->addWidget(row);
    }
    rowsColumn->addStretch(1);
    listColumn->addWidget(scroll, 1);

    // The preview.
    auto* preview = new QWidget(split);
    preview->setMinimumWidth(400);
    QVBoxLayout* previewColumn = PostUi::column(preview);
    m_player = PostUi::previewPlayer(preview);
    m_player->setMinimumHeight(200);
    previewColumn->addWidget(m_player, 1);

    // The timeline box and the placeholder take turns: syncPreview shows exactly one of them.
    m_timelineHost = PostUi::box(Theme::surfacePrimary(), 0, preview);
    auto* timelineColumn = new QVBoxLayout(m_timelineHost);
    timelineColumn->setContentsMargins(16, 16, 16, 16);
    timelineColumn->setSpacing(8);
    auto* strip = new QHBoxLayout;
    m_timelineStart = PostUi::label(QString(), mono(11, QFont::Normal), Theme::secondaryText(), m_timelineHost);
    m_timeline = new TimelineStrip(m_timelineHost);
    m_timelineEnd = PostUi::label(QString(), mono(11, QFont::Normal), Theme::secondaryText(), m_timelineHost);
    strip->addWidget(m_timelineStart);
    strip->addWidget(m_timeline, 1);
    strip->addWidget(m_timelineEnd);
    timelineColumn->addLayout(strip);
    m_timelineDuration = PostUi::label(QString(), WFont::caption(), Theme::tertiaryText(), m_timelineHost);
    timelineColumn->addWidget(m_timelineDuration);
    previewColumn->addWidget(m_timelineHost);

    m_placeholder = new QWidget(preview);
    auto* placeholderColumn = new QVBoxLayout(m_placeholder);
    placeholderColumn->setSpacing(12);
    placeholderColumn->addStretch(1);
    auto* film = PostUi::iconLabel(QStringLiteral("film"), Theme::tertiaryText(), 32, m_placeholder);
    film->setAlignment(Qt::AlignCenter);
    placeholderColumn->addWidget(film);
    auto* hint = PostUi::label(QStringLiteral("Select a clip to preview"), WFont::body(14, FontWeight::regular),
                               Theme::secondaryText(), m_placeholder);
    hint->setAlignment(Qt::AlignCenter);
    placeholderColumn->addWidget(hint);
    placeholderColumn->addStretch(1);
    previewColumn->addWidget(m_placeholder, 1);

    m_queueBar = PostUi::box(Theme::backgroundSecondary(), 0, preview);
    auto* queueColumn = new QVBoxLayout(m_queueBar);
    queueColumn->setContentsMargins(12, 12, 12, 12);
    queueColumn->setSpacing(8);
    m_queueTitle = PostUi::label(QString(), WFont::captionBold(), Qt::white, m_queueBar);
    queueColumn->addWidget(m_queueTitle);
    QScrollArea* chipScroll = PostUi::scroller(Qt::ScrollBarAlwaysOff, m_queueBar);
    chipScroll->setFixedHeight(44);
    auto* chipHost = new QWidget;
    m_chips = new QHBoxLayout(chipHost);
    m_chips->setContentsMargins(0, 0, 0, 0);
    m_chips->setSpacing(8);
    // This stretch stays as the last item. syncQueue deletes everything before it and inserts
    // chips in front, so the chips stay left-aligned.
    m_chips->addStretch(1);
    chipScroll->setWidget(chipHost);
    queueColumn->addWidget(chipScroll);
    previewColumn->addWidget(m_queueBar);

    split->addWidget(list);
    split->addWidget(preview);
    // The starting split is 320 px for the list and 680 px for the preview, and extra width goes
    // to the preview.
    split->setSizes({320, 680});
    split->setStretchFactor(1, 1);

    // The playhead follows the preview's position.
    m_follow.follow(m_player, [this](double t) {
        m_previewTime = t;
        syncPreview();
    });
    m_follow.start();
    m_player->setSource(videoURL);
    // At start nothing is selected or queued, so the placeholder shows, the queue bar is hidden
    // and every row shows its plus button.
    syncRows();
    syncQueue();
    syncPreview();
}

ClipEditorView::~ClipEditorView() { cleanupPlayer(); }

void ClipEditorView::cleanupPlayer()
{
    // The position follower is stopped and the player paused. The destructor relies on this so no
    // playback or callbacks outlive the view.
    m_follow.stop();
    m_player->pause();
}

QWidget* ClipEditorView::row(int index) const
{
    // Out-of-range indices, negative ones included, return nullptr instead of failing.
    return index >= 0 && index < int(m_rows.size()) ? m_rows[size_t(index)] : nullptr;
}

QAbstractButton* ClipEditorView::addButton(int index) const
{
    return index >= 0 && index < int(m_addButtons.size()) ? m_addButtons[size_t(index)] : nullptr;
}

QString ClipEditorView::formatTimestamp(double seconds) { return Fmt::duration(seconds); }

QColor ClipEditorView::scoreColour(double score)
{
    // The thresholds are strict. A score of exactly 0.7 is orange, 0.71 is green, and exactly 0.4
    // falls to secondary text.
    if (score > 0.7)
        return Theme::statusGreen();
    if (score > 0.4)
        return Theme::statusOrange();
    return Theme::secondaryText();
}

void ClipEditorView::selectRow(int index)
{
    // The suggestion is copied, and the index is not checked; it comes only from the rows' own tap
    // handlers.
    m_selectedClip = m_suggestions[size_t(index)];
    syncRows();
    syncPreview();
    previewClip(*m_selectedClip);
}

void ClipEditorView::previewClip(const ClipSuggestion& suggestion)
{
    // A negative start time is clamped to 0 before seeking.
    m_player->seek(std::max(0.0, suggestion.startTime));
    m_player->play();
}

bool ClipEditorView::isQueued(const ClipSuggestion& s) const
{
    // A suggestion counts as queued when a clip has exactly the same start and end times, compared
    // as doubles rather than by id.
    return std::any_of(m_clips.begin(), m_clips.end(),
                       [&](const Clip& c) { return c.startTime == s.startTime && c.endTime == s.endTime; });
}

void ClipEditorView::addClip(const ClipSuggestion& suggestion)
{
    // Each clip is built with default ExportOptions.
    m_clips.push_back(Clip::from(suggestion, ExportOptions{}));
    syncRows();
    syncQueue();
}

void ClipEditorView::removeClip(const QUuid& id)
{
    // This removes every clip with that id, and does nothing if none matches.
    std::erase_if(m_clips, [&](const Clip& c) { return c.id == id; });
    syncRows();
    syncQueue();
}

void ClipEditorView::syncRows()
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // Selection is matched by the suggestion's id against the stored copy.
        const bool selected = m_selectedClip && m_selectedClip->id == m_suggestions[i].id;
        PostUi::setBoxColours(static_cast<QFrame*>(m_rows[i]),
                              selected ? PostUi::withAlpha(Theme::accentBlue(), 0.1) : Theme::surfacePrimary(), 8,
                              selected ? Theme::accentBlue() : Theme::borderSubtle());
        const bool queued = isQueued(m_suggestions[i]);
        m_checks[i]->setVisible(queued);
        m_addButtons[i]->setVisible(!queued);
    }
}

void ClipEditorView::syncQueue()
{
    m_queueBar->setVisible(!m_clips.empty());
    m_queueTitle->setText(Fmt::c("Export Queue (%d)", int(m_clips.size())));
    // Deletes every chip but keeps the trailing stretch as the one remaining item.
    while (m_chips->count() > 1) {
        QLayoutItem* item = m_chips->takeAt(0);
        delete item->widget();
        delete item;
    }
    int at = 0;
    for (const Clip& clip : m_clips) {
        // The chip is created without a parent; insertWidget reparents it into the chip host.
        auto* chip = PostUi::box(Theme::surfaceSecondary(), 6);
        auto* h = new QHBoxLayout(chip);
        h->setContentsMargins(10, 6, 10, 6);
        h->setSpacing(6);
        h->addWidget(PostUi::label(clip.title, WFont::caption(), Qt::white, chip));
        auto* remove = PostUi::iconButton(QStringLiteral("xmark.circle.fill"), Theme::secondaryText(), 10, chip);
        const QUuid id = clip.id;
        // A queued connection is needed because removeClip runs syncQueue, which deletes this chip
        // and its button. Queuing delays that until the click signal has returned, so the button
        // is not destroyed while it is still emitting.
        connect(remove, &QAbstractButton::clicked, this, [this, id] { removeClip(id); }, Qt::QueuedConnection);
        h->addWidget(remove);
        m_chips->insertWidget(at++, chip);
    }
}

void ClipEditorView::syncPreview()
{
    // Exactly one of the timeline and the placeholder is visible, chosen by whether a clip is
    // selected.
    m_timelineHost->setVisible(m_selectedClip.has_value());
    m_placeholder->setVisible(!m_selectedClip.has_value());
    if (!m_selectedClip)
        return;
    // The cast holds because m_timeline was created as a TimelineStrip in the constructor.
    auto* strip = static_cast<TimelineStrip*>(m_timeline);
    strip->start = m_selectedClip->startTime;
    strip->end = m_selectedClip->endTime;
    // The latest player position may fall outside the clip, and then the strip draws no playhead.
    strip->time = m_previewTime;
    strip->update();
    m_timelineStart->setText(formatTimestamp(m_selectedClip->startTime));
    m_timelineEnd->setText(formatTimestamp(m_selectedClip->endTime));
    m_timelineDuration->setText(QStringLiteral("Duration: ") + PostTime::minutesSeconds(m_selectedClip->duration()));
}
