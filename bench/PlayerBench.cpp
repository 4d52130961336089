// velmarinth-bench player [--seconds N]
// The recording player as a user drives it, heard through a private null sink whose monitor is
// recorded. For 720p and 1080p movies at about 25 Mbit/s, each with a sound track of its own
// beside the separate WAV (a 1 kHz burst at the start of every second, each frame showing its
// number): the real player widget is opened, left paused for 3 s and Play is clicked; then a
// pause of 3 s and a resume; then a seek while playing. Measured from each click to the first
// burst heard and to the first painted change of picture; each burst against the frame painted
// at that moment; the time label against the painted frame's time. Beside it, one QMediaPlayer
// plays a stream-copied single file of the 720p picture and sound, measured the same way.
#include "Bench.h"

#include "Platform/Media/SyncedPlayer.h"
#include "Views/Components/VideoFrameView.h"
#include "Views/Recordings/VideoPlayerView.h"
#include "support/ClipMediaFixtures.h"
#include "support/PulseNullSink.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace {

constexpr int kFps = 30;

double toMs(int64_t ns)
{
    return double(ns) / 1e6;
}

QString ms(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return QString::fromLatin1(text);
}

// Worst cases and burst offsets gathered over every run.
struct Figures {
    double playToSound = 0;
    double playToPicture = 0;
    double labelOffset = 0; // signed, the largest in size
    double settle = 0;
    std::vector<double> offsets; // burst onset − its frame painted, ms
    bool complete = true;

    void worst(double& figure, double value) { figure = std::max(figure, value); }
    void label(double value)
    {
        if (std::abs(value) > std::abs(labelOffset))
            labelOffset = value;
    }
};

// The player widget on one movie and WAV, with every painted frame and label change timed.
class Session {
public:
    Session(const QString& movie, const QString& wav) : m_view(movie, wav)
    {
        m_view.resize(960, 600);
        m_view.show();
        QObject::connect(m_view.frameView(), &VideoFrameView::framePainted, [this] { onPainted(); });
    }
    bool waitReady()
    {
        return Bench::spinUntil([&] { return m_view.player() && m_view.player()->isReady() && m_painted >= 0; }, 15000);
    }
    SyncedPlayer* player() { return m_view.player(); }
    int64_t click()
    {
        const int64_t at = testsupport::monotonicNs();
        m_view.playButton()->click();
        return at;
    }
    int64_t seekTo(double seconds)
    {
        QSlider* bar = m_view.seekBar();
        const int64_t at = testsupport::monotonicNs();
        bar->setSliderDown(true);
        bar->setValue(int(std::lround(seconds / player()->duration() * bar->maximum())));
        bar->setSliderDown(false);
        return at;
    }
    // The first time at or after `from` that a frame other than `except` was painted.
    int64_t firstChangeAfter(int64_t from, int except) const
    {
        int64_t best = -1;
        for (const auto& [at, frame] : m_paints)
            if (at >= from && frame != except) {
                best = at;
                break;
            }
        return best;
    }
    int64_t paintedAt(int frame, int64_t from) const
    {
        for (const auto& [at, n] : m_paints)
            if (at >= from && n == frame)
                return at;
        return -1;
    }
    int painted() const { return m_painted; }
    // The frame on screen at a moment: the last one painted at or before it.
    int frameShownAt(int64_t at) const
    {
        int frame = -1;
        for (const auto& [when, n] : m_paints) {
            if (when > at)
                break;
            frame = n;
        }
        return frame;
    }
    // Label turns: (time, whole seconds shown) since `from`.
    std::vector<std::pair<int64_t, int>> labelTurns(int64_t from) const
    {
        std::vector<std::pair<int64_t, int>> turns;
        for (const auto& turn : m_labelTurns)
            if (turn.first >= from)
                turns.push_back(turn);
        return turns;
    }

private:
    void onPainted()
    {
        const int n = clipmedia::readCounter(m_view.frameView()->image().convertToFormat(QImage::Format_Grayscale8));
        const int64_t now = testsupport::monotonicNs();
        if (n >= 0 && n != m_painted) {
            m_painted = n;
            m_paints.push_back({now, n});
        }
        const QString text = m_view.timeLabel()->text().section(u' ', 0, 0);
        const int seconds = text.section(u':', 0, 0).toInt() * 60 + text.section(u':', 1, 1).toInt();
        if (text != m_label) {
            m_label = text;
            m_labelTurns.push_back({now, seconds});
        }
    }

    VideoPlayerView m_view;
    int m_painted = -1;
    std::vector<std::pair<int64_t, int>> m_paints;
    QString m_label;
    std::vector<std::pair<int64_t, int>> m_labelTurns;
};

// Burst onsets after `from` against the frames painted for their second.
void holdBursts(const testsupport::SinkMonitorRecorder& recorder, const Session& session, int64_t from, int64_t to,
                Figures& figures)
{
    for (int64_t onset : recorder.burstOnsetsNs()) {
        if (onset < from || onset > to)
            continue;
        // The frame painted nearest to the onset tells which second this burst belongs to.
        int64_t best = -1;
        int frame = -1;
        for (int s = 0; s < 600; ++s) {
            const int64_t at = session.paintedAt(s * kFps, from);
            if (at >= 0 && (best < 0 || std::llabs(at - onset) < std::llabs(best - onset))) {
                best = at;
                frame = s * kFps;
            }
        }
        if (frame >= 0 && std::llabs(best - onset) < 500'000'000)
            figures.offsets.push_back(toMs(onset - best));
    }
}

// Each turn of the label to the next second against the frame painted at that moment
// (positive: the label is ahead of the picture). Jumps (a seek) are left out.
void holdLabel(const Session& session, int64_t from, Figures& figures)
{
    const auto turns = session.labelTurns(from);
    for (size_t i = 1; i < turns.size(); ++i) {
        const auto [at, seconds] = turns[i];
        if (seconds != turns[i - 1].second + 1)
            continue;
        const int frame = session.frameShownAt(at);
        if (frame >= 0)
            figures.label(seconds * 1000.0 - frame * 1000.0 / kFps);
    }
}

int64_t firstOnsetAfter(const testsupport::SinkMonitorRecorder& recorder, int64_t from)
{
    for (int64_t onset : recorder.burstOnsetsNs())
        if (onset >= from)
            return onset;
    return -1;
}

void runOne(const QString& movie, const QString& wav, double seconds, Figures& figures, const char* name)
{
    testsupport::SinkMonitorRecorder recorder;
    if (!recorder.start()) {
        figures.complete = false;
        return;
    }
    Session session(movie, wav);
    if (!session.waitReady()) {
        figures.complete = false;
        return;
    }
    Bench::spinUntil([] { return false; }, 3000);

    // Play after 3 s paused.
    const int first = session.painted();
    const int64_t play = session.click();
    // Paused between bursts, so the next one is plainly due a known time after the resume.
    Bench::spinUntil([] { return false; }, 5500);
    const int64_t firstSound = firstOnsetAfter(recorder, play);
    const int64_t firstPicture = session.firstChangeAfter(play, first);
    const double toSound = firstSound >= 0 ? toMs(firstSound - play) : 1e9;
    const double toPicture = firstPicture >= 0 ? toMs(firstPicture - play) : 1e9;

    // Pause for 3 s, resume: the next burst is due when the picture reaches its second.
    session.click();
    Bench::spinUntil([] { return false; }, 3000);
    const double pausedAt = session.player()->position();
    // A burst under way when paused goes on at once.
    const int next = int(std::ceil(pausedAt - 0.1));
    const int paused = session.painted();
    const int64_t resume = session.click();
    Bench::spinUntil([] { return false; }, 4000);
    const int64_t resumeSound = firstOnsetAfter(recorder, resume);
    const int64_t resumePicture = session.firstChangeAfter(resume, paused);
    const double resumeToSound = resumeSound >= 0 ? toMs(resumeSound - resume) - std::max(0.0, next - pausedAt) * 1000 : 1e9;
    const double resumeToPicture = resumePicture >= 0 ? toMs(resumePicture - resume) : 1e9;

    // Seek while playing to a burst.
    const double target = std::floor(seconds * 0.7);
    const int before = session.painted();
    const int64_t seek = session.seekTo(target);
    Bench::spinUntil([] { return false; }, 4000);
    const int64_t seekSound = firstOnsetAfter(recorder, seek);
    const int64_t seekPicture = session.firstChangeAfter(seek, before);
    const double seekToSound = seekSound >= 0 ? toMs(seekSound - seek) : 1e9;
    const double seekToPicture = seekPicture >= 0 ? toMs(seekPicture - seek) : 1e9;
    const int64_t end = testsupport::monotonicNs();
    session.click();
    recorder.stop();

    holdBursts(recorder, session, play, end, figures);
    holdLabel(session, play, figures);
    figures.worst(figures.playToSound, std::max({toSound, resumeToSound, seekToSound}));
    figures.worst(figures.playToPicture, std::max({toPicture, resumeToPicture, seekToPicture}));
    figures.worst(figures.settle, std::max(seekToSound, seekToPicture));
    std::printf("%s: play → sound %.1f ms, picture %.1f ms; resume → sound %.1f ms, picture %.1f ms; "
                "seek → sound %.1f ms, picture %.1f ms\n",
                name, toSound, toPicture, resumeToSound, resumeToPicture, seekToSound, seekToPicture);
}

// One QMediaPlayer on a single file, for comparison: burst onsets against frames handed over.
double singleFileMean(const QString& single, double seconds)
{
    testsupport::SinkMonitorRecorder recorder;
    if (!recorder.start())
        return 0;
    std::map<int, int64_t> shown;
    QMediaPlayer media;
    QAudioOutput output;
    QVideoSink sink;
    media.setAudioOutput(&output);
    media.setVideoSink(&sink);
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& frame) {
        const QImage image = frame.toImage();
        if (image.width() < 16 || image.height() < 40)
            return;
        const int n = clipmedia::readCounter(image.convertToFormat(QImage::Format_Grayscale8));
        if (n >= 0 && !shown.count(n))
            shown[n] = testsupport::monotonicNs();
    });
    media.setSource(QUrl::fromLocalFile(single));
    Bench::spinUntil([&] { return media.mediaStatus() == QMediaPlayer::LoadedMedia; }, 10000);
    const int64_t from = testsupport::monotonicNs();
    media.play();
    Bench::spinUntil([] { return false; }, int(std::min(seconds, 10.0) * 1000));
    media.pause();
    recorder.stop();
    std::vector<double> offsets;
    for (int64_t onset : recorder.burstOnsetsNs()) {
        int64_t best = -1;
        for (const auto& [frame, at] : shown)
            if (frame % kFps == 0 && at >= from && (best < 0 || std::llabs(at - onset) < std::llabs(best - onset)))
                best = at;
        if (best >= 0 && std::llabs(best - onset) < 500'000'000)
            offsets.push_back(toMs(onset - best));
    }
    double sum = 0;
    for (double o : offsets)
        sum += o;
    return offsets.empty() ? 0 : sum / double(offsets.size());
}

int run(const QStringList& args)
{
    double seconds = 30;
    const int at = int(args.indexOf(QStringLiteral("--seconds")));
    if (at >= 0 && at + 1 < args.size())
        seconds = std::max(20.0, args.at(at + 1).toDouble());
    testsupport::PulseNullSink server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "player: no sound server\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("audio-pcm.wav"));
    std::vector<std::pair<double, double>> bursts;
    for (int s = 0; s < int(seconds); ++s)
        bursts.push_back({double(s), s + 0.1});
    if (!clipmedia::makeToneWav(wav, seconds, bursts)) {
        std::fprintf(stderr, "player: media could not be made\n");
        return 1;
    }

    Figures figures;
    QString single;
    for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        const QString movie = dir.filePath(QStringLiteral("video-%1.mp4").arg(height));
        if (!clipmedia::makeCounterMovie(movie, seconds, width, height, kFps, 25000)) {
            std::fprintf(stderr, "player: media could not be made\n");
            return 1;
        }
        const QString name = QStringLiteral("%1p, %2 Mbit/s").arg(height).arg(QFileInfo(movie).size() * 8 / seconds / 1e6, 0, 'f', 1);
        runOne(movie, wav, seconds, figures, qPrintable(name));
        if (single.isEmpty()) {
            single = dir.filePath(QStringLiteral("single.mov"));
            if (!clipmedia::ffmpeg({"-i", movie, "-i", wav, "-map", "0:v", "-map", "1:a", "-c", "copy", single}))
                single.clear();
        }
    }
    const double singleMean = single.isEmpty() ? 0 : singleFileMean(single, seconds);

    double mean = 0, max = 0;
    for (double o : figures.offsets) {
        mean += o;
        max = std::max(max, std::abs(o));
    }
    if (!figures.offsets.empty())
        mean /= double(figures.offsets.size());
    std::printf("bursts held against painted frames: %zu\n", figures.offsets.size());
    std::printf("single QMediaPlayer: mean %.1f ms\n", singleMean);
    Bench::report(QStringLiteral("player"), {{QStringLiteral("mean_ms"), ms(mean)},
                                             {QStringLiteral("max_ms"), ms(max)},
                                             {QStringLiteral("settle_ms"), ms(figures.settle)},
                                             {QStringLiteral("single_mean_ms"), ms(singleMean)},
                                             {QStringLiteral("play_to_sound_ms"), ms(figures.playToSound)},
                                             {QStringLiteral("play_to_picture_ms"), ms(figures.playToPicture)},
                                             {QStringLiteral("label_offset_ms"), ms(figures.labelOffset)}});
    return figures.complete && !figures.offsets.empty() ? 0 : 1;
}

Bench::Registration registration(QStringLiteral("player"), run);

} // namespace
