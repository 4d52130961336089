#pragma once

#include "Models/Clip.h"
#include "Models/Studio.h"
#include "Models/Transcript.h"
#include "Utilities/AppError.h"
#include "Utilities/EnumStrings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoroTask>
#include <optional>
#include <vector>

class TranscriptionService;
class VideoExporter;

enum class ProcessingStage {
    idle,
    loadingModel,
    transcribing,
    analyzingDisfluencies,
    attributingSpeakers,
    extractingClips,
    complete,
    failed,
};
template <>
struct EnumStrings<ProcessingStage> {
    static constexpr std::array values{
        std::pair{ProcessingStage::idle, "Idle"},
        std::pair{ProcessingStage::loadingModel, "Loading Model"},
        std::pair{ProcessingStage::transcribing, "Transcribing"},
        std::pair{ProcessingStage::analyzingDisfluencies, "Analyzing Speech"},
        std::pair{ProcessingStage::attributingSpeakers, "Identifying Speakers"},
        std::pair{ProcessingStage::extractingClips, "Finding Highlights"},
        std::pair{ProcessingStage::complete, "Complete"},
        std::pair{ProcessingStage::failed, "Failed"}};
};
// 0 for idle, complete and failed; the share of a run for each working stage.
double progressWeight(ProcessingStage stage);

// Turns a finished recording into a tagged, speaker-attributed transcript and clip
// suggestions: load the speech model, transcribe, tag disfluencies, attribute
// speakers, suggest clips, save "transcript.json" beside the video. It publishes its
// stage, progress and status while it runs and the results or the failure at the
// end; it never fails its caller. Lives on the GUI thread for the application's life.
class ProcessingPipeline : public QObject {
    Q_OBJECT
    Q_PROPERTY(ProcessingStage stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(std::optional<Transcript> transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(std::vector<ClipSuggestion> clipSuggestions READ clipSuggestions NOTIFY clipSuggestionsChanged)
    Q_PROPERTY(std::optional<AppError> error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString audioPath READ audioPath NOTIFY inputsChanged)
    Q_PROPERTY(QString videoPath READ videoPath NOTIFY inputsChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY stageChanged)
    Q_PROPERTY(bool isComplete READ isComplete NOTIFY stageChanged)
public:
    explicit ProcessingPipeline(QObject* parent = nullptr);
    ~ProcessingPipeline() override;

    ProcessingStage stage() const { return m_stage; }
    double progress() const { return m_progress; }
    QString statusMessage() const { return m_statusMessage; }
    const std::optional<Transcript>& transcript() const { return m_transcript; }
    const std::vector<ClipSuggestion>& clipSuggestions() const { return m_clipSuggestions; }
    const std::optional<AppError>& error() const { return m_error; }
    // The recording the current or last run is about (empty before the first run and
    // after reset()), so a screen can tell whether the results belong to its recording.
    QString audioPath() const { return m_audioPath; }
    QString videoPath() const { return m_videoPath; }
    // The mode of the current or last run; none before the first run and after reset().
    std::optional<SessionMode> mode() const { return m_mode; }

    // True in the five working stages.
    bool isProcessing() const;
    bool isComplete() const { return m_stage == ProcessingStage::complete; }
    // True from the call that starts a run until runFinished(); process() is ignored then.
    bool isRunning() const { return m_running; }

    // Kept for the pipeline's life, so the model loads once.
    TranscriptionService* transcriptionService() const { return m_transcriptionService; }
    // The clip exporter for the export screen; the pipeline itself never calls it.
    VideoExporter* videoExporter() const { return m_videoExporter; }

    // Back to the initial state: idle, 0, "", no transcript, no clips, no error.
    // Does nothing while a run is going.
    void reset();

    // One run over a recording. Paths are local files; `videoPath` only gives the
    // folder for "transcript.json". Guest files are attributed in group mode only.
    // Returns at once, doing nothing, while a run is going (from the call that starts
    // it until its last publication). A run goes from whatever state the pipeline is in
    // straight to loading the model: it never publishes idle.
    QCoro::Task<> process(QString audioPath, QString videoPath, SessionMode mode, std::vector<RecordingMarker> markers,
                          QStringList guestAudioPaths);

signals:
    void stageChanged();
    void progressChanged();
    void statusMessageChanged();
    void transcriptChanged();
    void clipSuggestionsChanged();
    void errorChanged();
    void inputsChanged();
    void changed();
    // After a run's last publication, once a new run may start.
    void runFinished();

private:
    static Transcript rebuildTranscript(Transcript transcript, const std::vector<TranscriptWord>& words);
    void fail(const AppError& error);

    void setStage(ProcessingStage value);
    void setProgress(double value);
    void setStatusMessage(const QString& value);
    void setTranscript(std::optional<Transcript> value);
    void setClipSuggestions(std::vector<ClipSuggestion> value);
    void setError(std::optional<AppError> value);
    void setInputs(const QString& audioPath, const QString& videoPath, std::optional<SessionMode> mode);

    TranscriptionService* m_transcriptionService;
    VideoExporter* m_videoExporter;
    ProcessingStage m_stage = ProcessingStage::idle;
    double m_progress = 0;
    QString m_statusMessage;
    std::optional<Transcript> m_transcript;
    std::vector<ClipSuggestion> m_clipSuggestions;
    std::optional<AppError> m_error;
    QString m_audioPath;
    QString m_videoPath;
    std::optional<SessionMode> m_mode;
    bool m_running = false;
};
