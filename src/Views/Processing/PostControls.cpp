/*
 * Provides the shared building blocks for the post-production screens: PostUi helpers that create
 * styled frames, labels, icon buttons, scroll areas, splitters and preview players, plus a few
 * small widgets. ElidingLabel keeps its full text apart from the text it shows and re-elides on
 * resize, font change or style change. ChipRow lays out ElidingLabel chips on one line, shrinking
 * or hiding them to fit. SegmentedPicker groups custom-painted Segment buttons and reports index
 * changes, ToggleSwitch paints a track-and-knob switch, PositionFollower polls a player's position
 * on a timer, and TapFrame turns a left-button release into a callback.
 */
#include "Views/Processing/PostControls.h"

#include "Utilities/Theme.h"
#include "Views/Components/VideoFrameView.h"
#include "Views/Components/VideoPlayerWidget.h"
#include "Views/Components/ViewKit.h"
#include "Views/GreenRoom/RoundedBox.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>


namespace PostUi {
// Writes every channel as an integer from 0 to 255: opaque red gives "rgba(255, 0, 0, 255)".
QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void setBoxColours(QFrame* frame, const QColor& fill, int radius, const QColor& outline)
{
    // The ID selector confines the style to this frame. QLabel is itself a QFrame, so a type
    // selector would also restyle labels inside the box; unnamed frames get the name "box" so that
    // a selector exists.
    if (frame->objectName().isEmpty())
        frame->setObjectName(QStringLiteral("box"));
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: %3px; border: %4; }")
                             .arg(frame->objectName(), css(fill))
                             .arg(radius)
                             .arg(outline.alpha() ? QStringLiteral("1px solid ") + css(outline) : QStringLiteral("none")));
}

QFrame* box(const QColor& fill, int radius, QWidget* parent, const QColor& outline)
{
    auto* frame = new QFrame(parent);
    setBoxColours(frame, fill, radius, outline);
    return frame;
}

QLabel* iconLabel(const QString& asset, const QColor& colour, int size, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setPixmap(Theme::iconPixmap(asset, colour, size, 2.0));
    return l;
}

QAbstractButton* iconButton(const QString& asset, const QColor& colour, int size, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(QIcon(Theme::iconPixmap(asset, colour, size, 2.0)));
    button->setIconSize(QSize(size, size));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"));
    return button;
}
// Once media has loaded while the player is stopped, the player is switched to paused without
// starting playback; a player that is already playing or paused is left alone.
void showFirstFrame(VideoPlayerWidget* player)
{
    QMediaPlayer* media = player->player();
    QObject::connect(media, &QMediaPlayer::mediaStatusChanged, player, [media](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia && media->playbackState() == QMediaPlayer::StoppedState)
            media->pause();
    });
}

void fillShapes(QPainter& painter, const QColor& fill)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
}

// The pixmap is sized in device pixels but drawn in logical units: diameter 8, inset 1 and ratio 2
// make a 20×20 pixmap holding a circle at (1, 1, 8, 8).
QPixmap dotPixmap(const QColor& fill, int diameter, int inset, qreal ratio)
{
    const int side = diameter + 2 * inset;
    QPixmap pixmap(qRound(side * ratio), qRound(side * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    fillShapes(p, fill);
    p.drawEllipse(QRectF(inset, inset, diameter, diameter));
    return pixmap;
}

QFont mono(int size)
{
    // Uses the system's fixed-pitch font at a pixel size, so digits line up whatever the platform
    // font is.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(size);
    return font;
}

QFont mono(int size, QFont::Weight weight)
{
    QFont font = mono(size);
    font.setWeight(weight);
    return font;
}

// Installs a new layout on owner, which is why owner must not already have one, since a QWidget
// takes only one layout. Children cannot be collapsed to zero by dragging the 1 px handle.
QSplitter* splitView(QWidget* owner)
{
    auto* root = new QHBoxLayout(owner);
    root->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, owner);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    split->setStyleSheet(QStringLiteral("QSplitter::handle { background: %1; }").arg(css(Theme::borderSubtle())));
    root->addWidget(split);
    return split;
}

QVBoxLayout* column(QWidget* host)
{
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QScrollArea* scroller(Qt::ScrollBarPolicy vertical, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    // A resizable scroll area makes the content widget follow the viewport width, so only vertical
    // scrolling is needed for a column.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(vertical);
    return scroll;
}

VideoPlayerWidget* previewPlayer(QWidget* parent)
{
    auto* player = new VideoPlayerWidget(parent);
    player->setControlsVisible(false);
    showFirstFrame(player);
    // Loading a movie takes a few seconds: say so instead of showing plain black.
    VideoFrameView* view = player->frameView();
    auto* spinner = new ActivityIndicator(28, view);
    spinner->setObjectName(QStringLiteral("loadingIndicator"));
    spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Centres the spinner in the view: a 640-wide view and a 28-wide spinner give x = 306. It runs
    // on every view resize through ViewKit::onResize, and once now.
    auto centre = [view, spinner] { spinner->move((view->width() - spinner->width()) / 2, (view->height() - spinner->height()) / 2); };
    ViewKit::onResize(view, spinner, centre);
    centre();
    // The spinner hides on the first shown frame, on invalid or absent media, and on any player
    // error.
    QObject::connect(view, &VideoFrameView::frameShown, spinner, &QWidget::hide);
    QMediaPlayer* media = player->player();
    QObject::connect(media, &QMediaPlayer::mediaStatusChanged, spinner, [spinner](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia || status == QMediaPlayer::NoMedia)
            spinner->hide();
    });
    QObject::connect(media, &QMediaPlayer::errorOccurred, spinner, &QWidget::hide);
    return player;
}

QWidget* loadingIndicator(VideoPlayerWidget* player)
{
    // Finds the spinner by the object name set in previewPlayer, searching only the frame view's
    // direct children.
    return player->frameView()->findChild<QWidget*>(QStringLiteral("loadingIndicator"), Qt::FindDirectChildrenOnly);
}

ElidingLabel* elidingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* l = new ElidingLabel(text, parent);
    ViewKit::styleLabel(l, font, color);
    return l;
}
} // namespace PostUi

// m_full keeps the whole text, while QLabel's text() holds what is currently shown, which may be
// elided.
ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(text, parent), m_full(text) {}

void ElidingLabel::setFullText(const QString& text)
{
    m_full = text;
    setText(text);
    updateGeometry();
    refit();
}

int ElidingLabel::chrome() const
{
    // QLabel's own hint for the text it shows, less that text: what the style adds around it.
    return std::max(0, QLabel::sizeHint().width() - fontMetrics().horizontalAdvance(text()));
}

QSize ElidingLabel::sizeHint() const
{
    // Asks for the full text's width, even while elided, so layouts grow the label back when room
    // returns.
    return {chrome() + fontMetrics().horizontalAdvance(m_full), QLabel::sizeHint().height()};
}

QSize ElidingLabel::minimumSizeHint() const
{
    // The minimum is two characters plus an ellipsis, or the full text if that is narrower: "Hi"
    // needs only the width of "Hi".
    const int least = fontMetrics().horizontalAdvance(m_full.left(2) + QStringLiteral("…"));
    return {chrome() + std::min(least, fontMetrics().horizontalAdvance(m_full)), QLabel::minimumSizeHint().height()};
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refit();
}

void ElidingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        refit();
}

void ElidingLabel::refit()
{
    // The usable width is the contents width minus margins on both sides and any positive indent.
    const int room = contentsRect().width() - 2 * margin() - std::max(0, indent());
    QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, room));
    // elidedText returns an empty string when not even the ellipsis fits, so a lone "…" still
    // marks text that is there.
    if (shown.isEmpty() && !m_full.isEmpty())
        shown = QStringLiteral("…");
    if (shown != text())
        setText(shown);
    // The tooltip carries the full text only while it is shortened.
    setToolTip(shown == m_full ? QString() : m_full);
}

// An Ignored horizontal policy makes parent layouts disregard the row's width hint; place() fits
// the chips into whatever width the row is given.
ChipRow::ChipRow(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); }

void ChipRow::addChip(ElidingLabel* chip)
{
    chip->setParent(this);
    m_chips.push_back(chip);
    updateGeometry();
    place();
}

QSize ChipRow::sizeHint() const
{
    int width = 0, height = 0;
    for (ElidingLabel* chip : m_chips) {
        // Sums hint widths with spacing only between chips: widths 50, 60 and 40 give 150 + 2 ×
        // spacing.
        width += chip->sizeHint().width() + (width ? spacing : 0);
        height = std::max(height, chip->sizeHint().height());
    }
    return {width, height};
}

// A minimum width of 0 lets the row shrink to nothing; place() then hides chips that do not fit.
QSize ChipRow::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ChipRow::resizeEvent(QResizeEvent*) { place(); }

void ChipRow::place()
{
    const int room = width();
    std::vector<int> hints, least;
    for (ElidingLabel* chip : m_chips) {
        chip->ensurePolished(); // the style sheet's padding is part of the width
        hints.push_back(chip->sizeHint().width());
        least.push_back(std::min(hints.back(), chip->minimumSizeHint().width()));
    }
    // As many chips as fit at their least width, in order.
    size_t shown = 0;
    // Stops at the first chip whose least width no longer fits, so later chips are hidden even if
    // they are smaller.
    for (int used = 0; shown < m_chips.size(); ++shown) {
        used += least[shown] + (shown ? spacing : 0);
        if (used > room)
            break;
    }
    // Water-fill the room above the least widths: every chip gets min(what it lacks, cap)
    // more, with the cap as large as the room allows, so the longest give up room first.
    int budget = room - spacing * std::max(0, int(shown) - 1);
    std::vector<int> lacks;
    for (size_t i = 0; i < shown; ++i) {
        budget -= least[i];
        lacks.push_back(hints[i] - least[i]);
    }
    // Example with room 200 and spacing 0: leasts 40 and 40 with hints 150 and 60 leave a budget
    // of 120 and lacks of 20 and 110. The 20 fits in full, leaving 100, and the 110 does not, so
    // the cap becomes 100 and the widths become 140 and 60.
    std::sort(lacks.begin(), lacks.end());
    int cap = lacks.empty() ? 0 : lacks.back();
    for (size_t i = 0; i < lacks.size(); ++i) {
        const int left = int(lacks.size() - i);
        if (lacks[i] * left > budget) {
            cap = std::max(0, budget / left);
            break;
        }
        budget -= lacks[i];
    }
    int x = 0;
    const int h = height();
    for (size_t i = 0; i < m_chips.size(); ++i) {
        ElidingLabel* chip = m_chips[i];
        if (i >= shown) {
            chip->hide();
            continue;
        }
        // Each shown chip gets its least width plus its lack, capped, so short chips reach their
        // full hint first.
        const int w = least[i] + std::min(hints[i] - least[i], cap);
        const int ch = chip->sizeHint().height();
        // Chips keep their own hint height and are centred vertically in the row.
        chip->setGeometry(x, (h - ch) / 2, w, ch);
        chip->show();
        x += w + spacing;
    }
    // What is left out or shortened still shows on hover.
    QStringList all;
    for (ElidingLabel* chip : m_chips)
        all << chip->fullText();
    // When any chip is hidden, the row's tooltip lists every chip's full text separated by commas;
    // otherwise there is no tooltip.
    setToolTip(shown < m_chips.size() ? all.join(QStringLiteral(", ")) : QString());
}

namespace {
// A picker segment that paints its own rounded accent fill when checked; its hint is the text
// width plus 20 px, at a fixed 26 px height.
class Segment : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    QSize sizeHint() const override
    {
        return QSize(QFontMetrics(font()).horizontalAdvance(text()) + 20, 26);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 5, 5);
            p.fillPath(path, Theme::accentBlue());
        }
        p.setPen(isChecked() ? QColor(Qt::white) : Theme::secondaryText());
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};
} // namespace

PositionFollower::PositionFollower(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &PositionFollower::poll);
}

void PositionFollower::follow(VideoPlayerWidget* player, std::function<void(double)> moved)
{
    m_player = player;
    m_moved = std::move(moved);
}

void PositionFollower::poll()
{
    if (!m_player)
        return;
    const double t = m_player->position();
    // Unchanged and non-finite positions are skipped. A NaN is never stored, because it would
    // never compare equal and would be reported on every tick.
    if (t == m_last || !std::isfinite(t))
        return;
    m_last = t;
    if (m_moved)
        m_moved(t);
}

void TapFrame::mouseReleaseEvent(QMouseEvent* event)
{
    // A tap counts only for a left-button release inside the frame, so dragging out before release
    // cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
        onTap();
}

SegmentedPicker::SegmentedPicker(const QStringList& options, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this))
{
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("segmented"));
    setStyleSheet(QStringLiteral("QWidget#segmented { background: %1; border-radius: 7px; }")
                      .arg(PostUi::css(Theme::surfaceSecondary())));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < options.size(); ++i) {
        auto* button = new Segment(this);
        button->setText(options[i]);
        button->setCheckable(true);
        button->setFont(WFont::caption());
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Each button's id is its option index, so idClicked hands setCurrentIndex the index
        // directly.
        m_group->addButton(button, i);
        row->addWidget(button);
    }
    if (QAbstractButton* first = m_group->button(0))
        first->setChecked(true);
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { setCurrentIndex(id); });
}

void SegmentedPicker::setCurrentIndex(int index)
{
    // An index with no segment is ignored.
    QAbstractButton* button = m_group->button(index);
    if (!button)
        return;
    // The segment is checked even when the index is unchanged, so the visuals match. The signal
    // fires only on a real change, and the exclusive group unchecks the other segments.
    button->setChecked(true);
    if (m_current == index)
        return;
    m_current = index;
    emit currentIndexChanged(index);
}

QAbstractButton* SegmentedPicker::segment(int index) const { return m_group->button(index); }

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const { return QSize(38, 22); }

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At the 38×22 hint, the track is (1, 1, 36, 20) and the knob is 16 px across, drawn at x = 19
    // when checked and x = 3 when not.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(track, track.height() / 2, track.height() / 2);
    p.fillPath(path, isChecked() ? Theme::accentBlue() : Theme::surfaceSecondary());
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}
