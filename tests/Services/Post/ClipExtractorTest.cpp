/*
 * Checks ClipExtractor::extractClips, which turns a transcript, recording markers and the
 * recording's length into scored clip suggestions of four kinds: manual markers, topic segments,
 * question-and-answer moments and rapid speaker alternation. Helpers build one-segment transcripts
 * from timed words. The extract wrapper asserts, on every result, the properties callers rely on:
 * non-negative ordered bounds, scores in [0, 1] sorted in descending order, and no speaker.
 * withReason then picks out one kind and sorts it by start time, so each test can compare that
 * kind alone. Group mode adds the two conversational kinds, which solo mode leaves out.
 */
#include "Services/Post/ClipExtractor.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <optional>

namespace {

const Speaker host = Speaker::host();
const Speaker guest = Speaker::participant(1);

// Confidence is fixed at 0.9, and the speaker defaults to none, which the exchange and Q&A tests
// rely on.
TranscriptWord makeWord(const QString& text, double start, double end, WordTag tag = WordTag::content,
                        std::optional<Speaker> speaker = std::nullopt)
{
    return {QUuid::createUuid(), text, start, end, 0.9f, std::move(speaker), tag};
}

// All words in one segment that ends at `duration` (default: the last word's end).
Transcript transcriptOf(std::vector<TranscriptWord> words, std::optional<double> duration = std::nullopt)
{
    Transcript t{QUuid::createUuid(), {}, {host}, "en", QDateTime::currentDateTimeUtc()};
    // With no words and no duration the transcript gets no segment at all, which the marker test
    // uses as a recording without speech.
    if (!words.empty() || duration) {
        const double start = words.empty() ? 0 : words.front().startTime;
        // An explicit duration lets the segment outlast its last word, as the 30 s exchange
        // windows need.
        const double end = duration ? *duration : words.back().endTime;
        t.segments.push_back({QUuid::createUuid(), std::nullopt, start, end, std::move(words)});
    }
    return t;
}

// `count` words cycling through `vocabulary`, one every `step` seconds from `t0`, each `length` long.
std::vector<TranscriptWord> grid(const QStringList& vocabulary, int count, double t0 = 0, double step = 0.5,
                                 double length = 0.4)
{
    // With the default step and length, n words span 0.5 n − 0.1 s, so 120 words end at 59.9 s.
    std::vector<TranscriptWord> words;
    for (int k = 0; k < count; ++k)
        words.push_back(makeWord(vocabulary[k % vocabulary.size()], t0 + k * step, t0 + k * step + length));
    return words;
}

void append(std::vector<TranscriptWord>& to, const std::vector<TranscriptWord>& words)
{
    to.insert(to.end(), words.begin(), words.end());
}

// The suggestions of one kind, in time order.
std::vector<ClipSuggestion> withReason(const std::vector<ClipSuggestion>& clips, const char* reason)
{
    std::vector<ClipSuggestion> found;
    for (const auto& c : clips)
        if (c.reason == QLatin1String(reason))
            found.push_back(c);
    // The stable sort keeps the score order of suggestions that start at the same time.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
    return found;
}

// What every caller may rely on, checked on every result. The recording lasts as long as its
// transcript unless `recording` says otherwise.
std::vector<ClipSuggestion> extract(const Transcript& t, SessionMode mode, const std::vector<RecordingMarker>& markers = {},
                                    std::optional<double> recording = std::nullopt)
{
    // The recording length defaults to the transcript's duration, so marker windows end there
    // unless a test passes a longer recording.
    auto clips = ClipExtractor::extractClips(t, mode, markers, recording.value_or(t.duration()));
    for (size_t i = 0; i < clips.size(); ++i) {
        EXPECT_GE(clips[i].startTime, 0.0) << clips[i].title.toStdString();
        EXPECT_LE(clips[i].startTime, clips[i].endTime) << clips[i].title.toStdString();
        // Only marker clips must have positive length; the other kinds may have zero length.
        if (clips[i].reason == "Manual marker")
            EXPECT_LT(clips[i].startTime, clips[i].endTime) << clips[i].title.toStdString();
        EXPECT_GE(clips[i].score, 0.0);
        EXPECT_LE(clips[i].score, 1.0);
        EXPECT_FALSE(clips[i].speaker.has_value());
        if (i > 0) {
            // Suggestions come back by descending score, and ties keep the order of their kind, as
            // OrderAndModes checks.
            EXPECT_GE(clips[i - 1].score, clips[i].score);
        }
    }
    return clips;
}

RecordingMarker marker(double t, const char* label) { return {QUuid::createUuid(), t, label}; }

// compost appears twice in each cycle of 21 words, so it outnumbers garden and tomato, which tie
// and follow in the order they first appear.
const QStringList gardenWords{"garden",   "tomato", "compost", "harvest", "seedling", "trellis", "compost",
                              "mulch",    "pruning", "greenhouse", "watering", "soil",  "basil",   "pepper",
                              "cucumber", "zucchini", "lettuce", "radish", "carrot", "onion", "spinach"};
// Twenty distinct words, so 120 words use each six times and the title is the first three in list
// order.
const QStringList engineWords{"engine", "piston", "gearbox", "clutch", "exhaust", "radiator", "battery",
                              "spark",  "turbo",  "chassis", "axle",   "brake",   "tyre",     "wheel",
                              "bumper", "headlight", "mirror", "wiper", "dashboard", "throttle"};
// Half of these are stop words, which halves the keyword density.
const QStringList spaceWords{"planet", "orbit", "comet", "galaxy", "nebula", "telescope", "asteroid",
                             "meteor", "eclipse", "crater", "the",   "and",    "with",   "from",
                             "this",   "that",  "have",    "would", "could",  "should"};

TEST(ClipExtractorTest, TopicBlocksScoresTitlesAndOrder)
{
    // Three topics of 120 content words; the middle one has a filler after every fourth word.
    std::vector<TranscriptWord> words = grid(gardenWords, 120);
    double t = 60;
    // Every fourth engine word is followed by a filler 0.5 s later, 30 fillers in all. The last
    // filler, at 134.5 s, falls after the block's last content word at 134.0 to 134.4 s, so only
    // 29 lie among the block's 149 words.
    for (int k = 0; k < 120; ++k) {
        words.push_back(makeWord(engineWords[k % 20], t, t + 0.4));
        t += 0.5;
        if (k % 4 == 3) {
            words.push_back(makeWord("um", t, t + 0.4, WordTag::filler));
            t += 0.5;
        }
    }
    // The space topic starts at t = 135 s, after that last filler.
    append(words, grid(spaceWords, 120, t));
    const Transcript transcript = transcriptOf(words);

    const auto clips = extract(transcript, SessionMode::solo, {marker(100, "Great answer"), marker(3, "Intro")});
    // Two markers and three topic blocks.
    ASSERT_EQ(clips.size(), 5u);

    // Both markers score 0.9 and keep the order they were given in, not their time order.
    EXPECT_EQ(clips[0].title, "Great answer");
    EXPECT_EQ(clips[1].title, "Intro");
    for (int i : {0, 1}) {
        EXPECT_EQ(clips[i].reason, "Manual marker");
        EXPECT_DOUBLE_EQ(clips[i].score, 0.9);
        EXPECT_TRUE(clips[i].topicKeywords.empty());
    }

    struct Expected {
        const char* title;
        std::vector<QString> keywords;
        double score;
        double start;
        double end;
    };
    // Garden: density 1 (0.3) + fluency 0.2 + length bonus 0.2. Engine: 29 fillers among its
    // 149 span words lower the fluency term. Space: density 0.5.
    const std::vector<Expected> expected{
        {"Compost, Garden, Tomato", {"compost", "garden", "tomato", "harvest", "seedling"}, 0.7, 0.0, 59.9},
        {"Engine, Piston, Gearbox", {"engine", "piston", "gearbox", "clutch", "exhaust"},
         0.3 + 0.2 * (1 - 29.0 / 149.0) + 0.2, 60.0, 60.0 + 149 * 0.5 - 0.1},
        {"Planet, Orbit, Comet", {"planet", "orbit", "comet", "galaxy", "nebula"}, 0.55, t, t + 59.9},
    };
    // Each block lasts between 30 and 120 s, which earns the 0.2 length bonus. The engine block
    // ends at its 149th word: 60 + 149 × 0.5 − 0.1 = 134.4 s.
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& clip = clips[2 + i];
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(clip.reason, "Topic segment");
        EXPECT_EQ(clip.title, expected[i].title);
        EXPECT_EQ(clip.topicKeywords, expected[i].keywords);
        EXPECT_NEAR(clip.score, expected[i].score, 1e-9);
        EXPECT_NEAR(clip.startTime, expected[i].start, 1e-9);
        EXPECT_NEAR(clip.endTime, expected[i].end, 1e-9);
    }
}

TEST(ClipExtractorTest, TopicBoundariesNeedThreeSimilarities)
{
    // Two topics, half the content words each: a boundary can only appear from 120 words on.
    struct Case {
        int contentWords;
        size_t blocks;
    };
    // Below 120 content words every transcript stays one block, and no words give no block at all.
    // At 120 the garden and engine halves split.
    for (const auto& c : {Case{0, 0}, Case{1, 1}, Case{79, 1}, Case{80, 1}, Case{99, 1}, Case{100, 1}, Case{119, 1},
                          Case{120, 2}}) {
        SCOPED_TRACE(c.contentWords);
        const int half = c.contentWords / 2;
        auto words = grid(gardenWords, half);
        append(words, grid(engineWords, c.contentWords - half, half * 0.5));
        const auto topics = withReason(extract(transcriptOf(words), SessionMode::solo), "Topic segment");
        ASSERT_EQ(topics.size(), c.blocks);
        if (c.blocks == 2) {
            // The first half's 60 words end at 60 × 0.5 − 0.1 = 29.9 s.
            EXPECT_NEAR(topics[0].endTime - topics[0].startTime, 29.9, 1e-9);
            EXPECT_EQ(topics[0].title, "Compost, Garden, Tomato");
            EXPECT_EQ(topics[1].title, "Engine, Piston, Gearbox");
        }
    }
}

TEST(ClipExtractorTest, DisfluenciesLowerOnlyTheFluencyOfTheirBlock)
{
    // Words 0.3 s long every 0.5 s; disfluent words fit in the gaps of the first block.
    auto content = grid(gardenWords, 120, 0, 0.5, 0.3);
    append(content, grid(engineWords, 120, 60, 0.5, 0.3));
    std::vector<TranscriptWord> mixed;
    int inserted = 0;
    const WordTag tags[] = {WordTag::filler, WordTag::falseStart, WordTag::repetition};
    for (size_t i = 0; i < content.size(); ++i) {
        mixed.push_back(content[i]);
        // i = 5, 15, …, 105 gives eleven insertions, all among the first 120 content words. Each
        // is 0.1 s long, sits in the 0.2 s gap after its word, and cycles through filler, false
        // start and repetition.
        if (i < 110 && i % 10 == 5) {
            const double s = content[i].endTime + 0.05;
            mixed.push_back(makeWord("uh", s, s + 0.1, tags[inserted++ % 3]));
        }
    }
    const auto plain = withReason(extract(transcriptOf(content), SessionMode::solo), "Topic segment");
    const auto disfluent = withReason(extract(transcriptOf(mixed), SessionMode::solo), "Topic segment");
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(disfluent.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Bounds, titles and keywords ignore disfluent words, so they match the plain transcript
        // exactly.
        EXPECT_EQ(disfluent[i].startTime, plain[i].startTime);
        EXPECT_EQ(disfluent[i].endTime, plain[i].endTime);
        EXPECT_EQ(disfluent[i].title, plain[i].title);
        EXPECT_EQ(disfluent[i].topicKeywords, plain[i].topicKeywords);
    }
    // Fluency counts disfluent words among all of the block's words: with 11 inserted, the first
    // block loses 0.2 × 11 / 131. The untouched second block keeps its score.
    EXPECT_NEAR(disfluent[0].score, plain[0].score - 0.2 * inserted / (120.0 + inserted), 1e-9);
    EXPECT_DOUBLE_EQ(disfluent[1].score, plain[1].score);
}

TEST(ClipExtractorTest, KeywordsAndTitles)
{
    struct Case {
        QStringList texts;
        const char* title;
        std::vector<QString> keywords;
    };
    // Titles capitalize only the first letter of each of the top three keywords, and at most five
    // keywords are kept. In the owl case, owl leads with two counts, the rest tie in order of
    // first appearance, and fox, the sixth, drops out. Apostrophes stay inside words, and
    // lower-casing also covers é.
    const std::vector<Case> cases{
        // Short words and keyword stop words only.
        {{"we", "are", "so", "in", "it", "to", "do", "Hi!", "the", "should"}, "Segment", {}},
        // Case and outer punctuation folded; equal counts keep their first appearance.
        {{"Tomato,", "gardens", "tomato.", "TOMATO", "Gardens!", "ok"}, "Tomato, Gardens", {"tomato", "gardens"}},
        {{"zebra", "apple", "zebra", "apple", "mango"}, "Zebra, Apple, Mango", {"zebra", "apple", "mango"}},
        {{"one", "two", "six", "ten", "owl", "fox", "owl"}, "Owl, One, Two", {"owl", "one", "two", "six", "ten"}},
        {{"O'BRIEN's", "café"}, "O'brien's, Café", {"o'brien's", "café"}},
    };
    // Each case is one short block in solo mode without markers, so exactly one topic clip
    // returns; with no keywords its title falls back to "Segment".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<TranscriptWord> words;
        for (int i = 0; i < c.texts.size(); ++i)
            words.push_back(makeWord(c.texts[i], i * 0.5, i * 0.5 + 0.4));
        const auto clips = extract(transcriptOf(words), SessionMode::solo);
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_EQ(clips[0].title, c.title);
        EXPECT_EQ(clips[0].topicKeywords, c.keywords);
    }
}

TEST(ClipExtractorTest, ScoreFromRateVariabilityAndLength)
{
    // One topic block of distinct keywords (density term 0.3, fluency 0.2).
    const auto uniform = [](int count, double end) {
        auto words = grid(engineWords, count);
        // Moving the last word's end sets the block's length exactly, for example 60 words ending
        // at 30.0 s.
        words.back().endTime = end;
        return words;
    };
    const auto starts = [](std::vector<double> times) {
        std::vector<TranscriptWord> words;
        for (size_t i = 0; i < times.size(); ++i)
            words.push_back(makeWord(engineWords[int(i)], times[i], times[i] + 0.3));
        return words;
    };
    struct Case {
        const char* name;
        std::vector<TranscriptWord> words;
        double score;
    };
    // Rates come from 5 s windows, stepped by 2.5 s, that fit inside the block. In the uneven case
    // 8 words start in [0, 5) and 3 in [2.5, 7.5), giving 1.6 and 0.6 words/s and a deviation of
    // 0.5, which adds 0.15 × 0.5. Ten words get no rate term. Eleven words ending at 5.0 s fit
    // only one window, so there is no deviation.
    const std::vector<Case> cases{
        {"30 s", uniform(60, 30.0), 0.7},
        {"120 s", uniform(240, 120.0), 0.7},
        {"29.9 s", uniform(60, 29.9), 0.6},
        {"15 s", uniform(30, 15.0), 0.6},
        {"180 s", uniform(360, 180.0), 0.6},
        {"14.9 s", uniform(30, 14.9), 0.5},
        {"180.1 s", uniform(361, 180.1), 0.5},
        // Rates 1.6 and 0.6 words/s in the windows at 0 and 2.5 s: deviation 0.5.
        {"11 words, uneven", starts({0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 8, 8.5, 9}), 0.5 + 0.15 * 0.5},
        {"10 words, uneven", starts({0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 8, 9}), 0.5},
        {"11 words in 5 s", starts({0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 4.7}), 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clips = extract(transcriptOf(c.words), SessionMode::solo);
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_NEAR(clips[0].score, c.score, 1e-9);
    }
}

TEST(ClipExtractorTest, MarkerWindows)
{
    // One word from 99 to 100 s, so the transcript lasts 100 s.
    const Transcript hundred = transcriptOf(grid(QStringList{"a"}, 1, 99.0, 1, 1.0)); // duration 100
    const Transcript empty = transcriptOf({});
    struct Case {
        const Transcript* transcript;
        double recording; // the recording's length
        double time;
        std::optional<std::pair<double, double>> window; // none: no suggestion
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A marker at t gets [t − 5, t + 30], clipped below at 0. Above, it is clipped at the
    // transcript's end while t lies before that end, and at the recording's length from t = 100
    // on. For example, 50 gives 45 to 80, and 128 in a 130 s recording gives 123 to 130. If the
    // clipped start reaches the end (135 against 130, or 105 in a 100 s recording) or t is NaN, no
    // suggestion is made.
    const std::vector<Case> cases{
        // Inside the transcript: 5 s before to 30 s after, ending with the transcript.
        {&hundred, 130, 3, {{0, 33}}},
        {&hundred, 130, 50, {{45, 80}}},
        {&hundred, 130, 90, {{85, 100}}},
        {&hundred, 100, 90, {{85, 100}}},
        // After the last word (a silent outro): the same window, ending with the recording.
        {&hundred, 130, 100, {{95, 130}}},
        {&hundred, 130, 104, {{99, 130}}},
        {&hundred, 200, 110, {{105, 140}}},
        {&hundred, 130, 128, {{123, 130}}},
        // Pressed as the take stopped, a little past what its files hold.
        {&hundred, 130, 131.5, {{126.5, 130}}},
        // Nothing of the recording in its window: no suggestion rather than an empty one.
        {&hundred, 130, 135, std::nullopt},
        {&hundred, 130, 1000, std::nullopt},
        {&hundred, 100, 104, {{99, 100}}},
        {&hundred, 100, 105, std::nullopt},
        {&hundred, 130, nan, std::nullopt},
        // No speech at all: every marker by the recording's length.
        {&empty, 60, 0, {{0, 30}}},
        {&empty, 60, 4, {{0, 34}}},
        {&empty, 60, 20, {{15, 50}}},
        {&empty, 60, 58, {{53, 60}}},
        {&empty, 0, 20, std::nullopt},
        {&empty, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "marker " << c.time << " in a recording of " << c.recording);
        const auto markers = withReason(
            extract(*c.transcript, SessionMode::group, {marker(c.time, "Here")}, c.recording), "Manual marker");
        if (!c.window) {
            EXPECT_TRUE(markers.empty());
            continue;
        }
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_EQ(markers[0].title, "Here");
        EXPECT_DOUBLE_EQ(markers[0].score, 0.9);
        EXPECT_DOUBLE_EQ(markers[0].startTime, c.window->first);
        EXPECT_DOUBLE_EQ(markers[0].endTime, c.window->second);
    }
    // Without markers an empty transcript yields nothing, even in group mode.
    EXPECT_TRUE(extract(empty, SessionMode::group).empty());
}

// Words one per `step` seconds from `from` up to (not including) `to`, by `speaker`.
std::vector<TranscriptWord> talk(std::optional<Speaker> speaker, double from, double to, double step = 1.0,
                                 const char* text = "word")
{
    std::vector<TranscriptWord> words;
    // The 1e-9 keeps `to` itself out when repeated additions of `step` land just below it.
    for (double t = from; t < to - 1e-9; t += step)
        words.push_back(makeWord(text, t, t + 0.5, WordTag::content, speaker));
    return words;
}

// 21 words, one every 1.4 s, changing speaker after every `run` words.
std::vector<TranscriptWord> alternating(int run, int count = 21, bool anonymous = false)
{
    std::vector<TranscriptWord> words;
    for (int i = 0; i < count; ++i) {
        // Runs alternate host, guest, host and so on; with `anonymous` the guest runs have no
        // speaker.
        std::optional<Speaker> speaker = (i / run) % 2 ? guest : host;
        if (anonymous && (i / run) % 2)
            speaker = std::nullopt;
        // The 21 default words span 0 to 28.5 s, so a 30 s window exists only because each case
        // sets the transcript's duration.
        words.push_back(makeWord("word", i * 1.4, i * 1.4 + 0.5, WordTag::content, speaker));
    }
    return words;
}

TEST(ClipExtractorTest, EngagingExchanges)
{
    struct Window {
        double start;
        double score;
    };
    struct Case {
        const char* name;
        std::vector<TranscriptWord> words;
        double duration;
        std::vector<Window> expected;
    };
    // The host speaks alone for 30 s. From word 32 the speaker changes every two words (guest at
    // 32 and 33, host at 34 and 35), giving 14 changes by word 58.
    auto grouped = talk(host, 0, 30);
    for (int i = 30; i < 60; ++i)
        grouped.push_back(makeWord("word", i, i + 0.5, WordTag::content, (i / 2) % 2 ? host : guest));
    // Windows last 30 s and score 2 × changes / words, kept within 1. alternating(1) has 20
    // changes among 21 words, and 2 × 20 / 21 exceeds 1, so it scores 1.0. A window needs at least
    // 21 words and 4 changes, and a missing speaker counts as a change like any other.
    const std::vector<Case> cases{
        {"29 s is too short", alternating(1), 29, {}},
        {"30 s: one window", alternating(1), 30, {{0, 1.0}}},
        // Changes over words, not over pairs: 5 changes among 21 words.
        {"every fourth word", alternating(4), 30, {{0, 2 * 5.0 / 21}}},
        {"3 changes are too few", alternating(6), 30, {}},
        {"4 changes", alternating(5), 30, {{0, 2 * 4.0 / 21}}},
        {"unattributed words change too", alternating(4, 21, true), 30, {{0, 2 * 5.0 / 21}}},
        {"20 words are too few", alternating(1, 20), 30, {}},
        // Windows at 0, 15 and 30 s; only the later two hold changes (7 and 14 among 30 words).
        {"15 s steps", grouped, 60, {{15, 2 * 7.0 / 30}, {30, 2 * 14.0 / 30}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto exchanges = withReason(extract(transcriptOf(c.words, c.duration), SessionMode::group),
                                          "Rapid speaker alternation");
        ASSERT_EQ(exchanges.size(), c.expected.size());
        for (size_t i = 0; i < exchanges.size(); ++i) {
            EXPECT_EQ(exchanges[i].title, "Engaging Exchange");
            EXPECT_DOUBLE_EQ(exchanges[i].startTime, c.expected[i].start);
            EXPECT_DOUBLE_EQ(exchanges[i].endTime, c.expected[i].start + 30);
            EXPECT_NEAR(exchanges[i].score, c.expected[i].score, 1e-9);
        }
    }
    std::vector<TranscriptWord> nobody;
    for (int i = 0; i < 30; ++i)
        nobody.push_back(makeWord("word", i, i + 0.5));
    // Words without any speaker never change speaker, so no exchange appears.
    EXPECT_TRUE(withReason(extract(transcriptOf(nobody), SessionMode::group), "Rapid speaker alternation").empty());
}

TEST(ClipExtractorTest, QuestionAndAnswerMoments)
{
    // The host asks at 20 s; the guest answers from 21 s.
    const auto conversation = [](double hostResumes, double guestUntil = 0, double questionAt = 20) {
        auto words = talk(host, questionAt - 10, questionAt);
        words.push_back(makeWord("ready?", questionAt, questionAt + 0.5, WordTag::content, host));
        append(words, talk(guest, questionAt + 1, guestUntil ? guestUntil : hostResumes));
        if (hostResumes > 0)
            append(words, talk(host, hostResumes, hostResumes + 5));
        return words;
    };
    struct Case {
        const char* name;
        std::vector<TranscriptWord> words;
        std::vector<std::pair<double, double>> expected;
    };
    // With one speaker the expected end is 35 s, where the host resumes after the gap, not 21 s,
    // where "because" follows straight away.
    auto sameSpeaker = talk(host, 10, 20);
    sameSpeaker.push_back(makeWord("why?", 20, 20.5, WordTag::content, host));
    sameSpeaker.push_back(makeWord("because", 21, 21.5, WordTag::content, host));
    append(sameSpeaker, talk(host, 35, 50));
    auto aloneAtEnd = talk(host, 0, 25);
    aloneAtEnd.push_back(makeWord("?", 25, 25.5, WordTag::content, host));
    auto anonymous = conversation(40);
    // Index 10 is the "ready?" word, which comes after the ten words of talk(host, 10, 20).
    anonymous[10].speaker = std::nullopt;
    // A moment starts 2 s before the question, clipped at 0, and ends where the asker speaks
    // again. If the asker never does, it ends at the transcript's last word or 60 s after the
    // answer starts (21 + 60 = 81), whichever comes first. Counting from the question at 20 s, 10
    // s is rejected, 119 s kept and 120 s rejected.
    const std::vector<Case> cases{
        {"asker speaks again", conversation(40), {{18, 40}}},
        {"question in the first 2 s starts at 0", conversation(12, 0, 1), {{0, 12}}},
        {"asker never again: end of transcript", conversation(0, 50), {{18, 49.5}}},
        {"asker never again: 60 s after the answer", conversation(0, 120), {{18, 81}}},
        {"one speaker throughout", sameSpeaker, {{18, 35}}},
        {"10 s is too short", conversation(30), {}},
        {"119 s", conversation(139), {{18, 139}}},
        {"120 s is too long", conversation(140), {}},
        {"lone question mark at the end", aloneAtEnd, {}},
        {"question without speaker", anonymous, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto moments = withReason(extract(transcriptOf(c.words), SessionMode::group), "Question and answer exchange");
        ASSERT_EQ(moments.size(), c.expected.size());
        for (size_t i = 0; i < moments.size(); ++i) {
            EXPECT_EQ(moments[i].title, "Q&A Moment");
            EXPECT_DOUBLE_EQ(moments[i].score, 0.7);
            EXPECT_DOUBLE_EQ(moments[i].startTime, c.expected[i].first);
            EXPECT_DOUBLE_EQ(moments[i].endTime, c.expected[i].second);
        }
    }
}

TEST(ClipExtractorTest, OrderAndModes)
{
    // 120 garden words by the host, a long answer by the guest from 30 s, then lively exchange.
    auto words = grid(gardenWords, 120);
    // Word 59, at 29.5 s, becomes the question. Guest words 60 to 79 answer from 30 s, and from
    // word 80, at 40 s, host and guest alternate word by word.
    words[59].text = "garden?";
    for (size_t i = 0; i < words.size(); ++i)
        words[i].speaker = i < 60 ? host : i < 80 ? guest : (i % 2 ? guest : host);
    const Transcript transcript = transcriptOf(words);
    const std::vector<RecordingMarker> markers{marker(40, "First"), marker(10, "Second")};

    const auto group = extract(transcript, SessionMode::group, markers);
    std::vector<std::pair<QString, QString>> order;
    for (const auto& c : group)
        order.push_back({c.reason, c.title});
    const std::vector<std::pair<QString, QString>> expected{
        {"Manual marker", "First"},
        {"Manual marker", "Second"},
        {"Topic segment", "Compost, Garden, Tomato"},
        {"Question and answer exchange", "Q&A Moment"},
        {"Rapid speaker alternation", "Engaging Exchange"},
    };
    EXPECT_EQ(order, expected);
    // The topic and the Q&A moment both score 0.7, and the topic stays first.
    EXPECT_DOUBLE_EQ(group[2].score, group[3].score); // equal scores keep their origin order
    // 29.5 − 2 = 27.5; the moment ends when the host resumes with word 80 at 40 s.
    EXPECT_DOUBLE_EQ(group[3].startTime, 27.5);
    EXPECT_DOUBLE_EQ(group[3].endTime, 40.0);

    // Solo mode drops the Q&A moment and the exchange, leaving the topic and both markers.
    const auto solo = extract(transcript, SessionMode::solo, markers);
    ASSERT_EQ(solo.size(), 3u);
    EXPECT_EQ(withReason(solo, "Topic segment").size(), 1u);
    EXPECT_EQ(withReason(solo, "Manual marker").size(), 2u);
}

} // namespace
