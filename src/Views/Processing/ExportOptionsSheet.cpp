/*
 * Builds the Export tab as a centred column inside a scroll area: option cards, one selectable row
 * per suggestion, the export button with its progress and error lines, and a results box. Every
 * control handler writes into m_options or m_selected and then calls sync(), which sets all
 * labels, colours and visibilities from that state alone. exportSelectedClips turns the selected
 * suggestions into clips, runs them through the pipeline's VideoExporter in a coroutine, and
 * finishRun records the files or the error. A sheet built while the exporter is already running
 * for the same video adopts that run and finishes it from the exporter's runChanged signal.
 * QPointer checks keep callbacks from touching a sheet that has already been destroyed.
 */
#include "Views/Processing/ExportOptionsSheet.h"

#include "App/AppState.h"
#include "Platform/FileManager.h"
#include "Services/Post/ProcessingPipeline.h"
#include "Services/Post/VideoExporter.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Processing/FlowLayout.h"
#include "Views/Processing/PostControls.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// One decimal and a trailing "s": 1.5 gives "1.5s" and 2 gives "2.0s".
QString threshold(double seconds) { return Fmt::c("%.1fs", seconds); }

// All arguments are taken by value, so the coroutine frame owns its own copies across the co_await
// even if the sheet and its members are gone by then. On failure, files stays empty and error
// holds the message.
QCoro::Task<> runExport(QPointer<ExportOptionsSheet> sheet, VideoExporter* exporter, QString video, QString audio,
                        std::vector<Clip> clips, Transcript transcript, QString folder,
                        std::function<void(QStringList, std::optional<QString>)> done)
{
    QStringList files;
    std::optional<QString> error;
    try {
        QCoro::Task<QStringList> exporting = exporter->exportClips(video, audio, std::move(clips),
                                                                   std::move(transcript), folder);
        // The coroutine suspends here, and the sheet may be destroyed before the export finishes.
        files = co_await exporting;
    } catch (const AppError& e) {
        error = e.description();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    // done is called only while the sheet still exists, and it is the coroutine's only use of the
    // sheet.
    if (sheet)
        done(files, error);
}
} // namespace

ExportOptionsSheet::ExportOptionsSheet(AppState* appState, const QString& videoURL, const QString& audioURL,
                                       const std::optional<Transcript>&, std::vector<ClipSuggestion> clipSuggestions,
                                       QWidget* parent)
    : QWidget(parent), m_appState(appState), m_videoURL(videoURL), m_audioURL(audioURL),
      m_suggestions(std::move(clipSuggestions))
{
    // The outer layout holds only the scroll area, whose vertical bar is always shown, so the
    // content width does not jump when the bar would otherwise appear.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = PostUi::scroller(Qt::ScrollBarAlwaysOn, this);
    m_scroll = scroll;
    outer->addWidget(scroll);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("exportContent"));
    // The ID selector limits the transparent background to the content widget itself, so child
    // widgets keep their own backgrounds.
    content->setStyleSheet(QStringLiteral("QWidget#exportContent { background: transparent; }"));
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(24, 24, 24, 24);
    // The column is capped at 720 px, and the stretches of 1 on each side with 100 for the column
    // split any extra width evenly, which keeps a wide window's column centred.
    auto* columnHost = new QWidget(content);
    columnHost->setMaximumWidth(720);
    centre->addStretch(1);
    centre->addWidget(columnHost, 100);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(columnHost);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    // Options.
    auto* options = new QVBoxLayout;
    options->setSpacing(16);
    options->addWidget(PostUi::label(QStringLiteral("Export Options"), WFont::title3(), Qt::white));
    // Creates one card with a heading, a picker and a caption, then hands the picker and caption
    // back through the out-pointers so the member fields get set. It captures the options layout
    // by reference and is only called inside this constructor.
    auto pickerCard = [&](const QString& heading, const QStringList& labels, SegmentedPicker** picker, QLabel** text) {
        auto* card = PostUi::box(Theme::surfacePrimary(), 10, columnHost);
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(16, 16, 16, 16);
        v->setSpacing(8);
        v->addWidget(PostUi::label(heading, WFont::bodyMedium(), Qt::white, card));
        *picker = new SegmentedPicker(labels, card);
        v->addWidget(*picker);
        *text = PostUi::label(QString(), WFont::caption(), Theme::secondaryText(), card);
        v->addWidget(*text);
        options->addWidget(card);
    };
    // Labels follow allCases order, so segment i stands for allCases()[i]; the index handlers
    // below rely on the same order.
    QStringList levels;
    for (DisfluencyRemovalLevel level : allCases<DisfluencyRemovalLevel>())
        levels << rawValue(level);
    QStringList styles;
    for (CaptionStyle style : allCases<CaptionStyle>())
        styles << rawValue(style);
    pickerCard(QStringLiteral("Disfluency Removal"), levels, &m_removal, &m_removalText);
    pickerCard(QStringLiteral("Captions"), styles, &m_captions, &m_captionText);

    auto* gapCard = PostUi::box(Theme::surfacePrimary(), 10, columnHost);
    auto* gapRow = new QHBoxLayout(gapCard);
    gapRow->setContentsMargins(16, 16, 16, 16);
    auto* gapTexts = new QVBoxLayout;
    gapTexts->setSpacing(4);
    gapTexts->addWidget(PostUi::label(QStringLiteral("Compress Gaps"), WFont::bodyMedium(), Qt::white, gapCard));
    m_gapText = PostUi::label(QString(), WFont::caption(), Theme::secondaryText(), gapCard);
    gapTexts->addWidget(m_gapText);
    gapRow->addLayout(gapTexts);
    gapRow->addStretch(1);
    m_gapSwitch = new ToggleSwitch(gapCard);
    gapRow->addWidget(m_gapSwitch);
    options->addWidget(gapCard);

    // The threshold block is shown only while gap compression is on; sync() sets its visibility.
    m_threshold = new QWidget(columnHost);
    auto* thresholdColumn = new QVBoxLayout(m_threshold);
    thresholdColumn->setContentsMargins(16, 0, 16, 0);
    thresholdColumn->setSpacing(8);
    auto* thresholdRow = new QHBoxLayout;
    thresholdRow->addWidget(PostUi::label(QStringLiteral("Gap threshold"), WFont::caption(), Qt::white, m_threshold));
    thresholdRow->addStretch(1);
    m_thresholdValue = PostUi::label(QString(), PostUi::mono(12), Theme::secondaryText(), m_threshold);
    thresholdRow->addWidget(m_thresholdValue);
    thresholdColumn->addLayout(thresholdRow);
    // 0.5 … 5.0 in steps of 0.5, as whole half-seconds.
    m_slider = new QSlider(Qt::Horizontal, m_threshold);
    m_slider->setRange(1, 10);
    m_slider->setSingleStep(1);
    // A page step of 1 makes clicks on the groove also move by a single half-second.
    m_slider->setPageStep(1);
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: white; width: 18px; height: 18px; margin: -7px 0; border-radius: 9px; }")
                                .arg(PostUi::css(Theme::surfaceSecondary()), PostUi::css(Theme::accentBlue())));
    thresholdColumn->addWidget(m_slider);
    options->addWidget(m_threshold);
    column->addLayout(options);

    // Clip selection.
    auto* selection = new QVBoxLayout;
    selection->setSpacing(12);
    auto* selectionHeader = new QHBoxLayout;
    selectionHeader->addWidget(PostUi::label(QStringLiteral("Select Clips to Export"), WFont::title3(), Qt::white));
    selectionHeader->addStretch(1);
    auto* selectAll = new QPushButton(columnHost);
    selectAll->setFlat(true);
    selectAll->setCursor(Qt::PointingHandCursor);
    selectAll->setFont(WFont::caption());
    selectAll->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                                 .arg(PostUi::css(Theme::accentBlue())));
    m_selectAll = selectAll;
    selectionHeader->addWidget(selectAll);
    selection->addLayout(selectionHeader);
    // Rows and icons are pushed in suggestion order, so sync() can index m_rows, m_rowIcons and
    // m_suggestions with the same i.
    for (const ClipSuggestion& suggestion : m_suggestions) {
        auto* row = new TapFrame;
        row->setParent(columnHost);
        row->setObjectName(QStringLiteral("selectionRow"));
        row->setCursor(Qt::PointingHandCursor);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(12, 12, 12, 12);
        h->setSpacing(12);
        auto* icon = new QLabel(row);
        icon->setFixedSize(18, 18);
        h->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // Long titles and reasons end in "…" inside the row instead of running off it.
        auto* title = PostUi::elidingLabel(suggestion.title, WFont::bodyMedium(), Qt::white, row);
        title->setObjectName(QStringLiteral("clipTitle"));
        // An Ignored horizontal policy lets the layout give the label less than its text width, so
        // it elides instead of widening the row.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(title);
        auto* detail = PostUi::elidingLabel(PostTime::minutesSeconds(suggestion.duration()) + QStringLiteral(" · ") +
                                                suggestion.reason,
                                            WFont::caption(), Theme::secondaryText(), row);
        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(detail);
        h->addLayout(texts, 1);
        // The tap handler captures the id, not an index or a reference into the vector, and
        // toggles selection by that id.
        const QUuid id = suggestion.id;
        row->onTap = [this, id] { toggle(id); };
        m_rows.push_back(row);
        m_rowIcons.push_back(icon);
        selection->addWidget(row);
    }
    if (m_suggestions.empty()) {
        auto* none = PostUi::label(QStringLiteral("No clips available. Process a recording first."),
                                   WFont::body(14, FontWeight::regular), Theme::secondaryText(), columnHost);
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(24, 24, 24, 24);
        selection->addWidget(none);
    }
    column->addLayout(selection);

    // The action.
    // Centred items; the error line spans the column so a long message wraps at its width
    // and the layout gives it the height of all its lines.
    auto* action = new QVBoxLayout;
    action->setSpacing(12);
    // The progress block and the export button are both 300 px wide, and sync() shows exactly one
    // of them at a time.
    m_progress = new QWidget(columnHost);
    m_progress->setFixedWidth(300);
    auto* progressColumn = new QVBoxLayout(m_progress);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(8);
    m_bar = new QProgressBar(m_progress);
    // The bar counts in thousandths: sync() sets it to the 0–1 progress times 1000, so 0.25 shows
    // as 250.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                        "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                             .arg(PostUi::css(Theme::surfaceSecondary()), PostUi::css(Theme::accentBlue())));
    progressColumn->addWidget(m_bar);
    m_progressLine = PostUi::label(QString(), WFont::caption(), Theme::secondaryText(), m_progress);
    m_progressLine->setAlignment(Qt::AlignCenter);
    progressColumn->addWidget(m_progressLine);
    action->addWidget(m_progress, 0, Qt::AlignHCenter);
    // The label is left empty here because sync() writes "Export N Clip(s)" from the selection.
    m_export = new WPrimaryButton(QString(), 18, columnHost);
    m_export->setIconAsset(QStringLiteral("square.and.arrow.up"), 18);
    m_export->setMaximumWidth(300);
    m_export->setMinimumWidth(300);
    action->addWidget(m_export, 0, Qt::AlignHCenter);
    // The error line stays hidden until sync() finds an export error.
    m_errorLine = PostUi::label(QString(), WFont::caption(), Theme::statusRed(), columnHost);
    m_errorLine->setAlignment(Qt::AlignCenter);
    m_errorLine->setWordWrap(true);
    action->addWidget(m_errorLine);
    column->addLayout(action);

    // Results.
    m_results = PostUi::box(PostUi::withAlpha(Theme::statusGreen(), 0.08), 10, columnHost);
    auto* resultsColumn = new QVBoxLayout(m_results);
    resultsColumn->setContentsMargins(16, 16, 16, 16);
    resultsColumn->setSpacing(8);
    auto* resultsRow = new QHBoxLayout;
    auto* check = PostUi::iconLabel(QStringLiteral("checkmark.circle.fill"), Theme::statusGreen(), 18, m_results);
    resultsRow->addWidget(check);
    m_resultsLine = PostUi::label(QString(), WFont::bodyMedium(), Qt::white, m_results);
    resultsRow->addWidget(m_resultsLine);
    resultsRow->addStretch(1);
    resultsColumn->addLayout(resultsRow);
    m_openFolder = new WSecondaryButton(QStringLiteral("Open Folder"), 14, m_results);
    m_openFolder->setIconAsset(QStringLiteral("folder"), 12);
    m_openFolder->setFixedWidth(180);
    resultsColumn->addWidget(m_openFolder);
    column->addWidget(m_results);
    column->addStretch(1);

    // Maps the segment index back to its enum through the same allCases order used for the labels.
    connect(m_removal, &SegmentedPicker::currentIndexChanged, this, [this](int i) {
        m_options.disfluencyRemoval = allCases<DisfluencyRemovalLevel>()[size_t(i)];
        sync();
    });
    connect(m_captions, &SegmentedPicker::currentIndexChanged, this, [this](int i) {
        m_options.captionStyle = allCases<CaptionStyle>()[size_t(i)];
        sync();
    });
    connect(m_gapSwitch, &QAbstractButton::toggled, this, [this](bool on) {
        m_options.compressGaps = on;
        sync();
    });
    // Converts half-seconds to seconds: a slider value of 3 becomes a 1.5 s threshold.
    connect(m_slider, &QSlider::valueChanged, this, [this](int halves) {
        m_options.gapThreshold = halves * 0.5;
        sync();
    });
    connect(m_selectAll, &QAbstractButton::clicked, this, &ExportOptionsSheet::selectAllOrNone);
    connect(m_export, &QAbstractButton::clicked, this, &ExportOptionsSheet::exportSelectedClips);
    // Passes the first exported path to FileManager::openFolder, and does nothing when there are
    // no results.
    connect(m_openFolder, &QAbstractButton::clicked, this, [this] {
        if (!m_exportedURLs.isEmpty())
            FileManager::openFolder(m_exportedURLs.first());
    });

    // Options start at their defaults.
    m_removal->setCurrentIndex(int(m_options.disfluencyRemoval));
    m_captions->setCurrentIndex(int(m_options.captionStyle));
    m_gapSwitch->setChecked(m_options.compressGaps);
    // Seconds to half-seconds, rounded: 1.5 s becomes slider value 3.
    m_slider->setValue(int(std::lround(m_options.gapThreshold * 2)));

    // A run for this recording that a tab before this one started.
    VideoExporter* exporter = m_appState->processingPipeline()->videoExporter();
    // Adopts a run only when the exporter is busy with this same video path. The sheet then shows
    // progress at once, and sync() takes the clip count from the exporter.
    if (exporter->isRunning() && exporter->runVideoPath() == m_videoURL) {
        m_isExporting = true;
        m_adoptedRun = true;
    }
    // Runs this sheet started itself clear m_adoptedRun and finish through runExport's callback
    // instead. An adopted run finishes here once the exporter reports it is no longer running,
    // using the exporter's own files and error.
    connect(exporter, &VideoExporter::runChanged, this, [this, exporter] {
        if (!m_adoptedRun || exporter->isRunning())
            return;
        finishRun(exporter->runFiles(), exporter->runError());
    });
    sync();
}

QWidget* ExportOptionsSheet::row(int index) const
{
    // Returns null for an index out of range.
    return index >= 0 && index < int(m_rows.size()) ? m_rows[size_t(index)] : nullptr;
}

void ExportOptionsSheet::toggle(const QUuid& id)
{
    if (m_selected.contains(id))
        m_selected.remove(id);
    else
        m_selected.insert(id);
    sync();
}

void ExportOptionsSheet::selectAllOrNone()
{
    // Clears the selection only when its size equals the number of suggestions; any smaller
    // selection is filled up. With 3 suggestions and 2 selected, all 3 become selected.
    if (m_selected.size() == qsizetype(m_suggestions.size())) {
        m_selected.clear();
    } else {
        for (const ClipSuggestion& s : m_suggestions)
            m_selected.insert(s.id);
    }
    sync();
}

void ExportOptionsSheet::exportSelectedClips()
{
    ProcessingPipeline* pipeline = m_appState->processingPipeline();
    // Nothing happens without a transcript, or while a run, whether own or adopted, is still
    // going.
    if (!pipeline->transcript() || m_isExporting)
        return;
    // The pipeline's results belong to another recording: cutting this one's files at
    // those times would give wrong clips.
    if (pipeline->videoPath() != m_videoURL || pipeline->audioPath() != m_audioURL)
        return;
    // State is reset before the run starts so that sync() shows the progress block and hides any
    // old error. m_exportedURLs is kept, so earlier results still show until a new run succeeds.
    m_isExporting = true;
    m_adoptedRun = false;
    m_exportError.reset();
    m_exportProgress = 0;
    std::vector<Clip> clips;
    // Clips follow suggestion order, not the order of selection, and each is built with the
    // current options.
    for (const ClipSuggestion& s : m_suggestions)
        if (m_selected.contains(s.id))
            clips.push_back(Clip::from(s, m_options));
    // The output goes into a "Clips" folder beside the video: /a/b/talk.mov exports into
    // /a/b/Clips.
    const QString folder = QFileInfo(m_videoURL).absolutePath() + QStringLiteral("/Clips");
    sync();
    QPointer<ExportOptionsSheet> self(this);
    // The pipeline's transcript is copied into the call, and the callback checks self again before
    // touching the sheet.
    runExport(self, pipeline->videoExporter(), m_videoURL, m_audioURL, std::move(clips), *pipeline->transcript(),
              folder, [self](QStringList files, std::optional<QString> error) {
                  if (self)
                      self->finishRun(files, error);
              });
}

// Either the error or the file list is stored, never both, and both run flags are cleared
// whichever path called this.
void ExportOptionsSheet::finishRun(const QStringList& files, const std::optional<QString>& error)
{
    m_isExporting = false;
    m_adoptedRun = false;
    if (error)
        m_exportError = error;
    else
        m_exportedURLs = files;
    sync();
    // The results sit under the clip list, usually below the fold.
    if (!error && !files.isEmpty())
        revealResults();
}

void ExportOptionsSheet::revealResults()
{
    // The zero-delay timer uses this sheet as its context, so it is dropped if the sheet is
    // destroyed first; self is still checked inside.
    QPointer<ExportOptionsSheet> self(this);
    QTimer::singleShot(0, this, [self] {
        // The block was hidden until now: let the column and the scroll area take its size first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (self && self->m_results->isVisible())
            self->m_scroll->ensureWidgetVisible(self->m_results, 0, 24);
    });
}

void ExportOptionsSheet::sync()
{
    // Recomputes every dependent widget from m_options, m_selected and the run fields, so it is
    // safe to call after any change.
    m_removalText->setText(levelDescription(m_options.disfluencyRemoval));
    m_captionText->setText(captionStyleDescription(m_options.captionStyle));
    m_gapText->setText(QStringLiteral("Shorten silences longer than ") + threshold(m_options.gapThreshold));
    m_threshold->setVisible(m_options.compressGaps);
    m_thresholdValue->setText(threshold(m_options.gapThreshold));

    const int selected = int(m_selected.size());
    // The button reads "Deselect All" exactly when the selected count equals the number of
    // suggestions.
    m_selectAll->setText(selected == int(m_suggestions.size()) ? QStringLiteral("Deselect All")
                                                               : QStringLiteral("Select All"));
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const bool on = m_selected.contains(m_suggestions[i].id);
        // A selected row gets an 8% accent tint and a filled check icon; an unselected one gets
        // the plain surface and an empty circle.
        PostUi::setBoxColours(static_cast<QFrame*>(m_rows[i]),
                              on ? PostUi::withAlpha(Theme::accentBlue(), 0.08) : Theme::surfacePrimary(), 8);
        m_rowIcons[i]->setPixmap(on ? Theme::iconPixmap(QStringLiteral("checkmark.circle.fill"), Theme::accentBlue(), 18, 2.0)
                                    : Theme::iconPixmap(QStringLiteral("circle"), Theme::secondaryText(), 18, 2.0));
    }

    m_progress->setVisible(m_isExporting);
    m_export->setVisible(!m_isExporting);
    m_bar->setValue(int(m_exportProgress * 1000));
    // An adopted run shows the exporter's own clip count, while this sheet's run shows the current
    // selection count.
    const int running = m_adoptedRun ? m_appState->processingPipeline()->videoExporter()->runClipCount() : selected;
    m_progressLine->setText(Fmt::c("Exporting %d clip(s)...", running));
    // Pluralises on the count: 1 gives "Export 1 Clip", while 0 or 3 give "Export 0 Clips" and
    // "Export 3 Clips".
    m_export->setText(Fmt::c("Export %d Clip", selected) + (selected == 1 ? QString() : QStringLiteral("s")));
    m_export->setEnabled(selected > 0);
    // The opacity effect is created on the first sync and reused afterwards; it dims the disabled
    // button to half opacity.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_export->graphicsEffect());
    if (!fade) {
        fade = new QGraphicsOpacityEffect(m_export);
        m_export->setGraphicsEffect(fade);
    }
    fade->setOpacity(selected > 0 ? 1.0 : 0.5);
    // The error stays visible until the next export resets m_exportError.
    m_errorLine->setVisible(m_exportError.has_value());
    m_errorLine->setText(m_exportError.value_or(QString()));
    m_results->setVisible(!m_exportedURLs.isEmpty());
    m_resultsLine->setText(Fmt::c("Exported %d clip(s)", int(m_exportedURLs.size())));
}
