#pragma once

#include <QColor>
#include <QVector>
#include <QWidget>

class QVariantAnimation;

// The compact level meter over the host's camera: a row of thin bars whose heights follow the
// microphone level with a fixed, lively pattern; dim white while quiet, teal while speaking.
class AudioWaveformOverlay : public QWidget {
    Q_OBJECT
public:
    // A negative bar count shows no bars.
    explicit AudioWaveformOverlay(float level = 0, int barCount = 12, QWidget* parent = nullptr);

    void setLevel(float level);
    float level() const { return m_level; }
    int barCount() const { return m_barCount; }

    // Height in points of the bar at `index` for `level`, among `barCount` bars.
    static double barHeightFor(int index, float level, int barCount);
    // The colour of every bar at `level`.
    static QColor waveformColor(float level);
    // The heights and colour now drawn (mid-animation they lie between old and new).
    QVector<double> shownHeights() const { return m_shownHeights; }
    QColor shownColor() const { return m_shownColor; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    float m_level;
    int m_barCount;
    QVector<double> m_fromHeights;
    QVector<double> m_shownHeights;
    QColor m_fromColor;
    QColor m_shownColor;
    QVariantAnimation* m_animation;
};
