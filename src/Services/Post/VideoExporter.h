#pragma once

#include "Models/Clip.h"
#include "Models/Transcript.h"
#include "Services/Post/DisfluencyAnalyzer.h"
#include "Utilities/AppError.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

// The clip exporter's failures; description() is the text the export tab shows.
class ExportError : public AppError {
public:
    enum class Kind { exportFailed, missingTracks, exportSessionCreationFailed };

    static ExportError exportFailed(const QString& reason);
    static ExportError missingTracks();
    static ExportError exportSessionCreationFailed();

    Kind kind() const { return m_kind; }
    // The reason of exportFailed; empty for the other kinds.
    QString reason() const { return m_reason; }

private:
    ExportError(Kind kind, const QString& reason, const QString& description)
        : AppError(description), m_kind(kind), m_reason(reason)
    {
    }
    Kind m_kind;
    QString m_reason;
};

// Renders chosen clips of a recording into HEVC MPEG-4 files in a "Clips" folder: the
// clip's stretch with disfluencies cut and long silences shortened, plus captions as a
// SubRip/WebVTT file beside the video or burned into the picture.
//
// Published state is written on the GUI thread; decoding and encoding run on a worker.
class VideoExporter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runChanged)

public:
    // One kept stretch of the recording, in seconds on its timeline.
    struct TimeRange {
        double start = 0;
        double duration = 0;
        double end() const { return start + duration; }
        bool operator==(const TimeRange&) const = default;
    };
    using ClosedRange = DisfluencyAnalyzer::ClosedRange;

    explicit VideoExporter(QObject* parent = nullptr);
    // progressPollInterval: how often the encoder's progress is published (250 ms).
    explicit VideoExporter(std::chrono::milliseconds progressPollInterval, QObject* parent = nullptr);
    ~VideoExporter() override;

    bool isExporting() const { return m_isExporting; }
    double progress() const { return m_progress; }
    QString statusMessage() const { return m_statusMessage; }

    // The state of a whole exportClips() run, which outlives the screen that started it:
    // whether one goes on, how many clips it has, which recording it cuts, and the
    // outcome of the last finished run (its files, or its error's description).
    bool isRunning() const { return m_runInProgress; }
    int runClipCount() const { return m_runClipCount; }
    QString runVideoPath() const { return m_runVideoPath; }
    const QStringList& runFiles() const { return m_runFiles; }
    const std::optional<QString>& runError() const { return m_runError; }

    // Exports one clip into outputDirectory and returns the written video's path. Paths
    // are local files. Throws ExportError, or the file system's or media library's AppError.
    QCoro::Task<QString> exportClip(QString videoURL, QString audioURL, Clip clip, Transcript transcript,
                                    QString outputDirectory);
    // Exports the clips one after another; the first failure ends the run. Refused with
    // "Export failed: An export is already running" while another run or clip goes on.
    QCoro::Task<QStringList> exportClips(QString videoURL, QString audioURL, std::vector<Clip> clips,
                                         Transcript transcript, QString outputDirectory);

    // --- the cut list ----------------------------------------------------------------
    // Title → file base name: letters, marks, numbers, "-", "_" and spaces kept, trimmed,
    // spaces made "_"; "Clip" when nothing is left; at most maxNameBytes of UTF-8.
    static QString sanitizeFilename(const QString& title);
    static constexpr int maxNameBytes = 200;

    // The stretches of clipStart…clipEnd to keep: removal ranges of the clip's words cut
    // out, then long silences shortened when the options ask for it.
    static std::vector<TimeRange> computeKeepRanges(double clipStart, double clipEnd, const Transcript& transcript,
                                                    const ExportOptions& options);
    static std::vector<TimeRange> subtractRanges(ClosedRange from, std::vector<ClosedRange> removing);
    static std::vector<TimeRange> compressGaps(const std::vector<TimeRange>& ranges,
                                               const std::vector<TranscriptWord>& words, double threshold,
                                               double targetDuration);
    // Starts and durations on the 1/600 s grid of media times; empty ranges dropped.
    static std::vector<TimeRange> roundToMediaTime(const std::vector<TimeRange>& ranges);
    // Words moved onto the exported clip's timeline (ranges played back to back): words
    // wholly inside removed stretches are dropped, partly kept ones are clipped.
    static std::vector<TranscriptWord> mapWordsToOutput(const std::vector<TranscriptWord>& words,
                                                        const std::vector<TimeRange>& keepRanges);
    // The first of "base", "base_2", "base_3", … for which neither the video
    // (base.extension) nor a caption file (base.srt, base.vtt) exists in directory.
    static QString freeBaseName(const QString& directory, const QString& base, const QString& extension);

signals:
    void isExportingChanged(bool isExporting);
    void progressChanged(double progress);
    void statusMessageChanged(const QString& statusMessage);
    void runChanged();
    void changed();

private:
    struct RunState;

    QCoro::Task<QString> exportOneClip(QString videoURL, QString audioURL, Clip clip, Transcript transcript,
                                       QString outputDirectory);
    void setIsExporting(bool value);
    void endRun(QStringList files, std::optional<QString> error);
    void setProgress(double value);
    void setStatusMessage(const QString& value);
    void pollProgress();

    bool m_isExporting = false;
    double m_progress = 0;
    QString m_statusMessage;
    QTimer m_pollTimer;
    std::shared_ptr<RunState> m_run;
    bool m_runInProgress = false;
    int m_runClipCount = 0;
    QString m_runVideoPath;
    QStringList m_runFiles;
    std::optional<QString> m_runError;
};
