#include "Views/Processing/PostControls.h"

#include "Utilities/Theme.h"
#include "Views/Components/VideoPlayerWidget.h"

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
QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void setBoxColours(QFrame* frame, const QColor& fill, int radius, const QColor& outline)
{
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
    return player;
}
} // namespace PostUi

namespace {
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
    if (t == m_last || !std::isfinite(t))
        return;
    m_last = t;
    if (m_moved)
        m_moved(t);
}

void TapFrame::mouseReleaseEvent(QMouseEvent* event)
{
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
        m_group->addButton(button, i);
        row->addWidget(button);
    }
    if (QAbstractButton* first = m_group->button(0))
        first->setChecked(true);
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { setCurrentIndex(id); });
}

void SegmentedPicker::setCurrentIndex(int index)
{
    QAbstractButton* button = m_group->button(index);
    if (!button)
        return;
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
