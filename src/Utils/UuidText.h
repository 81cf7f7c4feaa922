#pragma once

#include <string>

namespace wistrel {

// A new random (version 4) UUID in its canonical 36-character text form with
// upper-case hexadecimal digits.
std::string newUuidText();

}  // namespace wistrel
