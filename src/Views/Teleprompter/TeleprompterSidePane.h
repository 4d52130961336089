#pragma once

#include <QWidget>

class PaintedButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;
class RealSlider;
class ScriptRowButton;
class TeleprompterOverlayView;

// The overlay's pane at its trailing edge: the script list, the selected script's title and
// text, and the prompter settings. All state lives in the overlay.
class TeleprompterSidePane : public QWidget {
    Q_OBJECT
public:
    explicit TeleprompterSidePane(TeleprompterOverlayView* overlay);

    PaintedButton* newButton() const { return m_new; }
    PaintedButton* closeButton() const { return m_close; }
    QList<ScriptRowButton*> rows() const { return m_rows; }
    QScrollArea* listArea() const { return m_list; }
    QLineEdit* titleField() const { return m_title; }
    QPlainTextEdit* editor() const { return m_editor; }
    QLabel* placeholder() const { return m_placeholder; }
    PaintedButton* farModeButton() const { return m_farMode; }
    RealSlider* speedSlider() const { return m_speed; }
    RealSlider* sizeSlider() const { return m_size; }
    RealSlider* dimSlider() const { return m_dim; }
    QString speedText() const;
    QString sizeText() const;
    QString dimText() const;
    // Opens the row's context menu ("Delete") at the row.
    void openRowMenu(ScriptRowButton* row);

    void rebuildRows();
    void refreshSelection();
    void refreshEditor();
    void refreshSettings();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TeleprompterOverlayView* m_overlay;
    PaintedButton* m_new;
    PaintedButton* m_close;
    QScrollArea* m_list;
    QWidget* m_listContent;
    QVBoxLayout* m_listLayout;
    QList<ScriptRowButton*> m_rows;
    QWidget* m_editorSection;
    QLineEdit* m_title;
    QPlainTextEdit* m_editor;
    QWidget* m_emptySection;
    QLabel* m_placeholder;
    PaintedButton* m_farMode;
    RealSlider* m_speed;
    RealSlider* m_size;
    RealSlider* m_dim;
    QLabel* m_speedValue;
    QLabel* m_sizeValue;
    QLabel* m_dimValue;
};
