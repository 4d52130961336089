#pragma once

#include <QWidget>

class QLabel;

// The settings screen: the recordings folder.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);

private:
    void refresh();
    QLabel* m_folder;
};
