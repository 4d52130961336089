/*
 * Lays out and paints the transcript as one scrolling surface and keeps it in step with the play
 * position. The constructor measures every word once, then layoutRows turns those sizes into one
 * Row per segment through FlowLayout; it runs again whenever the viewport width or the filler
 * setting changes, and paintEvent and centreOn also re-run it when m_laidOutWidth no longer
 * matches. Painting and hit tests work in content coordinates and subtract the scroll bar's value.
 * setCurrentTime uses a binary search over segments sorted by start time, repaints only the rows
 * or words whose highlight changed, and scrolls to the first active row.
 */
#include "Views/Processing/TranscriptBody.h"

#include "Utilities/Theme.h"
#include "Views/Processing/PostControls.h"
#include "Views/Processing/FlowLayout.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {
// A row's height is 2 × rowPadding + header height + headerGap + wrapped words height, for example
// 20 + 14 + 4 + 18 = 56, and the next row starts rowSpacing below it.
constexpr double outerPadding = 16;
constexpr double rowSpacing = 12;
constexpr double rowPadding = 10;
constexpr double headerGap = 4;
constexpr double wordSpacing = 2;

QFont wordFont() { return WFont::body(14, FontWeight::regular); }
QFont timeFont() { return PostUi::mono(10); }

using PostUi::withAlpha;

// Content words get transparent here; paintEvent gives them no tint unless they are current.
QColor tagColor(WordTag tag)
{
    switch (tag) {
    case WordTag::filler:
        return Theme::statusOrange();
    case WordTag::falseStart:
        return Theme::statusRed();
    case WordTag::repetition:
        return Theme::purple();
    case WordTag::content:
        break;
    }
    return Qt::transparent;
}
} // namespace

TranscriptBody::TranscriptBody(Transcript transcript, QWidget* parent)
    : QAbstractScrollArea(parent), m_transcript(std::move(transcript)), m_wordFont(wordFont()),
      m_labelFont(WFont::captionBold()), m_timeFont(timeFont())
{
    // With the vertical bar always shown, the viewport width stays the same whether or not the
    // content overflows, so the bar's range never changes the wrapping width.
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::PointingHandCursor);
    verticalScrollBar()->setSingleStep(20);
    // Order matters: layoutRows reads m_wordSizes and m_headerWidths, which only measure fills.
    measure();
    layoutRows();
}

void TranscriptBody::measure()
{
    const QFontMetricsF words(m_wordFont);
    const QFontMetricsF label(m_labelFont);
    const QFontMetricsF time(m_timeFont);
    m_headerHeight = std::max(label.height(), time.height());
    const double wordHeight = words.height();
    m_wordSizes.clear();
    // One empty QStaticText list per segment, so paintEvent can fill each list the first time its
    // row is drawn.
    m_wordTexts.assign(m_transcript.segments.size(), {});
    m_timeTexts.clear();
    m_headerWidths.clear();
    // Speech repeats its words: measure each text once.
    QHash<QString, double> widths;
    for (const TranscriptSegment& segment : m_transcript.segments) {
        std::vector<QSizeF> sizes;
        sizes.reserve(segment.words.size());
        for (const TranscriptWord& word : segment.words) {
            auto known = widths.constFind(word.text);
            if (known == widths.constEnd())
                known = widths.insert(word.text, words.horizontalAdvance(word.text));
            sizes.emplace_back(*known, wordHeight);
        }
        m_wordSizes.push_back(std::move(sizes));
        m_timeTexts.push_back(PostTime::minutesSeconds(segment.startTime));
        double width = time.horizontalAdvance(m_timeTexts.back());
        if (segment.speaker)
            width += label.horizontalAdvance(segment.speaker->label) + 8;
        m_headerWidths.push_back(width);
    }
}

void TranscriptBody::layoutRows()
{
    // The wrapping width is the viewport minus both outer and row paddings, for example 400 − 32 −
    // 20 = 348; it is clamped at 0 for very narrow views.
    const double available = std::max(0.0, viewport()->width() - 2 * outerPadding - 2 * rowPadding);
    m_laidOutWidth = viewport()->width();
    m_rows.assign(m_transcript.segments.size(), Row{});
    double top = outerPadding;
    std::vector<QSizeF> shown;
    for (size_t s = 0; s < m_rows.size(); ++s) {
        Row& row = m_rows[s];
        const auto& words = m_transcript.segments[s].words;
        shown.clear();
        for (size_t w = 0; w < words.size(); ++w) {
            // Hidden words are left out of row.words, so row.places and row.words stay parallel,
            // and positions are indexes into segment.words, not into the shown list.
            if (!m_showFillers && words[w].tag != WordTag::content)
                continue;
            row.words.push_back(int(w));
            shown.push_back(m_wordSizes[s][w]);
        }
        FlowLayout::Arrangement flow = FlowLayout::arrange(shown, wordSpacing, available);
        row.places = std::move(flow.positions);
        row.top = top;
        // A row is at least as wide as its header, so a row with few words still encloses its
        // speaker and time.
        row.width = std::max(flow.size.width(), m_headerWidths[s]) + 2 * rowPadding;
        row.height = 2 * rowPadding + m_headerHeight + headerGap + flow.size.height();
        top += row.height + rowSpacing;
    }
    // The loop leaves top one rowSpacing past the last row. With two 56-high rows, top goes 16 →
    // 84 → 152, and the content height is 152 − 12 + 16 = 156. With no rows it is 0.
    m_contentHeight = m_rows.empty() ? 0 : top - rowSpacing + outerPadding;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // The range is the content height rounded up, minus one page, and never below 0, so short
    // content does not scroll.
    bar->setRange(0, std::max(0, int(std::ceil(m_contentHeight)) - viewport()->height()));
}

QPointF TranscriptBody::wordsOrigin(const Row& row) const
{
    return {outerPadding + rowPadding, row.top + rowPadding + m_headerHeight + headerGap};
}

bool TranscriptBody::active(int segment, double t) const
{
    const TranscriptSegment& s = m_transcript.segments[size_t(segment)];
    // Both ends are inclusive, so a time on a boundary makes both adjoining segments active.
    return s.startTime <= t && t <= s.endTime;
}

std::pair<int, int> TranscriptBody::activeRange(double t) const
{
    // Segments are in time order: those containing t end just before the first that starts after it.
    const auto& segments = m_transcript.segments;
    // Finds the first segment whose start is after t. The walk back then stops at the first
    // earlier segment that ends before t. Example: segments [0,5], [5,9], [10,12] with t = 5 give
    // last = 2 and then first = 0. With t = 9.5 the result is the empty range [2,2).
    const auto after = std::upper_bound(segments.begin(), segments.end(), t,
                                        [](double v, const TranscriptSegment& s) { return v < s.startTime; });
    int last = int(after - segments.begin());
    int first = last;
    while (first > 0 && segments[size_t(first - 1)].endTime >= t)
        --first;
    return {first, last};
}

QRectF TranscriptBody::rowRect(int segment) const
{
    // Out-of-range indexes give an empty rect, which callers can pass to update without harm.
    if (segment < 0 || segment >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[size_t(segment)];
    return {outerPadding, row.top, row.width, row.height};
}

QRectF TranscriptBody::wordRect(int segment, int word) const
{
    if (segment < 0 || segment >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[size_t(segment)];
    // A linear search for the word's position among the shown words, since places is indexed by
    // that position and not by the word index.
    const auto at = std::find(row.words.begin(), row.words.end(), word);
    if (at == row.words.end())
        return {};
    const size_t k = size_t(at - row.words.begin());
    return QRectF(wordsOrigin(row) + row.places[k], m_wordSizes[size_t(segment)][size_t(word)]);
}

std::optional<std::pair<int, int>> TranscriptBody::wordAt(QPoint viewportPoint) const
{
    // Only y takes the scroll offset, because horizontal scrolling is turned off.
    const double y = viewportPoint.y() + verticalScrollBar()->value();
    const double x = viewportPoint.x();
    // The candidate row is the last one starting at or above y. A point above the first row, or in
    // the spacing below a row, matches no word rectangle and gives nullopt.
    const auto row = std::upper_bound(m_rows.begin(), m_rows.end(), y,
                                      [](double v, const Row& r) { return v < r.top; });
    if (row == m_rows.begin())
        return std::nullopt;
    const int s = int(row - m_rows.begin()) - 1;
    const Row& r = m_rows[size_t(s)];
    const QPointF origin = wordsOrigin(r);
    for (size_t k = 0; k < r.words.size(); ++k) {
        const QRectF rect(origin + r.places[k], m_wordSizes[size_t(s)][size_t(r.words[k])]);
        if (rect.contains(x, y))
            return std::pair{s, r.words[k]};
    }
    return std::nullopt;
}

std::vector<std::pair<int, int>> TranscriptBody::currentWords() const
{
    std::vector<std::pair<int, int>> current;
    const auto [first, last] = activeRange(m_currentTime);
    // Only active rows and their shown words are checked, matching the highlight paintEvent draws.
    for (int s = first; s < last; ++s)
        for (int w : m_rows[size_t(s)].words) {
            const TranscriptWord& word = m_transcript.segments[size_t(s)].words[size_t(w)];
            if (word.startTime <= m_currentTime && m_currentTime <= word.endTime)
                current.emplace_back(s, w);
        }
    return current;
}

void TranscriptBody::setCurrentTime(double seconds)
{
    if (seconds == m_currentTime)
        return;
    // The old highlight is captured before m_currentTime changes, so both old and new regions can
    // be repainted.
    const auto before = activeRange(m_currentTime);
    const auto wordsBefore = currentWords();
    m_currentTime = seconds;
    const auto now = activeRange(seconds);
    if (before == now) {
        // Same rows highlighted: only the words whose highlight moved change.
        const auto wordsNow = currentWords();
        if (wordsNow != wordsBefore) {
            const int offset = verticalScrollBar()->value();
            for (const auto& list : {wordsBefore, wordsNow})
                for (const auto& [s, w] : list)
                    viewport()->update(wordRect(s, w).translated(0, -offset).toAlignedRect().adjusted(-1, -1, 1, 1));
        }
    } else {
        updateRows(before);
        updateRows(now);
    }
    // When no segment contains the new time, the scroll position is left where it was.
    if (now.first < now.second)
        centreOn(now.first);
}

void TranscriptBody::updateRows(std::pair<int, int> range)
{
    const int offset = verticalScrollBar()->value();
    for (int s = range.first; s < range.second; ++s)
        viewport()->update(rowRect(s).translated(0, -offset).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void TranscriptBody::centreOn(int segment)
{
    // Row tops depend on the wrapping width, so a stale layout would centre the wrong position.
    if (m_laidOutWidth != viewport()->width())
        layoutRows();
    const QRectF row = rowRect(segment);
    QScrollBar* bar = verticalScrollBar();
    // Example: a row centred at 500 in a 300-high viewport gives a target of 350, clamped to the
    // bar's range.
    const int target = std::clamp(int(std::lround(row.center().y() - viewport()->height() / 2.0)), bar->minimum(),
                                  bar->maximum());
    if (!m_animated) {
        // A running animation is stopped first, or its next step would overwrite the jump.
        if (m_scroll)
            m_scroll->stop();
        m_scrollTarget = target;
        bar->setValue(target);
        return;
    }
    // Repeated calls within the same segment keep the same target, so an animation already heading
    // there is not restarted, and none starts once the position is reached.
    if (target == m_scrollTarget && ((m_scroll && m_scroll->state() == QAbstractAnimation::Running) ||
                                     bar->value() == target))
        return;
    m_scrollTarget = target;
    if (!m_scroll) {
        // The animation is created once as a child of this widget and then reused for each new
        // target.
        m_scroll = new QVariantAnimation(this);
        m_scroll->setDuration(200);
        m_scroll->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_scroll, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
    }
    m_scroll->stop();
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(target);
    m_scroll->start();
}

void TranscriptBody::setShowFillers(bool show)
{
    if (m_showFillers == show)
        return;
    m_showFillers = show;
    // Hiding or showing words changes the wrapping and the row heights, so every row moves and the
    // whole viewport is repainted.
    layoutRows();
    viewport()->update();
}

void TranscriptBody::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

// Painting always reads the bar's current value, so scrolling repaints everything and no pixels
// are shifted.
void TranscriptBody::scrollContentsBy(int, int) { viewport()->update(); }

void TranscriptBody::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    // A left click that hits no word is not passed on to the base class.
    if (const auto hit = wordAt(event->position().toPoint())) {
        const auto& segment = m_transcript.segments[size_t(hit->first)];
        emit wordClicked(segment.words[size_t(hit->second)].startTime);
    }
}

void TranscriptBody::paintEvent(QPaintEvent* event)
{
    if (m_laidOutWidth != viewport()->width())
        layoutRows();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int offset = verticalScrollBar()->value();
    const QRect dirty = event->rect();
    painter.translate(0, -offset);
    const double top = dirty.top() + offset;
    // QRect::bottom is inclusive, hence + 1. top and bottom are the dirty band in content
    // coordinates.
    const double bottom = dirty.bottom() + 1 + offset;
    const QFont& words = m_wordFont;
    const QFont& label = m_labelFont;
    const QFont& time = m_timeFont;
    const QFontMetricsF wordMetrics(words);
    const double t = m_currentTime;
    const QColor primary = Qt::white;
    const QColor speakerColours[5] = {Theme::accentBlue(), Theme::statusGreen(), Theme::statusOrange(),
                                      Theme::purple(), Theme::pink()};

    // The first row drawn is the first whose bottom edge is below the dirty top. Rows are drawn
    // until one starts at or below the dirty bottom.
    auto first = std::upper_bound(m_rows.begin(), m_rows.end(), top,
                                  [](double v, const Row& r) { return v < r.top + r.height; });
    m_paintedRows = 0;
    for (auto it = first; it != m_rows.end() && it->top < bottom; ++it) {
        const int s = int(it - m_rows.begin());
        const TranscriptSegment& segment = m_transcript.segments[size_t(s)];
        const Row& row = *it;
        const bool rowActive = active(s, t);
        ++m_paintedRows;
        const QRectF rect = rowRect(s);
        if (rowActive) {
            // Away from the rounded corners a plain fill of the dirty part is the same picture.
            const QRectF area = QRectF(dirty).translated(0, offset);
            // Inside the 8 px corner radius the rounded fill would cover the whole dirty area, so
            // a plain fill gives the same picture.
            if (rect.adjusted(8, 0, -8, 0).contains(area)) {
                painter.fillRect(area, withAlpha(Theme::accentBlue(), 0.08));
            } else {
                painter.setPen(Qt::NoPen);
                painter.setBrush(withAlpha(Theme::accentBlue(), 0.08));
                painter.drawRoundedRect(rect, 8, 8);
            }
        }

        // Header: speaker label (when there is one) and the start time.
        double x = rect.left() + rowPadding;
        const double headerTop = rect.top() + rowPadding;
        // When the header lies wholly above the dirty band, as after a word-only update, neither
        // the label nor the time is drawn again.
        if (headerTop + m_headerHeight < top) {
            // Only the words are being repainted.
        } else if (segment.speaker) {
            int index = 0;
            // The colour follows the speaker's position in the speakers list. An id not found
            // there uses index 0, and five colours repeat.
            for (size_t k = 0; k < m_transcript.speakers.size(); ++k)
                if (m_transcript.speakers[k].id == segment.speaker->id) {
                    index = int(k);
                    break;
                }
            painter.setFont(label);
            painter.setPen(speakerColours[index % 5]);
            const double w = QFontMetricsF(label).horizontalAdvance(segment.speaker->label);
            painter.drawText(QRectF(x, headerTop, w + 1, m_headerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             segment.speaker->label);
            x += w + 8;
        }
        if (headerTop + m_headerHeight >= top) {
            painter.setFont(time);
            painter.setPen(Theme::tertiaryText());
            painter.drawText(QRectF(x, headerTop, m_headerWidths[size_t(s)] + 1, m_headerHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, m_timeTexts[size_t(s)]);
        }

        // Words.
        painter.setFont(words);
        const QPointF origin = wordsOrigin(row);
        const double ascent = wordMetrics.ascent();
        std::vector<QStaticText>& texts = m_wordTexts[size_t(s)];
        // Every word of the segment is prepared, hidden ones included, so texts can be indexed by
        // word index like m_wordSizes.
        if (texts.empty() && !segment.words.empty()) {
            texts.reserve(segment.words.size());
            for (const TranscriptWord& w : segment.words) {
                QStaticText text(w.text);
                text.setTextFormat(Qt::PlainText);
                text.setPerformanceHint(QStaticText::AggressiveCaching);
                text.prepare(QTransform(), words);
                texts.push_back(std::move(text));
            }
        }
        for (size_t k = 0; k < row.words.size(); ++k) {
            const TranscriptWord& word = segment.words[size_t(row.words[k])];
            const QRectF box(origin + row.places[k], m_wordSizes[size_t(s)][size_t(row.words[k])]);
            // Words outside the dirty rect are skipped, with 1 px of slack on the sides for
            // antialiasing.
            if (box.bottom() < top || box.top() > bottom || box.right() < dirty.left() - 1 ||
                box.left() > dirty.right() + 1)
                continue;
            const bool current = rowActive && word.startTime <= t && t <= word.endTime;
            QColor background = Qt::transparent;
            QColor text = primary;
            if (word.tag == WordTag::content) {
                if (current) {
                    background = withAlpha(Theme::accentBlue(), 0.3);
                    text = Qt::white;
                }
            } else {
                // Tagged words always keep their tag tint, at 10 % behind them and 70 % on the
                // text. Being current replaces only the background.
                background = current ? withAlpha(Theme::accentBlue(), 0.3) : withAlpha(tagColor(word.tag), 0.1);
                text = withAlpha(tagColor(word.tag), 0.7);
            }
            if (background.alpha() > 0) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(background);
                painter.drawRoundedRect(box, 2, 2);
            }
            painter.setPen(text);
            painter.drawStaticText(box.topLeft(), texts[size_t(row.words[k])]);
            if (word.tag == WordTag::falseStart) {
                // The line sits at the font's strike-out height, measured up from the baseline,
                // and is at least 1 px thick.
                const double y = box.top() + ascent - wordMetrics.strikeOutPos();
                painter.setPen(QPen(Theme::statusRed(), std::max(1.0, wordMetrics.lineWidth())));
                painter.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
            }
        }
    }
}
