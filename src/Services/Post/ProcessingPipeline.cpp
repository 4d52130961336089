#include "Services/Post/ProcessingPipeline.h"
#include "Utilities/Published.h"

#include "Platform/Speech/SpeechAudio.h"
#include "Services/Post/ClipExtractor.h"
#include "Services/Post/DisfluencyAnalyzer.h"
#include "Services/Post/SpeakerAnalyzer.h"
#include "Services/Post/TranscriptionService.h"
#include "Services/Post/VideoExporter.h"

#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <exception>

double progressWeight(ProcessingStage stage)
{
    // The share of a run each working stage takes: the gaps between the fixed progress values.
    switch (stage) {
    case ProcessingStage::loadingModel:
        return 0.1;
    case ProcessingStage::transcribing:
        return 0.5;
    case ProcessingStage::analyzingDisfluencies:
        return 0.15;
    case ProcessingStage::attributingSpeakers:
        return 0.1;
    case ProcessingStage::extractingClips:
        return 0.15;
    case ProcessingStage::idle:
    case ProcessingStage::complete:
    case ProcessingStage::failed:
        break;
    }
    return 0;
}

ProcessingPipeline::ProcessingPipeline(QObject* parent)
    : QObject(parent), m_transcriptionService(new TranscriptionService(this)), m_videoExporter(new VideoExporter(this))
{
}

ProcessingPipeline::~ProcessingPipeline() = default;

bool ProcessingPipeline::isProcessing() const { return progressWeight(m_stage) > 0; }

void ProcessingPipeline::reset()
{
    // A run keeps publishing to its end; clearing under it would mix two states.
    if (m_running)
        return;
    setStage(ProcessingStage::idle);
    setProgress(0);
    setStatusMessage(QString());
    setTranscript(std::nullopt);
    setClipSuggestions({});
    setError(std::nullopt);
    setInputs(QString(), QString(), std::nullopt);
}

QCoro::Task<> ProcessingPipeline::process(QString audioPath, QString videoPath, SessionMode mode,
                                          std::vector<RecordingMarker> markers, QStringList guestAudioPaths)
{
    // One run at a time: a second one would interleave its published state with the
    // first and both would write "transcript.json". The flag is set before anything is
    // published, so an observer that reacts to the start cannot begin another run.
    if (m_running)
        co_return;
    m_running = true;
    QPointer<ProcessingPipeline> self(this);
    try {
        // Straight from the last state to loading the model: clearing goes through
        // the results only, never through idle, so a screen shows no idle moment.
        setTranscript(std::nullopt);
        setClipSuggestions({});
        setError(std::nullopt);
        setProgress(0);
        setInputs(audioPath, videoPath, mode);
        setStage(ProcessingStage::loadingModel);
        setStatusMessage(QStringLiteral("Loading transcription model..."));
        QCoro::Task<> loading = m_transcriptionService->loadModel();
        co_await loading;
        if (!self)
            co_return;

        setProgress(0.1);
        setStage(ProcessingStage::transcribing);
        setStatusMessage(QStringLiteral("Transcribing audio..."));
        QCoro::Task<Transcript> transcribing = m_transcriptionService->transcribe(audioPath);
        Transcript working = co_await transcribing;
        if (!self)
            co_return;

        setProgress(0.6);
        setStage(ProcessingStage::analyzingDisfluencies);
        setStatusMessage(QStringLiteral("Analyzing speech patterns..."));
        const std::vector<TranscriptWord> tagged = DisfluencyAnalyzer::analyze(working.allWords());
        working = rebuildTranscript(std::move(working), tagged);

        setProgress(0.75);
        setStage(ProcessingStage::attributingSpeakers);
        setStatusMessage(QStringLiteral("Identifying speakers..."));
        std::vector<SpeakerAudioTrack> tracks{{Speaker::host(), audioPath}};
        for (int k = 0; k < guestAudioPaths.size(); ++k)
            tracks.push_back({Speaker::participant(k + 1), guestAudioPaths[k]});
        QCoro::Task<std::vector<TranscriptWord>> attributing =
            SpeakerAnalyzer::assignSpeakers(working.allWords(), mode, std::move(tracks));
        const std::vector<TranscriptWord> attributed = co_await attributing;
        if (!self)
            co_return;
        working = rebuildTranscript(std::move(working), attributed);
        // Each speaker once, in order of first appearance (host first in practice),
        // so the file and the speaker colours come out the same on every run.
        working.speakers.clear();
        for (const TranscriptWord& word : attributed) {
            if (word.speaker && std::find(working.speakers.begin(), working.speakers.end(), *word.speaker) ==
                                    working.speakers.end())
                working.speakers.push_back(*word.speaker);
        }
        if (working.speakers.empty())
            working.speakers = {Speaker::host()};

        setProgress(0.85);
        setStage(ProcessingStage::extractingClips);
        setStatusMessage(QStringLiteral("Finding highlights..."));
        // Markers after the last word reach as far as the recording does.
        const double recordingDuration = std::max(SpeechAudio::duration(audioPath), working.duration());
        std::vector<ClipSuggestion> clips = ClipExtractor::extractClips(working, mode, markers, recordingDuration);

        setProgress(1.0);
        // An empty path would resolve against the working folder: never write there.
        if (videoPath.isEmpty())
            throw AppError(QStringLiteral("Could not write \"transcript.json\": the recording has no video file"));
        working.save(QFileInfo(videoPath).absolutePath() + QStringLiteral("/transcript.json"));

        setTranscript(std::move(working));
        setClipSuggestions(std::move(clips));
        setStage(ProcessingStage::complete);
        setStatusMessage(QStringLiteral("Processing complete"));
    } catch (const AppError& error) {
        if (self)
            fail(error);
    } catch (const std::exception& error) {
        if (self)
            fail(AppError(QString::fromUtf8(error.what())));
    } catch (...) {
        if (self)
            fail(AppError(QStringLiteral("Unknown error")));
    }
    if (!self)
        co_return;
    m_running = false;
    emit runFinished();
}

Transcript ProcessingPipeline::rebuildTranscript(Transcript transcript, const std::vector<TranscriptWord>& words)
{
    size_t j = 0;
    for (TranscriptSegment& segment : transcript.segments)
        for (TranscriptWord& word : segment.words)
            if (j < words.size())
                word = words[j++];
    return transcript;
}

void ProcessingPipeline::fail(const AppError& error)
{
    setError(error);
    setStage(ProcessingStage::failed);
    setStatusMessage(QStringLiteral("Processing failed: ") + error.description());
}

void ProcessingPipeline::setStage(ProcessingStage value)
{
    publish(this, m_stage, value, &ProcessingPipeline::stageChanged);
}

void ProcessingPipeline::setProgress(double value)
{
    publish(this, m_progress, value, &ProcessingPipeline::progressChanged);
}

void ProcessingPipeline::setStatusMessage(const QString& value)
{
    publish(this, m_statusMessage, value, &ProcessingPipeline::statusMessageChanged);
}

void ProcessingPipeline::setTranscript(std::optional<Transcript> value)
{
    if (!m_transcript && !value)
        return;
    m_transcript = std::move(value);
    emit transcriptChanged();
    emit changed();
}

void ProcessingPipeline::setClipSuggestions(std::vector<ClipSuggestion> value)
{
    if (m_clipSuggestions.empty() && value.empty())
        return;
    m_clipSuggestions = std::move(value);
    emit clipSuggestionsChanged();
    emit changed();
}

void ProcessingPipeline::setError(std::optional<AppError> value)
{
    if (!m_error && !value)
        return;
    m_error = std::move(value);
    emit errorChanged();
    emit changed();
}

void ProcessingPipeline::setInputs(const QString& audioPath, const QString& videoPath,
                                   std::optional<SessionMode> mode)
{
    if (m_audioPath == audioPath && m_videoPath == videoPath && m_mode == mode)
        return;
    m_audioPath = audioPath;
    m_videoPath = videoPath;
    m_mode = mode;
    emit inputsChanged();
    emit changed();
}
