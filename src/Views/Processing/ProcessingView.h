#pragma once

#include "Models/RecordingTrack.h"
#include "Models/Studio.h"
#include "Views/Components/ScreenOptions.h"
#include "Views/Components/ScreenPage.h"

#include <QPointer>
#include <vector>

class AppState;
class ProcessingPipeline;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
class QAbstractButton;
class WPrimaryButton;
class WSecondaryButton;

// Post-production of one recording: follows the pipeline's run, offers Retry when it
// fails, and once it is complete shows the editor with its Transcript, Clips and
// Export tabs. It shows only results that belong to its own recording.
class ProcessingView : public ScreenPage {
    Q_OBJECT
public:
    enum class ProcessingTab { transcript, clips, exportTab };
    enum class Body { progress, editor, error };

    ProcessingView(AppState* appState, const Studio& studio, const QString& sessionName, const RecordingTrack& track,
                   const std::vector<RecordingMarker>& markers, SessionMode mode, const ScreenOptions& options = {},
                   QWidget* parent = nullptr);
    ~ProcessingView() override;

    void onAppear() override;
    void onDisappear() override;

    Body body() const { return m_body; }
    ProcessingTab selectedTab() const { return m_selectedTab; }
    void selectTab(ProcessingTab tab);
    // The tab content now shown (a TranscriptView, ClipEditorView or ExportOptionsSheet), if any.
    QWidget* tabContent() const { return m_tabContent; }
    QAbstractButton* tabButton(ProcessingTab tab) const;
    QAbstractButton* retryButton() const;
    QAbstractButton* openFolderButton() const;
    QAbstractButton* doneButton() const;
    // The texts shown, for tests: stage title, percentage, pills, error.
    QString stageTitle() const;
    QString statusText() const;
    QString percentText() const;
    QStringList pillTexts() const;
    // The header's "<studio> · <mode>" line.
    QString subtitleText() const;
    QString errorText() const;
    // Dot colours of the listed stages, in order.
    QList<QColor> stageDotColours() const;
    // Bar heights for index 0…4 at the pipeline's state.
    double barHeight(int index) const;

    static QString tabTitle(ProcessingTab tab);

signals:
    void bodyChanged(ProcessingView::Body body);

private:
    bool ownsPipelineState() const;
    void startProcessing();
    void sync();
    void buildProgress();
    void buildEditor();
    void buildError();
    void syncProgress();
    void syncEditor();
    void rebuildTabContent();
    void releaseTabContent();

    AppState* m_appState;
    ProcessingPipeline* m_pipeline;
    Studio m_studio;
    QString m_sessionName;
    RecordingTrack m_track;
    std::vector<RecordingMarker> m_markers;
    SessionMode m_mode;
    ProcessingTab m_selectedTab = ProcessingTab::transcript;
    Body m_body = Body::progress;
    bool m_built = false;
    bool m_autoStarted = false;
    // Another recording's run holds the pipeline: start ours once it ends.
    bool m_waitingForOtherRun = false;
    bool m_appeared = false;

    QStackedLayout* m_stack;
    QWidget* m_progressPage = nullptr;
    QWidget* m_editorPage = nullptr;
    QWidget* m_errorPage = nullptr;
    // Progress.
    class ProcessingActivityBars* m_bars = nullptr;
    QLabel* m_stageLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    class ProcessingProgressBar* m_progressBar = nullptr;
    QLabel* m_percent = nullptr;
    std::vector<class ProcessingStageDot*> m_dots;
    // Editor.
    QLabel* m_subtitle = nullptr;
    QWidget* m_pills = nullptr;
    std::vector<QLabel*> m_pillLabels;
    std::vector<QAbstractButton*> m_tabButtons;
    QVBoxLayout* m_tabArea = nullptr;
    QPointer<QWidget> m_tabContent;
    WSecondaryButton* m_editorDone = nullptr;
    // Error.
    QLabel* m_errorLabel = nullptr;
    WPrimaryButton* m_retry = nullptr;
    WSecondaryButton* m_openFolder = nullptr;
    WSecondaryButton* m_errorDone = nullptr;
};
