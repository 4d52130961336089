#pragma once

#include "Models/Transcript.h"
#include "Platform/Speech/WhisperRecognizer.h"
#include "Utilities/AppError.h"

#include <QObject>
#include <QString>
#include <QCoroTask>
#include <array>
#include <memory>
#include <optional>
#include <vector>

class WhisperModelStore;

class TranscriptionError : public AppError {
public:
    enum class Kind { transcriptionFailed, modelNotLoaded, audioFileNotFound };

    static TranscriptionError transcriptionFailed(const QString& message);
    static TranscriptionError modelNotLoaded();
    static TranscriptionError audioFileNotFound();
    Kind kind() const { return m_kind; }

private:
    TranscriptionError(Kind kind, QString description) : AppError(std::move(description)), m_kind(kind) {}
    Kind m_kind;
};

// Turns a finished recording's audio file into a transcript: timed English words,
// grouped into segments at pauses, with the host as the one speaker. The model is
// loaded once and kept; recognition runs off the GUI thread, and every published
// change is made on it.
class TranscriptionService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isModelLoaded READ isModelLoaded NOTIFY isModelLoadedChanged)
    Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY isTranscribingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
public:
    static constexpr const char* modelVariant = "openai_whisper-large-v3-turbo";
    static constexpr double pauseThreshold = 1.0;
    static constexpr const char* language = "en";

    explicit TranscriptionService(QObject* parent = nullptr);
    ~TranscriptionService() override;

    bool isModelLoaded() const { return m_isModelLoaded; }
    bool isTranscribing() const { return m_isTranscribing; }
    double progress() const { return m_progress; }
    QString statusMessage() const { return m_statusMessage; }
    // Fetches the model file on first use and publishes the download's progress.
    WhisperModelStore* modelStore() const { return m_modelStore; }

    // "…/Velmarinth/Models" under the per-user data folder.
    static QString modelsDirectory();

    // Makes sure a recogniser over the model file as it is now exists: does nothing when
    // the loaded one came from the same file, unchanged since, or when the file is gone; loads
    // again when the file was replaced or changed. Throws AppError.
    QCoro::Task<> loadModel();
    // Needs a loaded model (else TranscriptionError::modelNotLoaded, nothing published).
    // Recognition failures pass through unchanged.
    QCoro::Task<Transcript> transcribe(QString audioPath);

    // Words trimmed (blank ones dropped) and grouped at pauses over 1.0 s.
    static Transcript buildTranscript(const std::vector<RecognitionResult>& results);
    // A gap (next start − previous end) greater than pauseThreshold starts a new segment.
    static std::vector<TranscriptSegment> groupIntoSegments(const std::vector<TranscriptWord>& words,
                                                            double pauseThreshold);

signals:
    void isModelLoadedChanged();
    void isTranscribingChanged();
    void progressChanged();
    void statusMessageChanged();
    void changed();

private:
    void setIsModelLoaded(bool value);
    void setIsTranscribing(bool value);
    void setProgress(double value);
    void setStatusMessage(const QString& value);

    // What the loaded model was read from: its path and the file's identity and times.
    struct ModelFile {
        QString path;
        std::array<qint64, 6> stamp{};
        bool operator==(const ModelFile&) const = default;
        static std::optional<ModelFile> of(const QString& path);
    };

    WhisperModelStore* m_modelStore;
    std::shared_ptr<WhisperRecognizer> m_engine;
    std::optional<ModelFile> m_engineFile;
    bool m_isModelLoaded = false;
    bool m_isTranscribing = false;
    double m_progress = 0;
    QString m_statusMessage;
};
