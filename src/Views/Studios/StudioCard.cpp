/*
 * Paints studio cards for a grid. Each StudioCard draws a picture area, the studio name, a
 * count-and-date line and a "New Session" strip, blending colours by hover progress, and runs its
 * callback on activate. The picture is the newest recording's thumbnail once loadLatestThumbnail
 * finds one. Otherwise it is a waveform whose palette and bar heights come from the studio id, so
 * each studio always draws the same pattern. AddStudioCard is a dashed tile that runs its create
 * callback on a left click released inside it.
 */
#include "Views/Studios/StudioCard.h"

#include "Services/Library/ThumbnailCache.h"
#include "Utilities/Theme.h"

#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr int kInset = 16;
constexpr int kPictureHeight = 160;

QColor withAlpha(QColor color, double alpha)
{
    // Replaces the colour's alpha rather than scaling it.
    color.setAlphaF(float(alpha));
    return color;
}

QColor srgb(double r, double g, double b, double alpha)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(alpha));
}

// Height of the New Session strip: one line of the body font plus 20 pixels of padding.
int stripHeight() { return QFontMetrics(WFont::bodyMedium()).height() + 20; }
} // namespace

quint64 StudioWaveformFallback::seed(const QUuid& id)
{
    // Reads the first 8 bytes of the RFC 4122 form with byte 0 as the lowest, so bytes 01 02 … 08
    // give 0x0807060504030201.
    const QByteArray bytes = id.toRfc4122();
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | quint64(static_cast<unsigned char>(bytes[i]));
    return value;
}

std::pair<QColor, QColor> StudioWaveformFallback::gradientColors(quint64 seed)
{
    // Any gradientIndex value other than 0 to 3 uses the default palette.
    switch (gradientIndex(seed)) {
    case 0: return {withAlpha(Theme::accentBlue(), 0.6), withAlpha(Theme::accentBlue(), 0.15)};
    case 1: return {srgb(0.4, 0.3, 0.9, 0.6), withAlpha(Theme::accentBlue(), 0.15)};
    case 2: return {srgb(0.2, 0.7, 0.6, 0.6), srgb(0.1, 0.3, 0.5, 0.3)};
    case 3: return {srgb(0.7, 0.3, 0.5, 0.5), srgb(0.3, 0.2, 0.6, 0.2)};
    default: return {srgb(0.3, 0.6, 0.9, 0.5), srgb(0.1, 0.2, 0.4, 0.3)};
    }
}

std::vector<double> StudioWaveformFallback::barHeights(quint64 seed, int count)
{
    std::vector<double> values;
    if (count <= 0)
        return values;
    values.reserve(size_t(count));
    quint64 state = seed;
    for (int i = 0; i < count; ++i) {
        // The sine over 0..π raises bars towards the middle. Five bars get the envelope 0, 0.71,
        // 1, 0.71, 0. With count 1 the division is 0/0, giving NaN.
        const double envelope = std::sin(double(i) / double(count - 1) * std::numbers::pi);
        // A 64-bit linear congruential step that wraps modulo 2^64, so the same seed always yields
        // the same sequence.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double r = double((state >> 33) % 100);
        // Heights run from 0.1 to 0.991. With 5 bars the middle one with r = 50 gets 1 × 0.45 +
        // 0.1 = 0.55, and both end bars are always 0.1.
        values.push_back(envelope * (r / 100 * 0.9) + 0.1);
    }
    return values;
}

int StudioWaveformFallback::barCount(double width)
{
    // One bar per 5 pixels (3 wide plus a 2-pixel gap), at least one; a width of 163 gives 32
    // bars.
    return std::max(1, int(std::floor(width / 5)));
}

void StudioWaveformFallback::paint(QPainter& p, const QRectF& area) const
{
    QLinearGradient back(area.topLeft(), area.bottomLeft());
    back.setColorAt(0, Theme::surfaceSecondary());
    back.setColorAt(1, withAlpha(Theme::surfaceSecondary(), 0.8));
    p.fillRect(area, back);

    const int n = barCount(area.width());
    const std::vector<double> values = barHeights(m_seed, n);
    const auto [colorA, colorB] = gradientColors(m_seed);
    // The row spans 5n − 2 pixels, so 32 bars take 158 and are centred in the area.
    const double rowWidth = n * 3 + (n - 1) * 2;
    double x = area.center().x() - rowWidth / 2;
    for (int i = 0; i < n; ++i) {
        // One bar alone has no envelope: it is drawn at the minimum.
        const double value = values[size_t(i)];
        // Bars are at least 4 pixels tall and at most about 65 % of the area's height.
        const double h = std::isnan(value) ? 4.0 : std::max(value * area.height() * 0.65, 4.0);
        const QRectF bar(x, area.center().y() - h / 2, 3, h);
        QLinearGradient fill(bar.bottomLeft(), bar.topLeft());
        fill.setColorAt(0, colorA);
        fill.setColorAt(1, colorB);
        QPainterPath shape;
        shape.addRoundedRect(bar, 1.5, 1.5);
        p.fillPath(shape, fill);
        x += 5;
    }
    QLinearGradient veil(area.topLeft(), area.bottomLeft());
    veil.setColorAt(0, withAlpha(Theme::surfaceSecondary(), 0.3));
    veil.setColorAt(0.5, Qt::transparent);
    veil.setColorAt(1, withAlpha(Theme::surfaceSecondary(), 0.2));
    p.fillRect(area, veil);
}

void StudioThumbnail::paint(QPainter& p, const QRectF& area, qreal) const
{
    // save and restore keep the clip, font and pen from leaking into the rest of the card.
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(area, 10, 10);
    p.setClipPath(clip, Qt::IntersectClip);
    if (!m_thumbnail.isNull()) {
        // The expanding scale covers the whole area, and the rounded clip cuts the overflow. A
        // 1920×1080 frame in a 300×160 area scales to 300×168.75, centred.
        const QSizeF filled = QSizeF(m_thumbnail.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(area.center() - QPointF(filled.width() / 2, filled.height() / 2), filled), m_thumbnail);
    } else {
        StudioWaveformFallback(m_studio.id).paint(p, area);
    }
    // Mode badge, bottom right.
    QFont font = WFont::body(11, FontWeight::medium);
    const QFontMetricsF metrics(font);
    const QString mode = rawValue(m_studio.defaultMode);
    const QSizeF size(metrics.horizontalAdvance(mode) + 20, metrics.height() + 10);
    const QRectF badge(area.right() - 10 - size.width(), area.bottom() - 10 - size.height(), size.width(), size.height());
    QPainterPath shape;
    shape.addRoundedRect(badge, 6, 6);
    // Halves the material colour's own alpha, because withAlpha alone would replace it.
    p.fillPath(shape, withAlpha(Theme::material(), Theme::material().alphaF() * 0.5));
    p.setFont(font);
    p.setPen(withAlpha(Qt::white, 0.5));
    p.drawText(badge, Qt::AlignCenter, mode);
    p.restore();
}

// Takes its arguments by value so the coroutine frame keeps its own copies while it waits.
// Recordings match by studio name, not id.
QCoro::Task<QImage> StudioThumbnail::loadLatestThumbnail(Studio studio, std::vector<Recording> recordings)
{
    std::vector<Recording> candidates;
    for (const Recording& r : recordings)
        if (r.studioName == studio.name)
            candidates.push_back(r);
    // Newest first; recordings with equal dates keep their input order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Recording& a, const Recording& b) { return a.date > b.date; });
    for (const Recording& r : candidates) {
        const std::optional<QString> video = r.videoURL();
        if (!video)
            continue;
        // A recording whose thumbnail comes back null is skipped for the next older one.
        QImage image = co_await ThumbnailCache::generateThumbnail(*video);
        if (!image.isNull())
            co_return image;
    }
    // A null image when nothing matched; the card then keeps drawing the waveform.
    co_return QImage();
}

StudioCard::StudioCard(const Studio& studio, const std::vector<Recording>& recordings, std::function<void()> onNewSession,
                       QWidget* parent)
    : HoverCard(shadowMargins(), 200, parent), m_studio(studio), m_thumbnail(studio),
      m_onNewSession(std::move(onNewSession))
{
    // Searched once for as long as the grid keeps this card.
    QCoro::connect(StudioThumbnail::loadLatestThumbnail(studio, recordings), this, [this](const QImage& image) {
        m_thumbnail.setLoaded(image);
        update();
    });
}

void StudioCard::setStudio(const Studio& studio)
{
    // An equal studio skips the repaint.
    if (studio == m_studio)
        return;
    m_studio = studio;
    // The thumbnail search started in the constructor is not repeated for the new studio.
    m_thumbnail.setStudio(studio);
    update();
}

QString StudioCard::lastSessionText() const
{
    if (!m_studio.lastSessionDate)
        return {};
    // For example "Last: Mar 4", using the local time zone and the current locale's month names.
    return QStringLiteral("Last: ") + QLocale().toString(m_studio.lastSessionDate->toLocalTime().date(), QStringLiteral("MMM d"));
}

int StudioCard::cardHeight()
{
    const int name = QFontMetrics(WFont::title3()).height();
    const int row = QFontMetrics(WFont::subheadline()).height();
    // Has to follow paintEvent's stacking: inset, 160 picture, 16, name line, 6, subheadline line,
    // 16, strip, inset.
    return kInset + kPictureHeight + 16 + name + 6 + row + 16 + stripHeight() + kInset;
}

void StudioCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = cardRect();
    const double hover = hoverProgress();
    // The shadow colour's alpha grows with hover and is zero at rest.
    paintHoverShadow(p, card, 14, 8, 10, withAlpha(Theme::accentBlue(), 0.15 * hover / 10));
    scaleForHover(p, card, 0.02);

    QPainterPath shape;
    shape.addRoundedRect(card, 14, 14);
    p.fillPath(shape, Theme::surfacePrimary());

    const double left = card.left() + kInset;
    const double width = card.width() - 2 * kInset;
    double y = card.top() + kInset;
    m_thumbnail.paint(p, QRectF(left, y, width, kPictureHeight), devicePixelRatioF());
    y += kPictureHeight + 16;

    const QFontMetricsF nameMetrics(WFont::title3());
    p.setFont(WFont::title3());
    p.setPen(Qt::white);
    p.drawText(QRectF(left, y, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(m_studio.name, Qt::ElideRight, width));
    y += nameMetrics.height() + 6;

    const QFontMetricsF sub(WFont::subheadline());
    p.setFont(WFont::subheadline());
    double x = left;
    p.drawPixmap(QPointF(x, y + (sub.height() - 12) / 2),
                 Theme::iconPixmap(QStringLiteral("Recording02"), Theme::secondaryText(), 12, devicePixelRatioF()));
    x += 12 + 6;
    const QString count = QString::number(m_studio.recordingCount);
    p.setPen(Theme::secondaryText());
    p.drawText(QRectF(x, y, sub.horizontalAdvance(count) + 1, sub.height()), Qt::AlignLeft | Qt::AlignVCenter, count);
    x += sub.horizontalAdvance(count) + 8;
    // The dot and the date are drawn only when there is a last session. The date gets the width
    // left before the card's right inset.
    if (const QString last = lastSessionText(); !last.isEmpty()) {
        p.setPen(Theme::tertiaryText());
        p.drawText(QRectF(x, y, 10, sub.height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("·"));
        x += sub.horizontalAdvance(QStringLiteral("·")) + 8;
        p.setPen(Theme::secondaryText());
        p.drawText(QRectF(x, y, card.right() - kInset - x, sub.height()), Qt::AlignLeft | Qt::AlignVCenter, last);
    }
    y += sub.height() + 16;

    const QRectF strip(left, y, width, stripHeight());
    QPainterPath stripShape;
    stripShape.addRoundedRect(strip, 8, 8);
    const QColor rest = Theme::surfaceSecondary();
    const QColor hot = Theme::accentBlue();
    // A linear blend by hover per channel, alpha included: 0 gives a, 1 gives b, and 0.5 gives the
    // midpoint.
    const auto mix = [&](const QColor& a, const QColor& b) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * hover),
                                float(a.greenF() + (b.greenF() - a.greenF()) * hover),
                                float(a.blueF() + (b.blueF() - a.blueF()) * hover),
                                float(a.alphaF() + (b.alphaF() - a.alphaF()) * hover));
    };
    p.fillPath(stripShape, mix(rest, hot));
    p.setFont(WFont::bodyMedium());
    p.setPen(mix(Theme::secondaryText(), Qt::white));
    p.drawText(strip, Qt::AlignCenter, QStringLiteral("New Session"));

    const QColor border = mix(Theme::borderSubtle(), withAlpha(Theme::accentBlue(), 0.5));
    // The border thickens from 1 to 1.5 pixels as hover reaches 1.
    p.setPen(QPen(border, 1 + 0.5 * hover));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1-pixel line on whole pixels so antialiasing does not smear
    // it.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

void StudioCard::activate()
{
    if (m_onNewSession)
        m_onNewSession();
}

AddStudioCard::AddStudioCard(std::function<void()> onCreate, QWidget* parent) : QWidget(parent), m_onCreate(std::move(onCreate))
{
    setCursor(Qt::PointingHandCursor);
}

void AddStudioCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(tile, 14, 14);
    p.fillPath(shape, withAlpha(Theme::surfacePrimary(), 0.5));
    QPen dash(Theme::borderSubtle(), 1);
    // Dashes 8 units on and 8 off, measured in pen widths.
    dash.setDashPattern({8, 8});
    dash.setCapStyle(Qt::FlatCap);
    dash.setJoinStyle(Qt::MiterJoin);
    p.setPen(dash);
    p.drawPath(shape);

    const QFontMetricsF title(WFont::title3());
    const QFontMetricsF sub(WFont::subheadline());
    const QString subtitle = QStringLiteral("Create a workspace for a client or show");
    // Measures the wrapped subtitle at the width it is drawn with, 16 in from each side, so the
    // centring below counts its real height.
    const QRectF subBox = sub.boundingRect(QRectF(0, 0, tile.width() - 32, 200), Qt::AlignHCenter | Qt::TextWordWrap, subtitle);
    // The icon 36, a 14 gap, the title, a 14 gap and the subtitle, centred vertically as one
    // block.
    const double total = 36 + 14 + title.height() + 14 + subBox.height();
    double y = tile.center().y() - total / 2;
    p.drawPixmap(QPointF(tile.center().x() - 18, y),
                 Theme::iconPixmap(QStringLiteral("PlusCircle"), Theme::secondaryText(), 36, devicePixelRatioF()));
    y += 36 + 14;
    p.setFont(WFont::title3());
    p.setPen(Theme::secondaryText());
    p.drawText(QRectF(tile.left(), y, tile.width(), title.height()), Qt::AlignCenter, QStringLiteral("New Studio"));
    y += title.height() + 14;
    p.setFont(WFont::subheadline());
    p.setPen(Theme::tertiaryText());
    p.drawText(QRectF(tile.left() + 16, y, tile.width() - 32, subBox.height()), Qt::AlignHCenter | Qt::TextWordWrap, subtitle);
}

void AddStudioCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Fires only when the left button is released inside the tile, so dragging off before release
    // cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onCreate)
        m_onCreate();
}
