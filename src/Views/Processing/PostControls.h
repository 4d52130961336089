#pragma once

#include "Views/Components/ViewKit.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

class QButtonGroup;
class QPainter;
class QScrollArea;
class QSplitter;
class QVBoxLayout;
class VideoPlayerWidget;
class ElidingLabel;

// Small painted controls and helpers of the post-production screens.
namespace PostUi {
using ViewKit::label;
// "rgba(r, g, b, a)" for style sheets.
QString css(const QColor& colour);
using ViewKit::withAlpha;
// A frame filled with `fill`, rounded by `radius`, with an optional 1 px outline.
QFrame* box(const QColor& fill, int radius, QWidget* parent = nullptr, const QColor& outline = Qt::transparent);
void setBoxColours(QFrame* frame, const QColor& fill, int radius, const QColor& outline = Qt::transparent);
// A label showing a painted icon asset.
QLabel* iconLabel(const QString& asset, const QColor& colour, int size, QWidget* parent = nullptr);
// A flat button showing a painted icon asset, no chrome.
QAbstractButton* iconButton(const QString& asset, const QColor& colour, int size, QWidget* parent = nullptr);
// Once the movie is loaded, shows its first picture (paused) instead of black.
void showFirstFrame(VideoPlayerWidget* player);
// Smooth shapes filled with `fill` and no outline from here on.
void fillShapes(QPainter& painter, const QColor& fill);
// A filled circle of `diameter` with `inset` clear around it, drawn at `ratio` device pixels.
QPixmap dotPixmap(const QColor& fill, int diameter, int inset = 0, qreal ratio = 1.0);
// The system's fixed-width font at a pixel size.
QFont mono(int size);
QFont mono(int size, QFont::Weight weight);
// Fills `owner` edge to edge with a side-by-side split whose handle is a hairline.
QSplitter* splitView(QWidget* owner);
// A column on `host` without margins or spacing.
QVBoxLayout* column(QWidget* host);
// A frameless scroll area that sizes its content to its width.
QScrollArea* scroller(Qt::ScrollBarPolicy vertical, QWidget* parent);
// A movie without its own controls that shows its first picture once loaded, and a
// turning indicator over the black until then.
VideoPlayerWidget* previewPlayer(QWidget* parent);
// The indicator previewPlayer() lays over the movie while no picture is there yet.
QWidget* loadingIndicator(VideoPlayerWidget* player);
// A label like label() that ends in "…" when short of room (see ElidingLabel).
ElidingLabel* elidingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
} // namespace PostUi

// One line of text that ends in "…" when its width is short of the whole text, which is
// then its tooltip. Its size hint is the whole text's, so layouts see what it needs.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(const QString& text = {}, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    bool isElided() const { return text() != m_full; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Width the label adds around its text (padding, border, margins).
    int chrome() const;
    void refit();
    QString m_full;
};

// Chips in one line that keep their order: when the line is short, the longest chips give
// up room first (eliding their text), and chips that still do not fit are left out.
class ChipRow : public QWidget {
public:
    explicit ChipRow(QWidget* parent = nullptr);
    void addChip(ElidingLabel* chip);
    const std::vector<ElidingLabel*>& chips() const { return m_chips; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    static constexpr int spacing = 4;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void place();
    std::vector<ElidingLabel*> m_chips;
};

// Reports where a player is whenever that has moved: on every poll, and every 100 ms while
// started. Non-finite positions are passed over.
class PositionFollower : public QObject {
public:
    explicit PositionFollower(QObject* parent = nullptr);
    void follow(VideoPlayerWidget* player, std::function<void(double)> moved);
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    void poll();

private:
    QTimer m_timer;
    VideoPlayerWidget* m_player = nullptr;
    std::function<void(double)> m_moved;
    double m_last = 0;
};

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
