#pragma once

#include "Models/Transcript.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QFont>
#include <QRectF>
#include <QStaticText>
#include <optional>
#include <utility>
#include <vector>

class QVariantAnimation;

// The transcript's scrolling list as one painted widget: a row per segment (speaker,
// start time, its words wrapped by FlowLayout), the segment and word under the play
// position highlighted, and the current segment's row kept centred. Rows are laid out
// from word widths measured once, only the rows in view are painted, and a click is
// hit-tested to its word, so a two-hour transcript costs what one screenful does.
class TranscriptBody : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TranscriptBody(Transcript transcript, QWidget* parent = nullptr);

    const Transcript& transcript() const { return m_transcript; }
    double currentTime() const { return m_currentTime; }
    // A new play position: repaints the rows whose highlight changes and centres the
    // first segment that contains it (animated over 0.2 s unless turned off).
    void setCurrentTime(double seconds);
    bool showFillers() const { return m_showFillers; }
    // Off: words tagged filler, false start or repetition take no room and get no clicks.
    void setShowFillers(bool show);
    void setAnimatedScrolling(bool animated) { m_animated = animated; }

    // Geometry in content coordinates (the scroll offset not applied), for hit tests.
    int rowCount() const { return int(m_transcript.segments.size()); }
    QRectF rowRect(int segment) const;
    // Empty when the word is hidden.
    QRectF wordRect(int segment, int word) const;
    // The segment and word under a point of the viewport.
    std::optional<std::pair<int, int>> wordAt(QPoint viewportPoint) const;
    // The words drawn as current: in an active row and containing the play position.
    std::vector<std::pair<int, int>> currentWords() const;
    // Rows painted by the last paint.
    int paintedRowCount() const { return m_paintedRows; }
    // The scroll position the centring is heading for (or holds).
    int scrollTarget() const { return m_scrollTarget; }

signals:
    // A single click on a word: its start time.
    void wordClicked(double startTime);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Row {
        double top = 0;
        double height = 0;
        double width = 0;
        std::vector<int> words;      // indexes of the shown words
        std::vector<QPointF> places; // their top-left, relative to the words' origin
    };
    void measure();
    void layoutRows();
    QPointF wordsOrigin(const Row& row) const;
    std::pair<int, int> activeRange(double t) const; // [first, last) of rows containing t
    void updateRows(std::pair<int, int> range);
    void centreOn(int segment);
    bool active(int segment, double t) const;

    Transcript m_transcript;
    QFont m_wordFont;
    QFont m_labelFont;
    QFont m_timeFont;
    double m_currentTime = 0;
    bool m_showFillers = true;
    bool m_animated = true;
    // Per segment: word sizes and the header's width.
    std::vector<std::vector<QSizeF>> m_wordSizes;
    // Laid-out word texts, made the first time a row is painted.
    std::vector<std::vector<QStaticText>> m_wordTexts;
    std::vector<QString> m_timeTexts;
    std::vector<double> m_headerWidths;
    double m_headerHeight = 0;
    std::vector<Row> m_rows;
    double m_contentHeight = 0;
    double m_laidOutWidth = -1;
    int m_paintedRows = 0;
    int m_scrollTarget = 0;
    QPointer<QVariantAnimation> m_scroll;
};
