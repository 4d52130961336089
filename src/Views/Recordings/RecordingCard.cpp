/*
 * Paints one library card: a thumbnail with a duration badge, then the name, a row with studio,
 * size and upload status, and the date. UploadStatusBadge measures and paints the status pill, and
 * its height also feeds cardHeight(), which must follow the same vertical layout as paintEvent()
 * so the grid can size cards before painting them. The thumbnail is requested once at construction
 * and arrives later, triggering a repaint. The context menu is rebuilt each time it opens, from
 * the recording's current state, and deletion is only signalled upward.
 */
#include "Views/Recordings/RecordingCard.h"

#include "App/AppState.h"
#include "Services/Library/ThumbnailCache.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"

#include "Platform/FileManager.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

namespace {
QColor secondaryLabel() { return Theme::secondaryText(); }
QColor tertiaryLabel() { return Theme::tertiaryText(); }

// size() and paint() both use this font, so the measured pill always matches the drawn text.
QFont badgeFont()
{
    return WFont::body(11, FontWeight::medium);
}

// A fixed-pitch font keeps the duration badge from changing width as the digits change.
QFont durationFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    return font;
}

// cardHeight() and paintEvent() share these, so changing one keeps the computed height and the
// painted layout in agreement.
constexpr int kInfoMargin = 12;
constexpr int kLineSpacing = 6;
} // namespace

QString UploadStatusBadge::text() const
{
    // Only the first character is upper-cased and the rest is kept as rawValue returns it; an
    // empty word stays empty.
    QString word = rawValue(m_status);
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return word;
}

QColor UploadStatusBadge::color() const
{
    switch (m_status) {
    case UploadStatus::pending: return Theme::grey();
    case UploadStatus::uploading: return Theme::orange();
    case UploadStatus::completed: return Theme::green();
    case UploadStatus::failed: return Theme::red();
    }
    // Reached only for a value outside the four listed statuses.
    return Qt::gray;
}

QSizeF UploadStatusBadge::size() const
{
    const QFontMetricsF metrics(badgeFont());
    // The padding is 8 px on each side and 3 px above and below. For example, text 50 px wide in a
    // 13 px line gives a 66×19 pill. The height does not depend on the status.
    return {metrics.horizontalAdvance(text()) + 16, metrics.height() + 6};
}

void UploadStatusBadge::paint(QPainter& painter, const QPointF& topLeft) const
{
    const QRectF box(topLeft, size());
    QColor fill = color();
    // The fill is the status colour at 15% opacity, while the text uses the full colour.
    fill.setAlphaF(0.15f);
    QPainterPath shape;
    shape.addRoundedRect(box, 4, 4);
    painter.fillPath(shape, fill);
    painter.setFont(badgeFont());
    painter.setPen(color());
    painter.drawText(box, Qt::AlignCenter, text());
}

RecordingCard::RecordingCard(AppState* appState, const Recording& recording, QWidget* parent)
    : HoverCard(shadowMargins(), 150, parent), m_appState(appState), m_recording(recording)
{
    // Hover events are needed for the hover animation; the thumbnail request starts here only
    // once, and setRecording() never repeats it.
    setAttribute(Qt::WA_Hover, true);
    loadThumbnail();
}

void RecordingCard::setRecording(const Recording& recording)
{
    // An unchanged entry skips the repaint.
    if (recording == m_recording)
        return;
    m_recording = recording;
    update();
}

QString RecordingCard::durationText() const
{
    return Fmt::duration(m_recording.duration);
}

QString RecordingCard::sizeText() const
{
    return Fmt::fileSize(m_recording.totalSize);
}

int RecordingCard::cardHeight(int width)
{
    // This must match paintEvent(), which rounds width·9/16 the same way. For example, width 320
    // gives a 180 px thumbnail, and the height is 180 + 12 + name line + 6 + row + 6 + date line +
    // 12.
    const int thumb = int(std::lround(width * 9.0 / 16.0));
    const int name = QFontMetrics(WFont::bodyMedium()).height();
    // The row is the taller of a caption line and the badge. Any status works for measuring,
    // because the badge height depends only on the font.
    const int row = std::max(QFontMetrics(WFont::caption()).height(), int(std::ceil(UploadStatusBadge(UploadStatus::pending).size().height())));
    const int date = QFontMetrics(WFont::caption()).height();
    return thumb + kInfoMargin + name + kLineSpacing + row + kLineSpacing + date + kInfoMargin;
}

QString RecordingCard::dateText(const QDateTime& date)
{
    // Abbreviated month, day, year, hour and minute, in the user's language and clock.
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    // The locale's short time without seconds (some locales' short form carries them).
    static const QRegularExpression seconds(QStringLiteral("[:.]?s+"));
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    timeFormat.remove(seconds);
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
           + locale.toString(local.time(), timeFormat.trimmed());
}

void RecordingCard::loadThumbnail()
{
    const std::optional<QString> url = m_recording.videoURL();
    // Without a video the card counts as loaded with a null image, so paintEvent() draws the
    // placeholder icon.
    if (!url) {
        m_thumbnailLoaded = true;
        return;
    }
    QCoro::connect(ThumbnailCache::generateThumbnail(*url), this, [this](const QImage& image) {
        m_thumbnail = image;
        m_thumbnailLoaded = true;
        update();
    });
}

void RecordingCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = cardRect();

    // The shadow alpha rises with hoverProgress, from 0 to 0.2·255/8 ≈ 6 at full hover.
    paintHoverShadow(p, card, 10, 4, 8, QColor(0, 0, 0, int(0.2 * 255 * hoverProgress() / 8)));
    scaleForHover(p, card, 0.01);

    QPainterPath shape;
    shape.addRoundedRect(card, 10, 10);
    p.fillPath(shape, Theme::surfacePrimary());
    p.save();
    // Clipping to the rounded card makes the thumbnail's top corners follow the card's radius.
    p.setClipPath(shape);

    // Thumbnail area.
    const QRectF thumb(card.left(), card.top(), card.width(), std::round(card.width() * 9.0 / 16.0));
    p.fillRect(thumb, Theme::surfaceSecondary());
    if (!m_thumbnail.isNull()) {
        // Expanding scaling fills the 16:9 area and crops the overflow. For example, a 640×480
        // image in a 320×180 area becomes 320×240, centred, with 30 px cut from the top and from
        // the bottom.
        const QSizeF filled = QSizeF(m_thumbnail.size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(thumb.center() - QPointF(filled.width() / 2, filled.height() / 2), filled);
        p.save();
        p.setClipRect(thumb, Qt::IntersectClip);
        p.drawImage(target, m_thumbnail);
        p.restore();
    } else {
        const QPixmap icon = Theme::iconPixmap(QStringLiteral("VideoRecorder"), tertiaryLabel(), 32, devicePixelRatioF());
        // The icon is 32 px, so an offset of 16 centres it on the thumbnail.
        p.drawPixmap(QPointF(thumb.center().x() - 16, thumb.center().y() - 16), icon);
    }
    // Duration badge, bottom right.
    const QString duration = durationText();
    const QFontMetricsF durationMetrics(durationFont());
    const QSizeF badge(durationMetrics.horizontalAdvance(duration) + 12, durationMetrics.height() + 6);
    // The badge gets 12 px horizontal and 6 px vertical padding and sits 8 px in from the
    // thumbnail's bottom-right corner; 179/255 is about 70% opaque black.
    const QRectF badgeRect(thumb.right() - 8 - badge.width(), thumb.bottom() - 8 - badge.height(), badge.width(),
                           badge.height());
    QPainterPath badgeShape;
    badgeShape.addRoundedRect(badgeRect, 4, 4);
    p.fillPath(badgeShape, QColor(0, 0, 0, 179));
    p.setFont(durationFont());
    p.setPen(Qt::white);
    p.drawText(badgeRect, Qt::AlignCenter, duration);

    // Info block.
    const double left = card.left() + kInfoMargin;
    const double width = card.width() - 2 * kInfoMargin;
    double y = thumb.bottom() + kInfoMargin;
    const QFontMetricsF nameMetrics(WFont::bodyMedium());
    p.setFont(WFont::bodyMedium());
    p.setPen(Qt::white);
    p.drawText(QRectF(left, y, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(m_recording.sessionName, Qt::ElideRight, width));
    y += nameMetrics.height() + kLineSpacing;

    const UploadStatusBadge status = statusBadge();
    const QSizeF statusSize = status.size();
    const QFontMetricsF caption(WFont::caption());
    const double rowHeight = std::max(caption.height(), statusSize.height());
    // The badge is right-aligned and vertically centred in a row as tall as the taller of the
    // caption line and the badge.
    status.paint(p, QPointF(left + width - statusSize.width(), y + (rowHeight - statusSize.height()) / 2));
    p.setFont(WFont::caption());
    const QString size = sizeText();
    // The studio name gets what is left after the badge, an 8 px gap, the dot, the size text, and
    // 16 px for the two 8 px gaps drawPart leaves. For example, width 296 with a 70 px badge
    // leaves 218, and with a 4 px dot and 40 px size the name gets 158. It is clamped at 0.
    const double textSpace = width - statusSize.width() - 8;
    const double fixedPart = caption.horizontalAdvance(QStringLiteral("·")) + caption.horizontalAdvance(size) + 16;
    const QString studio = caption.elidedText(m_recording.studioName, Qt::ElideRight, std::max(0.0, textSpace - fixedPart));
    double x = left;
    const auto drawPart = [&](const QString& text, const QColor& color) {
        p.setPen(color);
        const double w = caption.horizontalAdvance(text);
        p.drawText(QRectF(x, y, w + 1, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += w + 8;
    };
    drawPart(studio, secondaryLabel());
    drawPart(QStringLiteral("·"), tertiaryLabel());
    drawPart(size, secondaryLabel());
    y += rowHeight + kLineSpacing;

    p.setPen(tertiaryLabel());
    p.drawText(QRectF(left, y, width, caption.height()), Qt::AlignLeft | Qt::AlignVCenter,
               caption.elidedText(dateText(m_recording.date), Qt::ElideRight, width));
    // Restoring ends the clip before the border, so the full stroke is drawn.
    p.restore();

    QColor border = Theme::borderSubtle();
    // The border's opacity goes from 0.4 when idle to 0.8 at full hover; the half-pixel inset puts
    // the 1 px stroke on whole pixels.
    border.setAlphaF(float(0.4 + 0.4 * hoverProgress()));
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void RecordingCard::activate()
{
    emit clicked(m_recording);
}

QMenu* RecordingCard::buildMenu()
{
    auto* menu = new QMenu(this);
    // "Show in Folder" appears only when a video path exists, and "Open in Post-Production" only
    // when the recording allows it; "Delete Recording" is always added.
    if (const std::optional<QString> video = m_recording.videoURL()) {
        QAction* reveal = menu->addAction(Theme::icon(QStringLiteral("folder"), Qt::white), QStringLiteral("Show in Folder"));
        reveal->setObjectName(QStringLiteral("showInFolder"));
        const QString path = *video;
        connect(reveal, &QAction::triggered, this, [path] { FileManager::reveal(path); });
    }
    if (m_recording.canOpenPostProduction()) {
        QAction* post = menu->addAction(Theme::icon(QStringLiteral("film"), Qt::white), QStringLiteral("Open in Post-Production"));
        post->setObjectName(QStringLiteral("openPostProduction"));
        connect(post, &QAction::triggered, this, [this] {
            const Recording recording = m_recording;
            m_appState->openPostProduction(recording);
        });
    }
    menu->addSeparator();
    QAction* remove = menu->addAction(Theme::icon(QStringLiteral("trash"), Theme::statusRed()), QStringLiteral("Delete Recording"));
    remove->setObjectName(QStringLiteral("deleteRecording"));
    // The card only emits the request; removing the recording and the card is left to whoever
    // listens.
    connect(remove, &QAction::triggered, this, [this] { emit deleteRequested(m_recording); });
    return menu;
}

void RecordingCard::contextMenuEvent(QContextMenuEvent* event)
{
    // The widget extends past the card by the shadow margins; a right-click there is ignored, so
    // it passes on to the parent.
    if (!cardRect().contains(event->pos())) {
        event->ignore();
        return;
    }
    QMenu* menu = buildMenu();
    // popup() does not block, so the menu deletes itself when closed instead of being freed here.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
