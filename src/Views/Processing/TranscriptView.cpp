/*
 * Shows a video player beside its transcript and keeps the two in step. The left pane holds the
 * player, −5/+5 s buttons, play/pause and a time label; the right pane holds a header with a
 * fillers switch above a TranscriptBody. The player's position reaches observed() through
 * m_observer, which updates m_currentTime, the time label and the body's highlight. A click on a
 * word in the body comes back through seekTo(). m_isPlaying is tracked here rather than read from
 * the player: the play button flips it, and it decides whether the observer polls and which icon
 * shows.
 */
#include "Views/Processing/TranscriptView.h"

#include "Utilities/Theme.h"
#include "Views/Components/VideoPlayerWidget.h"
#include "Views/Processing/FlowLayout.h"
#include "Views/Processing/PostControls.h"
#include "Views/Processing/TranscriptBody.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

TranscriptView::TranscriptView(const Transcript& transcript, const QString& videoURL, QWidget* parent)
    : QWidget(parent), m_videoURL(videoURL)
{
    QSplitter* split = PostUi::splitView(this);

    // Left: the movie and the transport.
    auto* left = new QWidget(split);
    left->setMinimumWidth(350);
    QVBoxLayout* leftColumn = PostUi::column(left);
    m_player = PostUi::previewPlayer(left);
    m_player->setMinimumSize(320, 180);
    leftColumn->addWidget(m_player, 1);
    auto* controls = PostUi::box(Theme::surfacePrimary(), 0, left);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(16);
    m_back = PostUi::iconButton(QStringLiteral("gobackward.5"), Theme::secondaryText(), 16, controls);
    m_play = PostUi::iconButton(QStringLiteral("play.fill"), Qt::white, 20, controls);
    m_forward = PostUi::iconButton(QStringLiteral("goforward.5"), Theme::secondaryText(), 16, controls);
    m_time = PostUi::label(PostTime::minutesSeconds(0), PostUi::mono(12), Theme::secondaryText(), controls);
    row->addWidget(m_back);
    row->addWidget(m_play);
    row->addWidget(m_forward);
    row->addStretch(1);
    row->addWidget(m_time);
    leftColumn->addWidget(controls);

    // Right: the header and the transcript.
    auto* right = new QWidget(split);
    right->setMinimumWidth(350);
    QVBoxLayout* rightColumn = PostUi::column(right);
    auto* header = PostUi::box(Theme::surfacePrimary(), 0, right);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 10, 16, 10);
    headerRow->addWidget(PostUi::label(tr("Transcript"), WFont::title3(), Qt::white, header));
    headerRow->addStretch(1);
    headerRow->addWidget(PostUi::label(tr("Show fillers"), WFont::caption(), Qt::white, header));
    m_fillers = new ToggleSwitch(header);
    // The switch is checked before the toggled connection further down exists, so this initial
    // state is not sent to the body.
    m_fillers->setChecked(true);
    headerRow->addWidget(m_fillers);
    rightColumn->addWidget(header);
    m_body = new TranscriptBody(transcript, right);
    rightColumn->addWidget(m_body, 1);
    split->addWidget(left);
    split->addWidget(right);
    // The panes start at 450 and 550 px; stretch factor 1 on the right pane makes it absorb later
    // width changes.
    split->setSizes({450, 550});
    split->setStretchFactor(1, 1);

    connect(m_back, &QAbstractButton::clicked, this, [this] { seekBy(-5); });
    connect(m_forward, &QAbstractButton::clicked, this, [this] { seekBy(5); });
    connect(m_play, &QAbstractButton::clicked, this, &TranscriptView::togglePlayback);
    connect(m_fillers, &QAbstractButton::toggled, m_body, &TranscriptBody::setShowFillers);
    connect(m_body, &TranscriptBody::wordClicked, this, &TranscriptView::seekTo);

    // The time observer: every 100 ms while playing, and on every position change so a
    // seek while paused moves the highlight too.
    m_observer.follow(m_player, [this](double t) { observed(t); });
    connect(m_player->player(), &QMediaPlayer::positionChanged, &m_observer, &PositionFollower::poll);
    // The source is set last, after every connection is in place, so position reports made while
    // it loads already reach the observer.
    m_player->setSource(videoURL);
}

TranscriptView::~TranscriptView()
{
    cleanupPlayer();
    // The player stops while the children go and reports a last position: by then the
    // transcript list may already be gone.
    disconnect(m_player->player(), nullptr, &m_observer, nullptr);
}

// The destructor also calls this, so it may run a second time; repeating it only stops the
// observer and pauses again.
void TranscriptView::cleanupPlayer()
{
    m_observer.stop();
    if (m_player)
        m_player->pause();
}

// This is the only place that sets m_currentTime, so it always holds the last reported position
// and not the target of a pending seek.
void TranscriptView::observed(double t)
{
    m_currentTime = t;
    m_time->setText(PostTime::minutesSeconds(t));
    m_body->setCurrentTime(t);
}

void TranscriptView::togglePlayback()
{
    // The observer polls only while playing; while paused, the positionChanged connection alone
    // keeps the highlight current.
    if (m_isPlaying) {
        m_player->pause();
        m_observer.stop();
    } else {
        m_player->play();
        m_observer.start();
    }
    m_isPlaying = !m_isPlaying;
    syncPlayIcon();
}

void TranscriptView::syncPlayIcon()
{
    // The icon is rebuilt at the 20 px size the button was created with, at a device pixel ratio
    // of 2.0.
    static_cast<QToolButton*>(m_play)->setIcon(QIcon(Theme::iconPixmap(
        m_isPlaying ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), Qt::white, 20, 2.0)));
}

void TranscriptView::seekBy(double delta)
{
    // The offset starts from the last observed time. For example, two quick +5 clicks made before
    // any new report both seek from the same point, such as 10 → 15, and not to 20.
    double target = m_currentTime + delta;
    // The negated test also catches NaN. For example, 3.2 − 5 = −1.8 becomes 0.
    if (!(target >= 0))
        target = 0;
    m_player->seek(target);
}

// m_currentTime is left alone here; it follows once the player reports the new position.
void TranscriptView::seekTo(double seconds) { m_player->seek(seconds); }
