// velmarinth-bench player [--seconds N]
// A counter movie with a WAV of 1 kHz bursts (one each second, at k + 0.5 s) played through
// the recording player into a private null sink whose monitor is recorded. Each burst's onset
// is held against the moment its frame was handed to the view, less the sink's reported
// latency: mean and maximum offset, and the settle time after a seek while playing (until
// both picture and sound run again at the new place). Beside it, one QMediaPlayer plays a
// stream-copied single file of the same picture and sound, measured the same way.
#include "Bench.h"

#include "Platform/Media/PlaybackPlan.h"
#include "Platform/Media/SyncedPlayer.h"
#include "support/ClipMediaFixtures.h"
#include "support/PulseNullSink.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr int kFps = 30;

struct Measured {
    double meanMs = 0;
    double maxMs = 0;
    double settleMs = -1;
    int bursts = 0;
};

// A player under test: its frames are reported with the time they reached the GUI thread.
struct Subject {
    std::function<void()> play;
    std::function<void(double)> seek;
    std::function<void()> stop;
    std::function<double()> latency;
};

Measured measure(Subject& subject, std::map<int, int64_t>& shown, double seconds, double seekFrom, double seekTo)
{
    testsupport::SinkMonitorRecorder recorder;
    Measured result;
    if (!recorder.start())
        return result;
    subject.play();
    // Play to seekFrom, jump to seekTo (a burst onset), then play for a few more bursts.
    Bench::spinUntil([] { return false; }, int(seekFrom * 1000) + 1500);
    const int64_t seekNs = testsupport::monotonicNs();
    std::map<int, int64_t> before = shown;
    shown.clear();
    subject.seek(seekTo);
    Bench::spinUntil([] { return false; }, int((seconds - seekTo) * 1000) + 1000);
    subject.stop();
    const double latencyMs = subject.latency() * 1000;
    recorder.stop();

    const std::vector<int64_t> onsets = recorder.burstOnsetsNs();
    // Bursts before the seek belong to the first stretch, the rest to the second.
    std::vector<double> offsets;
    size_t firstAfterSeek = onsets.size();
    for (size_t i = 0; i < onsets.size(); ++i)
        if (onsets[i] > seekNs) {
            firstAfterSeek = i;
            break;
        }
    for (size_t i = 0; i < firstAfterSeek; ++i) {
        const int frame = int(std::lround((double(i) + 0.5) * kFps));
        if (before.count(frame))
            offsets.push_back(double(onsets[i] - before.at(frame)) / 1e6 - latencyMs);
    }
    for (size_t i = firstAfterSeek; i < onsets.size(); ++i) {
        const int frame = int(std::lround((seekTo + double(i - firstAfterSeek)) * kFps));
        if (!shown.count(frame))
            continue;
        const double offset = double(onsets[i] - shown.at(frame)) / 1e6 - latencyMs;
        if (i == firstAfterSeek)
            result.settleMs = double(std::max(onsets[i], shown.at(frame)) - seekNs) / 1e6;
        else
            offsets.push_back(offset);
    }
    result.bursts = int(offsets.size());
    if (!offsets.empty()) {
        double sum = 0;
        for (double o : offsets) {
            sum += o;
            result.maxMs = std::max(result.maxMs, std::abs(o));
        }
        result.meanMs = sum / double(offsets.size());
    }
    return result;
}

QString ms(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return QString::fromLatin1(text);
}

int run(const QStringList& args)
{
    double seconds = 60;
    const int at = int(args.indexOf(QStringLiteral("--seconds")));
    if (at >= 0 && at + 1 < args.size())
        seconds = std::max(12.0, args.at(at + 1).toDouble());
    testsupport::PulseNullSink server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "player: no sound server\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("video.mp4"));
    const QString wav = dir.filePath(QStringLiteral("audio-pcm.wav"));
    const QString single = dir.filePath(QStringLiteral("single.mov"));
    std::vector<std::pair<double, double>> bursts;
    for (double t = 0.5; t < seconds; t += 1)
        bursts.push_back({t, t + 0.1});
    if (!clipmedia::makeCounterVideo(movie, seconds, 640, 360, kFps) || !clipmedia::makeToneWav(wav, seconds, bursts)
        || !clipmedia::ffmpeg({"-i", movie, "-i", wav, "-map", "0:v", "-map", "1:a", "-c", "copy", single})) {
        std::fprintf(stderr, "player: media could not be made\n");
        return 1;
    }
    const double seekFrom = seconds / 2;
    const double seekTo = std::floor(seconds * 0.7) + 0.5;

    // Ours.
    std::map<int, int64_t> shown;
    SyncedPlayer player;
    QObject::connect(&player, &SyncedPlayer::frameReady, [&](const QImage& frame, double) {
        const int n = clipmedia::readCounter(frame.convertToFormat(QImage::Format_Grayscale8));
        if (n >= 0 && !shown.count(n))
            shown[n] = testsupport::monotonicNs();
    });
    player.load(PlaybackPlan::make(movie, std::nullopt));
    Bench::spinUntil([&] { return player.isReady(); }, 10000);
    Bench::spinUntil([] { return false; }, 300);
    shown.clear();
    Subject ours{[&] { player.play(); }, [&](double t) { player.seek(t); }, [&] { player.pause(); },
                 [&] { return player.audioLatency(); }};
    const Measured synced = measure(ours, shown, seconds, seekFrom, seekTo);

    // One QMediaPlayer on the single file.
    std::map<int, int64_t> shownSingle;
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
        if (n >= 0 && !shownSingle.count(n))
            shownSingle[n] = testsupport::monotonicNs();
    });
    media.setSource(QUrl::fromLocalFile(single));
    Bench::spinUntil([&] { return media.mediaStatus() == QMediaPlayer::LoadedMedia; }, 10000);
    shownSingle.clear();
    Subject qt{[&] { media.play(); }, [&](double t) { media.setPosition(qint64(t * 1000)); }, [&] { media.pause(); },
               [] { return 0.0; }};
    const Measured plain = measure(qt, shownSingle, seconds, seekFrom, seekTo);

    std::printf("ours: %d bursts, sink %s, reported latency %.1f ms\n", synced.bursts, qPrintable(player.audioSinkName()),
                player.audioLatency() * 1000);
    std::printf("single QMediaPlayer: %d bursts, mean %.1f ms, max %.1f ms, settle %.1f ms\n", plain.bursts, plain.meanMs,
                plain.maxMs, plain.settleMs);
    Bench::report(QStringLiteral("player"), {{QStringLiteral("mean_ms"), ms(synced.meanMs)},
                                             {QStringLiteral("max_ms"), ms(synced.maxMs)},
                                             {QStringLiteral("settle_ms"), ms(synced.settleMs)},
                                             {QStringLiteral("single_mean_ms"), ms(plain.meanMs)}});
    return synced.bursts > 0 ? 0 : 1;
}

Bench::Registration registration(QStringLiteral("player"), run);

} // namespace
