#pragma once

#include <QString>
#include <functional>

class QWidget;

// Opening and revealing files in the desktop's file manager, and choosing a folder.
namespace FileManager {
// Shows the file selected in the file manager; falls back to opening its folder.
void reveal(const QString& path);
// Opens a folder (or a file's folder) in the file manager.
void openFolder(const QString& path);
// Asks the user for a folder; empty when cancelled.
QString chooseDirectory(QWidget* parent, const QString& start);

// Tests: record what would be launched instead of launching it ("reveal"/"open", path).
void setHookForTests(std::function<void(const QString& action, const QString& path)> hook);
// Tests: answer the folder question without a dialog.
void setDirectoryChooserForTests(std::function<QString(const QString& start)> chooser);
} // namespace FileManager
