#pragma once

#include <QLabel>
#include <QWidget>

class QComboBox;
class QPushButton;
class QVBoxLayout;

// A titled group of rows on a rounded surface.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(const QString& title, QWidget* parent = nullptr);
    void addRow(QWidget* row);

private:
    QVBoxLayout* m_rows;
};

// A labelled row: the label in a 140-wide column, then the control at the far end.
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString& label, QWidget* content, QWidget* parent = nullptr);
};

// One line of text shortened in its middle when it does not fit.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void refit();
    QString m_full;
};

// The settings screen: recording, audio and upload defaults and the recordings folder, each
// bound to its user-defaults key. A key is written only when the user changes its value.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);

    // The picker bound to a key ("defaultResolution", "defaultFrameRate", …).
    QComboBox* picker(const QString& key) const;
    MiddleElidedLabel* folderLabel() const { return m_folder; }
    QPushButton* changeButton() const { return m_change; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* openFolderButton() const { return m_open; }

    // The folder as shown: the home folder as "~" (at a folder boundary), ending in one "/".
    static QString displayPath(const QString& folder, const QString& home);

private:
    void addPicker(SettingsSection* section, const QString& label, const QString& key, const QVariant& fallback,
                   const QList<QPair<QString, QVariant>>& choices, int width);
    void refreshFolder();
    void chooseRecordingsFolder();
    QString recordingsFolder() const;
    QString recordingsFolderURL() const;

    MiddleElidedLabel* m_folder;
    QPushButton* m_change;
    QPushButton* m_reset;
    QPushButton* m_open;
};
