/*
 * Loads a ggml whisper model and turns audio into timed words. load() checks the file exists,
 * walks its structure with missingPartOfModel, and only then creates the whisper context with the
 * GPU off. transcribe() runs one whisper_full pass under the recogniser's mutex, with the fixed
 * settings from decodingParameters(). It polls the atomic cancel flag through whisper.cpp's abort
 * callback, groups each segment's tokens into words with resultFromTokens, and clamps word times
 * to the recording's length. Logging from whisper.cpp is switched off once per process before the
 * first load.
 */
#include "Platform/Speech/WhisperRecognizer.h"

#include "Platform/Speech/SpeechAudio.h"
#include "Utilities/AppError.h"
#include "Utilities/Log.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <ggml.h>
#include <whisper.h>

namespace {
// whisper.cpp and ggml log to stderr by default; this system writes no lines for them.
void silenceWhisperLogging()
{
    // std::call_once installs the empty log handler exactly once, even when several threads load
    // models at the same moment.
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); });
}

// The fixed decoding settings of every transcription.
whisper_full_params decodingParameters()
{
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.print_special = false;
    p.translate = false;
    p.language = "en";
    p.detect_language = false;
    p.temperature = 0.0f;
    p.temperature_inc = 0.2f; // 0.0 … 1.0: five fallbacks
    p.no_timestamps = false;
    p.token_timestamps = true;
    p.max_len = 0;
    p.split_on_word = false;
    p.offset_ms = 0;
    p.duration_ms = 0;
    p.suppress_blank = false;
    p.suppress_nst = false;
    p.suppress_regex = nullptr;
    p.initial_prompt = nullptr;
    p.prompt_tokens = nullptr;
    p.prompt_n_tokens = 0;
    p.entropy_thold = 2.4f; // whisper.cpp's stand-in for the compression-ratio rule
    p.logprob_thold = -1.0f;
    p.no_speech_thold = 0.6f;
    p.vad = false;
    // whisper.cpp's own default (up to 4 threads) unless the environment asks otherwise.
    bool ok = false;
    // ok stays false when the variable is unset or not an integer, so those cases keep the
    // default, and so does zero or a negative count.
    const int threads = qEnvironmentVariableIntValue(WhisperRecognizer::threadsVariable, &ok);
    if (ok && threads > 0)
        p.n_threads = threads;
    return p;
}

// Walks a ggml model file the way whisper.cpp reads it and says what is missing, or nothing
// when every part is there whole. whisper.cpp's own loader takes a file that ends before its
// first weight for an empty test model and one cut inside its last weight as whole.
QString missingPartOfModel(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    const qint64 size = file.size();
    // Each field is a raw 4-byte integer read in the machine's byte order, the same way
    // whisper.cpp reads it; a short read means the file ended.
    const auto readInt = [&file](qint32& value) { return file.read(reinterpret_cast<char*>(&value), 4) == 4; };
    const auto skip = [&file, size](qint64 bytes) {
        // The skip is refused, rather than seeking past the end, when it is negative or larger
        // than what is left, so a truncated file is reported as cut.
        return bytes >= 0 && bytes <= size - file.pos() && file.seek(file.pos() + bytes);
    };
    const QString cut = QStringLiteral("the file ends before its %1");

    qint32 header[12];
    for (qint32& value : header)
        if (!readInt(value))
            return cut.arg(QStringLiteral("header"));
    if (quint32(header[0]) != GGML_FILE_MAGIC)
        return QStringLiteral("it is not a ggml model file");
    qint32 mels = 0, fft = 0;
    if (!readInt(mels) || !readInt(fft) || mels < 0 || fft < 0 || !skip(qint64(mels) * fft * 4))
        return cut.arg(QStringLiteral("mel filters"));
    qint32 vocabulary = 0;
    if (!readInt(vocabulary))
        return cut.arg(QStringLiteral("vocabulary"));
    for (qint32 i = 0; i < vocabulary; ++i) {
        qint32 length = 0;
        // A negative length read as unsigned becomes larger than what is left in a normal file, so
        // the skip fails and the vocabulary is reported as cut.
        if (!readInt(length) || !skip(quint32(length)))
            return cut.arg(QStringLiteral("vocabulary"));
    }
    int tensors = 0;
    // Weights are read one after another until the file ends; a clean end lands exactly on the
    // size after the last weight's data.
    while (file.pos() < size) {
        qint32 dims = 0, nameLength = 0, type = 0;
        if (!readInt(dims) || !readInt(nameLength) || !readInt(type))
            return cut.arg(QStringLiteral("weights"));
        if (dims < 1 || dims > 4 || nameLength < 0 || type < 0 || type >= GGML_TYPE_COUNT)
            return QStringLiteral("weight %1 is damaged").arg(tensors + 1);
        qint64 elements = 1;
        for (qint32 d = 0; d < dims; ++d) {
            qint32 extent = 0;
            if (!readInt(extent))
                return cut.arg(QStringLiteral("weights"));
            // The element count is capped at 2^40, so the later multiplication by the type size
            // stays well within 64 bits.
            if (extent < 0 || (extent > 0 && elements > (qint64(1) << 40) / extent))
                return QStringLiteral("weight %1 is damaged").arg(tensors + 1);
            elements *= extent;
        }
        const int64_t block = ggml_blck_size(ggml_type(type));
        if (block <= 0 || ggml_type_size(ggml_type(type)) == 0)
            return QStringLiteral("weight %1 is damaged").arg(tensors + 1);
        // The data size is elements × bytes per block ÷ elements per block: for example, 1024
        // elements of a type with 18-byte blocks of 32 give 576 bytes.
        if (!skip(nameLength) || !skip(elements * qint64(ggml_type_size(ggml_type(type))) / block))
            return cut.arg(QStringLiteral("weights"));
        ++tensors;
    }
    // A file holding only a header and a vocabulary would pass every earlier check, so at least
    // one weight is required.
    if (tensors == 0)
        return cut.arg(QStringLiteral("weights"));
    return {};
}
} // namespace

std::shared_ptr<WhisperRecognizer> WhisperRecognizer::load(const QString& modelPath)
{
    silenceWhisperLogging();
    // The checks run in order: existence, then structure, then whisper.cpp's loader, so a bad file
    // fails with a readable reason before the loader sees it.
    if (!QFileInfo(modelPath).isFile())
        throw AppError(QStringLiteral("Speech model file not found: %1").arg(modelPath));
    if (const QString missing = missingPartOfModel(modelPath); !missing.isEmpty())
        throw AppError(QStringLiteral("Could not load speech model \"%1\": %2").arg(modelPath, missing));
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(QFile::encodeName(modelPath).constData(), params);
    if (!context)
        throw AppError(QStringLiteral("Could not load speech model \"%1\"").arg(modelPath));
    // The constructor is private, so std::make_shared cannot reach it; the shared_ptr is built
    // from new instead.
    return std::shared_ptr<WhisperRecognizer>(new WhisperRecognizer(context));
}

WhisperRecognizer::~WhisperRecognizer()
{
    // Taking the lock makes destruction wait for a transcription that is still inside
    // whisper_full, so the context is not freed under it.
    std::lock_guard lock(m_mutex);
    whisper_free(m_context);
}

std::vector<RecognitionResult> WhisperRecognizer::transcribeFile(const QString& audioPath)
{
    return transcribe(SpeechAudio::load(audioPath));
}

std::vector<RecognitionResult> WhisperRecognizer::transcribe(const std::vector<float>& samples)
{
    // whisper_full takes the sample count as an int; longer input is refused rather than
    // truncated.
    if (samples.size() > size_t(INT_MAX))
        throw AppError(QStringLiteral("The recording is too long to transcribe in one pass"));
    std::lock_guard lock(m_mutex);
    whisper_full_params params = decodingParameters();
    // A lambda that captures nothing converts to the plain function pointer the callback needs.
    // whisper.cpp calls it during decoding and stops when it returns true.
    params.abort_callback = [](void* cancelled) { return static_cast<std::atomic_bool*>(cancelled)->load(); };
    params.abort_callback_user_data = &m_cancelled;
    if (m_cancelled)
        throw AppError(QStringLiteral("Transcription was cancelled"));
    const int status = whisper_full(m_context, params, samples.data(), int(samples.size()));
    // The flag is checked before the status, so a run stopped by cancel() reports the cancellation
    // rather than the error code that whisper_full returns for it.
    if (m_cancelled)
        throw AppError(QStringLiteral("Transcription was cancelled"));
    if (status != 0)
        throw AppError(Fmt::c("Speech recognition failed (code %d)", status));

    // Ids from end-of-transcript upward are the special tokens (timestamps and control tokens),
    // which resultFromTokens drops.
    const int firstSpecial = whisper_token_eot(m_context);
    std::vector<RecognitionResult> results;
    const int segments = whisper_full_n_segments(m_context);
    results.reserve(size_t(std::max(segments, 0)));
    for (int s = 0; s < segments; ++s) {
        std::vector<RecognizedToken> tokens;
        const int count = whisper_full_n_tokens(m_context, s);
        tokens.reserve(size_t(std::max(count, 0)));
        for (int t = 0; t < count; ++t) {
            const whisper_token_data data = whisper_full_get_token_data(m_context, s, t);
            const char* text = whisper_full_get_token_text(m_context, s, t);
            tokens.push_back({data.id, text ? std::string(text) : std::string(), data.t0, data.t1, data.p});
        }
        results.push_back(resultFromTokens(tokens, firstSpecial));
    }
    // The last window is padded to 30 s and its timestamps can run past the end of
    // the audio; no word may lie outside the recording.
    const float duration = float(double(samples.size()) / SpeechAudio::sampleRate);
    for (RecognitionResult& result : results) {
        for (RecognizedWord& word : result.allWords) {
            word.start = std::clamp(word.start, 0.0f, duration);
            // The end is clamped from the already clamped start, so no word ends before it begins.
            word.end = std::clamp(word.end, word.start, duration);
        }
    }
    return results;
}

RecognitionResult WhisperRecognizer::resultFromTokens(const std::vector<RecognizedToken>& tokens, int firstSpecialId)
{
    RecognitionResult result;
    std::string text;
    qint64 t0 = 0;
    qint64 t1 = 0;
    double probabilitySum = 0;
    int count = 0;
    auto close = [&] {
        if (count == 0)
            return;
        // Token times are in 10 ms units, so t0 = 123 becomes 1.23 s.
        result.allWords.push_back({QString::fromUtf8(text), float(t0) * 0.01f, float(t1) * 0.01f,
                                   float(probabilitySum / count)});
        text.clear();
        probabilitySum = 0;
        count = 0;
    };
    for (const RecognizedToken& token : tokens) {
        if (token.id >= firstSpecialId)
            continue;
        // A word's text keeps the token's leading space: " Hel" followed by "lo" gives the word "
        // Hello".
        if (!token.text.empty() && token.text.front() == ' ')
            close();
        if (count == 0)
            t0 = token.t0;
        // Bytes are joined before the UTF-8 decode, so a character split across two tokens comes
        // out whole.
        text += token.text;
        t1 = token.t1;
        probabilitySum += token.p;
        ++count;
    }
    // The loop closes a word only when the next one starts, so the last word is closed here.
    close();
    return result;
}
