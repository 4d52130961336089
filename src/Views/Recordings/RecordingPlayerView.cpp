/*
 * Builds the sheet that plays one library recording and handles its own sizing and deletion. A
 * header holds elided titles and action buttons, a divider follows, and below it comes either a
 * VideoPlayerView or a panel saying the file is missing. Whenever the parent changes, the view
 * moves its event filter to the new parent and refits, and later parent resizes trigger a queued
 * refit within that parent. Deletion goes through a confirmation alert on a separate SheetHost.
 * RecordingPlayerSheet turns AppState's selected recording into a presented or dismissed view, and
 * a dismissal clears the selection again.
 */
#include "Views/Recordings/RecordingPlayerView.h"

#include "App/AppState.h"
#include "Platform/FileManager.h"
#include "Utilities/Theme.h"
#include "Views/Components/SheetHost.h"
#include "Views/GreenRoom/RoundedBox.h"
#include "Views/Recordings/DeleteRecordingAlert.h"
#include "Views/Recordings/RecordingCard.h"
#include "Views/Components/VideoFrameView.h"
#include "Views/Recordings/VideoPlayerView.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QPushButton* borderedButton(const QString& text, const QString& icon, const QColor& iconColor, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setIcon(Theme::icon(icon, iconColor));
    button->setIconSize(QSize(14, 14));
    button->setFont(WFont::caption());
    button->setCursor(Qt::PointingHandCursor);
    // When the button is pressed, the border colour is used as its background.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %2; border-radius: 6px;"
                                         " padding: 4px 10px; } QPushButton:pressed { background: %2; }")
                              .arg(Theme::surfaceSecondary().name(), Theme::borderSubtle().name()));
    return button;
}
} // namespace

RecordingPlayerView::RecordingPlayerView(AppState* appState, const Recording& recording, SheetHost* alertHost,
                                         const ScreenOptions& options, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_recording(recording), m_alertHost(alertHost),
      m_deleteDelayMs(options.deleteDelayMs)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    // Long names end in "…" before the buttons instead of pushing them out of the sheet.
    auto* title = new ElidedLabel(recording.sessionName, header);
    title->setObjectName(QStringLiteral("title"));
    title->setElideMode(Qt::ElideRight);
    title->setFont(WFont::title3());
    title->setAccessibleName(recording.sessionName);
    // The subtitle joins the studio and the formatted date with an em dash; the same text is used
    // as the accessible name.
    const QString subtitleText = recording.studioName + QStringLiteral(" \u2014 ") + RecordingCard::dateText(recording.date);
    auto* subtitle = new ElidedLabel(subtitleText, header);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setElideMode(Qt::ElideRight);
    subtitle->setFont(WFont::caption());
    subtitle->setColor(Theme::secondaryText());
    subtitle->setAccessibleName(subtitleText);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts);
    row->addStretch(1);

    // This one check decides both whether "Show in Folder" appears and whether the player or the
    // missing-file panel is built.
    const std::optional<QString> video = recording.videoURL();
    if (video) {
        m_showInFolder = borderedButton(QStringLiteral("Show in Folder"), QStringLiteral("folder"), Qt::white, header);
        const QString path = *video;
        connect(m_showInFolder, &QPushButton::clicked, this, [path] { FileManager::reveal(path); });
        row->addWidget(m_showInFolder);
    }
    if (recording.canOpenPostProduction()) {
        m_postProduction = borderedButton(QStringLiteral("Open in Post-Production"), QStringLiteral("film"), Qt::white, header);
        connect(m_postProduction, &QPushButton::clicked, this, [this] {
            const Recording entry = m_recording;
            m_appState->openPostProduction(entry);
        });
        row->addWidget(m_postProduction);
    }
    // The delete button shows only an icon, so its tooltip is its only label.
    m_delete = borderedButton(QString(), QStringLiteral("trash"), Theme::accentRed(), header);
    m_delete->setToolTip(QStringLiteral("Delete Recording"));
    connect(m_delete, &QPushButton::clicked, this, &RecordingPlayerView::confirmDelete);
    row->addWidget(m_delete);
    m_close = new QPushButton(header);
    m_close->setFlat(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setIcon(Theme::icon(QStringLiteral("xmark.circle.fill"), Theme::secondaryText()));
    m_close->setIconSize(QSize(22, 22));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // The view only emits closeRequested; RecordingPlayerSheet connects it to the host's dismiss.
    connect(m_close, &QPushButton::clicked, this, &RecordingPlayerView::closeRequested);
    row->addWidget(m_close);
    column->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::borderSubtle().name()));
    column->addWidget(divider);

    if (video) {
        m_player = new VideoPlayerView(*video, recording.audioURL(), this);
        m_player->setMinimumSize(640, 360);
        column->addWidget(m_player, 1);
    } else {
        m_missing = new QWidget(this);
        m_missing->setObjectName(QStringLiteral("missingFile"));
        m_missing->setAttribute(Qt::WA_StyledBackground, true);
        m_missing->setStyleSheet(QStringLiteral("#missingFile { background: rgba(0, 0, 0, 13); }"));
        auto* panel = new QVBoxLayout(m_missing);
        panel->setSpacing(12);
        panel->addStretch(1);
        auto* icon = new QLabel(m_missing);
        icon->setPixmap(Theme::iconPixmap(QStringLiteral("film.fill"), Theme::tertiaryText(), 48, devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        auto* headline = new QLabel(QStringLiteral("Video file not found"), m_missing);
        headline->setFont(WFont::headline());
        QPalette secondary = headline->palette();
        secondary.setColor(QPalette::WindowText, Theme::secondaryText());
        headline->setPalette(secondary);
        headline->setAlignment(Qt::AlignCenter);
        auto* detail = new QLabel(QStringLiteral("The recording file may have been moved or deleted."), m_missing);
        detail->setFont(WFont::caption());
        QPalette tertiary = detail->palette();
        tertiary.setColor(QPalette::WindowText, Theme::tertiaryText());
        detail->setPalette(tertiary);
        detail->setAlignment(Qt::AlignCenter);
        panel->addWidget(icon);
        panel->addWidget(headline);
        panel->addWidget(detail);
        panel->addStretch(1);
        column->addWidget(m_missing, 1);
    }
    const QSize minimum = minimumSheetSize();
    setMinimumSize(minimum);
    // This size applies until the view gets a parent; from then on fitToHost() sets a fixed size.
    resize(idealSize());
}

QSize RecordingPlayerView::sizeWithin(const QSize& available)
{
    const QSize minimum = minimumSheetSize();
    const QSize ideal = idealSize();
    // Each dimension is clamped on its own. For example, 1000×560 available gives 960×560, and
    // 600×400 gives 720×500, which is larger than the space available.
    return {std::max(minimum.width(), std::min(ideal.width(), available.width())),
            std::max(minimum.height(), std::min(ideal.height(), available.height()))};
}

bool RecordingPlayerView::event(QEvent* event)
{
    // The filter moves from the old parent to the new one so that only the current host's resizes
    // are watched, and the first fit happens at once.
    if (event->type() == QEvent::ParentChange) {
        if (m_watchedHost)
            m_watchedHost->removeEventFilter(this);
        m_watchedHost = parentWidget();
        if (m_watchedHost)
            m_watchedHost->installEventFilter(this);
        fitToHost();
    }
    return QWidget::event(event);
}

bool RecordingPlayerView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedHost && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &RecordingPlayerView::fitToHost, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void RecordingPlayerView::fitToHost()
{
    QWidget* host = parentWidget();
    if (!host)
        return;
    // A margin of the window stays visible around the sheet where there is room.
    const QSize size = sizeWithin(host->size() - QSize(48, 48));
    setFixedSize(size);
    move((host->width() - size.width()) / 2, (host->height() - size.height()) / 2);
}

void RecordingPlayerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A half-pixel inset keeps the 1 px outline of the rounded rectangle on whole pixels.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, Theme::backgroundPrimary());
    p.setPen(QPen(Theme::borderSubtle(), 1));
    p.drawPath(shape);
}

void RecordingPlayerView::confirmDelete()
{
    if (!m_alertHost)
        return;
    // Everything the callback needs is copied, so it does not rely on this view. The QPointer
    // skips the close signal if the view is already gone, and the timer's appState context drops
    // the deletion if AppState is destroyed first.
    SheetHost* host = m_alertHost;
    AppState* appState = m_appState;
    const Recording recording = m_recording;
    const int delay = m_deleteDelayMs;
    presentDeleteRecordingAlert(host, recording, [appState, recording, delay, self = QPointer(this)] {
        // The sheet closes at once; the entry leaves the library a moment later.
        if (self)
            emit self->closeRequested();
        QTimer::singleShot(delay, appState, [appState, recording] { appState->deleteRecording(recording); });
    });
    // The alert's host is raised so the confirmation shows above the player sheet.
    host->raise();
}

// The object is parented to the window and creates its own SheetHost there. The final sync() shows
// a recording that was already selected.
RecordingPlayerSheet::RecordingPlayerSheet(AppState* appState, QWidget* window, SheetHost* alertHost,
                                           const ScreenOptions* options)
    : QObject(window), m_appState(appState), m_host(new SheetHost(window)), m_alertHost(alertHost), m_options(options)
{
    connect(appState, &AppState::selectedRecordingChanged, this, &RecordingPlayerSheet::sync);
    connect(m_host, &SheetHost::dismissed, this, [this] {
        // The selection is cleared only if it is still set, so a dismissal that sync() caused
        // after the selection was cleared does not write it again.
        if (m_appState->selectedRecording())
            m_appState->setSelectedRecording(std::nullopt);
    });
    sync();
}

RecordingPlayerView* RecordingPlayerSheet::view() const
{
    // This is null when the host shows nothing or shows some other card.
    return qobject_cast<RecordingPlayerView*>(m_host->card());
}

void RecordingPlayerSheet::sync()
{
    const std::optional<Recording> selected = m_appState->selectedRecording();
    RecordingPlayerView* shown = view();
    if (!selected) {
        if (shown)
            m_host->dismiss();
        return;
    }
    // Only the id is compared, so a changed copy of the same recording keeps the current view and
    // its player.
    if (shown && shown->recording().id == selected->id)
        return;
    auto* view = new RecordingPlayerView(m_appState, *selected, m_alertHost, *m_options);
    connect(view, &RecordingPlayerView::closeRequested, m_host, &SheetHost::dismiss);
    m_host->present(view);
    // Every new sheet goes on top, so the alert host is raised again to keep delete confirmations
    // above it.
    if (m_alertHost)
        m_alertHost->raise();
}
