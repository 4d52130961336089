#pragma once

#include <QWidget>

class PaintedButton;
class QLabel;
class TeleprompterOverlayView;

// The vertical speed slider of the mini controls: 0.5 at the bottom of a 90-point track,
// 6 at the top, continuous; a press alone sets the speed.
class TeleprompterSpeedSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr int trackHeight = 90;
    explicit TeleprompterSpeedSlider(QWidget* parent = nullptr);
    // The knob's distance from the top of the track for a speed.
    static double knobY(double speed);
    static double speedAt(double y);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The strip of small controls at the overlay's right edge while its side pane is closed.
class TeleprompterMiniControls : public QWidget {
    Q_OBJECT
public:
    explicit TeleprompterMiniControls(TeleprompterOverlayView* overlay);

    PaintedButton* closeButton() const { return m_close; }
    PaintedButton* playButton() const { return m_play; }
    PaintedButton* rewindButton() const { return m_rewind; }
    TeleprompterSpeedSlider* speedSlider() const { return m_slider; }
    QString speedText() const;
    PaintedButton* largerButton() const { return m_larger; }
    PaintedButton* smallerButton() const { return m_smaller; }
    QString sizeText() const;
    PaintedButton* largeTextButton() const { return m_eye; }
    PaintedButton* paneButton() const { return m_pane; }

    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TeleprompterOverlayView* m_overlay;
    PaintedButton* m_close;
    PaintedButton* m_play;
    PaintedButton* m_rewind;
    TeleprompterSpeedSlider* m_slider;
    QLabel* m_speedLabel;
    PaintedButton* m_larger;
    QLabel* m_sizeLabel;
    PaintedButton* m_smaller;
    PaintedButton* m_eye;
    PaintedButton* m_pane;
};
