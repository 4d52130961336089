#pragma once

#include <QFrame>
#include <QPointer>

// A popover: a frameless popup card shown below (or above) its anchor; a click outside closes it.
class Popover : public QFrame {
    Q_OBJECT
public:
    explicit Popover(QWidget* parent = nullptr);

    // Shows the popover under `anchor`, right edges aligned, kept on the anchor's screen.
    void showBelow(QWidget* anchor);
    QWidget* anchor() const { return m_anchor; }

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<QWidget> m_anchor;
};
