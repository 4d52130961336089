/*
 * Checks WhisperRecognizer in three ways. resultFromTokens is driven with hand-made token tables
 * to fix how tokens join into timed words. WhisperRecognizer::load is fed missing, junk and
 * truncated model files to fix its error messages. A tiny generated model transcribes speech,
 * silence and long tones, and a cancelled recognizer must refuse work. The TinyModel fixture
 * writes that model into a temporary folder and loads it once per test.
 */
#include "Platform/Speech/WhisperRecognizer.h"
#include "Utilities/AppError.h"
#include "support/SpeechSamples.h"
#include "support/TinyWhisperModel.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

namespace {
// Passed to resultFromTokens as the boundary for special tokens. Ids at and above it, like 50363
// and 50414 below, never become part of a word's text.
constexpr int eot = 50256; // first special token of an English-only model

// Times are in seconds, while the tokens give theirs in 10 ms units.
struct Expected {
    QString text;
    float start;
    float end;
    float probability;
};

void expectWords(const RecognitionResult& result, const std::vector<Expected>& expected)
{
    // ASSERT_EQ here returns from this helper on a size mismatch, so the loop below never indexes
    // past either list.
    ASSERT_EQ(result.allWords.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "word " << i);
        EXPECT_EQ(result.allWords[i].text, expected[i].text);
        EXPECT_FLOAT_EQ(result.allWords[i].start, expected[i].start);
        EXPECT_FLOAT_EQ(result.allWords[i].end, expected[i].end);
        EXPECT_FLOAT_EQ(result.allWords[i].probability, expected[i].probability);
    }
}

// Every word of every result, in order, with sane times and probabilities.
void expectWellFormed(const std::vector<RecognitionResult>& results, double audioSeconds)
{
    // Words may end up to 0.5 s past the audio's length before this counts as a failure.
    for (const RecognitionResult& result : results) {
        for (const RecognizedWord& word : result.allWords) {
            EXPECT_FALSE(word.text.isEmpty());
            EXPECT_LE(word.start, word.end) << word.text.toStdString();
            EXPECT_GE(word.start, 0.0f);
            EXPECT_LE(word.end, audioSeconds + 0.5);
            EXPECT_GE(word.probability, 0.0f);
            EXPECT_LE(word.probability, 1.0f);
        }
    }
}

class TinyModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Threads only add waiting for so small a model when tests run side by side.
        qputenv(WhisperRecognizer::threadsVariable, "1");
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(TinyWhisperModel::write(dir.filePath("tiny.bin")));
        // The recognizer comes from a model file freshly written for each test.
        recognizer = WhisperRecognizer::load(dir.filePath("tiny.bin"));
    }
    QTemporaryDir dir;
    std::shared_ptr<WhisperRecognizer> recognizer;
};
} // namespace

TEST(WhisperRecognizerWords, LeadingSpaceStartsAWordAndOtherTokensJoinIt)
{
    // "[_BEG_] Um, so I think[_TT_50]" with whisper's 10 ms times.
    const std::vector<RecognizedToken> tokens{
        {50363, "[_BEG_]", 0, 0, 0.99f},  {1, " Um", 10, 30, 0.5f},   {2, ",", 30, 32, 0.7f},
        {3, " so", 40, 55, 0.9f},         {4, " I", 60, 62, 0.8f},    {5, " th", 70, 80, 0.6f},
        {6, "ink", 80, 95, 1.0f},         {50414, "[_TT_50]", 100, 100, 0.9f},
    };
    // Trace: " Um" starts a word and "," joins it, so the word spans 10 to 32, that is 0.10 to
    // 0.32 s. Its probability is the mean (0.5 + 0.7) / 2 = 0.6. Likewise " think" is (0.6 + 1.0)
    // / 2 = 0.8. The special [_BEG_] and [_TT_50] tokens add nothing.
    expectWords(WhisperRecognizer::resultFromTokens(tokens, eot),
                {{" Um,", 0.10f, 0.32f, 0.6f},
                 {" so", 0.40f, 0.55f, 0.9f},
                 {" I", 0.60f, 0.62f, 0.8f},
                 {" think", 0.70f, 0.95f, 0.8f}});
}

TEST(WhisperRecognizerWords, EdgeCasesOfTokenTables)
{
    struct Case {
        const char* name;
        std::vector<RecognizedToken> tokens;
        std::vector<Expected> words;
    };
    // In the split-word case the special token's probability of 1 is left out: (0.2 + 0.4) / 2 =
    // 0.3. The bytes C3 and A9 only form é once joined, and that word ends at 12, that is 0.12 s.
    const std::vector<Case> cases{
        {"no tokens", {}, {}},
        {"only special tokens", {{eot, "[_EOT_]", 0, 0, 1}, {50363, "[_BEG_]", 0, 0, 1}}, {}},
        {"first token without a space still starts a word",
         {{1, "Hello", 0, 20, 0.5f}, {2, " there", 20, 40, 0.5f}},
         {{"Hello", 0.0f, 0.2f, 0.5f}, {" there", 0.2f, 0.4f, 0.5f}}},
        {"a special token inside a word is skipped, not a break",
         {{1, " wor", 0, 10, 0.2f}, {50400, "[_TT_37]", 10, 10, 1}, {2, "ds", 10, 20, 0.4f}},
         {{" words", 0.0f, 0.2f, 0.3f}}},
        {"a multi-byte character split across tokens is rejoined",
         {{1, " caf", 0, 10, 1}, {2, "\xC3", 10, 11, 1}, {3, "\xA9", 11, 12, 1}},
         {{" caf\u00e9", 0.0f, 0.12f, 1.0f}}},
        {"a lone space token is a (blank) word of its own",
         {{220, " ", 0, 5, 1}, {1, " yes", 5, 10, 1}},
         {{" ", 0.0f, 0.05f, 1.0f}, {" yes", 0.05f, 0.1f, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectWords(WhisperRecognizer::resultFromTokens(c.tokens, eot), c.words);
    }
}

// Where a ggml whisper file's vocabulary ends and its first weight begins.
qint64 endOfVocabulary(const QByteArray& model)
{
    // memcpy reads four bytes from any offset without an alignment requirement.
    const auto i32 = [&](qint64 at) {
        qint32 v = 0;
        std::memcpy(&v, model.constData() + at, 4);
        return qint64(v);
    };
    // Skips twelve 4-byte header values. Then it reads two counts and steps over them plus count ×
    // count 4-byte values; counts of 2 and 3 would skip 8 + 24 = 32 bytes. Finally it reads the
    // token count and steps over each token, each prefixed by its 4-byte length.
    qint64 at = 12 * 4;
    at += 8 + i32(at) * i32(at + 4) * 4;
    const qint64 tokens = i32(at);
    at += 4;
    for (qint64 t = 0; t < tokens; ++t)
        at += 4 + i32(at);
    return at;
}

TEST(WhisperRecognizerLoad, MissingOrInvalidModelFilesFail)
{
    QTemporaryDir dir;
    QFile junk(dir.filePath("junk.bin"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    ASSERT_TRUE(TinyWhisperModel::write(dir.filePath("full.bin")));
    QFile full(dir.filePath("full.bin"));
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray model = full.readAll();
    // A file cut short anywhere must fail cleanly, not read past its end nor load what is there:
    // whisper.cpp itself takes a file that ends before its first weight for an empty model.
    const std::vector<std::pair<const char*, qint64>> cuts{
        {"empty", 0},
        {"inside the header", 100},
        {"inside the vocabulary", endOfVocabulary(model) - 1000},
        {"right after the vocabulary", endOfVocabulary(model)},
        {"half way", model.size() / 2},
        {"inside the last weight", model.size() - 1},
    };
    // A missing file and 4 KB of junk each have their own message. Every cut below must say the
    // file ends too soon.
    std::vector<std::pair<QString, QString>> cases{
        {dir.filePath("missing.bin"), "Speech model file not found: "},
        {junk.fileName(), "Could not load speech model "},
    };
    for (const auto& [name, size] : cuts) {
        // Naming each cut by its size keeps the files apart.
        const QString path = dir.filePath(QStringLiteral("cut-%1.bin").arg(size));
        QFile cut(path);
        EXPECT_TRUE(cut.open(QIODevice::WriteOnly)) << name;
        cut.write(model.left(size));
        cut.close();
        cases.emplace_back(path, QStringLiteral("Could not load speech model \"%1\": the file ends before its ").arg(path));
    }
    for (const auto& [path, prefix] : cases) {
        try {
            WhisperRecognizer::load(path);
            ADD_FAILURE() << "expected a failure for " << path.toStdString();
        } catch (const AppError& error) {
            EXPECT_TRUE(error.description().startsWith(prefix)) << error.description().toStdString();
        }
    }
    // The whole file loads.
    EXPECT_NE(WhisperRecognizer::load(full.fileName()), nullptr);
}

TEST_F(TinyModel, TranscribesSpeechIntoTimedWords)
{
    const QString wav = dir.filePath("speech.wav");
    // Only the shape of the output is checked, not the words, since the tiny model's text is not
    // meaningful.
    ASSERT_TRUE(SpeechSamples::speak(wav, {"Um, so I think I think this is really great"}));
    const std::vector<RecognitionResult> results = recognizer->transcribeFile(wav);
    ASSERT_FALSE(results.empty());
    size_t words = 0;
    for (const auto& result : results)
        words += result.allWords.size();
    EXPECT_GT(words, 0u);
    expectWellFormed(results, 5.0);
}

TEST_F(TinyModel, SilenceAndLongFilesRunToTheEnd)
{
    const QString silence = dir.filePath("silence.wav");
    // Amplitude 0.0 writes silence, which must transcribe without error.
    ASSERT_TRUE(SpeechSamples::writeTone(silence, 5, 48000, 1, 440, 0.0));
    expectWellFormed(recognizer->transcribeFile(silence), 5.0);

    // Two minutes span four 30 s windows; words of later windows come after earlier ones.
    const QString longFile = dir.filePath("long.wav");
    ASSERT_TRUE(SpeechSamples::writeTone(longFile, 120, 48000, 1, 300, 0.2));
    const std::vector<RecognitionResult> results = recognizer->transcribeFile(longFile);
    expectWellFormed(results, 120.0);
    // Starts must never go back across results, and some word must end past 60 s, proving that
    // later windows were reached.
    float lastStart = 0;
    float latestEnd = 0;
    for (const auto& result : results) {
        for (const auto& word : result.allWords) {
            EXPECT_GE(word.start, lastStart);
            lastStart = word.start;
            latestEnd = std::max(latestEnd, word.end);
        }
    }
    EXPECT_GT(latestEnd, 60.0f) << "recognition stopped early";
}

TEST_F(TinyModel, CancelledRecognizerRefusesWork)
{
    const QString silence = dir.filePath("silence.wav");
    ASSERT_TRUE(SpeechSamples::writeTone(silence, 1, 16000, 1, 440, 0.0));
    // Cancelling before any work makes the next transcription throw at once with this exact
    // message.
    recognizer->cancel();
    try {
        recognizer->transcribeFile(silence);
        ADD_FAILURE() << "expected a failure";
    } catch (const AppError& error) {
        EXPECT_EQ(error.description(), "Transcription was cancelled");
    }
}
