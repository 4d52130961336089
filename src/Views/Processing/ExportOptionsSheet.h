#pragma once

#include "Models/Clip.h"
#include "Models/Transcript.h"

#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <optional>
#include <vector>

class AppState;
class QAbstractButton;
class QLabel;
class QProgressBar;
class QSlider;
class QVBoxLayout;
class SegmentedPicker;
class ToggleSwitch;
class WPrimaryButton;
class WSecondaryButton;

// The Export tab: export options, the suggestions to export, the run and its outcome.
// A run outlives the tab; a tab built while the exporter runs for the same recording
// shows that run and then its outcome.
class ExportOptionsSheet : public QWidget {
    Q_OBJECT
public:
    ExportOptionsSheet(AppState* appState, const QString& videoURL, const QString& audioURL,
                       const std::optional<Transcript>& transcript, std::vector<ClipSuggestion> clipSuggestions,
                       QWidget* parent = nullptr);

    const ExportOptions& exportOptions() const { return m_options; }
    const QSet<QUuid>& selectedClips() const { return m_selected; }
    bool isExporting() const { return m_isExporting; }
    const QStringList& exportedURLs() const { return m_exportedURLs; }
    const std::optional<QString>& exportError() const { return m_exportError; }

    void toggle(const QUuid& id);
    void selectAllOrNone();
    void exportSelectedClips();

    // For tests and screenshots.
    SegmentedPicker* removalPicker() const { return m_removal; }
    SegmentedPicker* captionPicker() const { return m_captions; }
    ToggleSwitch* gapSwitch() const { return m_gapSwitch; }
    QSlider* gapSlider() const { return m_slider; }
    QWidget* thresholdBlock() const { return m_threshold; }
    QAbstractButton* selectAllButton() const { return m_selectAll; }
    QWidget* row(int index) const;
    WPrimaryButton* exportButton() const { return m_export; }
    QLabel* progressLine() const { return m_progressLine; }
    QLabel* errorLine() const { return m_errorLine; }
    QWidget* resultsSection() const { return m_results; }
    QLabel* resultsLine() const { return m_resultsLine; }
    WSecondaryButton* openFolderButton() const { return m_openFolder; }

private:
    void finishRun(const QStringList& files, const std::optional<QString>& error);
    void sync();
    // Scrolls the results block into view once the layout has placed it.
    void revealResults();

    AppState* m_appState;
    QString m_videoURL;
    QString m_audioURL;
    std::vector<ClipSuggestion> m_suggestions;
    ExportOptions m_options;
    QSet<QUuid> m_selected;
    bool m_isExporting = false;
    // The run shown was started by another tab: its count comes from the exporter.
    bool m_adoptedRun = false;
    double m_exportProgress = 0;
    QStringList m_exportedURLs;
    std::optional<QString> m_exportError;

    class QScrollArea* m_scroll;
    SegmentedPicker* m_removal;
    QLabel* m_removalText;
    SegmentedPicker* m_captions;
    QLabel* m_captionText;
    QLabel* m_gapText;
    ToggleSwitch* m_gapSwitch;
    QWidget* m_threshold;
    QLabel* m_thresholdValue;
    QSlider* m_slider;
    QAbstractButton* m_selectAll;
    std::vector<QWidget*> m_rows;
    std::vector<QLabel*> m_rowIcons;
    WPrimaryButton* m_export;
    QWidget* m_progress;
    QProgressBar* m_bar;
    QLabel* m_progressLine;
    QLabel* m_errorLine;
    QWidget* m_results;
    QLabel* m_resultsLine;
    WSecondaryButton* m_openFolder;
};
