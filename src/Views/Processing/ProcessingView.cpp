/*
 * Shows one recording's post-production as one of three pages in a stacked layout: a progress
 * page, an editor page and an error page. sync() picks the page from the shared pipeline's state
 * and from whether the pipeline's paths are this track's, so another recording's results are never
 * shown as this one's. It is connected to the pipeline and to the speech-model store, and runs
 * again whenever either changes. The page widgets are built in the constructor before `m_built` is
 * set, and sync() does nothing until then. Tab content on the editor page is created on demand and
 * released whenever the body leaves the editor, the tab changes or the view disappears.
 */
#include "Views/Processing/ProcessingView.h"

#include "App/AppState.h"
#include "Platform/FileManager.h"
#include "Platform/Speech/WhisperModelStore.h"
#include "Services/Post/ProcessingPipeline.h"
#include "Services/Post/TranscriptionService.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Processing/ClipEditorView.h"
#include "Views/Processing/ExportOptionsSheet.h"
#include "Views/Processing/PostControls.h"
#include "Views/Processing/TranscriptView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <cmath>

// Five bars whose heights swing between their last and their new value, each a little
// later than the one before it.
class ProcessingActivityBars : public QWidget {
public:
    // The widget is 36 px wide: five 4 px bars with four 4 px gaps, so bar i starts at x = i * 8.
    // It is 40 px tall, which is exactly the largest height barHeight() returns.
    explicit ProcessingActivityBars(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(5 * 4 + 4 * 4, 40);
        for (int i = 0; i < 5; ++i) {
            // Each bar has its own animation, parented to this widget. It lasts 1200 ms per cycle
            // and repeats forever (loop count -1).
            auto* animation = new QVariantAnimation(this);
            animation->setDuration(1200);
            animation->setLoopCount(-1);
            // `i` is captured by value, so each animation writes only its own bar's shown height
            // and then asks for a repaint.
            connect(animation, &QVariantAnimation::valueChanged, this, [this, i](const QVariant& v) {
                m_shown[i] = v.toDouble();
                update();
            });
            m_animations[i] = animation;
        }
    }
    // Takes the target height of each bar. When `moving` is false, the bars jump to their targets
    // and do not swing.
    void setHeights(const std::array<double, 5>& heights, bool moving)
    {
        // Redraws for other reasons (the download's progress, say) keep the swing going.
        if (m_hasTarget && heights == m_target && moving == m_moving && isVisible())
            return;
        // The new target is stored before the animations restart, so the same call repeated later
        // hits the early return above.
        m_hasTarget = true;
        m_target = heights;
        m_moving = moving;
        for (int i = 0; i < 5; ++i) {
            QVariantAnimation* animation = m_animations[i];
            animation->stop();
            // A stopped or hidden bar snaps straight to its target. It has no animation until a
            // later call finds it visible and moving.
            if (!moving || !isVisible()) {
                m_shown[i] = heights[i];
                continue;
            }
            // 0.6 s to the new height, then back: an endless ease-in-out swing.
            animation->setStartValue(m_shown[i]);
            animation->setKeyValueAt(0.5, heights[i]);
            animation->setEndValue(m_shown[i]);
            animation->setEasingCurve(QEasingCurve::InOutSine);
            // Staggered starts make a wave: bar 0 starts at once and bar 4 after 400 ms. The
            // animation is the context object, so the queued start is dropped if the animation is
            // gone.
            QTimer::singleShot(100 * i, animation, [animation] { animation->start(); });
        }
        update();
    }
    std::array<double, 5> shown() const { return m_shown; }

protected:
    // Each bar is centred vertically: a 30 px bar in the 40 px widget is drawn from y = 5. The
    // corners are rounded by half the bar width.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        PostUi::fillShapes(p, Theme::accentBlue());
        for (int i = 0; i < 5; ++i) {
            const double h = m_shown[i];
            p.drawRoundedRect(QRectF(i * 8, (height() - h) / 2, 4, h), 2, 2);
        }
    }

private:
    std::array<QVariantAnimation*, 5> m_animations{};
    // Starts at 8 px, the same height barHeight() gives when nothing is processing, so the first
    // idle update does not change the picture.
    std::array<double, 5> m_shown{8, 8, 8, 8, 8};
    std::array<double, 5> m_target{};
    bool m_moving = false;
    bool m_hasTarget = false;
};

// A 300 × 8 track whose filled part glides over 300 ms to each new fraction of completion.
class ProcessingProgressBar : public QWidget {
public:
    explicit ProcessingProgressBar(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(300, 8);
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(300);
        m_animation->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_shown = v.toDouble();
            update();
        });
    }
    // An unchanged target returns early, so repeated syncs with the same value do not restart the
    // glide. A new target restarts from the shown value, so a change in the middle of a glide
    // carries on from where the fill is.
    void setProgress(double progress)
    {
        if (progress == m_target)
            return;
        m_target = progress;
        m_animation->stop();
        m_animation->setStartValue(m_shown);
        m_animation->setEndValue(progress);
        m_animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        PostUi::fillShapes(p, Theme::surfaceSecondary());
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        p.setBrush(Theme::accentBlue());
        // Values are clamped to the track's width. A NaN progress stays NaN through the clamp,
        // fails `w > 0` and draws no fill.
        const double w = std::clamp(m_shown, 0.0, 1.0) * width();
        if (w > 0)
            p.drawRoundedRect(QRectF(0, 0, w, height()), 4, 4);
    }

private:
    QVariantAnimation* m_animation;
    double m_shown = 0;
    double m_target = 0;
};

// One stage marker: an 8 px dot above the stage's name. The colour last given to it is kept for
// stageDotColours().
class ProcessingStageDot : public QWidget {
public:
    ProcessingStageDot(ProcessingStage stage, QWidget* parent) : QWidget(parent), stage(stage)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        dot = new QLabel(this);
        dot->setFixedSize(8, 8);
        column->addWidget(dot, 0, Qt::AlignHCenter);
        label = PostUi::label(rawValue(stage), WFont::caption(), Theme::tertiaryText(), this);
        column->addWidget(label, 0, Qt::AlignHCenter);
    }
    // The dot takes `fill`. The name turns white only for the current stage and goes back to the
    // tertiary colour otherwise.
    void set(const QColor& fill, bool current)
    {
        colour = fill;
        // Drawn at two device pixels per point, so the dot's edge stays smooth on high-density
        // screens.
        dot->setPixmap(PostUi::dotPixmap(fill, 8, 0, 2.0));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, current ? QColor(Qt::white) : Theme::tertiaryText());
        label->setPalette(palette);
    }
    ProcessingStage stage;
    QLabel* dot;
    QLabel* label;
    QColor colour;
};

namespace {
// Gives the position of `stage` in allCases() order, so stages can be compared as earlier or
// later. A stage that is not found counts as 0.
int stageIndex(ProcessingStage stage)
{
    const auto cases = allCases<ProcessingStage>();
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i] == stage)
            return int(i);
    return 0;
}

QWidget* page(QWidget* parent)
{
    auto* w = new QWidget(parent);
    return w;
}
} // namespace

ProcessingView::ProcessingView(AppState* appState, const Studio& studio, const QString& sessionName,
                               const RecordingTrack& track, const std::vector<RecordingMarker>& markers,
                               SessionMode mode, const ScreenOptions&, QWidget* parent)
    : ScreenPage(parent), m_appState(appState), m_pipeline(appState->processingPipeline()), m_studio(studio),
      m_sessionName(sessionName), m_track(track), m_markers(markers), m_mode(mode)
{
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("processingView"));
    setStyleSheet(QStringLiteral("QWidget#processingView { background: %1; }").arg(PostUi::css(Theme::backgroundPrimary())));
    // The three pages are added to this stack in the order progress, editor, error. sync()
    // switches between them by widget, not by index.
    m_stack = new QStackedLayout(this);
    buildProgress();
    buildEditor();
    buildError();
    // Set only after every page and label exists. A sync() triggered earlier returns without
    // touching them.
    m_built = true;
    connect(m_pipeline, &ProcessingPipeline::changed, this, &ProcessingView::sync);
    // The first run fetches the speech model: its download is what the wait is about.
    WhisperModelStore* store = m_pipeline->transcriptionService()->modelStore();
    connect(store, &WhisperModelStore::isDownloadingChanged, this, &ProcessingView::sync);
    connect(store, &WhisperModelStore::downloadProgressChanged, this, &ProcessingView::sync);
    // Queued: the run that just ended is fully unwound before ours starts.
    connect(m_pipeline, &ProcessingPipeline::runFinished, this, [this] {
        if (m_waitingForOtherRun) {
            m_waitingForOtherRun = false;
            startProcessing();
        }
    }, Qt::QueuedConnection);
    // The first sync() shows the page for whatever state the pipeline is already in.
    sync();
}

// Stops and frees any tab's player before the view goes.
ProcessingView::~ProcessingView() { releaseTabContent(); }

// Any tab value not handled above, exportTab included, falls through to "Export".
QString ProcessingView::tabTitle(ProcessingTab tab)
{
    switch (tab) {
    case ProcessingTab::transcript:
        return QStringLiteral("Transcript");
    case ProcessingTab::clips:
        return QStringLiteral("Clips");
    case ProcessingTab::exportTab:
        break;
    }
    return QStringLiteral("Export");
}

// True only when both the video path and the audio path held by the pipeline are this track's.
bool ProcessingView::ownsPipelineState() const
{
    return m_pipeline->videoPath() == m_track.videoURL && m_pipeline->audioPath() == m_track.audioURL;
}

void ProcessingView::onAppear()
{
    m_appeared = true;
    // The first display: start a run when the pipeline is idle or holds another
    // recording's outcome; wait for another recording's run to end first.
    if (m_autoStarted)
        return;
    // Auto-start happens once per view. Later appearances only show the pipeline's state.
    m_autoStarted = true;
    if (m_pipeline->isRunning()) {
        // A run of this recording is simply shown. A run of another recording is awaited through
        // runFinished.
        m_waitingForOtherRun = !ownsPipelineState();
        return;
    }
    // Starts a run when the pipeline is idle or holds another recording's outcome. This
    // recording's own complete or failed outcome is shown without running again.
    if (m_pipeline->stage() == ProcessingStage::idle || !ownsPipelineState())
        startProcessing();
}

void ProcessingView::onDisappear()
{
    // Cancels any pending wait, so a run ending while the view is hidden does not start ours.
    // Because `m_autoStarted` stays set, coming back does not start a run either.
    m_waitingForOtherRun = false;
    releaseTabContent();
}

// Starts or retries the run for this track.
void ProcessingView::startProcessing()
{
    // One run at a time: a second press of Retry while a run goes on does nothing.
    if (m_pipeline->isRunning())
        return;
    // Clears another recording's finished outcome first. This recording's own outcome, such as a
    // failure being retried, goes straight to process().
    if (!ownsPipelineState() && m_pipeline->stage() != ProcessingStage::idle)
        m_pipeline->reset();
    // The pipeline outlives the screen; the run is not tied to it.
    m_pipeline->process(m_track.audioURL, m_track.videoURL, m_mode, m_markers, {});
}

void ProcessingView::sync()
{
    if (!m_built)
        return;
    // Progress is also the fallback when this recording's state is neither complete nor failed,
    // for example idle before its run begins.
    Body body = Body::progress;
    if (m_pipeline->isProcessing() || !ownsPipelineState())
        body = Body::progress;
    else if (m_pipeline->isComplete())
        body = Body::editor;
    else if (m_pipeline->stage() == ProcessingStage::failed)
        body = Body::error;
    // The first call counts as a change even if the body matches the default, because the stack
    // has no current widget yet.
    const bool changed = body != m_body || !m_stack->currentWidget();
    m_body = body;
    if (body == Body::progress) {
        syncProgress();
        m_stack->setCurrentWidget(m_progressPage);
    } else if (body == Body::editor) {
        syncEditor();
        m_stack->setCurrentWidget(m_editorPage);
    } else {
        // With no error object, a generic "Unknown error" text is shown.
        m_errorLabel->setText(m_pipeline->error() ? m_pipeline->error()->description() : QStringLiteral("Unknown error"));
        // Wrapped text in a centred column: give it the height its lines need.
        m_errorLabel->setMinimumHeight(m_errorLabel->heightForWidth(400));
        m_stack->setCurrentWidget(m_errorPage);
    }
    // Tab content and the bodyChanged signal follow only changes of body. Progress ticks do not
    // rebuild the editor's tab.
    if (changed) {
        if (body == Body::editor)
            rebuildTabContent();
        else
            releaseTabContent();
        emit bodyChanged(body);
    }
}

// --- progress ----------------------------------------------------------------------

void ProcessingView::buildProgress()
{
    // The stretches above and below the content centre it vertically on the page.
    m_progressPage = page(this);
    auto* column = new QVBoxLayout(m_progressPage);
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(32);
    column->addStretch(1);
    m_bars = new ProcessingActivityBars(m_progressPage);
    column->addWidget(m_bars, 0, Qt::AlignHCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    m_stageLabel = PostUi::label(QString(), WFont::heading(24, FontWeight::bold), Qt::white, m_progressPage);
    m_stageLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel = PostUi::label(QString(), WFont::body(14, FontWeight::regular), Theme::secondaryText(), m_progressPage);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    titles->addWidget(m_stageLabel);
    titles->addWidget(m_statusLabel);
    column->addLayout(titles);
    auto* bar = new QVBoxLayout;
    bar->setSpacing(8);
    m_progressBar = new ProcessingProgressBar(m_progressPage);
    bar->addWidget(m_progressBar, 0, Qt::AlignHCenter);
    m_percent = PostUi::label(QString(), WFont::caption(), Theme::tertiaryText(), m_progressPage);
    m_percent->setAlignment(Qt::AlignCenter);
    bar->addWidget(m_percent);
    column->addLayout(bar);
    auto* stages = new QHBoxLayout;
    stages->setSpacing(16);
    stages->addStretch(1);
    // Only stages with a positive progress weight get a dot, in allCases() order.
    for (ProcessingStage stage : allCases<ProcessingStage>()) {
        if (progressWeight(stage) <= 0)
            continue;
        auto* dot = new ProcessingStageDot(stage, m_progressPage);
        m_dots.push_back(dot);
        stages->addWidget(dot);
    }
    stages->addStretch(1);
    column->addLayout(stages);
    column->addStretch(1);
    m_stack->addWidget(m_progressPage);
}

// While processing, a bar's height is 20 + 20·|sin(1.3·index + 10·progress)|, between 20 and 40
// px. For example, at progress 0, bar 0 is 20 px and bar 1 is about 39.3 px. As progress advances,
// the heights shift. When not processing, every bar is 8 px.
double ProcessingView::barHeight(int index) const
{
    const bool running = m_pipeline->isProcessing();
    const double base = running ? 20 : 8;
    const double amplitude = running ? 20 : 0;
    return base + amplitude * std::abs(std::sin(double(index) * 1.3 + m_pipeline->progress() * 10));
}

void ProcessingView::syncProgress()
{
    // While another recording's run holds the pipeline, or before ours has begun, the
    // view shows the stage but none of another recording's results.
    const ProcessingStage stage = m_pipeline->stage();
    // Another recording's outcome is treated as foreign only while nothing is processing. A run in
    // progress is shown whatever its paths.
    const bool foreignOutcome = !ownsPipelineState() && !m_pipeline->isProcessing();
    const ProcessingStage shownStage = foreignOutcome ? ProcessingStage::idle : stage;
    // While the model loads for the first time it is being downloaded: the bar, the
    // percentage and the status follow the download instead of standing at 0.
    const WhisperModelStore* store = m_pipeline->transcriptionService()->modelStore();
    // The download replaces the pipeline's progress only during the model-loading stage, and only
    // while the store reports a download.
    const bool downloading = !foreignOutcome && stage == ProcessingStage::loadingModel && store->isDownloading();
    const double progress = foreignOutcome ? 0.0 : downloading ? store->downloadProgress() : m_pipeline->progress();
    // A non-finite progress counts as 0%. The percentage is clamped to 0–100 and then truncated
    // when cast, so 0.427 shows as "42%".
    const double percent = std::isfinite(progress) ? std::clamp(progress * 100, 0.0, 100.0) : 0;
    m_stageLabel->setText(rawValue(shownStage));
    m_statusLabel->setText(foreignOutcome ? QString()
                           : downloading  ? Fmt::c("Downloading speech model… %lld%%", (long long)percent)
                                          : m_pipeline->statusMessage());
    m_progressBar->setProgress(progress);
    m_percent->setText(Fmt::c("%lld%%", (long long)percent));
    // A foreign outcome shows all five bars at the 8 px idle height.
    std::array<double, 5> heights{};
    for (int i = 0; i < 5; ++i)
        heights[size_t(i)] = foreignOutcome ? 8.0 : barHeight(i);
    m_bars->setHeights(heights, m_pipeline->isProcessing());
    // The shown stage's dot is blue. Dots of earlier stages are green, and dots of later stages
    // are grey.
    const int current = stageIndex(shownStage);
    for (ProcessingStageDot* dot : m_dots) {
        const int index = stageIndex(dot->stage);
        if (dot->stage == shownStage)
            dot->set(Theme::accentBlue(), true);
        else if (index < current)
            dot->set(Theme::statusGreen(), false);
        else
            dot->set(Theme::surfaceSecondary(), false);
    }
}

// These accessors return the texts currently on screen.
QString ProcessingView::stageTitle() const { return m_stageLabel->text(); }
QString ProcessingView::statusText() const { return m_statusLabel->text(); }
QString ProcessingView::subtitleText() const { return m_subtitle->text(); }
QString ProcessingView::percentText() const { return m_percent->text(); }

// The colours are in the same order as the dots.
QList<QColor> ProcessingView::stageDotColours() const
{
    QList<QColor> colours;
    for (ProcessingStageDot* dot : m_dots)
        colours << dot->colour;
    return colours;
}

// --- editor ------------------------------------------------------------------------

void ProcessingView::buildEditor()
{
    m_editorPage = page(this);
    QVBoxLayout* column = PostUi::column(m_editorPage);

    auto* header = PostUi::box(Theme::surfacePrimary(), 0, m_editorPage);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 16, 24, 16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(PostUi::label(m_sessionName, WFont::heading(24, FontWeight::bold), Qt::white, header));
    m_subtitle = PostUi::label(m_studio.name + QStringLiteral(" · ") + rawValue(m_mode),
                               WFont::body(14, FontWeight::regular), Theme::secondaryText(), header);
    titles->addWidget(m_subtitle);
    headerRow->addLayout(titles);
    headerRow->addStretch(1);
    m_pills = new QWidget(header);
    auto* pills = new QHBoxLayout(m_pills);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(16);
    // Three pills in a fixed order: words, fillers, clips. syncEditor() fills them by index.
    for (int i = 0; i < 3; ++i) {
        auto* pill = PostUi::label(QString(), WFont::caption(), Theme::secondaryText(), m_pills);
        pill->setObjectName(QStringLiteral("pill"));
        pill->setStyleSheet(QStringLiteral("QLabel#pill { background: %1; border-radius: 12px; padding: 4px 10px; }")
                                .arg(PostUi::css(Theme::surfaceSecondary())));
        pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        m_pillLabels.push_back(pill);
        pills->addWidget(pill);
    }
    headerRow->addWidget(m_pills, 0, Qt::AlignVCenter);
    m_editorDone = new WSecondaryButton(QStringLiteral("Done"), 14, header);
    m_editorDone->setFixedWidth(80);
    // Done leaves the whole session, not just this page.
    connect(m_editorDone, &QAbstractButton::clicked, this, [this] { m_appState->leaveSession(); });
    headerRow->addWidget(m_editorDone, 0, Qt::AlignVCenter);
    column->addWidget(header);

    auto* tabs = PostUi::box(Theme::backgroundSecondary(), 0, m_editorPage);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(24, 8, 24, 8);
    tabRow->setSpacing(0);
    // tabButton() indexes this vector by the tab's value, so the order here must follow the enum's
    // values.
    for (ProcessingTab tab : {ProcessingTab::transcript, ProcessingTab::clips, ProcessingTab::exportTab}) {
        auto* button = new QPushButton(tabTitle(tab), tabs);
        button->setFont(WFont::bodyMedium());
        button->setCursor(Qt::PointingHandCursor);
        button->setFlat(true);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
        m_tabButtons.push_back(button);
        tabRow->addWidget(button);
    }
    tabRow->addStretch(1);
    column->addWidget(tabs);
    // Takes all remaining height with stretch 1. It holds at most one tab content, because
    // rebuildTabContent() releases the old one first.
    m_tabArea = new QVBoxLayout;
    m_tabArea->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_tabArea, 1);
    m_stack->addWidget(m_editorPage);
}

void ProcessingView::syncEditor()
{
    const auto& transcript = m_pipeline->transcript();
    // Without a transcript, the pills are hidden and keep their old text.
    m_pills->setVisible(transcript.has_value());
    if (transcript) {
        m_pillLabels[0]->setText(Fmt::c("%d words", transcript->wordCount()));
        m_pillLabels[1]->setText(Fmt::c("%d fillers", transcript->fillerCount()));
        m_pillLabels[2]->setText(Fmt::c("%d clips", int(m_pipeline->clipSuggestions().size())));
    }
    for (size_t i = 0; i < m_tabButtons.size(); ++i) {
        // The selected tab gets white text on a faint blue fill. The others get secondary-coloured
        // text on a transparent fill.
        const bool selected = int(i) == int(m_selectedTab);
        m_tabButtons[i]->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 8px; padding: 10px 20px; }")
                .arg(selected ? QStringLiteral("white") : PostUi::css(Theme::secondaryText()),
                     selected ? PostUi::css(PostUi::withAlpha(Theme::accentBlue(), 0.2)) : QStringLiteral("transparent")));
    }
}

QStringList ProcessingView::pillTexts() const
{
    QStringList texts;
    // Checked against the editor page, so the result does not depend on whether that page is
    // current. It is empty while the pills are hidden.
    if (m_pills->isVisibleTo(m_editorPage))
        for (QLabel* pill : m_pillLabels)
            texts << pill->text();
    return texts;
}

QAbstractButton* ProcessingView::tabButton(ProcessingTab tab) const { return m_tabButtons[size_t(tab)]; }

// Choosing the same tab again still rebuilds its content.
void ProcessingView::selectTab(ProcessingTab tab)
{
    m_selectedTab = tab;
    syncEditor();
    rebuildTabContent();
}

void ProcessingView::releaseTabContent()
{
    if (!m_tabContent)
        return;
    // Stop the movie before the widget goes (deleteLater leaves it playing a moment).
    if (auto* transcript = qobject_cast<TranscriptView*>(m_tabContent.data()))
        transcript->cleanupPlayer();
    else if (auto* clips = qobject_cast<ClipEditorView*>(m_tabContent.data()))
        clips->cleanupPlayer();
    // Hidden at once so it leaves the screen now, while deleteLater() removes it on a later pass
    // of the event loop.
    m_tabContent->hide();
    m_tabContent->deleteLater();
    m_tabContent = nullptr;
}

void ProcessingView::rebuildTabContent()
{
    // Always frees the previous content first. Outside the editor body, nothing new is built.
    releaseTabContent();
    if (m_body != Body::editor)
        return;
    const auto& transcript = m_pipeline->transcript();
    QWidget* content = nullptr;
    switch (m_selectedTab) {
    case ProcessingTab::transcript:
        // Without a transcript, the transcript tab falls through to an empty placeholder widget.
        if (transcript)
            content = new TranscriptView(*transcript, m_track.videoURL, m_editorPage);
        break;
    case ProcessingTab::clips:
        content = new ClipEditorView(m_pipeline->clipSuggestions(), transcript, m_track.videoURL, m_track.audioURL,
                                     m_editorPage);
        break;
    case ProcessingTab::exportTab:
        content = new ExportOptionsSheet(m_appState, m_track.videoURL, m_track.audioURL, transcript,
                                         m_pipeline->clipSuggestions(), m_editorPage);
        break;
    }
    if (!content)
        content = new QWidget(m_editorPage);
    m_tabContent = content;
    m_tabArea->addWidget(content);
    content->show();
}

// --- error -------------------------------------------------------------------------

void ProcessingView::buildError()
{
    m_errorPage = page(this);
    auto* column = new QVBoxLayout(m_errorPage);
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(16);
    column->addStretch(1);
    auto* icon = PostUi::iconLabel(QStringLiteral("exclamationmark.triangle"), Theme::statusOrange(), 48, m_errorPage);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = PostUi::label(QStringLiteral("Processing Failed"), WFont::heading(24, FontWeight::bold), Qt::white,
                                m_errorPage);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    m_errorLabel = PostUi::label(QString(), WFont::body(14, FontWeight::regular), Theme::secondaryText(), m_errorPage);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    // A fixed width lets sync() ask heightForWidth(400) for the wrapped text's height.
    m_errorLabel->setFixedWidth(400);
    column->addWidget(m_errorLabel, 0, Qt::AlignHCenter);
    auto* safe = PostUi::label(QStringLiteral("Your recording files are safe — you can open their folder."),
                               WFont::body(14, FontWeight::regular), Theme::tertiaryText(), m_errorPage);
    safe->setAlignment(Qt::AlignCenter);
    column->addWidget(safe);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(10);
    m_retry = new WPrimaryButton(QStringLiteral("Retry"), 16, m_errorPage);
    m_openFolder = new WSecondaryButton(QStringLiteral("Open Folder"), 14, m_errorPage);
    m_openFolder->setIconAsset(QStringLiteral("folder"), 12);
    m_errorDone = new WSecondaryButton(QStringLiteral("Done"), 14, m_errorPage);
    // All three buttons share a 200 px width, centred in one column.
    for (QPushButton* button : std::initializer_list<QPushButton*>{m_retry, m_openFolder, m_errorDone}) {
        button->setFixedWidth(200);
        buttons->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addLayout(buttons);
    column->addStretch(1);
    // Retry calls startProcessing(), which ignores presses while a run is going.
    connect(m_retry, &QAbstractButton::clicked, this, &ProcessingView::startProcessing);
    connect(m_openFolder, &QAbstractButton::clicked, this,
            [this] { FileManager::openFolder(m_track.videoURL); });
    connect(m_errorDone, &QAbstractButton::clicked, this, [this] { m_appState->leaveSession(); });
    m_stack->addWidget(m_errorPage);
}

QAbstractButton* ProcessingView::retryButton() const { return m_retry; }
QAbstractButton* ProcessingView::openFolderButton() const { return m_openFolder; }
// Returns the editor page's Done button, not the one on the error page.
QAbstractButton* ProcessingView::doneButton() const { return m_editorDone; }
QString ProcessingView::errorText() const { return m_errorLabel->text(); }
