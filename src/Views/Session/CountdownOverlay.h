#pragma once

#include <QWidget>
#include <functional>

class QAbstractButton;
class QShortcut;
class QVariantAnimation;

// Darkens the whole screen before a recording starts and shows the seconds left in very large
// digits, "Recording starts in..." and a Cancel button (also Escape). The owner counts; this
// view only shows the number it is given.
class CountdownOverlay : public QWidget {
    Q_OBJECT
public:
    // `onCancel` none: Cancel and Escape do nothing.
    CountdownOverlay(int value, std::function<void()> onCancel = {}, QWidget* parent = nullptr);

    void setValue(int value);
    int value() const { return m_value; }
    QAbstractButton* cancelButton() const { return m_cancel; }
    // For a screen that routes Escape itself.
    void setEscapeShortcutEnabled(bool enabled);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    class Digits;
    int m_value;
    std::function<void()> m_onCancel;
    Digits* m_digits;
    QAbstractButton* m_cancel;
    QShortcut* m_escape;
};
