#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Word pairing for corrections: how a text splits into words, how far apart
// two words are, and which words of an edited text replace which words of the
// original. Characters are user-perceived characters; two characters are equal
// when they are canonically equivalent.
namespace wistrel::CorrectionText {

// An original word and the word that replaced it.
struct WordPair {
    std::string original;
    std::string corrected;

    friend bool operator==(const WordPair&, const WordPair&) = default;
    friend auto operator<=>(const WordPair&, const WordPair&) = default;
};

// The pairing keeps replacements fewer than this many edits away.
inline constexpr std::int64_t kMaxDistanceExclusive = 4;
// The pairing gives up when the word counts differ by more than this.
inline constexpr std::size_t kMaxTokenCountDifference = 2;

// Whether the character's first scalar is a CJK ideograph (unified, extension
// A or compatibility): such a character is a word of its own.
bool isCJK(std::string_view character);

// The words of the text in order: white space separates words, every CJK
// ideograph is a word by itself, anything else (punctuation included) belongs
// to the word it touches.
std::vector<std::string> tokenize(std::string_view text);

// The exact edit distance in characters (insert, delete, substitute cost 1).
std::int64_t levenshteinDistance(std::string_view a, std::string_view b);

// Whether the edit distance is below kMaxDistanceExclusive. Works in a band of
// the distance table and stops once the distance is known to be too large, so
// a huge word costs time linear in its length.
bool isCloseReplacement(std::string_view a, std::string_view b);

// Words compared at equal positions: the pairs that differ and are close
// replacements, in text order; none when the word counts differ by more than
// kMaxTokenCountDifference.
std::vector<WordPair> extractCorrections(std::string_view original, std::string_view edited);

}  // namespace wistrel::CorrectionText
