// velmarinth-bench transcribe [--model FILE] [--threads N] [--seconds S]
//
// Without a model (neither --model nor VELMARINTH_WHISPER_MODEL) it writes one with the
// dimensions of the smallest multilingual Whisper model and seeded random weights, before
// anything is timed, so the comparison runs on every machine.
// Real-time factor (processing seconds per second of audio) of
// TranscriptionService::transcribe on espeak-ng speech, beside whisper.cpp's own
// command-line tool built from the same sources, run with the same model, threads and
// decoding settings in the same run. ratio= is ours over the tool's. Both figures
// leave out the model load: ours is timed around transcribe() after loadModel(); the
// tool's is its reported total time less its load time.
#include "Bench.h"

#include "Platform/Speech/WhisperModelMaker.h"
#include "Platform/Speech/WhisperModelStore.h"
#include "Platform/Speech/WhisperRecognizer.h"
#include "Services/Post/TranscriptionService.h"
#include "Utilities/AppError.h"
#include "Utilities/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <exception>

namespace {
void fail(const QString& message) { std::fprintf(stderr, "transcribe: %s\n", qPrintable(message)); }

bool run(const QString& program, const QStringList& arguments, QByteArray* errorOutput = nullptr,
         int timeoutMs = 30 * 60 * 1000)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (errorOutput)
        *errorOutput = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// About a minute of plain conversational English, read by espeak-ng.
const char* const script =
    "Welcome back to the show. Today we are talking about how small teams build things that last. "
    "Um, so I think the first thing to say is that nobody gets it right the first time. "
    "You start with an idea, you try it with a few people, and you listen very carefully to what they tell you. "
    "Then you change the plan, and you try again. That loop is really the whole job. "
    "My guest spent ten years running a bakery before she started writing software, "
    "and she says the two are more alike than you would expect. "
    "In both cases you get up early, you measure everything, and you throw away the batches that do not work. "
    "We also talk about hiring, about saying no to customers, and about the week the ovens broke "
    "two days before the biggest order of the year. It is a great story, and I hope you enjoy it as much as I did. "
    "Before we start, a quick thank you to everyone who wrote in after the last episode. "
    "Your questions shape what we talk about, so please keep them coming.";

// A WAV like a recording's: 48 kHz, 24-bit, mono, exactly `seconds` long.
bool makeSpeech(const QString& folder, double seconds, QString* path)
{
    const QString spoken = folder + "/spoken.wav";
    if (!run("espeak-ng", {"-w", spoken, QString::fromLatin1(script)}))
        return false;
    *path = folder + "/speech-48k.wav";
    // Repeat the reading until it is long enough, then cut it to length.
    return run("sox", {spoken, "-r", "48000", "-c", "1", "-b", "24", *path, "repeat", "10", "trim", "0",
                       QString::number(seconds)});
}

QString commandLineTool()
{
    const QString tool = QCoreApplication::applicationDirPath() + "/whisper-cli";
    if (QFileInfo(tool).isExecutable())
        return tool;
    // Not part of the default build (it is only needed here): build it on first use.
    const QString buildDir = QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath();
    if (QFileInfo::exists(buildDir + "/CMakeCache.txt")) {
        std::fprintf(stderr, "transcribe: building whisper-cli in %s\n", qPrintable(buildDir));
        run("cmake", {"--build", buildDir, "--target", "whisper-cli"});
    }
    return QFileInfo(tool).isExecutable() ? tool : QString();
}

// The tool's "load time" and "total time" lines, in seconds; negative when missing.
double toolProcessingSeconds(const QByteArray& log)
{
    auto figure = [&](const char* name) {
        const QRegularExpression pattern(QStringLiteral("%1 time =\\s*([0-9.]+) ms").arg(name));
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(log));
        return match.hasMatch() ? match.captured(1).toDouble() / 1000.0 : -1.0;
    };
    const double load = figure("load");
    const double total = figure("total");
    return load < 0 || total < 0 ? -1.0 : total - load;
}

QCoro::Task<> timeOurs(TranscriptionService& service, QString audio, double* seconds, int* words,
                       std::exception_ptr* error, QEventLoop* loop)
{
    try {
        QCoro::Task<> loading = service.loadModel();
        co_await loading;
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<Transcript> transcribing = service.transcribe(audio);
        const Transcript transcript = co_await transcribing;
        *seconds = double(timer.nsecsElapsed()) / 1e9;
        *words = transcript.wordCount();
    } catch (...) {
        *error = std::current_exception();
    }
    loop->quit();
}

int transcribeBench(const QStringList& args)
{
    QString model = qEnvironmentVariable(WhisperModelStore::modelPathVariable);
    int threads = std::min(4, QThread::idealThreadCount());
    double seconds = 60.0;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--model")
            model = args[i + 1];
        else if (args[i] == "--threads")
            threads = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--seconds")
            seconds = std::max(1.0, args[i + 1].toDouble());
    }
    QTemporaryDir folder;
    const bool generated = model.isEmpty();
    if (generated) {
        model = folder.filePath("generated-multilingual.bin");
        if (!WhisperModelMaker::write(model, WhisperModelMaker::smallestMultilingual())) {
            fail("could not write the generated model");
            return 1;
        }
    }
    if (!QFileInfo(model).isFile()) {
        fail("the model file does not exist: " + model);
        return 2;
    }
    const QString tool = commandLineTool();
    if (tool.isEmpty()) {
        fail("whisper-cli is missing; build it with: cmake --build build --target whisper-cli");
        return 2;
    }
    QString audio;
    if (!makeSpeech(folder.path(), seconds, &audio)) {
        fail("could not make the speech file (espeak-ng and sox are needed)");
        return 2;
    }

    // Ours: the service as the pipeline uses it, with the model supplied locally.
    qputenv(WhisperModelStore::modelPathVariable, model.toUtf8());
    qputenv(WhisperRecognizer::threadsVariable, QByteArray::number(threads));
    double ours = 0;
    int words = 0;
    std::exception_ptr error;
    {
        TranscriptionService service;
        QEventLoop loop;
        QCoro::Task<> timing = timeOurs(service, audio, &ours, &words, &error, &loop);
        if (!timing.isReady())
            loop.exec();
    }
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const AppError& e) {
            fail(e.description());
        } catch (const std::exception& e) {
            fail(QString::fromUtf8(e.what()));
        }
        return 1;
    }

    // The tool, with the service's decoding settings: greedy (no beam search), English,
    // temperature 0 stepping by 0.2, entropy 2.4, log-probability -1, no-speech 0.6,
    // token timestamps (which its full JSON output turns on). It keeps blank
    // suppression on; that touches only the first token of each window.
    QByteArray log;
    const QStringList toolArgs{"-m",   model,  "-f",   audio,  "-t",  QString::number(threads),
                               "-l",   "en",   "-bs",  "1",    "-bo", "5",
                               "-tp",  "0",    "-tpi", "0.2",  "-et", "2.4",
                               "-lpt", "-1.0", "-nth", "0.6",  "-ojf", "-of",
                               folder.path() + "/tool"};
    if (!run(tool, toolArgs, &log)) {
        fail("whisper-cli failed:\n" + QString::fromUtf8(log.right(2000)));
        return 1;
    }
    const double theirs = toolProcessingSeconds(log);
    if (theirs <= 0) {
        fail("whisper-cli did not report its timings");
        return 1;
    }

    const double oursRtf = ours / seconds;
    const double toolRtf = theirs / seconds;
    Bench::report("transcribe", {{"model", generated ? QStringLiteral("generated") : QFileInfo(model).fileName()},
                                 {"audio_s", Fmt::c("%.1f", seconds)},
                                 {"threads", QString::number(threads)},
                                 {"words", QString::number(words)},
                                 {"ours_s", Fmt::c("%.3f", ours)},
                                 {"cli_s", Fmt::c("%.3f", theirs)},
                                 {"ours_rtf", Fmt::c("%.4f", oursRtf)},
                                 {"cli_rtf", Fmt::c("%.4f", toolRtf)},
                                 {"ratio", Fmt::c("%.3f", oursRtf / toolRtf)}});
    return 0;
}

const Bench::Registration registration("transcribe", transcribeBench);
} // namespace
