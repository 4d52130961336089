/*
 * Declares the new-session sheet and the selectable mode cards it lists. The sheet keeps the
 * chosen name, studio id and mode as its own state. The getters read that state back, and the
 * setters and choose methods change it; canStart and start act on it. The sheet holds a dismiss
 * callback for closing itself, and the remaining accessors hand out its child widgets, among them
 * the start and cancel buttons, the studio menu, the name field and the mode cards.
 */
#pragma once

#include "Models/Studio.h"
#include "Views/GreenRoom/RoundedBox.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

class AppState;
class MenuButton;
class QLabel;
class QLineEdit;
class WPrimaryButton;
class WSecondaryButton;

// One session mode as a selectable card: icon, name and description in the mode's colour.
class ModeCard : public RoundedBox {
    Q_OBJECT
public:
    ModeCard(SessionMode mode, QWidget* parent = nullptr);
    SessionMode mode() const { return m_mode; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    SessionMode m_mode;
    bool m_selected = false;
    QLabel* m_icon;
    // Guarded pointer, which reads null once the animation object has been deleted.
    QPointer<QVariantAnimation> m_fade;
};

// The new-session sheet: the session's name, its studio (unless another screen chose one) and
// its mode; Start hands them to the application state, which closes the sheet.
class NewSessionSheet : public QWidget {
    Q_OBJECT
public:
    NewSessionSheet(AppState* appState, std::function<void()> dismiss, QWidget* parent = nullptr);

    std::optional<QUuid> selectedStudioId() const { return m_selectedStudioId; }
    QString sessionName() const { return m_sessionName; }
    SessionMode selectedMode() const { return m_mode; }
    bool hasPreselectedStudio() const { return m_hasPreselectedStudio; }
    void setSessionName(const QString& name);
    void chooseStudio(const QUuid& id);
    void chooseMode(SessionMode mode);
    bool canStart() const;
    void start();
    void setEditingName(bool editing);
    bool isEditingName() const { return m_editingName; }

    WPrimaryButton* startButton() const { return m_start; }
    WSecondaryButton* cancelButton() const { return m_cancel; }
    MenuButton* studioMenu() const { return m_studioMenu; }
    ElidedLabel* nameLabel() const { return m_nameLabel; }
    QLineEdit* nameField() const { return m_nameField; }
    QString studioLine() const;
    QString studioMenuText() const;
    QList<ModeCard*> modeCards() const { return m_modeCards; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<Studio> selectedStudio() const;
    void refresh();

    AppState* m_appState;
    std::function<void()> m_dismiss;
    bool m_hasPreselectedStudio = false;
    QString m_sessionName;
    // Empty until a studio is chosen; selectedStudioId() returns it as it stands.
    std::optional<QUuid> m_selectedStudioId;
    SessionMode m_mode = SessionMode::group;
    bool m_editingName = false;

    ElidedLabel* m_studioLine;
    ElidedLabel* m_nameLabel;
    QLineEdit* m_nameField;
    // Starts null, and studioMenu() returns it unchecked, so callers must allow for a sheet that
    // has no studio menu.
    MenuButton* m_studioMenu = nullptr;
    ElidedLabel* m_studioMenuText = nullptr;
    QList<ModeCard*> m_modeCards;
    WSecondaryButton* m_cancel;
    WPrimaryButton* m_start;
};
