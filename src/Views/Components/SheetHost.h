#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// In-window sheets and alerts: a dimmed backdrop over the parent with a centred card.
// Esc cancels, Return presses the focused button or else the card's default button, whatever
// in the card has focus. One host shows one card at a time; while it shows, every key is the
// card's (no shortcut of the window fires) and the keyboard stays in the card: Tab cycles through
// the card's controls, which show an accent ring while they have focus, and focus never lands
// behind the backdrop. The card is sized to its content at the width it has.
class SheetHost : public QWidget {
    Q_OBJECT
public:
    explicit SheetHost(QWidget* parent);
    ~SheetHost() override;

    // The window's own alert host (made on first use), the one every alert of the window shows in.
    static SheetHost* windowAlertHost(QWidget* anyWidgetOfTheWindow);

    // Shows `card` (the host takes ownership); a card already shown is replaced without a dismissal.
    void present(QWidget* card);
    // Removes the card; emits dismissed() when one was shown.
    void dismiss();
    bool isPresenting() const { return m_card != nullptr; }
    QWidget* card() const { return m_card; }
    // The card's widgets that Tab visits, in focus-chain order.
    QList<QWidget*> focusableControls() const;
    // The accent ring around the focused control (hidden while nothing in the card has focus).
    QWidget* focusRing() const { return m_ring; }

signals:
    void dismissed();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void fitToParent();
    void fitCard();
    void focusInitialControl();
    void onFocusChanged(QWidget* old, QWidget* now);
    void placeRing();
    QPointer<QWidget> m_card;
    QPointer<QWidget> m_focusBefore;
    QPointer<QWidget> m_ringTarget;
    QWidget* m_ring;
};

// An alert card: title, message, an optional text field and buttons laid out in a row.
class AlertCard : public QWidget {
    Q_OBJECT
public:
    AlertCard(const QString& title, const QString& message, QWidget* parent = nullptr);
    QLineEdit* addTextField(const QString& placeholder);
    QPushButton* addButton(const QString& text, bool isDefault = false, bool destructive = false);
    // The texts may change while the alert shows.
    void setTitle(const QString& title);
    void setMessage(const QString& message);
    QString title() const;
    QString message() const;
    // The i-th button added, or null.
    QPushButton* button(int index) const;

private:
    QVBoxLayout* m_body;
    QLabel* m_title;
    QLabel* m_message;
    QWidget* m_buttons;
    QList<QPushButton*> m_buttonList;
};

// The common look of a sheet's card.
void styleSheetCard(QWidget* card, int width);
