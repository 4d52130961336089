/*
 * Checks DisfluencyAnalyzer::analyze, which tags each transcript word as content, filler, false
 * start or repetition from its text and timing. It also checks removalRanges, which turns tagged
 * words into padded, merged time ranges for a chosen removal level. Words are built from text and
 * timing with a content tag and no speaker. Tags are compared as a string of one letter per word,
 * so a whole case reads at once. The last test feeds analyze's output straight into removalRanges,
 * tying the two together.
 */
#include "Services/Post/DisfluencyAnalyzer.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {

struct W {
    const char* text;
    double start;
    double end;
};

// Every word starts as content with confidence 0.9, so any other tag in a result came from
// analyze.
std::vector<TranscriptWord> makeWords(const std::vector<W>& entries)
{
    std::vector<TranscriptWord> words;
    for (const auto& w : entries)
        words.push_back({QUuid::createUuid(), QString::fromUtf8(w.text), w.start, w.end, 0.9f, std::nullopt,
                         WordTag::content});
    return words;
}

// One letter per word: C content, F filler, S false start, R repetition.
std::string tagLetters(const std::vector<TranscriptWord>& words)
{
    std::string letters;
    for (const auto& w : words)
        letters += w.tag == WordTag::content ? 'C' : w.tag == WordTag::filler ? 'F' : w.tag == WordTag::falseStart ? 'S' : 'R';
    return letters;
}

struct TagCase {
    const char* name;
    std::vector<W> words;
    const char* expected;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

// The name generator below turns each case's name into the test name, so names must be valid gtest
// identifiers.
class DisfluencyTags : public testing::TestWithParam<TagCase> {};

// The border cases pin exact comparisons. A 0.25 s pause before "so" exceeds 0.2 s, while "right"
// lasting 0.15 s is not short. A gap of exactly 0.15 s after "I" is no quick restart, and "then"
// at 0.1 s is not a short word. "deal," and "deal" differ, so punctuation blocks a repetition,
// although case does not.
TEST_P(DisfluencyTags, TagsEachWord)
{
    const auto& c = GetParam();
    EXPECT_EQ(tagLetters(DisfluencyAnalyzer::analyze(makeWords(c.words))), c.expected);
}

// Words last 0.25 s or more and follow each other without a pause unless a case says otherwise,
// so only the rule under test can fire.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisfluencyTags,
    testing::Values(
        // Hesitation sounds: always fillers, whatever case and punctuation.
        TagCase{"um_anywhere", {{"Hello", 0, 0.3}, {"um", 0.3, 0.6}, {"world", 0.6, 0.9}}, "CFC"},
        TagCase{"um_case_and_comma", {{"Okay", 0, 0.3}, {"Um,", 0.3, 0.6}, {"fine", 0.6, 0.9}}, "CFC"},
        TagCase{"hesitations_all", {{"UHH.", 0, 0.3}, {"hmm...", 0.3, 0.6}, {"(er)", 0.6, 0.9}, {"ah!", 0.9, 1.2}}, "FFFF"},
        // Context rule 1: a pause over 0.2 s before a contextual word.
        TagCase{"so_after_pause", {{"okay", 0, 0.4}, {"so", 0.65, 0.95}, {"then", 0.95, 1.3}}, "CFC"},
        // Rule 2: straight after a filler.
        TagCase{"so_after_filler", {{"okay", 0, 0.4}, {"um", 0.4, 0.6}, {"so", 0.6, 0.9}, {"next", 0.9, 1.3}}, "CFFC"},
        // Rule 3: a hesitation sound follows.
        TagCase{"well_before_uh", {{"okay", 0, 0.4}, {"well", 0.4, 0.7}, {"uh", 0.7, 0.9}, {"yes", 0.9, 1.3}}, "CFFC"},
        // Rule 4: "like" as the first word, but not in fluent speech.
        TagCase{"like_first", {{"like", 0, 0.2}, {"this", 0.2, 0.5}, {"works", 0.5, 0.9}}, "FCC"},
        TagCase{"like_fluent", {{"we", 0, 0.3}, {"like", 0.3, 0.5}, {"apples", 0.5, 0.9}}, "CCC"},
        // Rules 5 and 6: a short contextual word is a filler, one of 0.15 s or more is not.
        TagCase{"actually_long", {{"okay", 0, 0.4}, {"actually", 0.4, 0.7}, {"works", 0.7, 1.1}}, "CCC"},
        TagCase{"right_short", {{"okay", 0, 0.4}, {"right", 0.4, 0.5}, {"works", 0.5, 0.9}}, "CFC"},
        TagCase{"right_at_border", {{"okay", 0.0, 0.10}, {"right", 0.10, 0.25}, {"works", 0.25, 0.6}}, "CCC"},
        TagCase{"short_content_word", {{"okay", 0, 0.4}, {"cats", 0.4, 0.5}, {"purr", 0.5, 0.9}}, "CCC"},
        // Two-word fillers need a pause or a filler before their first word.
        TagCase{"you_know_after_pause", {{"okay", 0, 0.4}, {"you", 0.7, 0.95}, {"know", 0.95, 1.2}, {"things", 1.2, 1.6}}, "CFFC"},
        TagCase{"you_know_fluent", {{"okay", 0, 0.4}, {"you", 0.4, 0.65}, {"know", 0.65, 0.9}, {"things", 0.9, 1.3}}, "CCCC"},
        TagCase{"you_know_first", {{"You", 0, 0.25}, {"know,", 0.25, 0.5}, {"things", 0.5, 0.9}}, "CCC"},
        TagCase{"you_know_twice",
                {{"okay", 0, 0.4}, {"you", 0.7, 0.95}, {"know", 0.95, 1.2}, {"you", 1.2, 1.45}, {"know", 1.45, 1.7}, {"things", 1.7, 2.1}},
                "CFFFFC"},
        TagCase{"pairs_chain",
                {{"um", 0, 0.2}, {"I", 0.2, 0.45}, {"mean,", 0.45, 0.7}, {"sort", 0.7, 0.95}, {"of", 0.95, 1.2},
                 {"kind", 1.5, 1.75}, {"of", 1.75, 2.0}, {"done", 2.0, 2.4}},
                "FFFFFFFC"},
        // False starts: the same word twice (case and punctuation ignored) …
        TagCase{"the_the", {{"the", 0, 0.3}, {"the", 0.3, 0.6}, {"cat", 0.6, 1.0}}, "SCC"},
        TagCase{"The_the_comma", {{"The", 0, 0.3}, {"the,", 0.3, 0.6}, {"cat", 0.6, 1.0}}, "SCC"},
        // … or a short word under 0.2 s followed within 0.15 s.
        TagCase{"I_quick_restart", {{"I", 0.0, 0.1}, {"want", 0.15, 0.5}, {"tea", 0.5, 0.9}}, "SCC"},
        TagCase{"I_gap_at_border", {{"I", 0.0, 0.1}, {"want", 0.25, 0.5}, {"tea", 0.5, 0.9}}, "CCC"},
        TagCase{"I_duration_at_border", {{"I", 0.02, 0.22}, {"want", 0.22, 0.5}, {"tea", 0.5, 0.9}}, "CCC"},
        TagCase{"four_letters_not_short", {{"then", 0.0, 0.1}, {"want", 0.1, 0.5}, {"tea", 0.5, 0.9}}, "CCC"},
        TagCase{"last_word_never", {{"tea", 0.0, 0.3}, {"I", 0.3, 0.4}}, "CC"},
        // Repetitions: every occurrence but the last, two- then three-word phrases.
        TagCase{"I_think_thrice",
                {{"I", 0, 0.25}, {"think", 0.45, 0.7}, {"I", 0.9, 1.15}, {"think", 1.35, 1.6}, {"I", 1.8, 2.05}, {"think", 2.25, 2.5}},
                "RRRRCC"},
        TagCase{"I_think_false_starts_first",
                {{"I", 0, 0.1}, {"think", 0.2, 0.45}, {"I", 0.55, 0.65}, {"think", 0.75, 1.0}, {"I", 1.1, 1.2}, {"think", 1.3, 1.55}},
                "SRSRSC"},
        TagCase{"three_word_phrase",
                {{"we", 0, 0.3}, {"can", 0.3, 0.6}, {"do", 0.6, 0.9}, {"we", 0.9, 1.2}, {"can", 1.2, 1.5}, {"do", 1.5, 1.8}, {"it", 1.8, 2.1}},
                "RRRCCCC"},
        TagCase{"repetition_keeps_case_fold", {{"Big", 0, 0.3}, {"deal", 0.3, 0.6}, {"big", 0.6, 0.9}, {"deal", 0.9, 1.2}}, "RRCC"},
        TagCase{"repetition_punctuation_counts", {{"big", 0, 0.3}, {"deal,", 0.3, 0.6}, {"big", 0.6, 0.9}, {"deal", 0.9, 1.2}}, "CCCC"},
        TagCase{"one_word", {{"hello", 0, 0.3}}, "C"}),
    [](const testing::TestParamInfo<TagCase>& info) { return std::string(info.param.name); });

TEST(DisfluencyAnalyzerTest, AnalyzeChangesOnlyTags)
{
    // No words give no words.
    EXPECT_TRUE(DisfluencyAnalyzer::analyze({}).empty());

    // "um" is a filler, and of "the the" only the first becomes a false start.
    auto input = makeWords({{"okay", 0, 0.4}, {"um", 0.4, 0.6}, {"the", 0.6, 0.9}, {"the", 0.9, 1.2}, {"end", 1.2, 1.5}});
    // A speaker on one word shows that analyze keeps every field except the tag.
    input[0].speaker = Speaker::host();
    const auto output = DisfluencyAnalyzer::analyze(input);
    ASSERT_EQ(output.size(), input.size());
    EXPECT_EQ(tagLetters(output), "CFSCC");
    for (size_t i = 0; i < input.size(); ++i) {
        // Copying the input and taking only the new tag proves that no other field changed.
        auto expected = input[i];
        expected.tag = output[i].tag;
        EXPECT_EQ(output[i], expected) << i;
    }
}

using Range = DisfluencyAnalyzer::ClosedRange;

// Builds words with preset tags, bypassing analyze, so removal ranges can be checked on their own.
std::vector<TranscriptWord> tagged(const std::vector<std::pair<W, WordTag>>& entries)
{
    std::vector<TranscriptWord> words;
    for (const auto& [w, tag] : entries) {
        words.push_back(makeWords({w}).front());
        words.back().tag = tag;
    }
    return words;
}

void expectRanges(const std::vector<Range>& actual, const std::vector<Range>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        // A tolerance is needed because padding adds and subtracts 0.02 s in floating point.
        EXPECT_NEAR(actual[i].lowerBound, expected[i].lowerBound, 1e-9) << i;
        EXPECT_NEAR(actual[i].upperBound, expected[i].upperBound, 1e-9) << i;
    }
}

constexpr auto C = WordTag::content;
constexpr auto F = WordTag::filler;
constexpr auto S = WordTag::falseStart;
constexpr auto R = WordTag::repetition;

TEST(DisfluencyAnalyzerTest, RemovalRangesPerLevel)
{
    // Content words between the three disfluent words keep them in separate runs. Each range is
    // its word padded by 0.02 s on both sides, for example um at 1.0 to 1.2 becomes 0.98 to 1.22.
    const auto words = tagged({{{"um", 1.0, 1.2}, F}, {{"so", 1.2, 2.0}, C}, {{"I", 2.0, 2.1}, S}, {{"go", 2.1, 3.0}, C},
                               {{"we", 3.0, 3.3}, R}, {{"end", 3.3, 4.0}, C}});
    struct Case {
        DisfluencyRemovalLevel level;
        std::vector<Range> expected;
    };
    // Each level adds one tag: fillersOnly removes fillers, fillersAndFalseStarts adds false
    // starts, and aggressive adds repetitions.
    const std::vector<Case> cases{
        {DisfluencyRemovalLevel::none, {}},
        {DisfluencyRemovalLevel::fillersOnly, {{0.98, 1.22}}},
        {DisfluencyRemovalLevel::fillersAndFalseStarts, {{0.98, 1.22}, {1.98, 2.12}}},
        {DisfluencyRemovalLevel::aggressive, {{0.98, 1.22}, {1.98, 2.12}, {2.98, 3.32}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.level).toStdString());
        expectRanges(DisfluencyAnalyzer::removalRanges(words, c.level), c.expected);
    }
}

TEST(DisfluencyAnalyzerTest, RemovalRangesRunsPaddingAndMerging)
{
    struct Case {
        const char* name;
        std::vector<std::pair<W, WordTag>> words;
        std::vector<Range> expected;
    };
    // Consecutive removable words form one run from the first word's start to the last word's end,
    // whatever pause lies between, and padding applies after that. Runs merge when their padded
    // ranges overlap or touch (1.02 meets 1.02) but not when 1 ms apart (2.0 against 2.001). The
    // lower bound stops at 0.
    const std::vector<Case> cases{
        {"adjacent fillers form one run", {{{"um", 1.00, 1.20}, F}, {{"uh", 1.21, 1.30}, F}}, {{0.98, 1.32}}},
        {"a run spans a pause", {{{"um", 1.0, 1.2}, F}, {{"uh", 3.0, 3.2}, F}, {{"end", 3.2, 3.6}, C}}, {{0.98, 3.22}}},
        {"near runs overlap and merge",
         {{{"um", 1.0, 1.2}, F}, {{"a", 1.2, 1.23}, C}, {{"uh", 1.23, 1.4}, F}},
         {{0.98, 1.42}}},
        {"touching runs merge",
         {{{"um", 0.5, 1.0}, F}, {{"go", 1.0, 1.04}, C}, {{"uh", 1.04, 1.5}, F}},
         {{0.48, 1.52}}},
        {"runs 1 ms apart stay apart",
         {{{"um", 1.02, 1.98}, F}, {{"go", 1.98, 2.021}, C}, {{"uh", 2.021, 2.98}, F}},
         {{1.0, 2.0}, {2.001, 3.0}}},
        {"padding stops at 0", {{{"um", 0.01, 0.2}, F}, {{"okay", 0.2, 0.6}, C}}, {{0.0, 0.22}}},
        {"unordered runs come back sorted",
         {{{"um", 3.0, 3.1}, F}, {{"okay", 3.1, 3.5}, C}, {{"uh", 1.0, 1.1}, F}},
         {{0.98, 1.12}, {2.98, 3.12}}},
        // A run whose padded bounds cross, or with times that are not finite, is kept.
        {"crossed run is kept",
         {{{"um", 5.0, 5.1}, F}, {{"uh", 1.0, 1.1}, F}, {{"okay", 6.0, 6.4}, C}, {{"er", 7.0, 7.2}, F}},
         {{6.98, 7.22}}},
        {"non-finite run is kept",
         {{{"um", std::numeric_limits<double>::quiet_NaN(), 1.0}, F}, {{"okay", 1.0, 1.4}, C},
          {{"uh", 2.0, std::numeric_limits<double>::infinity()}, F}, {{"fine", 9.0, 9.4}, C}, {{"er", 10.0, 10.2}, F}},
         {{9.98, 10.22}}},
        {"no words", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With um at 5.0 followed by uh at 1.0, that run pads to 4.98 to 1.12 and is absent from
        // the result. So are the runs with a NaN start or an infinite end, which leaves only the
        // er run in those cases.
        const auto ranges = DisfluencyAnalyzer::removalRanges(tagged(c.words), DisfluencyRemovalLevel::aggressive);
        expectRanges(ranges, c.expected);
        for (size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_GE(ranges[i].lowerBound, 0.0);
            EXPECT_LE(ranges[i].lowerBound, ranges[i].upperBound);
            if (i > 0) {
                // Strictly greater, because ranges that touch would have merged, so results are
                // sorted and disjoint.
                EXPECT_GT(ranges[i].lowerBound, ranges[i - 1].upperBound);
            }
        }
    }
}

TEST(DisfluencyAnalyzerTest, AnalyzedWordsFeedRemovalRanges)
{
    // "Okay, um, so … I I want coffee": fillers, a pause, then a false start.
    const auto words = DisfluencyAnalyzer::analyze(makeWords({{"Okay,", 0.0, 0.4}, {"um,", 0.4, 0.6}, {"so", 0.6, 0.9},
                                                              {"I", 1.5, 1.6}, {"I", 1.6, 1.85}, {"want", 1.85, 2.2},
                                                              {"coffee", 2.2, 2.6}}));
    // "so" follows a filler, so it is a filler too. The first "I" repeats the next word and is
    // tagged a false start.
    EXPECT_EQ(tagLetters(words), "CFFSCCC");
    // The fillers um and so form one run, 0.4 to 0.9, padded to 0.38 to 0.92. With false starts
    // that run extends to the first "I", which ends at 1.6, padded to 1.62.
    expectRanges(DisfluencyAnalyzer::removalRanges(words, DisfluencyRemovalLevel::fillersOnly), {{0.38, 0.92}});
    // The false start joins the fillers' run across the pause.
    expectRanges(DisfluencyAnalyzer::removalRanges(words, DisfluencyRemovalLevel::fillersAndFalseStarts),
                 {{0.38, 1.62}});
}

} // namespace
