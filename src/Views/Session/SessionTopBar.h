#pragma once

#include "Models/WebRTCConnectionState.h"

#include <QWidget>
#include <optional>

class ConnectionQualityBadge;
class ElidedLabel;
class QLabel;
namespace SessionPieces {
class Pill;
}

// The strip along the top of the session screen: the session's name, then at the trailing edge
// the connection badge (group sessions), the marker count, the upload progress while recording,
// and the pulsing "REC" clock or a quiet "Ready". Shows, never takes clicks.
class SessionTopBar : public QWidget {
    Q_OBJECT
public:
    SessionTopBar(const QString& sessionName, bool isRecording, double elapsedTime, double uploadProgress,
                  int markerCount, std::optional<WebRTCConnectionState> connectionState = std::nullopt,
                  QWidget* parent = nullptr);

    void setSessionName(const QString& name);
    void setRecording(bool recording);
    void setElapsedTime(double seconds);
    // Percent, 0 to 100.
    void setUploadProgress(double percent);
    // Whether the upload queue is transferring something now: the pill shows only then (a
    // finished or failed queue keeps its last progress).
    void setUploading(bool uploading);
    void setMarkerCount(int count);
    void setConnectionState(std::optional<WebRTCConnectionState> state);
    // The session has only a local id: the badge says so instead of the link's state.
    void setLocalOnly(bool localOnly);

    // The session's name as given, and what the title shows of it in the room it has.
    QString titleText() const;
    QString shownTitle() const;
    QWidget* titleLabel() const;
    // What is shown, for tests.
    bool isBadgeShown() const;
    bool isMarkerPillShown() const;
    QString markerText() const;
    bool isUploadPillShown() const;
    QString uploadText() const;
    bool isRecPillShown() const;
    bool isReadyPillShown() const;
    QString clockText() const;
    ConnectionQualityBadge* badge() const { return m_badge; }
    QWidget* recDot() const { return m_recDot; }

    // "%02d:%02d" below one hour, else "%d:%02d:%02d".
    static QString formatTime(double seconds);
    // The upload pill's figure: the whole percent, truncated, and "%".
    static QString percentText(double percent);

private:
    void refresh();

    bool m_isRecording;
    double m_elapsedTime;
    double m_uploadProgress;
    bool m_isUploading = true;
    bool m_localOnly = false;
    int m_markerCount;
    std::optional<WebRTCConnectionState> m_connectionState;

    ElidedLabel* m_title;
    ConnectionQualityBadge* m_badge;
    SessionPieces::Pill* m_markerPill;
    QLabel* m_markerCountLabel;
    SessionPieces::Pill* m_uploadPill;
    QLabel* m_uploadPercent;
    SessionPieces::Pill* m_recPill;
    QWidget* m_recDot = nullptr;
    QLabel* m_clock;
    SessionPieces::Pill* m_readyPill;
};
