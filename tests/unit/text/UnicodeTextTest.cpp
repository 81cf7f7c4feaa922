/*
 * Exercises the UTF-8 text helpers: counting and cutting by grapheme cluster, trimming, canonical
 * comparison and repair of ill-formed bytes. Most tests walk a table of named cases, with
 * SCOPED_TRACE putting the case name into a failure message. Text is written as escaped bytes, so
 * the expected results don't depend on the source file's encoding. Long runs and parallel calls
 * are checked at the size and thread counts set in their tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Utils/UnicodeText.h"

namespace wistrel {
namespace {

using namespace UnicodeText;

// Named pieces of text used across the tables.
const std::string kEAcute = "\xC3\xA9";                    // U+00E9
// Three bytes and two code points that count as one character, canonically equal to the single
// code point above.
const std::string kEDecomposed = "e\xCC\x81";              // e + U+0301
const std::string kThumbsMedium = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up + skin tone
// Four emoji of 4 bytes and three joiners of 3 bytes: 25 bytes that must stay together as one
// character.
const std::string kFamily = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
                            "\xF0\x9F\x91\xA6";            // woman ZWJ woman ZWJ girl ZWJ boy
// A flag is a pair of regional indicators, 4 bytes each, so flags placed side by side have to be
// split after every second indicator.
const std::string kFlagUS = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8";
const std::string kFlagFR = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
const std::string kFlagDE = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(UnicodeTextTest, GraphemeCountCountsUserPerceivedCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
    };
    // The mixed case holds a, the family, the decomposed e, CRLF and the thumb, which makes 5.
    // Three regional indicators give 2, one flag and one left alone. In the last case the literal
    // is split before b, because b is a hex digit and would otherwise be read as part of the \xFE
    // escape.
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"ascii", "abc", 3},
        {"precomposed e acute", kEAcute, 1},
        {"e and combining acute", kEDecomposed, 1},
        {"two combining marks", "a\xCC\x88\xCC\x81", 1},
        {"CRLF", "\r\n", 1},
        {"LF CR", "\n\r", 2},
        {"CRLF inside text", "a\r\nb", 3},
        {"emoji with skin tone", kThumbsMedium, 1},
        {"ZWJ family", kFamily, 1},
        {"two flags", kFlagUS + kFlagFR, 2},
        {"odd regional indicator", kFlagUS + "\xF0\x9F\x87\xAB", 2},
        {"heart with variation selector", "\xE2\x9D\xA4\xEF\xB8\x8F", 1},
        {"hangul jamo syllable", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},
        {"three CJK ideographs", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 3},
        {"mixed", "a" + kFamily + kEDecomposed + "\r\n" + kThumbsMedium, 5},
        {"ill-formed bytes count one each", "a\xFF\xFE" "b", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeCount(c.text), c.count);
        EXPECT_EQ(graphemes(c.text).size(), c.count);
    }
}

TEST(UnicodeTextTest, GraphemesSplitBetweenCharacters) {
    // Neighbouring clusters of different kinds must not merge, and joining the pieces would give
    // the input back.
    EXPECT_THAT(graphemes("a\r\n" + kThumbsMedium + kEDecomposed + kFlagUS + kFlagFR),
                ::testing::ElementsAre("a", "\r\n", kThumbsMedium, kEDecomposed, kFlagUS, kFlagFR));
    EXPECT_TRUE(graphemes("").empty());
}

TEST(UnicodeTextTest, FirstAndLastGraphemesNeverCutACharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string first;
        std::string last;
    };
    // Counts are in characters and not bytes: two from the end of a, family, b is the whole family
    // plus b. A count of zero gives an empty string, and one beyond the length gives the whole
    // text.
    const std::vector<Case> cases = {
        {"empty", "", 3, "", ""},
        {"zero", "abc", 0, "", ""},
        {"more than there are", "abc", 10, "abc", "abc"},
        {"exactly all", "abc", 3, "abc", "abc"},
        {"combining mark stays with its base", "h" + kEDecomposed + "llo", 2, "h" + kEDecomposed, "lo"},
        {"ZWJ sequence whole", "a" + kFamily + "b", 2, "a" + kFamily, kFamily + "b"},
        {"skin tone whole", kThumbsMedium + kThumbsMedium + "z", 1, kThumbsMedium, "z"},
        {"CRLF whole", "x\r\ny", 2, "x\r\n", "\r\ny"},
        {"flags pair up", kFlagUS + kFlagFR + kFlagDE, 1, kFlagUS, kFlagDE},
        {"decomposed text at the end", "ab" + kEDecomposed + kEDecomposed, 1, "a", kEDecomposed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstGraphemes(c.text, c.count), c.first);
        EXPECT_EQ(lastGraphemes(c.text, c.count), c.last);
    }
}

TEST(UnicodeTextTest, LastFourThousandOfALongerField) {
    std::string text;
    const std::vector<std::string> pieces = {"a", kEDecomposed, kThumbsMedium, "\r\n", kFamily};
    // Each piece is one character and none joins with its neighbour, so the text has exactly 5000
    // characters. A cycle of five pieces takes 1 + 3 + 8 + 2 + 25 = 39 bytes, giving 39000 bytes
    // in all and 31200 for the last 4000 characters.
    for (int i = 0; i < 5000; ++i) text += pieces[static_cast<std::size_t>(i) % pieces.size()];
    const std::string tail = lastGraphemes(text, 4000);
    EXPECT_EQ(graphemeCount(tail), 4000u);
    // Guards the unsigned subtraction below, which would wrap around if the tail were longer than
    // the text.
    ASSERT_LT(tail.size(), text.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    const std::string head = firstGraphemes(text, 4000);
    EXPECT_EQ(graphemeCount(head), 4000u);
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The first 4000 and the last 1000 must meet with no gap or overlap.
    EXPECT_EQ(head + lastGraphemes(text, 1000), text);
}

TEST(UnicodeTextTest, GraphemeSliceIsClampedToTheText) {
    // Six characters: a, b, the decomposed e, the family, e and f. The slice takes a start and an
    // exclusive end, so 1 to 3 gives b and the decomposed e. An end of 100 is cut to 6, while a
    // start at the end of the text or past the slice's own end gives an empty string.
    const std::string text = "ab" + kEDecomposed + kFamily + "ef";
    EXPECT_EQ(graphemeSlice(text, 1, 3), "b" + kEDecomposed);
    EXPECT_EQ(graphemeSlice(text, 3, 100), kFamily + "ef");
    EXPECT_EQ(graphemeSlice(text, 0, 6), text);
    EXPECT_EQ(graphemeSlice(text, 6, 7), "");
    EXPECT_EQ(graphemeSlice(text, 3, 2), "");
}

TEST(UnicodeTextTest, WhitespaceAndNewlineSet) {
    const std::vector<char32_t> inSet = {0x20,   0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x85,   0xA0,
                                         0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                         0x3000};
    // Holds near misses of the set: 0x08 lies just before tab and 0x200B just after the last of
    // the 0x2000 spaces. The zero-width characters and the soft hyphen 0xAD are invisible but
    // don't count as white space.
    const std::vector<char32_t> outOfSet = {'a', 0x00, 0x08, 0x1F, 0xAD, 0x180E, 0x200B, 0x200D, 0x2060, 0xFEFF};
    for (char32_t c : inSet) EXPECT_TRUE(isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : outOfSet) EXPECT_FALSE(isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(UnicodeTextTest, TrimAndBlank) {
    struct Case {
        const char* name;
        std::string text;
        std::string trimmed;
    };
    // Trimming works on whole code points at both ends. Bytes that don't decode stop it and are
    // kept: E2 80 begins the encoding of U+2028 but is incomplete, so it stays while the leading
    // space goes.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"ascii white space", " \t\n\r\v\f ", ""},
        {"CRLF", "\r\n", ""},
        {"inner space stays", " a b ", "a b"},
        {"no-break and ideographic spaces", "\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8", "x"},
        {"next line U+0085", "\xC2\x85hi\xC2\x85", "hi"},
        {"paragraph separator only", "\xE2\x80\xA9", ""},
        {"zero-width space is not white space", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"BOM is not white space", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"combining mark after the space stays", " " + kEDecomposed + " ", kEDecomposed},
        {"emoji kept whole", "\n" + kFamily + "\n", kFamily},
        {"ill-formed byte is not white space", " \xFF ", "\xFF"},
        {"ill-formed tail stops the trim", " x\xE2\x80", "x\xE2\x80"},
        {"lone continuation byte", "\x80 ", "\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimmed(c.text), c.trimmed);
        // Text is blank exactly when trimming leaves nothing, so the table needs no column of its
        // own for it.
        EXPECT_EQ(isBlank(c.text), c.trimmed.empty());
    }
}

TEST(UnicodeTextTest, CanonicalEquivalence) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool equal;
    };
    // Equality ignores how a character is composed and the order of marks that don't interact,
    // such as a dot above and a dot below. It doesn't extend to compatibility forms, so the fi
    // ligature differs from the letters f and i.
    const std::vector<Case> cases = {
        {"identical", "abc", "abc", true},
        {"empty", "", "", true},
        {"composed and decomposed e acute", "caf" + kEAcute, "caf" + kEDecomposed, true},
        {"angstrom sign and A ring", "\xE2\x84\xAB", "\xC3\x85", true},
        {"A ring decomposed", "A\xCC\x8A", "\xC3\x85", true},
        {"combining marks reordered", "q\xCC\x87\xCC\xA3", "q\xCC\xA3\xCC\x87", true},
        {"hangul syllable and its jamo", "\xEA\xB0\x81", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", true},
        {"different letters", "e", kEAcute, false},
        {"compatibility only (fi ligature)", "\xEF\xAC\x81", "fi", false},
        {"case differs", "A", "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal);
        EXPECT_EQ(canonicallyEqual(c.b, c.a), c.equal);
    }
    EXPECT_EQ(toNFC(kEDecomposed), kEAcute);
    // The marks arrive as dot above, then dot below; normalisation puts the lower one first and
    // then composes all three code points into U+1E69.
    EXPECT_EQ(toNFC("s\xCC\x87\xCC\xA3"), "\xE1\xB9\xA9");
    EXPECT_EQ(toNFC("plain"), "plain");
}

TEST(UnicodeTextTest, Utf8ValidityAndRepair) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string repaired;
    };
    // A sequence cut short but valid so far becomes a single replacement: a, C3 gives a and one
    // mark. Where a byte can't continue what precedes it, every byte is replaced on its own: ED A0
    // 80 gives three marks, because A0 may not follow ED and the remaining bytes can't start a
    // character.
    const std::vector<Case> cases = {
        {"ascii", "abc", true, "abc"},
        {"two-byte", kEAcute, true, kEAcute},
        {"four-byte", kThumbsMedium, true, kThumbsMedium},
        {"truncated", "a\xC3", false, "a" + kReplacement},
        {"bad byte in the middle", "a\xFF" "b", false, "a" + kReplacement + "b"},
        {"overlong slash", "\xC0\xAF", false, kReplacement + kReplacement},
        {"surrogate", "\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, kReplacement + kReplacement + kReplacement + kReplacement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
        EXPECT_EQ(toValidUtf8(c.bytes), c.repaired);
        EXPECT_TRUE(isValidUtf8(toValidUtf8(c.bytes)));
    }
}

TEST(UnicodeTextTest, UsableFromSeveralThreadsAtOnce) {
    const std::string text = "a" + kFamily + kEDecomposed + "\r\n" + kThumbsMedium;
    std::vector<std::thread> threads;
    // One counter per thread, so the threads share only the constant text; the counters are read
    // after the joins.
    std::vector<int> wrong(4, 0);
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (graphemeCount(text) != 5 || lastGraphemes(text, 2) != "\r\n" + kThumbsMedium) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(wrong, ::testing::Each(0));
}

}  // namespace
}  // namespace wistrel
