// velmarinth-bench library [--count N]
// A library of N recordings (10,000 by default) and 50 studios written as the app writes its
// lists. Ours: from reading "recordings.json" (the application state's construction) to the
// first paint of the recordings grid in the real window; then the p95 time of a frame while
// scrolling to the end (scroll step, card layout and repaint); the live card widgets and the
// resident-memory growth at 1,000 and at N recordings. Beside it: the same file parsed with
// QJsonDocument into a QListView of the titles, to its first paint. Offscreen.
// ratio = ours / list view (load to first paint).
#include "Bench.h"

#include "App/AppState.h"
#include "App/VelmarinthApp.h"
#include "Models/Recording.h"
#include "Models/Studio.h"
#include "Utilities/AppPaths.h"
#include "Utilities/FontRegistry.h"
#include "Utilities/Theme.h"
#include "Views/ContentView.h"
#include "Views/MainView.h"
#include "Views/Recordings/RecordingsView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <algorithm>

namespace {

// Notes the first paint of a widget.
class PaintWatch : public QObject {
public:
    // Watches by event filter, so the widget needs no change.
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        // Returning false lets the paint go ahead; the filter only records that one happened.
        return false;
    }
};

// Each of the 50 studios claims count/50 recordings (20 for 1,000). Recordings go to the studios
// in turn by index and are newest first: "Episode count−i", each one hour older than the last.
// Durations cycle from 600 to 3599 s, upload status cycles through four values, and sizes grow by
// 1000 bytes per index. The paths point into the recordings folder, but no media files are made.
// Opening for writing truncates, so each call replaces the previous library.
void writeLibrary(int count)
{
    std::vector<Studio> studios;
    for (int i = 0; i < 50; ++i) {
        Studio s;
        s.id = QUuid::createUuid();
        s.name = QStringLiteral("Studio %1").arg(i);
        s.slug = QStringLiteral("studio-%1").arg(i);
        s.recordingCount = count / 50;
        studios.push_back(s);
    }
    std::vector<Recording> recordings;
    recordings.reserve(size_t(count));
    const QDateTime start = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        Recording r;
        r.id = QUuid::createUuid();
        r.sessionId = QUuid::createUuid();
        r.studioName = studios[size_t(i % 50)].name;
        r.sessionName = QStringLiteral("Episode %1").arg(count - i);
        r.date = start.addSecs(-3600LL * i);
        r.duration = 600 + i % 3000;
        r.trackCount = 2;
        r.uploadStatus = UploadStatus(i % 4);
        r.totalSize = 100'000'000LL + i * 1000LL;
        const QString folder = AppPaths::recordingsDir() + QStringLiteral("/studio-%1/%2/host").arg(i % 50).arg(i);
        r.videoPath = folder + QStringLiteral("/video.mp4");
        r.audioPath = folder + QStringLiteral("/audio-pcm.wav");
        recordings.push_back(r);
    }
    QDir().mkpath(AppPaths::appSupportDir());
    QFile studiosFile(AppPaths::appSupportDir() + QStringLiteral("/studios.json"));
    studiosFile.open(QIODevice::WriteOnly);
    studiosFile.write(Studio::encodeList(studios));
    QFile recordingsFile(AppPaths::appSupportDir() + QStringLiteral("/recordings.json"));
    recordingsFile.open(QIODevice::WriteOnly);
    recordingsFile.write(Recording::encodeList(recordings));
}

// Milliseconds to first paint, the 95th-percentile scroll frame in ms, the most live card widgets
// seen, and resident bytes gained since the run's baseline.
struct Ours {
    double loadMs = 0;
    double scrollP95Ms = 0;
    int cards = 0;
    qint64 rssGrowth = 0;
};

Ours runOurs(bool scroll, qint64 rssBefore)
{
    Ours result;
    QElapsedTimer timer;
    timer.start();
    {
        // As the app does: the recordings-folder scan starts after the first paint.
        AppState state(AppStateIntervals{60000, 60000}, nullptr, false);
        state.setSelectedSidebarItem(SidebarItem::recordings);
        // The unique_ptr owns the window; turning off delete-on-close stops Qt from deleting it a
        // second time if it is closed.
        std::unique_ptr<ContentView> window(static_cast<ContentView*>(VelmarinthApp::createWindow(&state)));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* main = qobject_cast<MainView*>(window->currentPage());
        // If the window does not open on the recordings grid, an all-zero result comes back
        // without anything being shown.
        auto* view = main ? qobject_cast<RecordingsView*>(main->detail()->currentSection()) : nullptr;
        if (!view)
            return result;
        // The scroll area's content widget is watched, so the paint counted is of the grid itself,
        // not just the window frame.
        PaintWatch watch(view->scrollArea()->widget());
        window->show();
        Bench::spinUntil([&] { return watch.painted; }, 30000);
        result.loadMs = double(timer.nsecsElapsed()) / 1e6;
        result.cards = view->liveCardCount();
        // Memory is read right after the first paint, before any scrolling.
        result.rssGrowth = Bench::residentBytes() - rssBefore;
        if (scroll) {
            QScrollBar* bar = view->scrollArea()->verticalScrollBar();
            std::vector<double> frames;
            // Each step is a quarter of the viewport's height (200 px for an 800 px viewport, at
            // least 1 px). Each timed frame is one setValue plus a synchronous repaint, and the
            // last step is clamped to the maximum.
            const int step = std::max(1, view->scrollArea()->viewport()->height() / 4);
            for (int value = 0; value < bar->maximum(); value += step) {
                QElapsedTimer frame;
                frame.start();
                bar->setValue(std::min(value + step, bar->maximum()));
                window->repaint();
                frames.push_back(double(frame.nsecsElapsed()) / 1e6);
            }
            std::sort(frames.begin(), frames.end());
            if (!frames.empty())
                result.scrollP95Ms = frames[std::min(frames.size() - 1, size_t(double(frames.size()) * 0.95))];
            // Cards are counted again after scrolling, and the larger count is kept.
            result.cards = std::max(result.cards, view->liveCardCount());
        }
        // The window is destroyed while the AppState it was made from still exists.
        window.reset();
    }
    return result;
}

// The timer covers reading and parsing the whole file with QJsonDocument, collecting each entry's
// sessionName, and the list view's first viewport paint. Uniform item sizes let the view skip
// measuring every row.
double runListView()
{
    QElapsedTimer timer;
    timer.start();
    QFile file(AppPaths::appSupportDir() + QStringLiteral("/recordings.json"));
    file.open(QIODevice::ReadOnly);
    const QJsonArray array = QJsonDocument::fromJson(file.readAll()).array();
    QStringList titles;
    titles.reserve(array.size());
    for (const QJsonValue& value : array)
        titles.append(value.toObject().value(QStringLiteral("sessionName")).toString());
    QStringListModel model(titles);
    QListView list;
    list.setUniformItemSizes(true);
    list.setModel(&model);
    list.resize(1200, 800);
    PaintWatch watch(list.viewport());
    list.show();
    Bench::spinUntil([&] { return watch.painted; }, 30000);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Formats into a fixed 32-byte buffer, one decimal unless `format` says otherwise.
QString fixed(double value, const char* format = "%.1f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
}

int run(const QStringList& args)
{
    int count = 10000;
    const int at = int(args.indexOf(QStringLiteral("--count")));
    if (at >= 0 && at + 1 < args.size())
        count = std::max(1000, args.at(at + 1).toInt());
    // Fonts and the dark theme are set once, before either side is timed.
    FontRegistry::registerFonts();
    Theme::applyDarkAppearance();

    // Memory is counted from before the first library is read: freed memory stays with the process.
    const qint64 baseline = Bench::residentBytes();
    // The first 1,000-recording run only warms caches and its figures are dropped; the second
    // gives the 1k card and memory figures.
    writeLibrary(1000);
    runOurs(false, baseline); // warms fonts, icons and styles for both sides
    const Ours small = runOurs(false, baseline);
    writeLibrary(count);
    double theirs = 1e12;
    Ours large;
    large.loadMs = 1e12;
    // Three rounds alternate the list view and ours, and each side's load time is the best of the
    // three. Scroll, card and memory figures come only from the last round, the one with
    // scrolling. They are reported under the 10k keys whatever `count` is.
    for (int round = 0; round < 3; ++round) {
        theirs = std::min(theirs, runListView());
        const Ours once = runOurs(round == 2, baseline);
        large.loadMs = std::min(large.loadMs, once.loadMs);
        if (round == 2) {
            large.scrollP95Ms = once.scrollP95Ms;
            large.cards = once.cards;
            large.rssGrowth = once.rssGrowth;
        }
    }
    // Byte counts are divided by 1 << 20 to give MiB.
    std::printf("list view of %d titles: %.1f ms; rss growth %.1f MiB at 1k, %.1f MiB at %d\n", count, theirs,
                double(small.rssGrowth) / (1 << 20), double(large.rssGrowth) / (1 << 20), count);
    Bench::report(QStringLiteral("library"), {{QStringLiteral("load_ms"), fixed(large.loadMs)},
                                              {QStringLiteral("scroll_p95_ms"), fixed(large.scrollP95Ms, "%.2f")},
                                              {QStringLiteral("cards_1k"), QString::number(small.cards)},
                                              {QStringLiteral("cards_10k"), QString::number(large.cards)},
                                              {QStringLiteral("rss_1k_mib"), fixed(double(small.rssGrowth) / (1 << 20))},
                                              {QStringLiteral("rss_10k_mib"), fixed(double(large.rssGrowth) / (1 << 20))},
                                              {QStringLiteral("list_ms"), fixed(theirs)},
                                              {QStringLiteral("ratio"), fixed(large.loadMs / theirs, "%.2f")}});
    return 0;
}

Bench::Registration registration(QStringLiteral("library"), run);

} // namespace
