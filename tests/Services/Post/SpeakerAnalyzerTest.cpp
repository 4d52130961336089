/*
 * Tests SpeakerAnalyzer::assignSpeakers, which gives each transcript word to the track that is
 * loudest over the word's time span. writeWav builds 24-bit WAV files at chosen sample rates with
 * 440 Hz bursts at set amplitudes, and assign runs the coroutine to completion in a nested event
 * loop and rethrows any exception it raised. The cases cover windows computed at each track's own
 * sample rate, ties, reading only the first channel, host-only shortcuts that open no file, and
 * unreadable files reported with libsndfile's own text.
 */
#include "Services/Post/SpeakerAnalyzer.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <sndfile.h>

namespace {

struct Burst {
    double start;
    double end;
    float amplitude;
    int channel = 0;
};

// A 24-bit WAV of silence with 440 Hz tone bursts.
QString writeWav(const QString& path, int rate, double seconds, const std::vector<Burst>& bursts, int channels = 1)
{
    // For example, 8 s at 48 kHz gives 384000 frames, and a burst from 1.0 to 1.5 s fills frames
    // 48000 through 71999 of its channel in the interleaved buffer. Bursts that run past the end
    // are cut at the last frame.
    const auto frames = sf_count_t(std::llround(seconds * rate));
    std::vector<float> samples(size_t(frames) * size_t(channels), 0.0f);
    for (const auto& b : bursts)
        for (sf_count_t f = sf_count_t(b.start * rate); f < sf_count_t(b.end * rate) && f < frames; ++f)
            samples[size_t(f) * size_t(channels) + size_t(b.channel)] =
                b.amplitude * float(std::sin(2 * M_PI * 440.0 * double(f) / rate));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    // The samples are given as floats in [-1, 1], and libsndfile converts them to 24-bit integers
    // on write.
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file) {
        EXPECT_EQ(sf_writef_float(file, samples.data(), frames), frames);
        sf_close(file);
    }
    // Returns the path so calls can sit directly inside track lists.
    return path;
}

TranscriptWord word(const char* text, double start, double end)
{
    // The confidence and filler tag are set so the tests can check that assignment passes them
    // through unchanged. The speaker starts empty.
    return {QUuid::createUuid(), QString::fromUtf8(text), start, end, 0.8f, std::nullopt, WordTag::filler};
}

// Awaits the attribution in a nested event loop and rethrows its error here
// (QCoro::waitFor keeps waiting when the awaited task throws).
std::vector<TranscriptWord> assign(const std::vector<TranscriptWord>& words, SessionMode mode,
                                   const std::vector<SpeakerAudioTrack>& tracks)
{
    // done is checked before exec because the task may finish before the loop starts. A quit()
    // issued then is lost, and exec would block forever.
    QEventLoop loop;
    bool done = false;
    std::vector<TranscriptWord> result;
    std::exception_ptr error;
    auto run = [&]() -> QCoro::Task<> {
        try {
            auto task = SpeakerAnalyzer::assignSpeakers(words, mode, tracks);
            result = co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    // The task object is held in a variable so the coroutine stays alive until assign returns.
    auto running = run();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return result;
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(SpeakerAnalyzerTest, EachWordGoesToItsLoudestTrack)
{
    QTemporaryDir dir;
    // Three rates: a window computed with another track's rate would land on another burst
    // (1.0–1.5 s at 48 kHz is 3.0–4.5 s at 16 kHz).
    const std::vector<SpeakerAudioTrack> tracks{
        {Speaker::participant(1), writeWav(dir.filePath("a.wav"), 48000, 8, {{1.0, 1.5, 0.5f}, {5.0, 5.5, 0.3f}})},
        {Speaker::participant(2), writeWav(dir.filePath("b.wav"), 44100, 8, {{2.0, 2.5, 0.5f}, {5.0, 5.5, 0.6f}})},
        {Speaker::participant(3), writeWav(dir.filePath("c.wav"), 16000, 8, {{0.0, 0.5, 0.5f}, {3.0, 4.5, 0.8f}})},
    };
    struct Case {
        TranscriptWord word;
        int expected; // participant number
    };
    const std::vector<Case> cases{
        {word("one", 1.0, 1.5), 1},
        {word("two", 2.0, 2.5), 2},
        {word("three", 3.2, 3.6), 3},
        {word("both", 5.0, 5.5), 2},           // louder of two bursts
        {word("early", -1.0, 0.4), 3},         // window starts at sample 0
        {word("silence", 6.0, 6.5), 1},        // level 0 everywhere: first track
        {word("late", 20.0, 21.0), 1},         // after every track's end
        {word("backwards", 2.5, 2.0), 1},      // end before start: empty window
        {word("nan", nan, 2.5), 1},            // bounds that are no sample position
        {word("inf", 2.0, inf), 1},
        {word("huge", 2.0, 1e300), 1},
        {word("negative huge", -1e300, 2.5), 1},
    };
    std::vector<TranscriptWord> words;
    for (const auto& c : cases)
        words.push_back(c.word);

    const auto result = assign(words, SessionMode::group, tracks);
    ASSERT_EQ(result.size(), cases.size());
    // Apart from the speaker, each result must match its input word field for field and in the
    // same order.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].word.text.toStdString());
        EXPECT_EQ(result[i].speaker, Speaker::participant(cases[i].expected));
        auto unchanged = result[i];
        unchanged.speaker = std::nullopt;
        EXPECT_EQ(unchanged.id, words[i].id);
        EXPECT_EQ(unchanged.text, words[i].text);
        EXPECT_EQ(unchanged.confidence, words[i].confidence);
        EXPECT_EQ(unchanged.tag, words[i].tag);
    }
}

TEST(SpeakerAnalyzerTest, EqualLevelsGoToTheEarlierTrack)
{
    QTemporaryDir dir;
    const QString a = writeWav(dir.filePath("a.wav"), 48000, 3, {{1.0, 2.0, 0.4f}});
    const QString b = writeWav(dir.filePath("b.wav"), 48000, 3, {{1.0, 2.0, 0.4f}});
    const Speaker first = Speaker::participant(4);
    const Speaker second = Speaker::host();
    // The same two equal tracks are tried in both orders, so the winner follows position rather
    // than the speaker's identity.
    for (const auto& tracks : {std::vector<SpeakerAudioTrack>{{first, a}, {second, b}},
                               std::vector<SpeakerAudioTrack>{{second, b}, {first, a}}}) {
        const auto result = assign({word("same", 1.2, 1.8)}, SessionMode::group, tracks);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].speaker, tracks[0].speaker);
    }
}

TEST(SpeakerAnalyzerTest, OnlyTheFirstChannelCounts)
{
    QTemporaryDir dir;
    // Loud on its second channel only, silent on the first.
    const QString stereo = writeWav(dir.filePath("stereo.wav"), 48000, 3, {{1.0, 2.0, 0.9f, 1}}, 2);
    const QString mono = writeWav(dir.filePath("mono.wav"), 48000, 3, {{1.0, 2.0, 0.1f}});
    const auto result = assign({word("hello", 1.0, 2.0)}, SessionMode::group,
                               {{Speaker::participant(1), stereo}, {Speaker::participant(2), mono}});
    // The stereo track's loud second channel is ignored, so the quiet mono track wins.
    EXPECT_EQ(result.at(0).speaker, Speaker::participant(2));
}

TEST(SpeakerAnalyzerTest, HostWithoutReadingFiles)
{
    // Missing files show that nothing is opened on these paths.
    const std::vector<SpeakerAudioTrack> three{{Speaker::participant(1), "/nonexistent/a.wav"},
                                               {Speaker::participant(2), "/nonexistent/b.wav"},
                                               {Speaker::participant(3), "/nonexistent/c.wav"}};
    struct Case {
        const char* name;
        SessionMode mode;
        std::vector<SpeakerAudioTrack> tracks;
    };
    const std::vector<Case> cases{
        {"solo, three tracks", SessionMode::solo, three},
        {"group, one guest track", SessionMode::group, {{Speaker::participant(5), "/nonexistent/a.wav"}}},
        {"group, no track", SessionMode::group, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Solo mode, and group mode with fewer than two tracks, give every word to the host
        // without reading any audio.
        const auto result = assign({word("hi", 0, 0.5), word("there", 0.5, 1.0)}, c.mode, c.tracks);
        ASSERT_EQ(result.size(), 2u);
        for (const auto& w : result)
            EXPECT_EQ(w.speaker, Speaker::host());
    }
    // An empty word list yields an empty result.
    EXPECT_TRUE(assign({}, SessionMode::solo, three).empty());
}

TEST(SpeakerAnalyzerTest, UnreadableTrackFailsWithTheReadersText)
{
    QTemporaryDir dir;
    const QString good = writeWav(dir.filePath("good.wav"), 48000, 1, {});
    QFile text(dir.filePath("notes.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("these are not samples");
    text.close();

    struct Case {
        QString path;
        QString description;
    };
    const std::vector<Case> cases{
        {dir.filePath("missing.wav"), "System error : No such file or directory."},
        {text.fileName(), "Format not recognised."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            assign({word("hi", 0, 0.5)}, SessionMode::group,
                   {{Speaker::host(), good}, {Speaker::participant(1), c.path}, {Speaker::participant(2), good}});
            ADD_FAILURE() << "no error";
        } catch (const SpeakerAnalyzer::AudioFileError& error) {
            EXPECT_EQ(error.description(), c.description);
        }
    }
}

TEST(SpeakerAnalyzerTest, ErrorTexts)
{
    // Each error kind has a fixed description.
    EXPECT_EQ(SpeakerAnalyzerError(SpeakerAnalyzerError::Kind::bufferCreationFailed).description(),
              "Failed to create audio buffer");
    EXPECT_EQ(SpeakerAnalyzerError(SpeakerAnalyzerError::Kind::unsupportedFormat).description(),
              "Unsupported audio format");
}

} // namespace
