#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text as users see it, over UTF-8 strings. Characters here are user-perceived
// characters (extended grapheme clusters): "e" + U+0301, a flag, a family emoji
// joined by ZWJ and "\r\n" are one character each. Functions that cut text cut
// only between characters and return the original bytes; ill-formed UTF-8 is
// read as U+FFFD where a function has to interpret it.
namespace wistrel::UnicodeText {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view bytes);

// The number of characters.
std::size_t graphemeCount(std::string_view text);

// The characters, in order.
std::vector<std::string> graphemes(std::string_view text);

// The first `count` characters (all of them when there are fewer).
std::string firstGraphemes(std::string_view text, std::size_t count);

// The last `count` characters (all of them when there are fewer).
std::string lastGraphemes(std::string_view text, std::size_t count);

// Characters [begin, end), clamped to the text; empty when begin >= end.
std::string graphemeSlice(std::string_view text, std::size_t begin, std::size_t end);

// White space and newlines: the space separators, line and paragraph
// separators (general categories Zs, Zl, Zp), tab, U+000A to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c);

// The text without white space and newlines at either end (inner ones stay).
std::string trimmed(std::string_view text);

// Whether the text is empty or holds only white space and newlines.
bool isBlank(std::string_view text);

// The text in Normalization Form C.
std::string toNFC(std::string_view text);

// Whether the two texts are canonically equivalent ("é" precomposed equals
// "e" + U+0301).
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace wistrel::UnicodeText
