#pragma once

#include <string>

namespace wistrel {

// A new random UUID in its 36-character text form with upper-case digits.
std::string makeUpperCaseUuid();

}  // namespace wistrel
