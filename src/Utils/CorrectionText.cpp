/*
 * Finds which words of a text were replaced by similar ones. extractCorrections() tokenizes both
 * texts, pairs words by position and keeps the differing pairs that isCloseReplacement() accepts.
 * That check and levenshteinDistance() both read their input through Characters, so they agree on
 * what one character is and when two are equal; the first stops early, the second computes the
 * full distance.
 */
#include "Utils/CorrectionText.h"

#include <algorithm>
#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Utils/UnicodeText.h"

namespace wistrel::CorrectionText {

namespace {

// Returns 0 for empty input and U+FFFD for a malformed start, which U8_NEXT reports as a negative
// value.
char32_t firstScalar(std::string_view character) {
    if (character.empty()) return 0;
    int32_t offset = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), offset, static_cast<int32_t>(character.size()), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool isWhiteSpace(std::string_view character) {
    return u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_WHITE_SPACE);
}

// The characters of a text, each in NFC so that canonically equivalent ones
// compare equal. Text of printable ASCII and tabs is one character per byte
// and is read in place.
class Characters {
public:
    explicit Characters(std::string_view text) {
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            // Line breaks are left out because CR LF is one character in two bytes, which the
            // byte-by-byte path would split.
            return (c >= 0x20 && c < 0x7F) || c == '\t';
        });
        if (plain) {
            views_.reserve(text.size());
            // These views point into the caller's text, which must outlive this object.
            for (std::size_t i = 0; i < text.size(); ++i) views_.push_back(text.substr(i, 1));
            return;
        }
        storage_ = UnicodeText::graphemes(text);
        views_.reserve(storage_.size());
        for (std::string& character : storage_) {
            // Single bytes are skipped because NFC leaves ASCII unchanged. The view is taken only
            // after this assignment, which may move the text, and storage_ must not grow
            // afterwards.
            if (character.size() > 1) character = UnicodeText::toNFC(character);
            views_.emplace_back(character);
        }
    }
    // A copy's views would still point into the storage of the object it was copied from.
    Characters(const Characters&) = delete;
    Characters& operator=(const Characters&) = delete;

    std::size_t size() const { return views_.size(); }
    std::string_view operator[](std::size_t i) const { return views_[i]; }

private:
    std::vector<std::string> storage_;
    std::vector<std::string_view> views_;
};

}  // namespace

bool isCJK(std::string_view character) {
    const char32_t c = firstScalar(character);
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}

std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    const auto endWord = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before the next word is
        // gathered.
        current.clear();
    };
    for (const std::string& character : UnicodeText::graphemes(text)) {
        if (isWhiteSpace(character)) {
            endWord();
        } else if (isCJK(character)) {
            // Closes the word before the ideograph so that order is kept: "ab中c!" gives "ab", "中",
            // "c!".
            endWord();
            tokens.push_back(character);
        } else {
            current += character;
        }
    }
    endWord();
    return tokens;
}

std::int64_t levenshteinDistance(std::string_view a, std::string_view b) {
    const Characters left(a);
    const Characters right(b);
    const std::size_t m = left.size();
    const std::size_t n = right.size();
    if (m == 0) return static_cast<std::int64_t>(n);
    if (n == 0) return static_cast<std::int64_t>(m);
    // One row replaces the full table: before cell j is overwritten, row[j] is the value above,
    // row[j - 1] the one to the left, and diagonal the one above left. For "cat" and "cut" the row
    // starts as 0 1 2 3 and ends as 3 2 2 1, so the distance is 1.
    std::vector<std::int64_t> row(n + 1);
    for (std::size_t j = 0; j <= n; ++j) row[j] = static_cast<std::int64_t>(j);
    for (std::size_t i = 1; i <= m; ++i) {
        std::int64_t diagonal = row[0];
        row[0] = static_cast<std::int64_t>(i);
        for (std::size_t j = 1; j <= n; ++j) {
            const std::int64_t old = row[j];
            row[j] = left[i - 1] == right[j - 1] ? diagonal : 1 + std::min({row[j - 1], old, diagonal});
            diagonal = old;
        }
    }
    return row[n];
}

bool isCloseReplacement(std::string_view a, std::string_view b) {
    // Cells of the table more than `band` off the diagonal are at least
    // band + 1 apart, so only the band is computed; `far` stands for any value
    // beyond the limit.
    constexpr std::int64_t band = kMaxDistanceExclusive - 1;
    constexpr std::int64_t far = kMaxDistanceExclusive;
    const Characters left(a);
    const Characters right(b);
    const auto m = static_cast<std::int64_t>(left.size());
    const auto n = static_cast<std::int64_t>(right.size());
    // Each extra character costs at least one insertion or deletion, so lengths 4 and 8 are
    // refused before any row is allocated.
    if (std::llabs(m - n) > band) return false;
    // Columns run from 0 to n, and one more takes the marker written at high + 1.
    std::vector<std::int64_t> previous(static_cast<std::size_t>(n + 2), far);
    std::vector<std::int64_t> current(static_cast<std::size_t>(n + 2), far);
    for (std::int64_t j = 0; j <= std::min(n, band); ++j) previous[static_cast<std::size_t>(j)] = j;
    for (std::int64_t i = 1; i <= m; ++i) {
        const std::int64_t low = std::max<std::int64_t>(1, i - band);
        const std::int64_t high = std::min(n, i + band);
        current[0] = i <= band ? i : far;
        // The rows are swapped, so this cell may hold a value from two rows back; it must read as
        // far when the first cell of the band looks left. Column 0 has just been set above.
        if (low - 1 >= 1) current[static_cast<std::size_t>(low - 1)] = far;
        std::int64_t rowMinimum = current[0];
        for (std::int64_t j = low; j <= high; ++j) {
            const auto at = static_cast<std::size_t>(j);
            const std::int64_t value =
                left[static_cast<std::size_t>(i - 1)] == right[at - 1]
                    ? previous[at - 1]
                    : 1 + std::min({current[at - 1], previous[at], previous[at - 1]});
            current[at] = std::min(value, far);
            rowMinimum = std::min(rowMinimum, current[at]);
        }
        // The next row's band may reach one column further and reads this cell as the value above
        // it.
        current[static_cast<std::size_t>(high + 1)] = far;
        // Every later cell builds on this row without going below its minimum, so the final
        // distance cannot come back within the limit.
        if (rowMinimum > band) return false;
        std::swap(previous, current);
    }
    // After the last swap the finished row is in previous; with an empty first word it is still
    // the starting row, giving n.
    return previous[static_cast<std::size_t>(n)] <= band;
}

std::vector<WordPair> extractCorrections(std::string_view original, std::string_view edited) {
    const std::vector<std::string> a = tokenize(original);
    const std::vector<std::string> b = tokenize(edited);
    const std::size_t larger = std::max(a.size(), b.size());
    const std::size_t smaller = std::min(a.size(), b.size());
    std::vector<WordPair> pairs;
    if (larger - smaller > kMaxTokenCountDifference) return pairs;
    // Words are not realigned after an insertion: "a b c" against "x a b c" pairs a with x, b with
    // a and c with b.
    for (std::size_t i = 0; i < smaller; ++i) {
        if (UnicodeText::canonicallyEqual(a[i], b[i])) continue;
        // Two words of at most three characters each always pass, since their distance cannot
        // exceed 3.
        if (isCloseReplacement(a[i], b[i])) pairs.push_back(WordPair{a[i], b[i]});
    }
    return pairs;
}

}  // namespace wistrel::CorrectionText
