#include "Services/Post/VideoExporter.h"

#include "Platform/Media/ClipRenderer.h"
#include "Services/Post/CaptionWriter.h"
#include "Utilities/AppPaths.h"
#include "Utilities/Log.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

// --- errors --------------------------------------------------------------------------

ExportError ExportError::exportFailed(const QString& reason)
{
    return ExportError(Kind::exportFailed, reason, QStringLiteral("Export failed: ") + reason);
}

ExportError ExportError::missingTracks()
{
    return ExportError(Kind::missingTracks, {}, QStringLiteral("Video or audio track not found"));
}

ExportError ExportError::exportSessionCreationFailed()
{
    return ExportError(Kind::exportSessionCreationFailed, {}, QStringLiteral("Failed to create export session"));
}

namespace {

constexpr double kMediaTimescale = 600.0;
// Speech keeps this much of the silence before its first word and after its last.
constexpr double kSpeechPadding = 0.1;

// Runs work on the thread pool; its result, or what it threw, comes back to the caller's thread.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> offThread(Work work)
{
    using Result = std::invoke_result_t<Work>;
    struct Outcome {
        std::shared_ptr<Result> value;
        std::exception_ptr error;
    };
    // No temporaries inside co_await expressions: GCC 12 may destroy them twice.
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome o;
        try {
            o.value = std::make_shared<Result>(work());
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    });
    const Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

bool pathTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Caption font: a sans-serif face installed with the application's packages.
struct CaptionFont {
    QString family;
    QString file;
};

CaptionFont captionFont()
{
    static const CaptionFont candidates[] = {
        {QStringLiteral("Inter"), QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Regular.otf")},
        {QStringLiteral("DejaVu Sans"), QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")},
    };
    for (const CaptionFont& font : candidates)
        if (QFileInfo::exists(font.file))
            return font;
    return {QStringLiteral("sans-serif"), {}};
}

std::vector<TranscriptWord> wordsInside(const Transcript& transcript, double clipStart, double clipEnd)
{
    std::vector<TranscriptWord> words;
    for (const TranscriptWord& word : transcript.allWords())
        if (word.startTime >= clipStart && word.endTime <= clipEnd)
            words.push_back(word);
    return words;
}

// The partial files an export has under way, so they can go when the app quits during it
// (the export's own frame is never resumed then).
using PendingPaths = std::shared_ptr<QStringList>;

// Every partial file of this process's exports under way (GUI thread), which no sweep may take.
QSet<QString>& partialsInUse()
{
    static QSet<QString> paths;
    return paths;
}

// A file written under a temporary name beside its final one; removed unless committed.
class PendingFile {
public:
    // Created as "<folder>/.<stem>-<random>.part" with the usual permissions (not 0600),
    // since it becomes the user's file. errorNumber() says why when path() is empty.
    PendingFile(const QDir& folder, const QString& stem, PendingPaths pending) : m_pending(std::move(pending))
    {
        for (int attempt = 0; attempt < 64 && m_path.isEmpty(); ++attempt) {
            const QString candidate = folder.filePath(
                QStringLiteral(".%1-%2.part").arg(stem, QString::number(QRandomGenerator::global()->generate64(), 36)));
            const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                m_path = candidate;
                m_pending->append(m_path);
                partialsInUse().insert(m_path);
            } else if (errno != EEXIST) {
                m_error = errno;
                break;
            }
        }
        if (m_path.isEmpty() && m_error == 0)
            m_error = EEXIST;
    }
    ~PendingFile()
    {
        if (m_path.isEmpty() || m_committed)
            return;
        QFile::remove(m_path);
        m_pending->removeAll(m_path);
        partialsInUse().remove(m_path);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    QString path() const { return m_path; }
    int errorNumber() const { return m_error; }

    bool write(const QByteArray& bytes)
    {
        if (m_path.isEmpty())
            return false;
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            m_error = errno;
            return false;
        }
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_error = n < 0 ? errno : ENOSPC;
                ::close(fd);
                return false;
            }
            done += n;
        }
        if (::close(fd) != 0) {
            m_error = errno;
            return false;
        }
        return true;
    }

    // Renames to finalPath; never replaces a file that is there.
    bool commit(const QString& finalPath)
    {
        if (m_path.isEmpty() || pathTaken(finalPath) || !QFile::rename(m_path, finalPath))
            return false;
        m_committed = true;
        m_pending->removeAll(m_path);
        partialsInUse().remove(m_path);
        return true;
    }

private:
    QString m_path;
    int m_error = 0;
    bool m_committed = false;
    PendingPaths m_pending;
};

// Our own partial files (PendingFile's names) that a killed run left in an output folder.
void removeLeftoverPartials(const QString& folder)
{
    static const QRegularExpression ours(QStringLiteral("^\\..+\\.[A-Za-z0-9]{1,16}-[0-9a-z]{1,13}\\.part$"));
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks))
        if (entry.isFile() && !entry.isSymLink() && ours.match(entry.fileName()).hasMatch()
            && !partialsInUse().contains(entry.filePath()))
            QFile::remove(entry.filePath());
}

// The folder of a burned-in export's caption script and its fonts link, in the system's temporary
// folder as "velmarinth-captions-XXXXXX". Its export holds it locked (flock on the folder) from
// before the script is written until it is removed, so a folder whose lock can be taken and that
// holds a script belongs to no running export: one that was killed left it.
constexpr const char* captionFolderPrefix = "velmarinth-captions-";
constexpr const char* captionScriptName = "captions.ass";

class CaptionFolder {
public:
    explicit CaptionFolder(PendingPaths pending) : m_pending(std::move(pending))
    {
        QByteArray name = QFile::encodeName(QDir::tempPath() + u'/' + QLatin1String(captionFolderPrefix)) + "XXXXXX";
        if (!::mkdtemp(name.data()))
            return;
        const QString path = QFile::decodeName(name);
        m_fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Waits out a sweep that holds it for a moment (it finds no script and lets go).
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0) {
            QDir(path).removeRecursively();
            return;
        }
        m_path = path;
        m_pending->append(m_path);
    }
    ~CaptionFolder()
    {
        if (!m_path.isEmpty()) {
            QDir(m_path).removeRecursively();
            m_pending->removeAll(m_path);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CaptionFolder(const CaptionFolder&) = delete;
    CaptionFolder& operator=(const CaptionFolder&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    QString filePath(const QString& name) const { return m_path + u'/' + name; }

private:
    QString m_path;
    int m_fd = -1;
    PendingPaths m_pending;
};

// Caption folders that exports killed mid-run left in the temporary folder: only ours by name,
// our own user's, real folders, and only those no running export holds.
void removeLeftoverCaptionFolders()
{
    static const QRegularExpression ours(QStringLiteral("^%1[A-Za-z0-9]{6}$").arg(QLatin1String(captionFolderPrefix)));
    const QDir temp(QDir::tempPath());
    const QStringList names =
        temp.entryList({QLatin1String(captionFolderPrefix) + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!ours.match(name).hasMatch())
            continue;
        const QString path = temp.filePath(name);
        const QByteArray native = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held: a running export's. No script yet: one being made, whose export takes the lock next.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && QFileInfo::exists(path + u'/' + QLatin1String(captionScriptName)))
            QDir(path).removeRecursively();
        ::close(fd);
    }
}

bool validExtension(const QString& extension)
{
    if (extension.isEmpty() || extension.size() > 16)
        return false;
    return std::all_of(extension.begin(), extension.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    });
}

} // namespace

// --- the exporter --------------------------------------------------------------------

struct VideoExporter::RunState {
    std::atomic<double> fraction{0};
    std::atomic<bool> cancel{false};
    // Written and read on the GUI thread only: partial files, and temporary folders.
    PendingPaths pending = std::make_shared<QStringList>();
    PendingPaths pendingFolders = std::make_shared<QStringList>();
};

VideoExporter::VideoExporter(QObject* parent) : VideoExporter(250ms, parent) {}

VideoExporter::VideoExporter(std::chrono::milliseconds progressPollInterval, QObject* parent) : QObject(parent)
{
    m_pollTimer.setInterval(progressPollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &VideoExporter::pollProgress);
}

VideoExporter::~VideoExporter()
{
    // A render still running stops at its next frame (and removes what it wrote); the
    // partial files of an export that will never be resumed go now.
    if (m_run) {
        m_run->cancel = true;
        for (const QString& path : *m_run->pending) {
            QFile::remove(path);
            partialsInUse().remove(path);
        }
        m_run->pending->clear();
        for (const QString& path : *m_run->pendingFolders)
            QDir(path).removeRecursively();
        m_run->pendingFolders->clear();
    }
}

void VideoExporter::setIsExporting(bool value)
{
    if (m_isExporting == value)
        return;
    m_isExporting = value;
    emit isExportingChanged(value);
    emit changed();
}

void VideoExporter::setProgress(double value)
{
    if (m_progress == value)
        return;
    m_progress = value;
    emit progressChanged(value);
    emit changed();
}

void VideoExporter::setStatusMessage(const QString& value)
{
    if (m_statusMessage == value)
        return;
    m_statusMessage = value;
    emit statusMessageChanged(value);
    emit changed();
}

void VideoExporter::pollProgress()
{
    if (m_run)
        setProgress(0.3 + 0.65 * m_run->fraction.load());
}

QCoro::Task<QString> VideoExporter::exportClip(QString videoURL, QString audioURL, Clip clip, Transcript transcript,
                                               QString outputDirectory)
{
    // A run's clips go one after another: nothing may slip in between them.
    if (m_runInProgress)
        throw ExportError::exportFailed(QStringLiteral("An export is already running"));
    QCoro::Task<QString> exporting =
        exportOneClip(std::move(videoURL), std::move(audioURL), std::move(clip), std::move(transcript),
                      std::move(outputDirectory));
    co_return co_await exporting;
}

QCoro::Task<QString> VideoExporter::exportOneClip(QString videoURL, QString audioURL, Clip clip,
                                                  Transcript transcript, QString outputDirectory)
{
    // Two runs at once would interleave the published state and share the poll.
    if (m_isExporting)
        throw ExportError::exportFailed(QStringLiteral("An export is already running"));

    QPointer<VideoExporter> self(this);
    auto run = std::make_shared<RunState>();
    m_run = run;
    struct EndOfRun {
        QPointer<VideoExporter> exporter;
        ~EndOfRun()
        {
            if (!exporter)
                return;
            exporter->m_pollTimer.stop();
            exporter->m_run.reset();
            exporter->setIsExporting(false);
        }
    } endOfRun{self};
    const auto stillHere = [&self] {
        if (!self)
            throw ExportError::exportFailed(QStringLiteral("The exporter was closed"));
    };

    setIsExporting(true);
    setProgress(0);
    setStatusMessage(QStringLiteral("Preparing export..."));

    const ExportOptions options = clip.exportOptions;
    // Suggestions may start a little before the recording does.
    const double clipStart = std::max(0.0, clip.startTime);
    const double clipEnd = clip.endTime;
    if (!std::isfinite(clipStart) || !std::isfinite(clipEnd) || clipEnd < clipStart)
        throw ExportError::exportFailed(QStringLiteral("The clip ends before it starts"));
    if (!validExtension(options.outputFormat))
        throw ExportError::exportFailed(QStringLiteral("Unsupported output format “%1”").arg(options.outputFormat));

    std::shared_ptr<ClipRenderer> renderer;
    auto opening = offThread([videoURL, audioURL] { return std::make_shared<ClipRenderer>(videoURL, audioURL); });
    try {
        renderer = co_await opening;
    } catch (const ClipRenderer::MissingTrackError&) {
        stillHere();
        throw ExportError::missingTracks();
    }
    stillHere();

    setStatusMessage(QStringLiteral("Building timeline..."));
    setProgress(0.1);
    const std::vector<TimeRange> keepRanges =
        roundToMediaTime(computeKeepRanges(clipStart, clipEnd, transcript, options));
    if (keepRanges.empty())
        throw ExportError::exportFailed(QStringLiteral("Nothing is left of the clip once the cuts are made"));
    const std::vector<TranscriptWord> captionWords =
        mapWordsToOutput(wordsInside(transcript, clipStart, clipEnd), keepRanges);

    setStatusMessage(QStringLiteral("Exporting video..."));
    setProgress(0.3);

    AppPaths::makeFolder(outputDirectory);
    removeLeftoverPartials(outputDirectory);
    removeLeftoverCaptionFolders();
    const QDir folder(outputDirectory);
    const QString base = freeBaseName(outputDirectory, sanitizeFilename(clip.title), options.outputFormat);
    const QString videoPath = folder.filePath(base + u'.' + options.outputFormat);

    // Everything is written under temporary names first and renamed once the video is done.
    const CaptionStyle style = options.captionStyle;
    std::optional<PendingFile> captionFile;
    QString captionPath;
    if (style == CaptionStyle::srt || style == CaptionStyle::vtt) {
        const QString extension = style == CaptionStyle::srt ? QStringLiteral("srt") : QStringLiteral("vtt");
        captionPath = folder.filePath(base + u'.' + extension);
        captionFile.emplace(folder, base + u'.' + extension, run->pending);
        if (!captionFile->write(CaptionWriter::captionFileText(captionWords, 0.0, style)))
            throw AppError(AppPaths::folderWriteError(outputDirectory, captionFile->errorNumber()));
    }

    ClipRenderer::Settings settings;
    std::optional<CaptionFolder> scriptDir;
    if (style == CaptionStyle::burnIn) {
        // The rendered picture gets the band and text at 30 frames a second.
        scriptDir.emplace(run->pendingFolders);
        const CaptionFont font = captionFont();
        settings.frameRate = 30;
        settings.subtitlesPath = scriptDir->filePath(QLatin1String(captionScriptName));
        QFile script(settings.subtitlesPath);
        const QByteArray text = CaptionWriter::burnInScript(captionWords, renderer->displaySize(), font.family);
        if (!scriptDir->isValid() || !script.open(QIODevice::WriteOnly) || script.write(text) != text.size()
            || !script.flush())
            throw ExportError::exportSessionCreationFailed();
        script.close();
        if (!font.file.isEmpty()) {
            const QString fonts = scriptDir->filePath(QStringLiteral("fonts"));
            QDir().mkpath(fonts);
            QFile::link(font.file, fonts + u'/' + QFileInfo(font.file).fileName());
            settings.fontsDir = fonts;
        }
    }

    PendingFile videoFile(folder, base + u'.' + options.outputFormat, run->pending);
    if (videoFile.path().isEmpty())
        throw AppError(AppPaths::folderWriteError(outputDirectory, videoFile.errorNumber()));
    const QString videoTemp = videoFile.path();

    std::vector<ClipRenderer::Range> ranges;
    for (const TimeRange& range : keepRanges)
        ranges.push_back({range.start, range.duration});

    m_pollTimer.start();
    auto rendering = offThread([renderer, ranges, videoTemp, settings, run] {
        renderer->render(ranges, videoTemp, settings, &run->fraction, &run->cancel);
        return true;
    });
    try {
        co_await rendering;
    } catch (const ClipRenderer::SetupError&) {
        stillHere();
        throw ExportError::exportSessionCreationFailed();
    } catch (const ClipRenderer::OutputError& error) {
        stillHere();
        throw ExportError::exportFailed(AppPaths::folderWriteError(outputDirectory, error.errorNumber()));
    } catch (const AppError& error) {
        stillHere();
        throw ExportError::exportFailed(error.description());
    } catch (const std::exception& error) {
        stillHere();
        throw ExportError::exportFailed(QString::fromLocal8Bit(error.what()));
    }
    stillHere();
    m_pollTimer.stop();

    // Never replace a file that appeared meanwhile: the renames fail instead.
    if (captionFile && !captionFile->commit(captionPath))
        throw ExportError::exportFailed(QStringLiteral("Could not save “%1”").arg(QFileInfo(captionPath).fileName()));
    if (!videoFile.commit(videoPath)) {
        if (captionFile)
            QFile::remove(captionPath);
        throw ExportError::exportFailed(QStringLiteral("Could not save “%1”").arg(QFileInfo(videoPath).fileName()));
    }

    setProgress(1.0);
    setStatusMessage(QStringLiteral("Export complete"));
    co_return videoPath;
}

QCoro::Task<QStringList> VideoExporter::exportClips(QString videoURL, QString audioURL, std::vector<Clip> clips,
                                                    Transcript transcript, QString outputDirectory)
{
    if (m_isExporting || m_runInProgress)
        throw ExportError::exportFailed(QStringLiteral("An export is already running"));
    QPointer<VideoExporter> self(this);
    QStringList urls;
    const int count = int(clips.size());
    m_runInProgress = true;
    m_runClipCount = count;
    m_runVideoPath = videoURL;
    emit runChanged();
    emit changed();
    try {
        for (int i = 0; i < count; ++i) {
            if (!self)
                throw ExportError::exportFailed(QStringLiteral("The exporter was closed"));
            setStatusMessage(Fmt::c("Exporting clip %d of %d...", i + 1, count));
            auto exporting = exportOneClip(videoURL, audioURL, clips[size_t(i)], transcript, outputDirectory);
            const QString url = co_await exporting;
            urls.append(url);
        }
    } catch (const AppError& error) {
        if (self)
            endRun({}, error.description());
        throw;
    } catch (const std::exception& error) {
        if (self)
            endRun({}, QString::fromLocal8Bit(error.what()));
        throw;
    }
    if (self)
        endRun(urls, std::nullopt);
    co_return urls;
}

void VideoExporter::endRun(QStringList files, std::optional<QString> error)
{
    m_runInProgress = false;
    // A failed run keeps the files of the last successful one, as the export tab shows them.
    if (!error)
        m_runFiles = std::move(files);
    m_runError = std::move(error);
    emit runChanged();
    emit changed();
}

// --- the cut list --------------------------------------------------------------------

QString VideoExporter::sanitizeFilename(const QString& title)
{
    QString kept;
    for (const char32_t code : title.toUcs4()) {
        const QChar::Category category = QChar::category(code);
        const bool alphanumeric = (category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing)
                                  || (category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other)
                                  || (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        if (alphanumeric || code == U'-' || code == U'_' || code == U' ')
            kept.append(QString::fromUcs4(&code, 1));
    }
    kept = kept.trimmed();
    kept.replace(u' ', u'_');
    if (kept.isEmpty())
        return QStringLiteral("Clip");
    // Long titles would exceed the file system's name limit once an extension is added.
    while (kept.toUtf8().size() > maxNameBytes) {
        kept.chop(1);
        if (!kept.isEmpty() && kept.back().isHighSurrogate())
            kept.chop(1);
    }
    return kept;
}

std::vector<VideoExporter::TimeRange> VideoExporter::computeKeepRanges(double clipStart, double clipEnd,
                                                                       const Transcript& transcript,
                                                                       const ExportOptions& options)
{
    const std::vector<TranscriptWord> words = wordsInside(transcript, clipStart, clipEnd);
    std::vector<TimeRange> keep = subtractRanges(ClosedRange{clipStart, clipEnd},
                                                 DisfluencyAnalyzer::removalRanges(words, options.disfluencyRemoval));
    if (options.compressGaps)
        keep = compressGaps(keep, words, options.gapThreshold, options.gapTargetDuration);
    return keep;
}

std::vector<VideoExporter::TimeRange> VideoExporter::subtractRanges(ClosedRange from, std::vector<ClosedRange> removing)
{
    std::stable_sort(removing.begin(), removing.end(),
                     [](const ClosedRange& a, const ClosedRange& b) { return a.lowerBound < b.lowerBound; });
    std::vector<TimeRange> keep;
    double cursor = from.lowerBound;
    for (const ClosedRange& removal : removing) {
        if (cursor < removal.lowerBound)
            keep.push_back({cursor, removal.lowerBound - cursor});
        cursor = std::max(cursor, removal.upperBound);
    }
    if (from.upperBound > cursor)
        keep.push_back({cursor, from.upperBound - cursor});
    return keep;
}

// Gap compression. Within each keep range [s, e], the words that overlap it (clipped
// to it) are the speech; a silence runs from s or from the end of the words so far to
// the start of the next word, and is long when it lasts more than `threshold`:
//  - a range without words is cut to its first `targetDuration` seconds when it is
//    longer than the threshold, and kept whole otherwise;
//  - a long silence before the first word keeps its first `targetDuration` seconds;
//    speech then starts 0.1 s before the first word (never before s), so a short
//    leading silence shrinks to 0.1 s;
//  - a long silence between words keeps its first `targetDuration` seconds and the
//    next piece starts with the next word;
//  - speech ends 0.1 s after the last word (never after e).
// Pieces stay in playback order inside their range; overlapping pieces are merged, so
// nothing plays twice.
std::vector<VideoExporter::TimeRange> VideoExporter::compressGaps(const std::vector<TimeRange>& ranges,
                                                                  const std::vector<TranscriptWord>& words,
                                                                  double threshold, double targetDuration)
{
    std::vector<TimeRange> result;
    for (const TimeRange& range : ranges) {
        const double s = range.start;
        const double e = range.end();
        std::vector<std::pair<double, double>> speech;
        for (const TranscriptWord& word : words)
            if (word.endTime > s && word.startTime < e)
                speech.emplace_back(std::max(word.startTime, s), std::min(word.endTime, e));
        std::stable_sort(speech.begin(), speech.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

        std::vector<std::pair<double, double>> pieces;
        const auto keep = [&](double from, double to) {
            from = std::max(from, s);
            to = std::min(to, e);
            if (!pieces.empty() && from <= pieces.back().second)
                pieces.back().second = std::max(pieces.back().second, to);
            else if (to > from)
                pieces.emplace_back(from, to);
        };

        if (speech.empty()) {
            if (e - s > threshold)
                keep(s, s + targetDuration);
            else
                keep(s, e);
        } else {
            if (speech.front().first - s > threshold)
                keep(s, s + targetDuration);
            double pieceStart = speech.front().first - kSpeechPadding;
            double spokenUntil = speech.front().second;
            for (size_t i = 1; i < speech.size(); ++i) {
                if (speech[i].first - spokenUntil > threshold) {
                    keep(pieceStart, spokenUntil + targetDuration);
                    pieceStart = speech[i].first;
                }
                spokenUntil = std::max(spokenUntil, speech[i].second);
            }
            keep(pieceStart, spokenUntil + kSpeechPadding);
        }
        for (const auto& [from, to] : pieces)
            result.push_back({from, to - from});
    }
    return result;
}

std::vector<VideoExporter::TimeRange> VideoExporter::roundToMediaTime(const std::vector<TimeRange>& ranges)
{
    // Both ends are rounded, so ranges that did not overlap still do not.
    std::vector<TimeRange> rounded;
    for (const TimeRange& range : ranges) {
        if (!std::isfinite(range.start) || !std::isfinite(range.duration))
            continue;
        const double start = std::round(range.start * kMediaTimescale) / kMediaTimescale;
        const double end = std::round(range.end() * kMediaTimescale) / kMediaTimescale;
        if (end > start)
            rounded.push_back({start, end - start});
    }
    return rounded;
}

std::vector<TranscriptWord> VideoExporter::mapWordsToOutput(const std::vector<TranscriptWord>& words,
                                                            const std::vector<TimeRange>& keepRanges)
{
    std::vector<double> offsets;
    double total = 0;
    for (const TimeRange& range : keepRanges) {
        offsets.push_back(total);
        total += range.duration;
    }
    std::vector<TranscriptWord> mapped;
    for (const TranscriptWord& word : words) {
        std::optional<size_t> first, last;
        for (size_t i = 0; i < keepRanges.size(); ++i) {
            const TimeRange& range = keepRanges[i];
            const bool overlaps = word.startTime < word.endTime
                                      ? word.endTime > range.start && word.startTime < range.end()
                                      : word.startTime >= range.start && word.startTime < range.end();
            if (!overlaps)
                continue;
            if (!first)
                first = i;
            last = i;
        }
        if (!first)
            continue;
        TranscriptWord out = word;
        const TimeRange& a = keepRanges[*first];
        const TimeRange& b = keepRanges[*last];
        out.startTime = offsets[*first] + std::max(word.startTime, a.start) - a.start;
        out.endTime = offsets[*last] + std::min(word.endTime, b.end()) - b.start;
        mapped.push_back(out);
    }
    return mapped;
}

QString VideoExporter::freeBaseName(const QString& directory, const QString& base, const QString& extension)
{
    const QDir folder(directory);
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? base : base + u'_' + QString::number(n);
        if (!pathTaken(folder.filePath(name + u'.' + extension))
            && !pathTaken(folder.filePath(name + QStringLiteral(".srt")))
            && !pathTaken(folder.filePath(name + QStringLiteral(".vtt"))))
            return name;
    }
}
