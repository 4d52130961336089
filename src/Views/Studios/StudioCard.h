#pragma once

#include "Models/Recording.h"
#include "Models/Studio.h"
#include "Views/Components/HoverCard.h"

#include <QCoroTask>
#include <QImage>
#include <QWidget>
#include <functional>
#include <vector>

// The generated picture of a studio without a recording thumbnail: bars of a half-sine
// envelope whose heights and colours follow from the studio's id alone.
class StudioWaveformFallback {
public:
    explicit StudioWaveformFallback(const QUuid& studioId) : m_seed(seed(studioId)) {}

    // The id's first eight bytes (in text order), read little-endian.
    static quint64 seed(const QUuid& id);
    // Index into the colour table: seed mod 5.
    static int gradientIndex(quint64 seed) { return int(seed % 5); }
    static std::pair<QColor, QColor> gradientColors(quint64 seed);
    // One value per bar, 0.1…0.991; a single bar has no envelope (NaN) and is drawn 4 high.
    static std::vector<double> barHeights(quint64 seed, int count);
    static int barCount(double width);

    void paint(QPainter& painter, const QRectF& area) const;

private:
    quint64 m_seed;
};

// The picture area of a studio card: the newest recording's thumbnail (found once, by exact
// studio name), else the generated waveform; the studio's mode in a badge.
class StudioThumbnail {
public:
    explicit StudioThumbnail(const Studio& studio) : m_studio(studio) {}
    const QImage& image() const { return m_thumbnail; }
    bool loaded() const { return m_loaded; }
    void setLoaded(const QImage& image)
    {
        m_thumbnail = image;
        m_loaded = true;
    }
    void setStudio(const Studio& studio) { m_studio = studio; }
    void paint(QPainter& painter, const QRectF& area, qreal devicePixelRatio) const;

    // Thumbnail of the newest of the studio's recordings that has one (stable by date).
    static QCoro::Task<QImage> loadLatestThumbnail(Studio studio, std::vector<Recording> recordings);

private:
    Studio m_studio;
    QImage m_thumbnail;
    bool m_loaded = false;
};

// One studio: picture, name, recording count, last session and a "New Session" strip. The
// whole card is one button; painted, so hover can scale it.
class StudioCard : public HoverCard {
    Q_OBJECT
public:
    StudioCard(const Studio& studio, const std::vector<Recording>& recordings, std::function<void()> onNewSession,
               QWidget* parent = nullptr);

    const Studio& studio() const { return m_studio; }
    void setStudio(const Studio& studio);
    const StudioThumbnail& thumbnail() const { return m_thumbnail; }
    // "Last: Dec 10", or empty without a last session.
    QString lastSessionText() const;

    static int cardHeight();
    static QMargins shadowMargins() { return {12, 10, 12, 26}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void activate() override;

private:
    Studio m_studio;
    StudioThumbnail m_thumbnail;
    std::function<void()> m_onNewSession;
};

// The new-studio tile: a dashed outline with "New Studio".
class AddStudioCard : public QWidget {
    Q_OBJECT
public:
    explicit AddStudioCard(std::function<void()> onCreate, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onCreate;
};
