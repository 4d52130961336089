#include "Views/Session/PostRecordingView.h"

#include "App/AppState.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include "Utilities/Uuid.h"

#include <QLabel>
#include <QVBoxLayout>

PostRecordingView::PostRecordingView(AppState* appState, const RecordingTrack& track,
                                     const std::vector<RecordingMarker>& markers, const QString& sessionName,
                                     const QString& studioName, SessionMode, const ScreenOptions&, QWidget* parent)
    : ScreenFrame(sessionName, studioName, parent), m_appState(appState), m_track(track), m_markers(markers),
      m_sessionName(sessionName), m_studioName(studioName)
{
    auto* summary = new QLabel(Fmt::duration(track.duration) + QStringLiteral(" · ")
                                   + Fmt::fileSize(track.videoSize + track.audioSize),
                               this);
    summary->setFont(WFont::bodyDefault());
    content()->addWidget(summary);
    content()->addStretch(1);
    auto* done = new WPrimaryButton(QStringLiteral("Done"), 18, this);
    buttons()->addWidget(done);
    connect(done, &QPushButton::clicked, this, [this] { m_appState->leaveSession(); });
}

void PostRecordingView::showEvent(QShowEvent* event)
{
    ScreenFrame::showEvent(event);
    if (m_saved)
        return;
    m_saved = true;
    const QString sessionId = m_appState->activeSessionId().value_or(Uuid::makeText());
    m_appState->saveRecording(m_studioName, m_sessionName, m_track, m_markers, sessionId);
    m_appState->startUpload(m_track, sessionId);
}
