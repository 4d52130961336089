#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QStringList>
#include <functional>

class QButtonGroup;
class VideoPlayerWidget;

// Small painted controls and helpers of the post-production screens.
namespace PostUi {
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
// "rgba(r, g, b, a)" for style sheets.
QString css(const QColor& colour);
QColor withAlpha(QColor colour, double alpha);
// A frame filled with `fill`, rounded by `radius`, with an optional 1 px outline.
QFrame* box(const QColor& fill, int radius, QWidget* parent = nullptr, const QColor& outline = Qt::transparent);
void setBoxColours(QFrame* frame, const QColor& fill, int radius, const QColor& outline = Qt::transparent);
// A flat button showing a painted icon asset, no chrome.
QAbstractButton* iconButton(const QString& asset, const QColor& colour, int size, QWidget* parent = nullptr);
// Once the movie is loaded, shows its first picture (paused) instead of black.
void showFirstFrame(VideoPlayerWidget* player);
} // namespace PostUi

// A frame that runs onTap when clicked anywhere inside it.
class TapFrame : public QFrame {
public:
    using QFrame::QFrame;
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A segmented picker: one painted segment per option, exactly one selected.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedPicker(const QStringList& options, QWidget* parent = nullptr);
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QAbstractButton* segment(int index) const;

signals:
    void currentIndexChanged(int index);

private:
    QButtonGroup* m_group;
    int m_current = 0;
};

// An on/off switch painted in the theme.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};
