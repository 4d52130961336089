/*
 * Builds the main screen's sidebar and detail column and keeps both in step with AppState. Each
 * column follows AppState's selected sidebar item. Picking a list row writes the item into
 * AppState, and the selectedSidebarItemChanged signal then re-marks the list and rebuilds the
 * detail section. So changes from elsewhere, such as the upload row, reach both columns the same
 * way. The sidebar also mirrors the upload manager in a row with a percentage label and a progress
 * bar. MainView places the two columns side by side in a splitter.
 */
#include "Views/MainView.h"

#include "App/AppState.h"
#include "Services/Upload/UploadManager.h"
#include "Utilities/Log.h"
#include "Utilities/Theme.h"
#include "Views/Components/EmptyStateView.h"
#include "Views/Recordings/RecordingsView.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Studios/StudiosView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
// Draws a one-pixel horizontal rule coloured by a stylesheet background instead of the frame's own
// shading.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::borderSubtle().name()));
    return line;
}
} // namespace

SidebarView::SidebarView(AppState* appState, QWidget* parent) : QWidget(parent), m_appState(appState)
{
    // The sidebar's width is held between 180 and 260 px, whatever the splitter asks for.
    setMinimumWidth(180);
    setMaximumWidth(260);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::backgroundSecondary());
    setPalette(pal);

    m_list = new QListWidget(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(16, 16));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; outline: none; padding: 8px; }"
        "QListWidget::item { padding: 4px 6px; border-radius: 6px; color: white; }"
        "QListWidget::item:selected { background: %1; }")
                              .arg(Theme::surfaceSecondary().name()));
    // Adds one row per SidebarItem case. The raw value serves as both the row text and its
    // UserRole data. The selection handler maps the UserRole data back with fromRawValue, and
    // syncSelection matches rows by the same string.
    for (SidebarItem item : allCases<SidebarItem>()) {
        auto* row = new QListWidgetItem(Theme::icon(sidebarItemIcon(item)), rawValue(item), m_list);
        row->setData(Qt::UserRole, rawValue(item));
        row->setFont(WFont::bodyDefault());
    }

    // Upload row, shown while the queue uploads.
    m_uploadRow = new QWidget(this);
    auto* uploadColumn = new QVBoxLayout(m_uploadRow);
    uploadColumn->setContentsMargins(0, 0, 0, 0);
    uploadColumn->setSpacing(0);
    // The divider lives inside the upload row, so it hides together with the row.
    uploadColumn->addWidget(divider(m_uploadRow));
    auto* uploadButton = new QPushButton(m_uploadRow);
    uploadButton->setFlat(true);
    uploadButton->setCursor(Qt::PointingHandCursor);
    uploadButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
    // The flat, transparent button has its own layout holding the arrow and texts, so the whole
    // row reads as one clickable line.
    auto* uploadLayout = new QHBoxLayout(uploadButton);
    uploadLayout->setContentsMargins(14, 10, 14, 10);
    uploadLayout->setSpacing(10);
    auto* arrow = new QLabel(uploadButton);
    arrow->setPixmap(Theme::iconPixmap(QStringLiteral("ArrowUpCircle"), Theme::accentBlue(), 16, devicePixelRatioF()));
    uploadLayout->addWidget(arrow, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    m_uploadLabel = new QLabel(uploadButton);
    m_uploadLabel->setFont(WFont::body(12, FontWeight::semibold));
    m_uploadBar = new QProgressBar(uploadButton);
    // A range of 0–1000 gives steps of a tenth of a percent. syncUploadRow scales progress by 1000
    // to match.
    m_uploadBar->setRange(0, 1000);
    m_uploadBar->setTextVisible(false);
    m_uploadBar->setFixedHeight(4);
    m_uploadBar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                              "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                                   .arg(Theme::surfaceSecondary().name(), Theme::accentBlue().name()));
    texts->addWidget(m_uploadLabel);
    texts->addWidget(m_uploadBar);
    uploadLayout->addLayout(texts, 1);
    uploadButton->setMinimumHeight(44);
    uploadColumn->addWidget(uploadButton);
    // Goes through AppState rather than the list, so the list selection and the detail section
    // both update through their own signal connections.
    connect(uploadButton, &QPushButton::clicked, this, [this] { m_appState->setSelectedSidebarItem(SidebarItem::recordings); });

    m_newSession = new WPrimaryButton(QStringLiteral("New Session"), 16, this);
    // The cast holds because m_newSession was created as a WPrimaryButton on the line above. It is
    // only stored as a QPushButton.
    static_cast<WPrimaryButton*>(m_newSession)->setIconAsset(QStringLiteral("PlusCircle"));
    connect(m_newSession, &QPushButton::clicked, this, [this] { m_appState->setShowNewSessionSheet(true); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_list, 1);
    column->addWidget(m_uploadRow);
    column->addWidget(divider(this));
    auto* buttonBox = new QVBoxLayout();
    buttonBox->setContentsMargins(14, 14, 14, 14);
    buttonBox->addWidget(m_newSession);
    column->addLayout(buttonBox);

    // An empty selection writes nullopt, which makes DetailView show its empty state.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = m_list->selectedItems();
        m_appState->setSelectedSidebarItem(
            selected.isEmpty() ? std::nullopt : fromRawValue<SidebarItem>(selected.first()->data(Qt::UserRole).toString()));
    });
    // This closes the round trip: every change to the selected item, wherever it comes from, is
    // marked back in the list.
    connect(appState, &AppState::selectedSidebarItemChanged, this, &SidebarView::syncSelection);
    // The row follows the queue itself, not only the library copies.
    UploadManager* uploads = appState->uploadManager();
    // Both signals trigger the same full refresh, so the visibility, label and bar never drift
    // apart.
    connect(uploads, &UploadManager::isUploadingChanged, this, &SidebarView::syncUploadRow);
    connect(uploads, &UploadManager::overallProgressChanged, this, &SidebarView::syncUploadRow);
    // Both syncs run once so the initial state shows before any signal fires.
    syncSelection();
    syncUploadRow();
}

QString SidebarView::uploadText() const { return m_uploadLabel->text(); }

void SidebarView::syncSelection()
{
    const auto item = m_appState->selectedSidebarItem();
    // Without the blocker, clearSelection would emit itemSelectionChanged and write nullopt back
    // into AppState in the middle of this sync.
    QSignalBlocker block(m_list);
    m_list->clearSelection();
    // When no item is selected, no row matches, so the list stays cleared.
    for (int i = 0; i < m_list->count(); ++i)
        if (item && m_list->item(i)->data(Qt::UserRole).toString() == rawValue(*item))
            m_list->item(i)->setSelected(true);
}

void SidebarView::syncUploadRow()
{
    UploadManager* uploads = m_appState->uploadManager();
    // Progress is scaled for both widgets. A value of 0.456 gives a label of 45 percent (int
    // truncates) and a bar value of 456 out of 1000.
    const double progress = uploads->overallProgress();
    // The label and bar are still updated while the row is hidden, so they are current when it
    // appears.
    m_uploadRow->setVisible(uploads->isUploading());
    m_uploadLabel->setText(Fmt::c("Uploading... %d%%", int(progress * 100)));
    m_uploadBar->setValue(int(progress * 1000));
}

DetailView::DetailView(AppState* appState, const ScreenOptions& options, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_options(options)
{
    // The stacked layout holds one section widget at a time, and rebuild swaps it out.
    m_stack = new QStackedLayout(this);
    connect(appState, &AppState::selectedSidebarItemChanged, this, &DetailView::rebuild);
    rebuild();
}

void DetailView::rebuild()
{
    // A new widget is built on every change, so a section never keeps its state from an earlier
    // visit.
    QWidget* section = nullptr;
    const auto item = m_appState->selectedSidebarItem();
    // The final else covers every item other than studios and recordings, which all get
    // SettingsView.
    if (!item)
        section = new EmptyStateView(QStringLiteral("Film02"), QStringLiteral("Velmarinth"),
                                     QStringLiteral("Select a section from the sidebar to get started"));
    else if (*item == SidebarItem::studios)
        section = new StudiosView(m_appState);
    else if (*item == SidebarItem::recordings)
        section = new RecordingsView(m_appState);
    else
        section = new SettingsView();
    // deleteLater defers destruction to the event loop, so a section is not destroyed in the
    // middle of a call that reached here. m_section is a QPointer, so it reads null if the section
    // was already destroyed elsewhere, and that case is skipped.
    if (m_section) {
        m_stack->removeWidget(m_section);
        m_section->deleteLater();
    }
    m_section = section;
    m_stack->addWidget(section);
    m_stack->setCurrentWidget(section);
}

MainView::MainView(AppState* appState, const ScreenOptions& options, QWidget* parent) : ScreenPage(parent)
{
    m_splitter = new QSplitter(Qt::Horizontal, this);
    // Neither column can be dragged down to zero width.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: %1; }").arg(Theme::borderSubtle().name()));
    // Both columns are created without a parent. addWidget reparents them into the splitter.
    m_sidebar = new SidebarView(appState);
    m_detail = new DetailView(appState, options);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detail);
    // Extra width goes to the detail column. The sidebar also stays inside its own 180–260 px
    // limits.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    // The splitter gives the columns their starting widths of 220 and 980, distributing them
    // proportionally when the actual total differs.
    m_splitter->setSizes({220, 980});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);
}
