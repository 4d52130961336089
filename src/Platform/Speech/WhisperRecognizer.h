#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct whisper_context;

// One recognised word, as the recogniser reports it.
struct RecognizedWord {
    QString text;
    float start = 0; // seconds
    float end = 0;   // seconds
    float probability = 0;
};

// One recognition result: the words of one whisper segment, in order.
struct RecognitionResult {
    std::vector<RecognizedWord> allWords;
};

// One decoded whisper token, as whisper_full leaves it.
struct RecognizedToken {
    int id = 0;
    std::string text; // raw UTF-8 bytes; a word can end in the middle of a character
    qint64 t0 = 0;    // 10 ms units
    qint64 t1 = 0;
    float p = 0;
};

// The on-device speech recogniser: a whisper.cpp context over one ggml model file.
// Loading and transcribing block; run them off the GUI thread. Calls on one
// recogniser are serialised (a whisper context is not thread-safe).
class WhisperRecognizer {
public:
    // Environment variable with the number of threads recognition uses; whisper.cpp's
    // default (up to 4) when unset. Lets a busy machine or a test run keep it to one.
    static constexpr const char* threadsVariable = "VELMARINTH_WHISPER_THREADS";

    // Throws AppError when the file is missing or is not a whisper model.
    static std::shared_ptr<WhisperRecognizer> load(const QString& modelPath);
    ~WhisperRecognizer();
    WhisperRecognizer(const WhisperRecognizer&) = delete;
    WhisperRecognizer& operator=(const WhisperRecognizer&) = delete;

    // Reads the audio file (any rate and channel count) and transcribes it in one
    // whisper_full call with the fixed decoding settings. Throws AppError.
    std::vector<RecognitionResult> transcribeFile(const QString& audioPath);
    // Transcribes 16 kHz mono samples. Throws AppError.
    std::vector<RecognitionResult> transcribe(const std::vector<float>& samples);

    // Makes a running and every later transcription stop early and fail.
    void cancel() { m_cancelled = true; }

    // Builds words from one segment's tokens: tokens with an id of firstSpecialId or
    // above are skipped; a token whose text starts with a space starts a word, any
    // other joins the current one; a word spans its first token's start to its last
    // token's end and its probability is the mean of its tokens'.
    static RecognitionResult resultFromTokens(const std::vector<RecognizedToken>& tokens, int firstSpecialId);

private:
    explicit WhisperRecognizer(whisper_context* context) : m_context(context) {}

    whisper_context* m_context;
    std::mutex m_mutex;
    std::atomic_bool m_cancelled{false};
};
