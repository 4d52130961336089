// velmarinth-bench export [--clip-seconds N] [--runs N]
// Our exportClip of a clip with three cuts and burned-in captions from a 1080p recording,
// beside the ffmpeg command that makes the same cuts with the same encoders, settings and
// subtitles. The two alternate for --runs rounds (2 by default) and the fastest time of
// each counts, since the machine may be busy. Figures: both times, ratio = ours / ffmpeg.
#include "Bench.h"

#include "Services/Post/CaptionWriter.h"
#include "Services/Post/VideoExporter.h"
#include "Utilities/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Runs ffmpeg with fixed leading flags (no banner, errors only, no stdin, overwrite outputs) ahead
// of `args`, and blocks until it exits; it returns true only for a normal exit with code 0, so a
// crash or a non-zero code both count as failure.
bool runFFmpeg(const QStringList& args)
{
    QProcess process;
    // ffmpeg's error lines pass straight through to this process's stderr, so a failing command
    // shows why without any reading here.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-nostdin"), QStringLiteral("-y")}
                      + args);
    // A timeout of -1 waits for as long as ffmpeg runs, which can be minutes for the x265 encode.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Awaits the export task and leaves exactly one of `result` or `error` filled, then raises `done`
// and stops `loop`; exportOnce runs the loop only while `done` is still false, which covers a task
// that finishes before the loop is started.
QCoro::Task<> settle(QCoro::Task<QString>* task, QString* result, QString* error, bool* done, QEventLoop* loop)
{
    // AppError is caught first for its own description; other standard exceptions give their
    // what() text, and any other thrown type is not caught here.
    try {
        *result = co_await *task;
    } catch (const AppError& e) {
        *error = e.description();
    } catch (const std::exception& e) {
        *error = QString::fromLocal8Bit(e.what());
    }
    *done = true;
    // Ends the `loop.exec()` in exportOnce, so the caller resumes only after the result or error
    // is stored.
    loop->quit();
}

// One export by our exporter; returns its wall time, or a negative value on failure.
double exportOnce(const QString& video, const QString& audio, const Clip& clip, const Transcript& transcript,
                  const QString& folder, QString* result)
{
    // The timer starts before exportClip is called, so setting up the export counts toward the
    // wall time, as the ffmpeg process launch does on the other side.
    VideoExporter exporter;
    QString error;
    bool done = false;
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    auto task = exporter.exportClip(video, audio, clip, transcript, folder);
    // `settling` holds the coroutine that writes into the locals above; it must stay alive until
    // the loop returns.
    auto settling = settle(&task, result, &error, &done, &loop);
    if (!done)
        loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Failure is judged only by `error` having text; the time already measured is then thrown away
    // and -1 returned.
    if (!error.isEmpty()) {
        std::fprintf(stderr, "export: %s\n", qPrintable(error));
        return -1;
    }
    return seconds;
}

// Two decimals, the form used for the seconds figures in the report.
QString fmt(double value)
{
    return Fmt::c("%.2f", value);
}

// A talk of evenly spaced words with three fillers inside the clip.
Transcript makeTranscript(double clipStart, double clipEnd)
{
    // Words run every 0.45 s from 0.2 s to 5 s past the clip's end, each 0.35 s long; a word
    // becomes the filler "um" when its half-open 0.45 s slot holds a point at a quarter, half or
    // three quarters of the clip. Since the slots tile the timeline, each point lands in exactly
    // one slot, giving three fillers. Example: a clip from 5 s to 65 s puts the points at 20, 35
    // and 50 s.
    Transcript transcript;
    transcript.id = QUuid::createUuid();
    TranscriptSegment segment;
    segment.id = QUuid::createUuid();
    const double span = clipEnd - clipStart;
    const double fillers[] = {clipStart + span * 0.25, clipStart + span * 0.5, clipStart + span * 0.75};
    int n = 0;
    for (double t = 0.2; t < clipEnd + 5; t += 0.45, ++n) {
        const bool filler = std::any_of(std::begin(fillers), std::end(fillers),
                                        [t](double f) { return t <= f && f < t + 0.45; });
        segment.words.push_back({QUuid::createUuid(), filler ? QStringLiteral("um") : QStringLiteral("word%1").arg(n),
                                 t, t + 0.35, 0.9f, std::nullopt, filler ? WordTag::filler : WordTag::content});
    }
    // The loop always makes at least one word (0.2 < clipEnd + 5), so front() and back() are never
    // called on an empty list.
    segment.startTime = segment.words.front().startTime;
    segment.endTime = segment.words.back().endTime;
    transcript.segments.push_back(segment);
    transcript.language = QStringLiteral("en");
    return transcript;
}

// Options are found anywhere in `args`; a clip shorter than 2 s or fewer than 1 run is raised to
// that minimum, and a value that does not parse becomes 0 and so the minimum.
int run(const QStringList& args)
{
    double clipSeconds = 60;
    const int at = int(args.indexOf(QStringLiteral("--clip-seconds")));
    if (at >= 0 && at + 1 < args.size())
        clipSeconds = std::max(2.0, args[at + 1].toDouble());
    int runs = 2;
    const int runsAt = int(args.indexOf(QStringLiteral("--runs")));
    if (runsAt >= 0 && runsAt + 1 < args.size())
        runs = std::max(1, args[runsAt + 1].toInt());
    const double clipStart = 5;
    const double clipEnd = clipStart + clipSeconds;
    // The recording has 5 s before and after the clip, so the default 60 s clip needs a 70 s
    // recording.
    const double recordingSeconds = clipEnd + 5;

    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("video.mp4"));
    const QString audio = dir.filePath(QStringLiteral("audio-pcm.wav"));
    std::fprintf(stderr, "export: making a %.0f s 1080p recording\n", recordingSeconds);
    // A 1080p30 test pattern in H.264 with a keyframe every 60 frames (2 s), and a 48 kHz 24-bit
    // PCM WAV of a 220 Hz tone whose loudness swells and fades once per second.
    if (!runFFmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=1920x1080:r=30:d=%1").arg(recordingSeconds),
                    "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-g", "60", video})
        || !runFFmpeg({"-f", "lavfi", "-i",
                       QStringLiteral("aevalsrc=exprs='0.3*sin(2*PI*220*t)*sin(PI*t)':s=48000:d=%1").arg(recordingSeconds),
                       "-c:a", "pcm_s24le", audio})) {
        std::fprintf(stderr, "export: could not make the recording\n");
        return 1;
    }

    Clip clip;
    clip.id = QUuid::createUuid();
    clip.title = QStringLiteral("Bench Clip");
    clip.startTime = clipStart;
    clip.endTime = clipEnd;
    clip.exportOptions.disfluencyRemoval = DisfluencyRemovalLevel::fillersOnly;
    clip.exportOptions.captionStyle = CaptionStyle::burnIn;
    clip.exportOptions.compressGaps = false;
    const Transcript transcript = makeTranscript(clipStart, clipEnd);

    // The same cut list and captions for the ffmpeg command.
    const auto keep = VideoExporter::roundToMediaTime(
        VideoExporter::computeKeepRanges(clipStart, clipEnd, transcript, clip.exportOptions));
    // Only words lying wholly inside the clip are captioned; mapWordsToOutput moves their times
    // onto the cut timeline so captions follow the cuts.
    std::vector<TranscriptWord> clipWords;
    for (const TranscriptWord& w : transcript.allWords())
        if (w.startTime >= clipStart && w.endTime <= clipEnd)
            clipWords.push_back(w);
    const QString script = dir.filePath(QStringLiteral("captions.ass"));
    {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "export: could not write the captions\n");
            return 1;
        }
        file.write(CaptionWriter::burnInScript(VideoExporter::mapWordsToOutput(clipWords, keep), QSize(1920, 1080),
                                               QStringLiteral("Inter")));
    }
    const QString fonts = dir.filePath(QStringLiteral("fonts"));
    QDir().mkpath(fonts);
    QFile::link(QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Regular.otf"), fonts + "/Inter-Regular.otf");

    // Both inputs are seeked to the first kept start, so every trim below is measured from there:
    // a range starting at the seek point trims from 0.
    const double seek = keep.front().start;
    QString graph;
    const int n = int(keep.size());
    // Video and audio are each split into one copy per keep range; each copy is trimmed to its
    // range and its timestamps restarted at zero.
    graph += QStringLiteral("[0:v]split=%1").arg(n);
    for (int i = 0; i < n; ++i)
        graph += QStringLiteral("[s%1]").arg(i);
    graph += QStringLiteral(";[1:a]asplit=%1").arg(n);
    for (int i = 0; i < n; ++i)
        graph += QStringLiteral("[t%1]").arg(i);
    QString joined;
    for (int i = 0; i < n; ++i) {
        const double from = keep[size_t(i)].start - seek;
        const double to = keep[size_t(i)].end() - seek;
        graph += Fmt::c(";[s%d]trim=start=%.6f:end=%.6f,setpts=PTS-STARTPTS[v%d]", i, from, to, i);
        graph += Fmt::c(";[t%d]atrim=start=%.6f:end=%.6f,asetpts=PTS-STARTPTS[a%d]", i, from, to, i);
        joined += QStringLiteral("[v%1][a%1]").arg(i);
    }
    // concat takes its inputs as video/audio pairs in segment order, which is why `joined` lists
    // [v i][a i] for each range in turn.
    graph += QStringLiteral(";%1concat=n=%2:v=1:a=1[cv][ca]").arg(joined).arg(n);
    // The joined picture is held at 30 fps, the captions are burned in with fonts from the linked
    // folder, and the result is converted to yuv420p for the encoder; the sound is resampled to 48
    // kHz.
    graph += QStringLiteral(";[cv]fps=30,ass=filename=%1:fontsdir=%2,format=yuv420p[vout]").arg(script, fonts);
    graph += QStringLiteral(";[ca]aresample=48000[aout]");
    const QString reference = dir.filePath(QStringLiteral("ffmpeg.mp4"));
    const QStringList command{"-ss",        Fmt::c("%.6f", seek),
                              "-i",         video,
                              "-ss",        Fmt::c("%.6f", seek),
                              "-i",         audio,
                              "-filter_complex", graph,
                              "-map",       "[vout]",
                              "-map",       "[aout]",
                              "-c:v",       "libx265",
                              "-crf",       "18",
                              "-preset",    "medium",
                              "-x265-params", "log-level=error",
                              "-tag:v",     "hvc1",
                              "-c:a",       "aac",
                              "-b:a",       "128k",
                              "-ac",        "1",
                              "-movflags",  "+faststart",
                              reference};

    // Both start far above any real time, so the first round sets the minimum; later rounds only
    // lower it.
    double ffmpegSeconds = 1e300, oursSeconds = 1e300;
    QString result;
    for (int round = 0; round < runs; ++round) {
        std::fprintf(stderr, "export: round %d: the ffmpeg command (%d keep ranges)\n", round + 1, n);
        QElapsedTimer timer;
        timer.start();
        if (!runFFmpeg(command)) {
            std::fprintf(stderr, "export: the ffmpeg command failed\n");
            return 1;
        }
        ffmpegSeconds = std::min(ffmpegSeconds, double(timer.nsecsElapsed()) / 1e9);

        std::fprintf(stderr, "export: round %d: our exporter\n", round + 1);
        const double seconds =
            exportOnce(video, audio, clip, transcript, dir.filePath(QStringLiteral("Clips%1").arg(round)), &result);
        // One failed export ends the whole bench with no figures.
        if (seconds < 0)
            return 1;
        oursSeconds = std::min(oursSeconds, seconds);
    }

    // Total kept seconds, the length the output should have after the cuts.
    double kept = 0;
    for (const auto& range : keep)
        kept += range.duration;
    // A ratio below 1 means our exporter was faster than ffmpeg on the best run of each.
    Bench::report(QStringLiteral("export"),
                  {{QStringLiteral("clip_s"), fmt(clipSeconds)},
                   {QStringLiteral("runs"), QString::number(runs)},
                   {QStringLiteral("kept_s"), fmt(kept)},
                   {QStringLiteral("cuts"), QString::number(n - 1)},
                   {QStringLiteral("ours_s"), fmt(oursSeconds)},
                   {QStringLiteral("ffmpeg_s"), fmt(ffmpegSeconds)},
                   {QStringLiteral("ours_bytes"), QString::number(QFileInfo(result).size())},
                   {QStringLiteral("ffmpeg_bytes"), QString::number(QFileInfo(reference).size())},
                   {QStringLiteral("ratio"), Fmt::c("%.3f", oursSeconds / ffmpegSeconds)}});
    return 0;
}

static Bench::Registration registration(QStringLiteral("export"), run);

} // namespace
