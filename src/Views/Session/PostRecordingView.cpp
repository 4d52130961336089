/*
 * Builds the screen shown after a recording: a header with the title, the session and studio
 * subtitle, an upload badge, the duration and file sizes and an error row; a rounded player area;
 * and the Open Folder and Done buttons. Three upload-manager signals drive refreshBadge, which
 * matches queue tasks against this track's video and audio files. onAppear hands the recording to
 * the application state and swaps the "Finalizing..." placeholder for a new player. onDisappear
 * pauses that player and schedules its deletion, so a player exists only while the screen is
 * shown.
 */
#include "Views/Session/PostRecordingView.h"

#include "App/AppState.h"
#include "Platform/FileManager.h"
#include "Services/Upload/UploadManager.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Components/VideoPlayerWidget.h"
#include "Views/GreenRoom/RoundedBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <cmath>

namespace {
// Builds one icon-and-caption stat and appends its caption to labels, so the caller's list holds
// the captions in the order the badges were built.
QWidget* statBadge(const QString& symbol, const QString& text, QList<QLabel*>& labels, QWidget* parent)
{
    auto* badge = new QWidget(parent);
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(iconLabel(symbol, Theme::tertiaryText(), 11, badge));
    QLabel* label = styledLabel(text, WFont::caption(), Theme::secondaryText(), badge);
    labels.append(label);
    row->addWidget(label);
    return badge;
}

// A player view clipped to a rounded rectangle with an outline drawn over it.
class RoundedFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Inset by half a pixel so the antialiased fill edge lands inside the widget; the outline
        // is painted by PostRecordingView on the parent, just outside this rectangle.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(path, Theme::surfaceSecondary());
    }
    void resizeEvent(QResizeEvent*) override
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        // The mask clips child widgets, such as the video player, to the same 12-pixel corners; it
        // depends on the size, so each resize rebuilds it.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};
} // namespace

PostRecordingView::PostRecordingView(AppState* appState, const RecordingTrack& track,
                                     const std::vector<RecordingMarker>& markers, const QString& sessionName,
                                     const QString& studioName, SessionMode mode, const ScreenOptions&, QWidget* parent)
    : ScreenPage(parent), m_appState(appState), m_track(track), m_markers(markers), m_sessionName(sessionName),
      m_studioName(studioName), m_mode(mode)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(32, 24, 32, 16);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    m_title = styledLabel(QStringLiteral("Recording Complete"), WFont::heading(24, FontWeight::bold), Qt::white, this);
    titles->addWidget(m_title);
    // Long names end in "…" before the badge and the figures.
    m_subtitle = elidedLabel(subtitle(), WFont::body(14), Theme::secondaryText(), this);
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    header->addStretch(1);

    // Upload badge: an icon for the finished states, a spinner while waiting, and a caption;
    // refreshBadge decides which of them show.
    m_badge = new RoundedBox(Qt::Horizontal, Theme::surfaceSecondary(), 6, this);
    m_badge->setPadding(12, 6);
    m_badge->box()->setSpacing(6);
    m_badgeIcon = new QLabel(m_badge);
    m_badge->box()->addWidget(m_badgeIcon);
    m_busy = new ActivityIndicator(12, m_badge);
    m_badge->box()->addWidget(m_busy);
    m_badgeText = styledLabel(QString(), WFont::caption(), Theme::secondaryText(), m_badge);
    m_badge->box()->addWidget(m_badgeText);
    m_badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addWidget(m_badge, 0, Qt::AlignVCenter);
    header->addSpacing(8);

    auto* stats = new QHBoxLayout();
    stats->setSpacing(16);
    // This order fixes statTexts(): duration first, then video size, then audio size.
    stats->addWidget(statBadge(QStringLiteral("clock"), formatDuration(track.duration), m_stats, this));
    stats->addWidget(statBadge(QStringLiteral("film"), Fmt::bytes(track.videoSize), m_stats, this));
    stats->addWidget(statBadge(QStringLiteral("waveform"), Fmt::bytes(track.audioSize), m_stats, this));
    // A recording that ended with an error says so beside its figures.
    m_error = new QWidget(this);
    auto* errorRow = new QHBoxLayout(m_error);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(5);
    errorRow->addWidget(iconLabel(QStringLiteral("exclamationmark.triangle"), Theme::statusOrange(), 11, m_error));
    m_errorText = styledLabel(QString(), WFont::caption(), Theme::statusOrange(), m_error);
    errorRow->addWidget(m_errorText);
    m_error->hide();
    stats->addWidget(m_error);
    header->addLayout(stats);
    column->addLayout(header);

    // The player, or "Finalizing..." until it exists.
    auto* playerRow = new QHBoxLayout();
    playerRow->setContentsMargins(32, 0, 32, 0);
    m_playerArea = new RoundedFrame(this);
    m_playerStack = new QStackedLayout(m_playerArea);
    m_placeholder = new QWidget(m_playerArea);
    auto* waiting = new QVBoxLayout(m_placeholder);
    waiting->addStretch(1);
    waiting->addWidget(new ActivityIndicator(20, m_placeholder), 0, Qt::AlignHCenter);
    auto* finalizing = styledLabel(QStringLiteral("Finalizing..."), WFont::body(14), Theme::secondaryText(), m_placeholder);
    waiting->addWidget(finalizing, 0, Qt::AlignHCenter);
    waiting->addStretch(1);
    m_playerStack->addWidget(m_placeholder);
    playerRow->addWidget(m_playerArea);
    column->addLayout(playerRow, 1);
    column->addSpacing(24);

    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(32, 0, 32, 32);
    actions->setSpacing(16);
    actions->addStretch(1);
    m_openFolder = new WSecondaryButton(QStringLiteral("Open Folder"), 16, this);
    m_openFolder->setIconAsset(QStringLiteral("File06"), 14);
    m_openFolder->setFixedWidth(180);
    connect(m_openFolder, &QPushButton::clicked, this,
            [this] { FileManager::openFolder(m_track.videoURL); });
    actions->addWidget(m_openFolder);
    m_done = new WPrimaryButton(QStringLiteral("Done"), 18, this);
    m_done->setFixedWidth(140);
    connect(m_done, &QPushButton::clicked, this, [this] { m_appState->leaveSession(); });
    actions->addWidget(m_done);
    column->addLayout(actions);

    UploadManager* uploads = appState->uploadManager();
    // A change in the task list, in whether anything uploads, or in overall progress redraws the
    // badge; the direct call sets it before the view is first shown.
    for (auto signal : {&UploadManager::tasksChanged, &UploadManager::isUploadingChanged, &UploadManager::overallProgressChanged})
        connect(uploads, signal, this, &PostRecordingView::refreshBadge);
    refreshBadge();
}

void PostRecordingView::onAppear()
{
    // Once per recording: a screen shown again for the same files adds no second entry or upload.
    m_appState->keepRecording(m_studioName, m_sessionName, m_track, m_markers, m_mode);

    m_player = new VideoPlayerWidget(m_playerArea);
    m_player->setSource(m_track.videoURL);
    // Adding the player to the stack and making it current hides the placeholder; each appearance
    // builds a fresh player, because onDisappear drops the previous one.
    m_playerStack->addWidget(m_player);
    m_playerStack->setCurrentWidget(m_player);
    m_player->play();
    m_isPlaying = true;
}

void PostRecordingView::onDisappear()
{
    if (m_player) {
        m_player->pause();
        // Deletion waits for the event loop. The pointer is cleared at once, so player() reports
        // null straight away and a later onAppear starts clean.
        m_player->deleteLater();
        m_player = nullptr;
    }
    m_isPlaying = false;
}

QString PostRecordingView::subtitle() const { return m_sessionName + QStringLiteral(" \u00B7 ") + m_studioName; }

// isVisibleTo(this) checks the badge's own hidden state relative to the view, so the answer holds
// even while the view itself is not on screen.
QString PostRecordingView::badgeText() const { return m_badge->isVisibleTo(this) ? m_badgeText->text() : QString(); }

QStringList PostRecordingView::statTexts() const
{
    QStringList texts;
    for (QLabel* label : m_stats)
        texts << label->text();
    return texts;
}

void PostRecordingView::setLastError(const QString& error, bool endedEarly)
{
    // What went wrong, on one line beside the figures, shortened in the middle so a long folder
    // leaves the cause in sight; the whole text in the tool tip.
    m_lastError = error;
    m_title->setText(endedEarly ? QStringLiteral("Recording Ended Early") : QStringLiteral("Recording Complete"));
    // Elided to 420 pixels in this label's font. An empty error hides the whole row, while the
    // title change still applies.
    m_errorText->setText(m_errorText->fontMetrics().elidedText(error, Qt::ElideMiddle, 420));
    m_errorText->setToolTip(error);
    m_error->setVisible(!error.isEmpty());
}

QString PostRecordingView::title() const { return m_title->text(); }

// Returns the stored full text, not the elided one, and only while the error row is set visible.
QString PostRecordingView::lastErrorText() const { return m_error->isVisibleTo(this) ? m_lastError : QString(); }

QString PostRecordingView::formatDuration(double seconds) { return Fmt::duration(seconds); }

// The badge speaks of this recording's own files; it shows while the queue uploads anything.
void PostRecordingView::refreshBadge()
{
    const UploadManager* uploads = m_appState->uploadManager();
    // Only tasks whose local file is this track's video or audio count, so uploads of other
    // recordings don't move this badge.
    std::vector<const UploadTask*> own;
    for (const UploadTask& task : uploads->tasks())
        if (task.localURL == m_track.videoURL || task.localURL == m_track.audioURL)
            own.push_back(&task);
    // Complete needs at least one own task and every own task at full progress; with no own tasks
    // it stays false.
    const bool complete =
        !own.empty() && std::all_of(own.begin(), own.end(), [](const UploadTask* t) { return t->progress() >= 1; });
    const bool ownWaiting = std::any_of(own.begin(), own.end(), [](const UploadTask* t) {
        return t->state == UploadState::pending || t->state == UploadState::uploading;
    });
    // Failed only once none of our tasks is pending or uploading: a failed audio file next to a
    // still-uploading video keeps the badge out of the failed state.
    const bool failed = !ownWaiting
        && std::any_of(own.begin(), own.end(), [](const UploadTask* t) { return t->state == UploadState::failed; });
    // When none of the three holds, the badge hides and keeps whatever text it last had, which
    // badgeText() then reports as empty.
    m_badge->setVisible(complete || failed || uploads->isUploading());
    m_busy->setVisible(!complete && !failed);
    m_badgeIcon->setVisible(complete || failed);
    if (complete) {
        setIconLabel(m_badgeIcon, QStringLiteral("checkmark.circle.fill"), Theme::statusGreen(), 12);
        m_badgeText->setText(QStringLiteral("Uploaded"));
        setLabelColor(m_badgeText, Theme::statusGreen());
        m_badge->setFill(withAlpha(Theme::statusGreen(), 0.1));
    } else if (failed) {
        setIconLabel(m_badgeIcon, QStringLiteral("checkmark.circle.fill"), Theme::secondaryText(), 12);
        m_badgeText->setText(QStringLiteral("Saved locally"));
        setLabelColor(m_badgeText, Theme::secondaryText());
        m_badge->setFill(Theme::surfaceSecondary());
    } else if (uploads->isUploading()) {
        // Truncated, not rounded: a share of 0.456 becomes 45.6 and reads "Uploading 45%", and
        // 0.999 still reads 99%.
        const long long percent = static_cast<long long>(std::trunc(uploadedShare(own) * 100));
        m_badgeText->setText(QStringLiteral("Uploading ") + QString::number(percent) + QStringLiteral("%"));
        setLabelColor(m_badgeText, Theme::secondaryText());
        m_badge->setFill(Theme::surfaceSecondary());
    }
}

void PostRecordingView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::backgroundPrimary());
    // Until the constructor has created the player area, only the background is painted.
    if (!m_playerArea)
        return;
    // The player's outline.
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Grown by half a pixel so the 1-pixel line falls just outside the player area, where its
    // rounded mask leaves the parent visible.
    path.addRoundedRect(QRectF(m_playerArea->geometry()).adjusted(-0.5, -0.5, 0.5, 0.5), 12, 12);
    p.setPen(QPen(Theme::borderSubtle(), 1));
    p.drawPath(path);
}
