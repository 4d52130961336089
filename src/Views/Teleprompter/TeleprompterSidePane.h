#pragma once

#include "Views/Teleprompter/TeleprompterWidgets.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TeleprompterOverlayView;

// The overlay's pane at its trailing edge: the script list, the selected script's title and
// text, and the prompter settings. All state lives in the overlay.
class TeleprompterSidePane : public QWidget {
    Q_OBJECT
public:
    explicit TeleprompterSidePane(TeleprompterOverlayView* overlay);

    PaintedButton* newButton() const { return m_new; }
    PaintedButton* closeButton() const { return m_close; }
    QList<ScriptRowButton*> rows() const { return m_list->rows(); }
    QScrollArea* listArea() const { return m_list; }
    QLineEdit* titleField() const { return m_title; }
    QPlainTextEdit* editor() const { return m_editor; }
    QLabel* placeholder() const { return m_placeholder; }
    PaintedButton* farModeButton() const { return m_farMode; }
    RealSlider* speedSlider() const { return m_sliders.speed; }
    RealSlider* sizeSlider() const { return m_sliders.size; }
    RealSlider* dimSlider() const { return m_sliders.dim; }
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
    ScriptList* m_list;
    QWidget* m_editorSection;
    QLineEdit* m_title;
    QPlainTextEdit* m_editor;
    QWidget* m_emptySection;
    QLabel* m_placeholder;
    PaintedButton* m_farMode;
    PrompterSliders m_sliders;
};
