#pragma once

#include <string>
#include <string_view>

namespace wistrel::UnicodeText {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view bytes);

}  // namespace wistrel::UnicodeText
