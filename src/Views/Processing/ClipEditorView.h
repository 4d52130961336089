/*
 * Declares a widget that keeps the suggestions it was built from, the suggestion being previewed,
 * the list of queued clips and a preview position in seconds, with read-only getters for each. The
 * widget pointers kept as members are returned by plain getters, so tests can reach the rows, add
 * buttons, badge, queue bar, placeholder, timeline and player. The private select and sync methods
 * take no arguments and return nothing, so they work only from those member fields.
 */
#pragma once

#include "Models/Clip.h"
#include "Models/Transcript.h"
#include "Views/Processing/PostControls.h"

#include <QWidget>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QHBoxLayout;
class QVBoxLayout;
class VideoPlayerWidget;

// The Clips tab: the suggested clips beside a preview of the recording; a tap previews a
// clip from its start, "+" puts it in this tab's export queue.
class ClipEditorView : public QWidget {
    Q_OBJECT
public:
    ClipEditorView(std::vector<ClipSuggestion> suggestions, const std::optional<Transcript>& transcript,
                   const QString& videoURL, const QString& audioURL, QWidget* parent = nullptr);
    ~ClipEditorView() override;

    // The previewed item is a ClipSuggestion, while the queue holds Clip values, so being
    // previewed and being queued are kept apart.
    const std::optional<ClipSuggestion>& selectedClip() const { return m_selectedClip; }
    const std::vector<Clip>& clips() const { return m_clips; }
    double previewTime() const { return m_previewTime; }
    void previewClip(const ClipSuggestion& suggestion);
    void addClip(const ClipSuggestion& suggestion);
    void removeClip(const QUuid& id);
    bool isQueued(const ClipSuggestion& suggestion) const;
    void cleanupPlayer();

    // For tests and screenshots.
    QWidget* row(int index) const;
    QAbstractButton* addButton(int index) const;
    QLabel* countBadge() const { return m_badge; }
    QWidget* queueBar() const { return m_queueBar; }
    QLabel* queueTitle() const { return m_queueTitle; }
    QWidget* placeholder() const { return m_placeholder; }
    QWidget* timeline() const { return m_timeline; }
    VideoPlayerWidget* playerWidget() const { return m_player; }

    static QString formatTimestamp(double seconds);
    // Score colour: green above 0.7, orange above 0.4, else secondary.
    static QColor scoreColour(double score);

private:
    void selectRow(int index);
    void syncRows();
    void syncQueue();
    void syncPreview();

    std::vector<ClipSuggestion> m_suggestions;
    QString m_videoURL;
    std::optional<ClipSuggestion> m_selectedClip;
    std::vector<Clip> m_clips;
    double m_previewTime = 0;
    // PositionFollower polls the followed player on a 100 ms timer and calls back only when the
    // position changes to a new finite value.
    PositionFollower m_follow;

    QLabel* m_badge;
    std::vector<QWidget*> m_rows;
    std::vector<QWidget*> m_addSlots;
    std::vector<QAbstractButton*> m_addButtons;
    std::vector<QLabel*> m_checks;
    VideoPlayerWidget* m_player;
    QWidget* m_placeholder;
    QWidget* m_timelineHost;
    QWidget* m_timeline;
    QLabel* m_timelineStart;
    QLabel* m_timelineEnd;
    QLabel* m_timelineDuration;
    QWidget* m_queueBar;
    QLabel* m_queueTitle;
    QHBoxLayout* m_chips;
};
