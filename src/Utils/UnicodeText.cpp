/*
 * Cuts and counts text by running ICU's character-break iterator over the UTF-8 bytes themselves,
 * so its positions are byte offsets that can slice the text without conversion. boundaries()
 * collects them all for counting, listing and slicing, while firstGraphemes() and lastGraphemes()
 * step only as far as they need. Normalization goes through ICU's UTF-16 strings instead, and
 * trimming decodes code points directly. The iterator is shared within a thread, so a walk must
 * not start another one.
 */
#include "Utils/UnicodeText.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace wistrel::UnicodeText {

namespace {

// fromUTF8 puts U+FFFD in place of ill-formed bytes; toValidUtf8() and toNFC() rely on that.
icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// One character-break iterator per thread: making one loads its rules.
icu::BreakIterator* characterBreaks() {
    // A failed creation is remembered too: the thread then keeps a null iterator and its callers
    // use their fallbacks.
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return breaks.get();
}

// The byte offsets of the character boundaries of `text`, walked by `walk`
// with the iterator set on the UTF-8 bytes themselves. Returns false when ICU
// could not be set up.
template <class Walk>
bool walkBoundaries(std::string_view text, Walk walk) {
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) return false;
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) return false;
    // The iterator goes on referring to the caller's bytes after the walk, so it must get a new
    // text before it is moved again.
    breaks->setText(utext.getAlias(), status);
    if (U_FAILURE(status)) return false;
    walk(*breaks);
    return true;
}

// Offsets of all boundaries, 0 and text.size() included.
std::vector<std::size_t> boundaries(std::string_view text) {
    // The leading 0 means the list is never empty, so size() - 1 is the character count: 0 for
    // empty text. "e" + U+0301 + "x" takes 4 bytes and gives 0, 3, 4, which is two characters.
    std::vector<std::size_t> offsets{0};
    if (text.empty()) return offsets;
    const bool walked = walkBoundaries(text, [&](icu::BreakIterator& breaks) {
        breaks.first();
        for (int32_t at = breaks.next(); at != icu::BreakIterator::DONE; at = breaks.next())
            offsets.push_back(static_cast<std::size_t>(at));
    });
    // Without a complete walk the whole text counts as one character, so slices still cover all
    // the bytes.
    if (!walked || offsets.back() != text.size()) offsets = {0, text.size()};
    return offsets;
}

// ICU owns the shared instance; it must not be deleted.
const icu::Normalizer2* nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int64_t>(bytes.size());
    int64_t i = 0;
    while (i < length) {
        UChar32 c;
        // Moves i past what it read and sets c negative for an ill-formed sequence.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string toValidUtf8(std::string_view bytes) {
    // Well-formed text is returned byte for byte, without the round trip through UTF-16.
    if (isValidUtf8(bytes)) return std::string(bytes);
    return toUtf8(toUnicode(bytes));
}

std::size_t graphemeCount(std::string_view text) { return boundaries(text).size() - 1; }

std::vector<std::string> graphemes(std::string_view text) {
    const auto offsets = boundaries(text);
    std::vector<std::string> out;
    out.reserve(offsets.size() - 1);
    for (std::size_t i = 1; i < offsets.size(); ++i)
        out.emplace_back(text.substr(offsets[i - 1], offsets[i] - offsets[i - 1]));
    return out;
}

std::string firstGraphemes(std::string_view text, std::size_t count) {
    if (text.empty() || count == 0) return {};
    // Stays at the full length when the text has fewer characters than asked for or the walk
    // cannot be made.
    std::size_t end = text.size();
    walkBoundaries(text, [&](icu::BreakIterator& breaks) {
        int32_t at = breaks.first();
        for (std::size_t i = 0; i < count && at != icu::BreakIterator::DONE; ++i) at = breaks.next();
        if (at != icu::BreakIterator::DONE) end = static_cast<std::size_t>(at);
    });
    return std::string(text.substr(0, end));
}

std::string lastGraphemes(std::string_view text, std::size_t count) {
    if (text.empty() || count == 0) return {};
    std::size_t begin = 0;
    walkBoundaries(text, [&](icu::BreakIterator& breaks) {
        // Steps back from the end: for "abc" and a count of 2 the position goes 3, 2, 1, which
        // leaves "bc". Running past the start gives DONE and keeps the whole text.
        int32_t at = breaks.last();
        for (std::size_t i = 0; i < count && at != icu::BreakIterator::DONE; ++i) at = breaks.previous();
        if (at != icu::BreakIterator::DONE) begin = static_cast<std::size_t>(at);
    });
    return std::string(text.substr(begin));
}

std::string graphemeSlice(std::string_view text, std::size_t begin, std::size_t end) {
    const auto offsets = boundaries(text);
    const std::size_t count = offsets.size() - 1;
    // Clamping end is enough, since a begin past the last character then fails the next test. On
    // three characters, [1, 9) becomes [1, 3).
    end = std::min(end, count);
    if (begin >= end) return {};
    return std::string(text.substr(offsets[begin], offsets[end] - offsets[begin]));
}

bool isWhitespaceOrNewline(char32_t c) {
    // These are control characters by general category, so the separator test below would miss
    // them.
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmed(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    int64_t begin = 0;
    while (begin < length) {
        // Reads ahead on a copy, so begin stays in front of the first code point that is kept.
        int64_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
        begin = next;
    }
    int64_t end = length;
    while (end > begin) {
        // The start of the last code point: back over at most three
        // continuation bytes, then read forward; ill-formed bytes stop the trim.
        int64_t start = end - 1;
        while (start > begin && end - start < 4 && (s[start] & 0xC0) == 0x80) --start;
        int64_t next = start;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        // next must land on end, or bytes after the decoded code point would be cut with it: in
        // "a" + space + a stray 0x80 the step back reaches the space, which ends one byte short,
        // so the trim stops.
        if (c < 0 || next != end || !isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
        end = start;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

// Ill-formed bytes stop the trim, so a text holding them is not blank.
bool isBlank(std::string_view text) { return trimmed(text).empty(); }

std::string toNFC(std::string_view text) {
    const icu::Normalizer2* normalizer = nfc();
    const icu::UnicodeString source = toUnicode(text);
    if (!normalizer) return toUtf8(source);
    UErrorCode status = U_ZERO_ERROR;
    // Text already in this form skips building a second string.
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return toUtf8(source);
    // ICU calls do nothing when handed a failed status, so an error from the check must be cleared
    // first.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    return U_SUCCESS(status) ? toUtf8(normalized) : toUtf8(source);
}

// Equal bytes need no normalizing. Different ill-formed bytes can compare equal, as both become
// U+FFFD.
bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || toNFC(a) == toNFC(b); }

}  // namespace wistrel::UnicodeText
