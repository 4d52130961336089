#pragma once

#include "Models/TeleprompterScript.h"
#include "Views/Teleprompter/TeleprompterWidgets.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class ScriptManager;

// The session screen's script card (320 wide, as tall as it is given):
//
//   auto* panel = new ScriptPanelView(scriptManager, sessionContent);
//   panel->setSelectedScript(chosen);            // the screen's chosen script (its id is kept)
//   panel->setTeleprompterVisible(visible);      // the screen's teleprompter flag
//   panel->onDismiss = [...] { hide the panel };  // its close button
//   connect(panel, &ScriptPanelView::selectedScriptChanged, …);      // Choose, Save, Delete, …
//   connect(panel, &ScriptPanelView::teleprompterVisibleChanged, …); // write both back
//
// The panel owns no script data: it lists and shows the store's scripts and calls its operations. The
// edit form's state starts afresh with each panel; the prompter controls (shown while the
// teleprompter is visible) write the shared teleprompter settings.
class ScriptPanelView : public QWidget {
    Q_OBJECT
public:
    explicit ScriptPanelView(ScriptManager* scriptManager, QWidget* parent = nullptr);

    std::function<void()> onDismiss;

    // The chosen script as the store holds it now (none when it is not stored).
    std::optional<TeleprompterScript> selectedScript() const;
    std::optional<QUuid> selectedScriptId() const { return m_selectedScriptId; }
    void setSelectedScript(const std::optional<TeleprompterScript>& script);
    bool isTeleprompterVisible() const { return m_isTeleprompterVisible; }
    void setTeleprompterVisible(bool visible);

    bool isEditing() const { return m_isEditing; }
    std::optional<QUuid> editingScriptId() const { return m_editingScriptId; }

    // The actions, as the controls run them.
    void choose(const TeleprompterScript& script);
    void noTeleprompter();
    void newScript();
    void editFromMenu(const TeleprompterScript& script);
    void editFromDetail();
    void deleteFromMenu(const TeleprompterScript& script);
    void deleteFromForm();
    void cancelEdit();
    void saveEdit();
    void openRowMenu(ScriptRowButton* row);

    // Controls, for the screen's tests.
    PaintedButton* closeButton() const { return m_close; }
    PaintedButton* newScriptButton() const { return m_newScript; }
    PaintedButton* noTeleprompterButton() const { return m_noTeleprompter; }
    QScrollArea* listArea() const { return m_list; }
    QList<ScriptRowButton*> rows() const { return m_list->rows(); }
    QWidget* detailSection() const { return m_detail; }
    QLabel* detailTitle() const { return m_detailTitle; }
    QLabel* detailContent() const { return m_detailContent; }
    PaintedButton* editButton() const { return m_edit; }
    QWidget* editSection() const { return m_form; }
    QLineEdit* titleField() const { return m_titleField; }
    QPlainTextEdit* contentEditor() const { return m_contentEditor; }
    PaintedButton* deleteButton() const { return m_delete; }
    PaintedButton* cancelButton() const { return m_cancel; }
    PaintedButton* saveButton() const { return m_save; }
    QWidget* prompterControls() const { return m_controls; }
    RealSlider* speedSlider() const { return m_sliders.speed; }
    RealSlider* sizeSlider() const { return m_sliders.size; }
    RealSlider* dimSlider() const { return m_sliders.dim; }
    PaintedButton* farModeButton() const { return m_farMode; }
    QString speedText() const;
    QString sizeText() const;
    QString dimText() const;

signals:
    void selectedScriptChanged(const std::optional<TeleprompterScript>& script);
    void teleprompterVisibleChanged(bool visible);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void setChosen(const std::optional<TeleprompterScript>& script);
    void setVisibleFlag(bool visible);
    // Chooses the script and shows the teleprompter, or chooses none and hides it.
    void setShown(const std::optional<TeleprompterScript>& script);
    void endEditing();
    // Deletes the stored script; the teleprompter goes away with the chosen one.
    void dropScript(const QUuid& id);
    void rebuildRows();
    void refresh();
    void refreshControls();
    void beginEditing(const QUuid& id, const QString& title, const QString& content);

    QPointer<ScriptManager> m_scriptManager;
    std::optional<QUuid> m_selectedScriptId;
    bool m_isTeleprompterVisible = false;
    bool m_isEditing = false;
    QString m_editTitle;
    QString m_editContent;
    std::optional<QUuid> m_editingScriptId;

    PaintedButton* m_close;
    PaintedButton* m_newScript;
    PaintedButton* m_noTeleprompter;
    ScriptList* m_list;
    QWidget* m_detailDivider;
    QWidget* m_detail;
    QLabel* m_detailTitle;
    QLabel* m_detailContent;
    PaintedButton* m_edit;
    QWidget* m_formDivider;
    QWidget* m_form;
    QLineEdit* m_titleField;
    QPlainTextEdit* m_contentEditor;
    PaintedButton* m_delete;
    PaintedButton* m_cancel;
    PaintedButton* m_save;
    QWidget* m_controlsDivider;
    QWidget* m_controls;
    PrompterSliders m_sliders;
    PaintedButton* m_farMode;
    QWidget* m_filler;
};
