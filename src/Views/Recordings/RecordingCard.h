#pragma once

#include "Models/Recording.h"
#include "Views/Components/HoverCard.h"

#include <QImage>
#include <QPointer>

class AppState;
class QMenu;

// The status label of a recording card: the status word on a tint of its colour.
class UploadStatusBadge {
public:
    explicit UploadStatusBadge(UploadStatus status) : m_status(status) {}
    UploadStatus status() const { return m_status; }
    // "Pending", "Uploading", "Completed", "Failed".
    QString text() const;
    QColor color() const;
    QSizeF size() const;
    void paint(QPainter& painter, const QPointF& topLeft) const;

private:
    UploadStatus m_status;
};

// One recording of the library grid: thumbnail with duration, name, studio, size, upload
// status and date. Fully painted, so hover can scale it; the widget is larger than the card
// by the shadow's margins.
class RecordingCard : public HoverCard {
    Q_OBJECT
public:
    RecordingCard(AppState* appState, const Recording& recording, QWidget* parent = nullptr);

    const Recording& recording() const { return m_recording; }
    // Updates the entry in place (upload status, size, …); the thumbnail stays.
    void setRecording(const Recording& recording);
    // The texts the card shows.
    QString durationText() const;
    QString sizeText() const;
    UploadStatusBadge statusBadge() const { return UploadStatusBadge(m_recording.uploadStatus); }
    const QImage& thumbnail() const { return m_thumbnail; }
    bool thumbnailLoaded() const { return m_thumbnailLoaded; }

    // Height of a card `width` wide (card only, without the shadow margins).
    static int cardHeight(int width);
    // Space around the card for the hover shadow and scale.
    static QMargins shadowMargins() { return {8, 6, 8, 12}; }

    // The context menu as it would open now (the caller owns it).
    QMenu* buildMenu();
    static QString dateText(const QDateTime& date);

signals:
    void clicked(const Recording& recording);
    void deleteRequested(const Recording& recording);

protected:
    void paintEvent(QPaintEvent*) override;
    void activate() override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void loadThumbnail();

    AppState* m_appState;
    Recording m_recording;
    QImage m_thumbnail;
    bool m_thumbnailLoaded = false;
};
