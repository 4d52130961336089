/*
 * Builds the top strip once in the constructor: the title, a stretch, then the badge and the
 * marker, upload, REC and Ready pills in one row. After that only their visibility and texts
 * change. Most setters store their value and call refresh(), which derives everything from the
 * stored state. setSessionName and setElapsedTime write straight to their labels instead. The
 * pulsing recording dot is created and deleted by refresh() as recording starts and stops.
 */
#include "Views/Session/SessionTopBar.h"

#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Components/ConnectionQualityBadge.h"
#include "Views/Components/PulseAnimation.h"
#include "Views/GreenRoom/RoundedBox.h"
#include "Views/Session/SessionPieces.h"

#include <QHBoxLayout>
#include <QLabel>
#include <cmath>

using namespace SessionPieces;

SessionTopBar::SessionTopBar(const QString& sessionName, bool isRecording, double elapsedTime, double uploadProgress,
                             int markerCount, std::optional<WebRTCConnectionState> connectionState, QWidget* parent)
    : QWidget(parent)
    , m_isRecording(isRecording)
    , m_elapsedTime(elapsedTime)
    , m_uploadProgress(uploadProgress)
    , m_markerCount(markerCount)
    , m_connectionState(connectionState)
{
    // Presses on the bar's own area go on to what lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 14, 24, 14);
    row->setSpacing(16);

    // A long name gives way to the pills and ends in "…".
    m_title = new ElidedLabel(sessionName, this);
    m_title->setElideMode(Qt::ElideRight);
    m_title->setFont(WFont::heading(20, FontWeight::bold));
    m_title->setColor(Qt::white);
    // Preferred lets the label shrink below its hint when the pills need room, which is when it
    // elides.
    m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_title->setAccessibleName(sessionName);
    row->addWidget(m_title);
    // The stretch pushes everything after it to the trailing edge.
    row->addStretch(1);

    // Given a placeholder state when there is none; refresh() keeps the badge hidden until a real
    // state is set.
    m_badge = new ConnectionQualityBadge(connectionState.value_or(WebRTCConnectionState::new_), this);
    row->addWidget(m_badge);

    m_markerPill = new Pill(withAlpha(Theme::statusOrange(), 0.1), 6, QMargins(10, 6, 10, 6), 4, this);
    m_markerPill->row()->addWidget(icon(QStringLiteral("Bookmark"), Theme::statusOrange(), 14, m_markerPill));
    m_markerCountLabel = label(QString(), WFont::captionBold(), Theme::statusOrange(), m_markerPill);
    m_markerPill->row()->addWidget(m_markerCountLabel);
    row->addWidget(m_markerPill);

    m_uploadPill = new Pill(withAlpha(Theme::statusGreen(), 0.1), 6, QMargins(12, 6, 12, 6), 6, this);
    m_uploadPill->row()->addWidget(icon(QStringLiteral("ArrowCircleUp"), Theme::statusGreen(), 14, m_uploadPill));
    m_uploadPercent = label(QString(), WFont::captionBold(), Theme::statusGreen(), m_uploadPill);
    m_uploadPill->row()->addWidget(m_uploadPercent);
    m_uploadPill->row()->addWidget(label(QStringLiteral("Uploading"), WFont::caption(), Theme::statusGreen(), m_uploadPill));
    row->addWidget(m_uploadPill);

    m_recPill = new Pill(withAlpha(Theme::accentRed(), 0.2), 8, QMargins(16, 8, 16, 8), 8, this);
    m_recPill->setOutline(withAlpha(Theme::accentRed(), 0.3));
    m_recPill->row()->addWidget(label(QStringLiteral("REC"), WFont::captionBold(), Theme::accentRed(), m_recPill));
    m_clock = label(QString(), WFont::bodyMedium(), Qt::white, m_recPill);
    m_recPill->row()->addWidget(m_clock);
    row->addWidget(m_recPill);

    m_readyPill = new Pill(Theme::material(), 8, QMargins(14, 8, 14, 8), 8, this);
    m_readyPill->row()->addWidget(new Dot(8, Theme::statusGreen(), m_readyPill));
    m_readyPill->row()->addWidget(
        label(QStringLiteral("Ready"), WFont::heading(15, FontWeight::semibold), withAlpha(Qt::white, 0.7), m_readyPill));
    row->addWidget(m_readyPill);

    // The labels were built empty; this fills their texts and sets the first visibility.
    refresh();
}

void SessionTopBar::setSessionName(const QString& name)
{
    m_title->setText(name);
    m_title->setAccessibleName(name);
}

void SessionTopBar::setRecording(bool recording)
{
    // Unchanged state skips the full refresh.
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    refresh();
}

void SessionTopBar::setElapsedTime(double seconds)
{
    m_elapsedTime = seconds;
    // Updates only the clock, without a refresh, since only its text depends on the time.
    m_clock->setText(formatTime(seconds));
}

void SessionTopBar::setUploadProgress(double percent)
{
    m_uploadProgress = percent;
    refresh();
}

void SessionTopBar::setUploading(bool uploading)
{
    m_isUploading = uploading;
    refresh();
}

void SessionTopBar::setLocalOnly(bool localOnly)
{
    m_localOnly = localOnly;
    refresh();
}

void SessionTopBar::setMarkerCount(int count)
{
    m_markerCount = count;
    refresh();
}

void SessionTopBar::setConnectionState(std::optional<WebRTCConnectionState> state)
{
    m_connectionState = state;
    refresh();
}

void SessionTopBar::refresh()
{
    m_badge->setVisible(m_connectionState.has_value());
    if (m_connectionState)
        m_badge->setState(*m_connectionState);
    m_badge->setLocalOnly(m_localOnly);
    m_markerPill->setVisible(m_markerCount >= 1);
    m_markerCountLabel->setText(QString::number(m_markerCount));
    // All three must hold: while recording, uploading, and above 0%. m_isUploading starts true, so
    // before setUploading is called the pill follows recording and progress alone.
    m_uploadPill->setVisible(m_isRecording && m_isUploading && m_uploadProgress > 0);
    m_uploadPercent->setText(percentText(m_uploadProgress));
    m_clock->setText(formatTime(m_elapsedTime));
    if (m_isRecording && !m_recDot) {
        // A fresh dot each time the pill shows, so its pulse starts afresh.
        m_recDot = new Dot(10, Theme::accentRed(), m_recPill);
        // Index 0 places the dot before the "REC" text.
        m_recPill->row()->insertWidget(0, m_recDot);
        PulseAnimation::attach(m_recDot);
    } else if (!m_isRecording && m_recDot) {
        // Deleting the widget also takes it out of the pill's row, so the next recording inserts a
        // fresh one.
        delete m_recDot;
        m_recDot = nullptr;
    }
    // The REC and Ready pills are mutually exclusive: exactly one of them shows.
    m_recPill->setVisible(m_isRecording);
    m_readyPill->setVisible(!m_isRecording);
}

QString SessionTopBar::formatTime(double seconds) { return Fmt::clock(seconds); }

QString SessionTopBar::percentText(double percent)
{
    // The value is truncated, not rounded: 99.9 gives "99%", so the pill reads 100% only at a full
    // upload.
    return QString::number(qint64(std::trunc(percent))) + QLatin1Char('%');
}

QString SessionTopBar::titleText() const { return m_title->text(); }
QString SessionTopBar::shownTitle() const { return m_title->shownText(); }
QWidget* SessionTopBar::titleLabel() const { return m_title; }
// isHidden reflects the bar's own choice, so the answer holds even while the bar or its window is
// not on screen.
bool SessionTopBar::isBadgeShown() const { return !m_badge->isHidden(); }
bool SessionTopBar::isMarkerPillShown() const { return !m_markerPill->isHidden(); }
QString SessionTopBar::markerText() const { return m_markerCountLabel->text(); }
bool SessionTopBar::isUploadPillShown() const { return !m_uploadPill->isHidden(); }
QString SessionTopBar::uploadText() const { return m_uploadPercent->text(); }
bool SessionTopBar::isRecPillShown() const { return !m_recPill->isHidden(); }
bool SessionTopBar::isReadyPillShown() const { return !m_readyPill->isHidden(); }
QString SessionTopBar::clockText() const { return m_clock->text(); }
