/*
 * Builds the scrollable settings page from titled sections of labelled rows. Each picker is a
 * combo box named after its settings key. A picker takes its first item from the stored value, or
 * from its fallback, and writes only when the user picks an item. The recordings-folder row treats
 * an empty stored value as the default folder. Each change to that key is followed by
 * refreshFolder, which redraws the shortened path and shows Reset only for a custom folder.
 */
#include "Views/Settings/SettingsView.h"

#include "Platform/FileManager.h"
#include "Utilities/AppPaths.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/Components/RecycledCardGrid.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Settings key for the custom folder; an empty string stored here means the default folder is in
// use.
const QString kRecordingsFolder = QStringLiteral("recordingsFolder");

QPushButton* smallButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setPixelSize(11);
    button->setFont(font);
    // The pressed state reuses the border colour as its background.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %2; border-radius: 5px;"
                                         " padding: 2px 8px; } QPushButton:pressed { background: %2; }")
                              .arg(Theme::surfaceSecondary().name(), Theme::borderSubtle().name()));
    return button;
}
} // namespace

SettingsSection::SettingsSection(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* heading = new QLabel(title, this);
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    column->addWidget(heading);
    auto* box = new QWidget(this);
    // The object-name selector keeps the style sheet on this box instead of cascading to every row
    // inside it.
    box->setObjectName(QStringLiteral("settingsGroup"));
    // A plain QWidget paints a style-sheet background only with this attribute set.
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QStringLiteral("#settingsGroup { background: %1; border: 1px solid %2; border-radius: 12px; }")
                           .arg(Theme::surfacePrimary().name(), Theme::borderSubtle().name()));
    m_rows = new QVBoxLayout(box);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(1);
    column->addWidget(box);
}

void SettingsSection::addRow(QWidget* row)
{
    m_rows->addWidget(row);
}

SettingsRow::SettingsRow(const QString& label, QWidget* content, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    auto* text = new QLabel(label, this);
    // The fixed width keeps every row's label in one column, so the controls line up.
    text->setFixedWidth(140);
    row->addWidget(text);
    // The stretch pushes the control to the far end of the row.
    row->addStretch(1);
    // The row takes ownership of content, which callers create without a parent.
    content->setParent(this);
    row->addWidget(content);
}

void MiddleElidedLabel::setFullText(const QString& text)
{
    m_full = text;
    // The tooltip carries the full text while the label may show a shortened one.
    setToolTip(text);
    refit();
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    // The minimum width is only 40 pixels, so a layout can squeeze the label below its text width
    // and let refit elide it.
    return {40, QLabel::minimumSizeHint().height()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refit();
}

void MiddleElidedLabel::refit()
{
    // Recomputed from m_full on every resize, so widening the label brings back text that was
    // elided earlier.
    setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(0, width())));
}

SettingsView::SettingsView(QWidget* parent) : QWidget(parent)
{
    // Has no parent here; installScrollCanvas receives it at the end of the constructor.
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);

    auto* title = new QLabel(QStringLiteral("Settings"), page);
    QFont titleFont = title->font();
    titleFont.setPixelSize(26);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    auto* recording = new SettingsSection(QStringLiteral("Recording Defaults"), page);
    // Each choice pairs the text shown with the value stored under the key; the last argument is
    // the combo's fixed width.
    addPicker(recording, QStringLiteral("Resolution"), QStringLiteral("defaultResolution"), QStringLiteral("4K"),
              {{QStringLiteral("4K (3840×2160)"), QStringLiteral("4K")}, {QStringLiteral("1080p (1920×1080)"), QStringLiteral("1080p")}}, 200);
    addPicker(recording, QStringLiteral("Frame Rate"), QStringLiteral("defaultFrameRate"), 30,
              {{QStringLiteral("30 fps"), 30}, {QStringLiteral("60 fps"), 60}}, 200);
    addPicker(recording, QStringLiteral("Video Codec"), QStringLiteral("defaultCodec"), QStringLiteral("HEVC"),
              {{QStringLiteral("HEVC (H.265)"), QStringLiteral("HEVC")}, {QStringLiteral("H.264"), QStringLiteral("H.264")}}, 200);
    column->addWidget(recording);

    auto* audio = new SettingsSection(QStringLiteral("Audio Defaults"), page);
    addPicker(audio, QStringLiteral("Sample Rate"), QStringLiteral("audioSampleRate"), 48000,
              {{QStringLiteral("48 kHz"), 48000}, {QStringLiteral("44.1 kHz"), 44100}}, 200);
    addPicker(audio, QStringLiteral("Bit Depth"), QStringLiteral("audioBitDepth"), 24,
              {{QStringLiteral("24-bit"), 24}, {QStringLiteral("16-bit"), 16}}, 200);
    column->addWidget(audio);

    auto* upload = new SettingsSection(QStringLiteral("Upload"), page);
    addPicker(upload, QStringLiteral("Compression Format"), QStringLiteral("uploadCompression"), QStringLiteral("H.264 MP4 + AAC"),
              {{QStringLiteral("H.264 MP4 + AAC 320kbps"), QStringLiteral("H.264 MP4 + AAC")},
               {QStringLiteral("H.264 MP4 + FLAC (lossless)"), QStringLiteral("H.264 MP4 + FLAC")}},
              250);
    column->addWidget(upload);

    auto* storage = new SettingsSection(QStringLiteral("Storage"), page);
    // Created without a parent and reparented by SettingsRow.
    auto* folderRow = new QWidget();
    auto* row = new QHBoxLayout(folderRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_folder = new MiddleElidedLabel(folderRow);
    m_folder->setObjectName(QStringLiteral("recordingsFolderPath"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_folder->setFont(mono);
    QPalette secondary = m_folder->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondaryText());
    m_folder->setPalette(secondary);
    // With the Expanding policy the path label takes spare width and can narrow to 120 pixels,
    // eliding its text.
    m_folder->setMinimumWidth(120);
    m_folder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_change = smallButton(QStringLiteral("Change"), folderRow);
    m_reset = smallButton(QStringLiteral("Reset"), folderRow);
    m_open = smallButton(QStringLiteral("Open Folder"), folderRow);
    row->addWidget(m_folder, 1);
    row->addWidget(m_change);
    row->addWidget(m_reset);
    row->addWidget(m_open);
    folderRow->setMinimumWidth(360);
    folderRow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* storageRow = new SettingsRow(QStringLiteral("Recordings Folder"), folderRow);
    // SettingsRow's layout is the QHBoxLayout it built, so the cast holds. Stretch 3 against the
    // spacer's 1 gives the folder controls three quarters of the row's spare width.
    static_cast<QHBoxLayout*>(storageRow->layout())->setStretchFactor(folderRow, 3);
    storage->addRow(storageRow);
    column->addWidget(storage);
    column->addStretch(1);

    connect(m_change, &QPushButton::clicked, this, &SettingsView::chooseRecordingsFolder);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        // Storing an empty string returns to the default folder, and refreshFolder then hides
        // Reset.
        Settings::setValue(kRecordingsFolder, QString());
        refreshFolder();
    });
    connect(m_open, &QPushButton::clicked, this, [this] {
        // A folder that does not exist yet (before the first recording) opens nothing.
        const QString folder = recordingsFolderURL();
        if (QFileInfo(folder).isDir())
            FileManager::openFolder(folder);
    });
    // Fills the path label and sets Reset's visibility before the view is first shown.
    refreshFolder();

    installScrollCanvas(this, page);
}

void SettingsView::addPicker(SettingsSection* section, const QString& label, const QString& key, const QVariant& fallback,
                             const QList<QPair<QString, QVariant>>& choices, int width)
{
    auto* combo = new QComboBox();
    combo->setObjectName(key);
    combo->setFixedWidth(width);
    for (const auto& [text, value] : choices)
        combo->addItem(text, value);
    // The stored value, else the default; a value none of the choices holds selects nothing.
    const QVariant stored = Settings::value(key, fallback);
    // Compared as strings, so a stored 30 matches item data 30 whether either holds a number or
    // text. With duplicate values the last match wins.
    int index = -1;
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemData(i).toString() == stored.toString())
            index = i;
    combo->setCurrentIndex(index);
    // activated is emitted only for user choices, not for setCurrentIndex, so opening the screen
    // writes nothing.
    connect(combo, &QComboBox::activated, combo, [combo, key](int i) {
        const QVariant value = combo->itemData(i);
        // Integer choices are written as Int and all others as strings: 60 stays a number and
        // "HEVC" a string.
        Settings::setValue(key, value.typeId() == QMetaType::Int ? QVariant(value.toInt()) : QVariant(value.toString()));
    });
    section->addRow(new SettingsRow(label, combo));
}

QComboBox* SettingsView::picker(const QString& key) const
{
    // Matched by the object name addPicker gave the combo; returns null when no descendant has
    // that name.
    return findChild<QComboBox*>(key);
}

QString SettingsView::recordingsFolder() const
{
    return Settings::string(kRecordingsFolder);
}

QString SettingsView::recordingsFolderURL() const
{
    const QString folder = recordingsFolder();
    return folder.isEmpty() ? AppPaths::defaultRecordingsDir() : folder;
}

QString SettingsView::displayPath(const QString& folder, const QString& home)
{
    QString path = folder;
    // cleanPath drops a trailing slash, so a home of "/home/a/" compares as "/home/a".
    const QString homeDir = QDir::cleanPath(home);
    // An empty home or "/" leaves the folder unshortened.
    if (!homeDir.isEmpty() && homeDir != QLatin1String("/")) {
        if (path == homeDir)
            path = QStringLiteral("~");
        else if (path.startsWith(homeDir + QLatin1Char('/')))
            path = QStringLiteral("~") + path.mid(homeDir.size());
    }
    // Adds a slash only when one is missing: "~" becomes "~/", while "/x/" stays as it is.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

void SettingsView::refreshFolder()
{
    const QString folder = recordingsFolder();
    m_folder->setFullText(displayPath(folder.isEmpty() ? AppPaths::defaultRecordingsDir() : folder, QDir::homePath()));
    // Reset is shown only while a custom folder is stored.
    m_reset->setVisible(!folder.isEmpty());
}

void SettingsView::chooseRecordingsFolder()
{
    const QString folder = recordingsFolder();
    // The dialog starts at the stored folder, which is empty while the default is in use.
    const QString chosen = FileManager::chooseDirectory(this, folder, QStringLiteral("Choose Recordings Folder"));
    // An empty result means the dialog was cancelled, and nothing is written.
    if (chosen.isEmpty())
        return;
    Settings::setValue(kRecordingsFolder, chosen);
    refreshFolder();
}
