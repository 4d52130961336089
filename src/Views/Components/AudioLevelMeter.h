#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

class QVariantAnimation;

// A microphone level as a row of small bars that light from left to right; each lit bar takes
// the colour of its band (teal, blue, violet), unlit bars the surface colour. A change of level
// cross-fades the bars over a short ease-out.
class AudioLevelMeter : public QWidget {
    Q_OBJECT
public:
    // `levelAnimationMs`: how long a level change fades (ease-out).
    explicit AudioLevelMeter(QWidget* parent = nullptr, int barCount = 8, int levelAnimationMs = 80);

    float level() const { return m_level; }
    void setLevel(float level);
    int barCount() const { return m_barCount; }
    void setBarCount(int count);

    // Bar `index` of `barCount` is lit when index / barCount < level (in 32-bit floats).
    static bool isBarLit(int index, int barCount, float level);
    // The colour bar `index` shows at `level`.
    static QColor barColor(int index, int barCount, float level);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QColor> targetColors() const;

    float m_level = 0;
    int m_barCount = 8;
    QList<QColor> m_fromColors;
    QList<QColor> m_shownColors;
    QVariantAnimation* m_animation = nullptr;
};
