// velmarinth-bench prompter [--seconds N] [--words N]
//
// A script of --words words (10,000) scrolling at the top speed (6) over a live 1080p synthetic
// camera preview in a 1920×1080 window, for --seconds (10) per side, offscreen.
//   ours     the teleprompter overlay: its own 1/30 s scroll timer, text laid out once and
//            drawn line by line where it shows, only the text column repainted per tick
//   naive    the same window, the same preview and dim layer, and the same tick, painting the
//            whole script with one QPainter::drawText (word wrap, centred) per tick
// Per tick: the time of the window repaint that follows it (preview, dim layer and text).
// A tick is dropped when its repaint has not finished when the next tick is due, or when it
// fired more than one interval late; ticks the timer never fired count as dropped too.
//   p95_ms, median_ms, dropped    ours;   naive_p95_ms, naive_median_ms, naive_dropped
//   ratio                         median_ms / naive_median_ms
#include "Bench.h"

#include "Platform/Capture/DeviceMonitor.h"
#include "Platform/Capture/SyntheticDevices.h"
#include "Platform/CloudKeyValueStore.h"
#include "Services/Teleprompter/ScriptManager.h"
#include "Services/Teleprompter/TeleprompterSettings.h"
#include "Utilities/FontRegistry.h"
#include "Utilities/Log.h"
#include "Utilities/Settings.h"
#include "Utilities/Theme.h"
#include "Views/Components/CameraPreviewView.h"
#include "Views/Teleprompter/TeleprompterMiniControls.h"
#include "Views/Teleprompter/TeleprompterOverlayView.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPaintEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr double kIntervalMs = 1000.0 / 30.0;

QElapsedTimer& clock()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer;
}

// The top-level window: times every repaint it does.
class TimedWindow : public QWidget {
public:
    struct Paint {
        qint64 startNs;
        qint64 endNs;
    };
    std::vector<Paint> paints;
    bool recording = false;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::UpdateRequest || !recording)
            return QWidget::event(e);
        const qint64 start = clock().nsecsElapsed();
        const bool result = QWidget::event(e);
        paints.push_back({start, clock().nsecsElapsed()});
        return result;
    }
};

// The alternative: the dim layer and the whole script in one drawText per tick.
class NaivePrompter : public QWidget {
public:
    NaivePrompter(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text))
    {
        m_font = WFont::heading(28);
        m_font.setPixelSize(28);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    std::vector<qint64> ticks;
    double offset = 0;
    void start()
    {
        m_startNs = clock().nsecsElapsed();
        m_index = 0;
        schedule();
    }
    void stop() { m_timer.stop(); }
    qint64 startNs() const { return m_startNs; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 89));
        p.setFont(m_font);
        p.setPen(Qt::white);
        const double column = std::min(480.0, width() * 0.42);
        const QRectF r((width() - column) / 2, 0.4 * height() - offset, column, 1e7);
        p.drawText(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_text);
    }

private:
    void schedule()
    {
        const qint64 due = m_startNs + qint64(double(m_index + 1) * kIntervalMs * 1e6);
        m_timer.start(int(std::max<qint64>(0, due - clock().nsecsElapsed()) / 1000000));
    }
    void tick()
    {
        ++m_index;
        const quint64 due = quint64(double(clock().nsecsElapsed() - m_startNs) / (kIntervalMs * 1e6));
        m_index = std::max<quint64>(m_index, due);
        ticks.push_back(clock().nsecsElapsed());
        offset += 6 * 15.0 / 30.0;
        update();
        schedule();
    }

    QString m_text;
    QFont m_font;
    QTimer m_timer;
    qint64 m_startNs = 0;
    quint64 m_index = 0;
};

QString makeScript(int words)
{
    static const char* vocabulary[] = {"welcome", "to", "the", "show", "today", "we", "talk", "about", "building",
                                       "things", "people", "love", "with", "our", "guest", "who", "has", "seen",
                                       "a", "lot", "of", "launches", "and", "learned", "from", "every", "one"};
    QString text;
    for (int i = 0; i < words; ++i) {
        text += QLatin1String(vocabulary[(i * 7 + i / 3) % 27]);
        if (i % 14 == 13)
            text += (i % 56 == 55) ? QStringLiteral(".\n\n") : QStringLiteral("\n");
        else
            text += QLatin1Char(' ');
    }
    return text;
}

struct Figures {
    double medianMs = 0;
    double p95Ms = 0;
    int dropped = 0;
    int ticks = 0;
};

// Ticks sit on a grid of slots from the start; slot k is due at start + k intervals. Each tick is
// matched with the first repaint that starts at or after it. Slots whose successor falls after
// the end are left out; a slot no tick fired for is a dropped tick.
Figures evaluate(const std::vector<qint64>& ticks, const std::vector<TimedWindow::Paint>& paints, qint64 startNs,
                 qint64 endNs)
{
    Figures f;
    const double intervalNs = kIntervalMs * 1e6;
    const qint64 lastSlot = qint64(double(endNs - startNs) / intervalNs) - 1;
    std::vector<double> times;
    std::vector<bool> fired(size_t(std::max<qint64>(0, lastSlot + 1)), false);
    size_t p = 0;
    for (qint64 t : ticks) {
        const qint64 slot = std::max<qint64>(1, std::llround(double(t - startNs) / intervalNs));
        if (slot > lastSlot)
            break;
        fired[size_t(slot)] = true;
        ++f.ticks;
        const qint64 due = startNs + qint64(double(slot) * intervalNs);
        const qint64 nextDue = startNs + qint64(double(slot + 1) * intervalNs);
        while (p < paints.size() && paints[p].startNs < t)
            ++p;
        bool dropped = t - due > qint64(intervalNs);
        if (p < paints.size()) {
            times.push_back(double(paints[p].endNs - paints[p].startNs) / 1e6);
            dropped = dropped || paints[p].endNs > nextDue;
        } else {
            dropped = true;
        }
        f.dropped += dropped;
    }
    for (qint64 slot = 1; slot <= lastSlot; ++slot)
        f.dropped += !fired[size_t(slot)];
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        f.medianMs = times[times.size() / 2];
        f.p95Ms = times[std::min(times.size() - 1, size_t(std::ceil(double(times.size()) * 0.95)) - 1)];
    }
    return f;
}

int prompterBench(const QStringList& args)
{
    int seconds = 10;
    int words = 10000;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        else if (args[i] == "--words")
            words = args[i + 1].toInt();
    }
    qputenv("VELMARINTH_SYNTHETIC_DEVICES", "1");
    FontRegistry::registerFonts();
    Theme::applyDarkAppearance();
    Settings::setValue(QStringLiteral("DeviceManager.lastResolutionID"), QStringLiteral("1920x1080"));
    DeviceMonitor::shared().devices(CaptureDevice::Kind::camera);
    const auto camera = DeviceMonitor::shared().device(SyntheticDevices::cameraID);
    if (!camera) {
        Log::line(QStringLiteral("prompter: no synthetic camera"));
        return 1;
    }
    const QString script = makeScript(words);
    auto& settings = TeleprompterSettings::shared();
    settings.setScrollSpeed(6);
    settings.setFontSize(28);
    settings.setOpacity(0.35);
    settings.setLargeTextMode(false);

    double layoutMs = 0;
    auto runSide = [&](bool ours) -> Figures {
        TimedWindow window;
        window.resize(1920, 1080);
        auto* preview = new CameraPreviewView(&window, 0);
        preview->videoGravity = CameraPreviewView::VideoGravity::resizeAspectFill;
        preview->setGeometry(window.rect());
        auto manager = std::make_unique<ScriptManager>(std::make_shared<InMemoryCloudKeyValueStore>());
        TeleprompterScript chosen = manager->createScript(QStringLiteral("Long"), script);
        TeleprompterOverlayView* overlay = nullptr;
        NaivePrompter* naive = nullptr;
        std::vector<qint64> ticks;
        if (ours) {
            overlay = new TeleprompterOverlayView(manager.get(), &window);
            overlay->setGeometry(window.rect());
            overlay->miniControls()->hide(); // the alternative has no controls either
            QObject::connect(overlay, &TeleprompterOverlayView::scrollOffsetChanged,
                             [&ticks] { ticks.push_back(clock().nsecsElapsed()); });
        } else {
            naive = new NaivePrompter(script, &window);
            naive->setGeometry(window.rect());
        }
        window.show();
        Bench::spinUntil([] { return false; }, 200);
        if (ours) {
            // Laying the whole script out happens once, on the first paint of a new text.
            QElapsedTimer firstPaint;
            firstPaint.start();
            overlay->setSelectedScript(chosen);
            overlay->repaint();
            layoutMs = double(firstPaint.nsecsElapsed()) / 1e6;
        }
        preview->updateCamera(camera, QString());
        const quint64 target = 10;
        Bench::spinUntil([&] { return preview->framesReceived() >= target; }, 15000);
        Bench::spinUntil([] { return false; }, 500); // first layout and paints settle
        window.recording = true;
        const qint64 start = clock().nsecsElapsed();
        if (ours)
            overlay->startScrolling();
        else
            naive->start();
        Bench::spinUntil([] { return false; }, seconds * 1000);
        const qint64 end = clock().nsecsElapsed();
        if (ours)
            overlay->stopScrolling();
        else
            naive->stop();
        window.recording = false;
        if (!ours)
            ticks = naive->ticks;
        return evaluate(ticks, window.paints, start, end);
    };

    const Figures mine = runSide(true);
    const Figures other = runSide(false);
    auto ms = [](double v) { return Fmt::c("%.2f", v); };
    Bench::report(QStringLiteral("prompter"),
                  {{"p95_ms", ms(mine.p95Ms)},
                   {"median_ms", ms(mine.medianMs)},
                   {"dropped", QString::number(mine.dropped)},
                   {"ticks", QString::number(mine.ticks)},
                   {"naive_p95_ms", ms(other.p95Ms)},
                   {"naive_median_ms", ms(other.medianMs)},
                   {"naive_dropped", QString::number(other.dropped)},
                   {"naive_ticks", QString::number(other.ticks)},
                   {"first_paint_ms", ms(layoutMs)},
                   {"ratio", Fmt::c("%.3f", other.medianMs > 0 ? mine.medianMs / other.medianMs : 0.0)}});
    return 0;
}

const Bench::Registration registration(QStringLiteral("prompter"), prompterBench);
} // namespace
