#include "Views/Settings/SettingsView.h"

#include "Utilities/AppPaths.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SettingsView::SettingsView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Settings"), this);
    title->setFont(WFont::largeTitle());
    column->addWidget(title);
    auto* label = new QLabel(QStringLiteral("Recordings Folder"), this);
    label->setFont(WFont::headline());
    column->addWidget(label);
    m_folder = new QLabel(this);
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_folder);
    auto* row = new QHBoxLayout();
    auto* choose = new QPushButton(QStringLiteral("Choose..."), this);
    auto* reset = new QPushButton(QStringLiteral("Use Default"), this);
    row->addWidget(choose);
    row->addWidget(reset);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Recordings Folder"), AppPaths::recordingsDir());
        if (!dir.isEmpty()) {
            Settings::setValue(QStringLiteral("recordingsFolder"), dir);
            refresh();
        }
    });
    connect(reset, &QPushButton::clicked, this, [this] {
        Settings::setValue(QStringLiteral("recordingsFolder"), QString());
        refresh();
    });
    refresh();
}

void SettingsView::refresh() { m_folder->setText(AppPaths::recordingsDir()); }
