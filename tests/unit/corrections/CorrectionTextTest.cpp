/*
 * Checks the text functions that turn an edited sentence into word replacements: splitting into
 * tokens, measuring the edit distance, deciding whether two tokens are close, and pairing the
 * tokens of two texts. The first two are called through AppState, the others directly on
 * CorrectionText. Tables fix the expected results, and a random comparison ties the fast closeness
 * test to the exact distance. Both must agree on one limit: a distance of 3 is close, 4 is not.
 */
#include <random>

#include <gmock/gmock.h>

#include "App/AppState.h"
#include "Utils/CorrectionText.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAreArray;
using CorrectionText::WordPair;

TEST(CorrectionTextTest, TokenizerTable) {
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    };
    // Unicode spaces such as U+3000 and U+2028 separate tokens like ASCII ones. An ideograph is a
    // token by itself and also ends the word before it, so "用Swift写" gives three tokens without
    // any space. Punctuation stays attached to its word.
    const std::vector<Case> cases{
        {"", {}},
        {" \n\t\u3000 ", {}},
        {"  hello   world  ", {"hello", "world"}},
        {"line one\nline\u2028two", {"line", "one", "line", "two"}},
        {"Hello, world!", {"Hello,", "world!"}},
        {"我爱北京", {"我", "爱", "北", "京"}},
        {"用Swift写代码", {"用", "Swift", "写", "代", "码"}},
        {"㐀豈", {"㐀", "豈"}},  // extension A and a compatibility ideograph
        {"カタカナ、ひらがな", {"カタカナ、ひらがな"}},  // kana and full-width punctuation join
        {"cafe\u0301 ok", {"cafe\u0301", "ok"}},
        {"👍🏽 ok", {"👍🏽", "ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(AppState::tokenizeForCorrection(c.text), ElementsAreArray(c.tokens));
    }
}

TEST(CorrectionTextTest, DistanceTable) {
    struct Case {
        std::string a;
        std::string b;
        std::int64_t distance;
    };
    // The unit is the user-perceived character, not the byte or code point, so an emoji with a
    // skin tone counts as one. For "kitten" and "sitting" the 3 steps are k to s, e to i and an
    // added g.
    const std::vector<Case> cases{
        {"", "", 0},
        {"", "abc", 3},
        {"abcd", "", 4},
        {"kitten", "sitting", 3},
        {"flaw", "lawn", 2},
        {"ab", "ba", 2},  // no transposition step
        {"Hello", "hello", 1},
        {"world", "world,", 1},
        {"café", "cafe\u0301", 0},  // canonically equivalent
        {"北京", "南京", 1},
        {"👍🏽", "👍", 1},  // one user-perceived character each
        {"sunday", "saturday", 3},
        {"station", "stasion", 1},
        {"house", "mouse", 1},
        {"abcd", "wxyz", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(AppState::levenshteinDistance(c.a, c.b), c.distance);
        // Swapping the arguments must not change the distance.
        EXPECT_EQ(AppState::levenshteinDistance(c.b, c.a), c.distance);
        EXPECT_EQ(CorrectionText::isCloseReplacement(c.a, c.b), c.distance < 4);
    }
}

// The bounded test agrees with the exact distance on many words of a small
// alphabet (long ones included, where the band and the early stop matter).
TEST(CorrectionTextTest, TheBoundedTestAgreesWithTheExactDistance) {
    // The fixed seed repeats the same words on each run, so a failing pair can be reproduced.
    std::mt19937 random(20261219);
    const std::string alphabet = "abc";
    const auto word = [&] {
        std::string out;
        const int length = std::uniform_int_distribution<int>(0, 14)(random);
        for (int i = 0; i < length; ++i) out += alphabet[random() % alphabet.size()];
        return out;
    };
    int close = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string a = word();
        // About half of the pairs start as equal words; two independent words would seldom be
        // within the limit when long.
        std::string b = random() % 2 ? word() : a;
        // Small edits of a, so that near pairs are frequent.
        for (int edits = static_cast<int>(random() % 6); edits > 0 && !b.empty(); --edits)
            b[random() % b.size()] = alphabet[random() % alphabet.size()];
        if (random() % 3 == 0) b.insert(random() % (b.size() + 1), "c");
        const bool exact = CorrectionText::levenshteinDistance(a, b) < 4;
        // Adds one for each close pair; the bounds after the loop make sure that both answers came
        // up often among the 4000 pairs.
        close += exact;
        ASSERT_EQ(CorrectionText::isCloseReplacement(a, b), exact) << a << " / " << b;
    }
    EXPECT_GT(close, 500);
    EXPECT_LT(close, 3500);
}

TEST(CorrectionTextTest, AHugeTokenIsDecidedQuickly) {
    // About a million characters: a full distance table would need some 10^12 cells, so the test
    // only finishes if the work is bounded.
    const std::string huge(1 << 20, 'x');
    std::string edited = huge;
    edited[1000] = 'y';
    EXPECT_TRUE(CorrectionText::isCloseReplacement(huge, edited));
    EXPECT_FALSE(CorrectionText::isCloseReplacement(huge, std::string(1 << 20, 'z')));
    // Dropping four characters makes the lengths differ by 4, which alone puts the distance at the
    // limit.
    EXPECT_FALSE(CorrectionText::isCloseReplacement(huge, huge.substr(4)));
}

TEST(CorrectionTextTest, PairingTable) {
    struct Case {
        std::string name;
        std::string original;
        std::string edited;
        std::vector<WordPair> pairs;
    };
    // Tokens are paired by position. In "a the cat sat" the added first word moves the others by
    // one place, giving the/a, cat/the and sat/cat with distances 3, 3 and 1, all close enough to
    // be returned. A pair found twice is returned twice; dropping repeats is left to the caller.
    const std::vector<Case> cases{
        {"equal", "meet at the station", "meet at the station", {}},
        {"one word fixed", "meet at the stasion", "meet at the station", {{"stasion", "station"}}},
        {"unrelated word", "meet at the station", "meet at the airport", {}},
        {"distance 3", "a sunday b", "a saturday b", {{"sunday", "saturday"}}},
        {"distance 4", "a abcd b", "a wxyz b", {}},
        {"case of one letter", "hello world", "Hello world", {{"hello", "Hello"}}},
        {"comma added", "yes please", "yes, please", {{"yes", "yes,"}}},
        {"one ideograph", "我爱北京", "我爱南京", {{"北", "南"}}},
        {"latin after an ideograph", "用swfit写", "用swift写", {{"swfit", "swift"}}},
        {"three words added", "go now", "go now and then again", {}},
        {"two words added shift the pairing", "the cat sat", "a the cat sat",
         {{"the", "a"}, {"cat", "the"}, {"sat", "cat"}}},
        {"empty baseline", "", "new text", {}},
        {"repeated pair", "teh cat teh dog", "the cat the dog", {{"teh", "the"}, {"teh", "the"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(CorrectionText::extractCorrections(c.original, c.edited), ElementsAreArray(c.pairs));
    }
}

}  // namespace
}  // namespace wistrel::test
