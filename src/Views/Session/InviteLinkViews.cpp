/*
 * Builds two invite-link widgets and a frame that paints a card's drop shadow. InvitePanel is a
 * fixed-width card that hands copy and dismiss to callbacks given at construction. Its copied look
 * is driven from outside through setInviteCopied, which re-runs refresh. InviteLinkSection copies
 * the link to the system clipboard itself, switches to a "Copied" look, and schedules its own
 * reset, emitting linkCopiedChanged on every switch. CardShadowFrame takes a card as its child,
 * places it inset by shadowRoom, and rebuilds a blurred shadow image only when its size or device
 * pixel ratio changes.
 */
#include "Views/Session/InviteLinkViews.h"

#include "Utilities/Theme.h"
#include "Views/GreenRoom/RoundedBox.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// A 1-pixel-wide frame of fixed height, coloured through a style sheet; InvitePanel puts it
// between the link cell and the copy button.
QFrame* verticalDivider(int height, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedSize(1, height);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::borderSubtle().name()));
    return line;
}
} // namespace

// Both link widgets take their unavailable wording from here, so they always say the same thing.
QString InviteLinkText::unavailable()
{
    return QStringLiteral("Guests cannot join this session: the session server cannot be reached.");
}

// ----- InvitePanel ---------------------------------------------------------------------

InvitePanel::InvitePanel(const QString& inviteLink, std::function<void()> onCopy, std::function<void()> onDismiss,
                         QWidget* parent)
    : QWidget(parent), m_link(inviteLink), m_onCopy(std::move(onCopy)), m_onDismiss(std::move(onDismiss))
{
    // The translucent background attribute leaves the area outside the rounded card unfilled, so
    // only what paintEvent draws shows up.
    setFixedWidth(420);
    setAttribute(Qt::WA_TranslucentBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 18, 20, 14);
    header->addWidget(styledLabel(QStringLiteral("Invite someone to join remotely"), WFont::headline(), Qt::white, this));
    header->addStretch(1);
    m_close = new QPushButton(this);
    m_close->setFlat(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setIcon(QIcon(Theme::iconPixmap(QStringLiteral("XCircle"), Theme::secondaryText(), 16, devicePixelRatioF())));
    m_close->setIconSize(QSize(16, 16));
    m_close->setFixedSize(20, 20);
    m_close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // The panel never hides itself: closing only calls m_onDismiss, and nothing happens when no
    // callback was given.
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    header->addWidget(m_close);
    column->addLayout(header);

    auto* box = new RoundedBox(Qt::Horizontal, Theme::backgroundPrimary(), 10, this);
    box->setOutline(Theme::borderSubtle(), 1);
    // The text is also kept in m_link so inviteLink() returns the full link, not the elided
    // display.
    m_linkLabel = new ElidedLabel(m_link, box);
    m_linkLabel->setFont(WFont::caption());
    m_linkLabel->setColor(Theme::secondaryText());
    m_linkLabel->setContentsMargins(0, 0, 0, 0);
    auto* linkCell = new QWidget(box);
    auto* linkLayout = new QHBoxLayout(linkCell);
    linkLayout->setContentsMargins(14, 11, 14, 11);
    linkLayout->addWidget(m_linkLabel);
    // The explanation shares the cell with the link and stays hidden until setUnavailable(true).
    // Stretch 1 lets it take the row's width so it can wrap.
    m_unavailableText = styledLabel(InviteLinkText::unavailable(), WFont::caption(), Theme::statusOrange(), linkCell);
    m_unavailableText->setWordWrap(true);
    m_unavailableText->hide();
    linkLayout->addWidget(m_unavailableText, 1);
    box->box()->addWidget(linkCell, 1);
    m_divider = verticalDivider(30, box);
    box->box()->addWidget(m_divider);

    // This starts with an empty label. refresh, called at the end of the constructor, sets its
    // icon, text and fill.
    m_copyButton = new RoundedBox(Qt::Horizontal, Theme::accentBlue(), 8, box);
    m_copyButton->setPadding(18, 10);
    m_copyButton->box()->setSpacing(6);
    m_copyButton->setClickable(true);
    m_copyIcon = iconLabel(QStringLiteral("Copy01"), Qt::white, 14, m_copyButton);
    m_copyText = styledLabel(QString(), WFont::headline(), Qt::white, m_copyButton);
    m_copyButton->box()->addWidget(m_copyIcon);
    m_copyButton->box()->addWidget(m_copyText);
    // A click only calls m_onCopy. The panel neither writes the clipboard nor marks itself copied;
    // the owner is expected to call setInviteCopied.
    connect(m_copyButton, &RoundedBox::clicked, this, [this] {
        if (m_onCopy)
            m_onCopy();
    });
    auto* copyCell = new QHBoxLayout();
    copyCell->setContentsMargins(8, 0, 8, 0);
    copyCell->addWidget(m_copyButton);
    box->box()->addLayout(copyCell);

    auto* boxRow = new QHBoxLayout();
    boxRow->setContentsMargins(20, 0, 20, 18);
    boxRow->addWidget(box);
    column->addLayout(boxRow);
    // Applies the initial not-copied look: the white copy icon, "Copy link" and an accent-blue
    // fill.
    refresh();
}

// Copied and unavailable states are left as they are.
void InvitePanel::setInviteLink(const QString& link)
{
    m_link = link;
    m_linkLabel->setText(link);
}

// This only swaps visibility. m_copied is kept, and the copy callback stays connected, but its
// button is hidden.
void InvitePanel::setUnavailable(bool unavailable)
{
    m_unavailable = unavailable;
    m_linkLabel->setVisible(!unavailable);
    m_unavailableText->setVisible(unavailable);
    m_divider->setVisible(!unavailable);
    m_copyButton->setVisible(!unavailable);
}

void InvitePanel::setInviteCopied(bool copied)
{
    m_copied = copied;
    refresh();
}

QString InvitePanel::copyText() const { return m_copyText->text(); }

// When copied, the button shows a green check, "Copied!" in green and a green fill at 0.15 alpha.
// Otherwise it shows a white copy icon, "Copy link" and accent blue.
void InvitePanel::refresh()
{
    const QColor foreground = m_copied ? Theme::statusGreen() : QColor(Qt::white);
    setIconLabel(m_copyIcon, m_copied ? QStringLiteral("Check") : QStringLiteral("Copy01"), foreground, 14);
    m_copyText->setText(m_copied ? QStringLiteral("Copied!") : QStringLiteral("Copy link"));
    setLabelColor(m_copyText, foreground);
    m_copyButton->setFill(m_copied ? withAlpha(Theme::statusGreen(), 0.15) : Theme::accentBlue());
}

void InvitePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset keeps the 1-pixel outline wholly inside the widget instead of half
    // clipped at the edges; the corner radius is 14.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(card, Theme::surfacePrimary());
    p.setPen(QPen(Theme::borderSubtle(), 1));
    p.drawPath(card);
}

// ----- CardShadowFrame -------------------------------------------------------------------

namespace {
// Three box passes over the coverage, each way: close to a Gaussian of about `radius`.
void blurCoverage(std::vector<float>& a, int w, int h, int radius)
{
    // One scratch line sized to the longer side serves both row passes and column passes.
    std::vector<float> line(size_t(std::max(w, h)));
    // Each pass is a sliding box average of width 2r+1 along a line. Samples outside 0..length-1
    // count as zero, so coverage fades toward the image border.
    auto pass = [&](int count, int length, auto at) {
        const int r = radius;
        for (int i = 0; i < count; ++i) {
            float sum = 0;
            // Primes the window centred on j = 0, adding only the in-range samples 0..r.
            for (int k = -r; k <= r; ++k)
                sum += (k >= 0 && k < length) ? at(i, k) : 0.0f;
            for (int j = 0; j < length; ++j) {
                // Divides by the full window width even at the ends. With r = 2 over a line of
                // ones of length 5, j = 0 sums 3 and stores 3/5 = 0.6.
                line[size_t(j)] = sum / float(2 * r + 1);
                const int out = j - r, in = j + r + 1;
                // Slides the window one step: it adds the sample entering at j+r+1 and drops the
                // one leaving at j-r.
                sum += (in < length ? at(i, in) : 0.0f) - (out >= 0 ? at(i, out) : 0.0f);
            }
            // Results are written back only after the whole line, since writing in place would
            // feed averaged values into the window still being summed.
            for (int j = 0; j < length; ++j)
                at(i, j) = line[size_t(j)];
        }
    };
    // Each round blurs rows and then columns. The second accessor swaps roles, so `count` is the
    // width and each pass walks down one column.
    for (int round = 0; round < 3; ++round) {
        pass(h, w, [&](int y, int x) -> float& { return a[size_t(y) * size_t(w) + size_t(x)]; });
        pass(w, h, [&](int x, int y) -> float& { return a[size_t(y) * size_t(w) + size_t(x)]; });
    }
}
} // namespace

CardShadowFrame::CardShadowFrame(QWidget* card, QWidget* parent) : QWidget(parent), m_card(card)
{
    // From here the frame is the card's Qt parent and deletes it with itself.
    card->setParent(this);
}

void CardShadowFrame::place(const QRect& cardRect)
{
    // The frame is cardRect grown by shadowRoom, and the card sits at (left, top) inside it. For
    // cardRect (100,50 420×200), the frame is (80,38 460×228) and the card is at (20,12), back at
    // cardRect in the parent's coordinates.
    const QMargins room = shadowRoom();
    setGeometry(cardRect.marginsAdded(room));
    m_card->setGeometry(QRect(QPoint(room.left(), room.top()), cardRect.size()));
}

void CardShadowFrame::makeShadow(qreal dpr)
{
    // These record what the image was made for, so paintEvent rebuilds it only on a change.
    m_madeFor = size();
    m_madeAtRatio = dpr;
    // Sizes are in device pixels, at least 1×1. For example, a width of 460 at ratio 1.5 gives
    // 690.
    const int w = std::max(1, int(std::lround(width() * dpr)));
    const int h = std::max(1, int(std::lround(height() * dpr)));
    // The card's shape, 8 down, as coverage; blurred; then black at 0.4 of it.
    QImage shape(w, h, QImage::Format_Alpha8);
    // Zero fill means no coverage outside the card's shape.
    shape.fill(0);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaling lets the path be given in logical coordinates while the image holds device
        // pixels.
        p.scale(dpr, dpr);
        QPainterPath path;
        // m_card's geometry is in frame coordinates, as place set it. It is moved 8 down and
        // rounded by 14, the same corner radius InvitePanel paints.
        path.addRoundedRect(QRectF(m_card->geometry().translated(0, 8)), 14, 14);
        p.fillPath(path, Qt::black);
    }
    std::vector<float> coverage(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* row = shape.constScanLine(y);
        for (int x = 0; x < w; ++x)
            coverage[size_t(y) * size_t(w) + size_t(x)] = row[x] / 255.0f;
    }
    // The three stacked box passes widen the spread, so each box uses about a third of the
    // 20-point radius. That gives 7 at ratio 1 and 13 at ratio 2, never below 1.
    blurCoverage(coverage, w, h, std::max(1, int(std::lround(20 * dpr / 3))));
    // Setting the ratio on the image makes drawImage at (0,0) cover the frame's logical size.
    m_shadow = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    m_shadow.setDevicePixelRatio(dpr);
    // Black with alpha equal to clamped coverage × 0.4 × 255: full coverage gives 102. With colour
    // channels of 0, any alpha is a valid premultiplied pixel.
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(m_shadow.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgba(0, 0, 0, int(std::lround(std::clamp(coverage[size_t(y) * size_t(w) + size_t(x)], 0.0f, 1.0f) * 0.4f * 255)));
    }
}

void CardShadowFrame::paintEvent(QPaintEvent*)
{
    const qreal dpr = devicePixelRatioF();
    // The first paint always builds the image, since the stored size starts invalid and the ratio
    // starts at 0.
    if (m_madeFor != size() || m_madeAtRatio != dpr)
        makeShadow(dpr);
    QPainter p(this);
    // Only the shadow is drawn here; the card is a child widget and paints over it.
    p.drawImage(QPoint(0, 0), m_shadow);
}

// ----- InviteLinkSection ----------------------------------------------------------------

InviteLinkSection::InviteLinkSection(const QString& inviteLink, int copiedMs, QWidget* parent)
    : QWidget(parent), m_link(inviteLink), m_copiedMs(copiedMs)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(styledLabel(QStringLiteral("Invite Link"), WFont::captionBold(), Theme::secondaryText(), this));

    auto* box = new RoundedBox(Qt::Horizontal, Theme::surfaceSecondary(), 8, this);
    box->setOutline(Theme::borderSubtle(), 1);
    box->setPadding(10, 10);
    box->box()->setSpacing(8);
    m_linkLabel = new ElidedLabel(m_link, box);
    m_linkLabel->setFont(WFont::caption());
    m_linkLabel->setColor(Theme::secondaryText());
    box->box()->addWidget(m_linkLabel, 1);
    m_unavailableText = styledLabel(InviteLinkText::unavailable(), WFont::caption(), Theme::statusOrange(), box);
    m_unavailableText->setWordWrap(true);
    m_unavailableText->hide();
    box->box()->addWidget(m_unavailableText, 1);

    // A transparent box with zero radius makes the copy control look like a link rather than a
    // filled button.
    m_copyButton = new RoundedBox(Qt::Horizontal, Qt::transparent, 0, box);
    m_copyButton->box()->setSpacing(4);
    m_copyButton->setClickable(true);
    m_copyIcon = new QLabel(m_copyButton);
    m_copyText = styledLabel(QString(), WFont::caption(), Theme::accentBlue(), m_copyButton);
    m_copyButton->box()->addWidget(m_copyIcon);
    m_copyButton->box()->addWidget(m_copyText);
    // The click goes through copy(), which does nothing while unavailable.
    connect(m_copyButton, &RoundedBox::clicked, this, &InviteLinkSection::copy);
    box->box()->addWidget(m_copyButton);
    column->addWidget(box);

    m_hint = styledLabel(QStringLiteral("Share this link with your guest to join from their browser."), WFont::caption(),
                         Theme::tertiaryText(), this);
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);
    // This sets the initial icon and text. It also emits linkCopiedChanged(false), before anyone
    // can have connected.
    setLinkCopied(false);
}

void InviteLinkSection::setInviteLink(const QString& link)
{
    m_link = link;
    m_linkLabel->setText(link);
}

QString InviteLinkSection::copyText() const { return m_copyText->text(); }

// Unlike InvitePanel, this also hides the hint, since there is nothing to share.
void InviteLinkSection::setUnavailable(bool unavailable)
{
    m_unavailable = unavailable;
    m_linkLabel->setVisible(!unavailable);
    m_unavailableText->setVisible(unavailable);
    m_copyButton->setVisible(!unavailable);
    m_hint->setVisible(!unavailable);
}

void InviteLinkSection::copy()
{
    if (m_unavailable)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Exactly m_link goes to the clipboard, not the elided text shown.
    clipboard->setText(m_link);
    setLinkCopied(true);
    // Each copy times its own reset; an earlier one is not cancelled.
    QTimer::singleShot(m_copiedMs, this, [this] { setLinkCopied(false); });
}

// This emits on every call, including when the state does not change.
void InviteLinkSection::setLinkCopied(bool copied)
{
    m_copied = copied;
    const QColor tint = copied ? Theme::statusGreen() : Theme::accentBlue();
    // The icon is drawn at 12, smaller than the panel's 14, and is tinted green when copied or
    // accent blue otherwise.
    setIconLabel(m_copyIcon, copied ? QStringLiteral("Check") : QStringLiteral("Copy01"), tint, 12);
    m_copyText->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    setLabelColor(m_copyText, tint);
    emit linkCopiedChanged(copied);
}
