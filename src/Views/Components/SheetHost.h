#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

// In-window sheets and alerts: a dimmed backdrop over the parent with a centred card.
// Esc cancels. One host shows one card at a time.
class SheetHost : public QWidget {
    Q_OBJECT
public:
    explicit SheetHost(QWidget* parent);

    // Shows `card` (the host takes ownership); a card already shown is replaced without a dismissal.
    void present(QWidget* card);
    // Removes the card; emits dismissed() when one was shown.
    void dismiss();
    bool isPresenting() const { return m_card != nullptr; }
    QWidget* card() const { return m_card; }

signals:
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitToParent();
    QPointer<QWidget> m_card;
};

// An alert card: title, message, an optional text field and buttons laid out in a row.
class AlertCard : public QWidget {
    Q_OBJECT
public:
    AlertCard(const QString& title, const QString& message, QWidget* parent = nullptr);
    QLineEdit* addTextField(const QString& placeholder);
    QPushButton* addButton(const QString& text, bool isDefault = false, bool destructive = false);

private:
    QVBoxLayout* m_body;
    QWidget* m_buttons;
};

// The common look of a sheet's card.
void styleSheetCard(QWidget* card, int width);
