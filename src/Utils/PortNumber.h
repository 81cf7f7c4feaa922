#pragma once

#include <optional>
#include <string_view>

namespace wistrel {

// The port of a URL's authority: decimal digits only, 1 to 65535.
std::optional<int> parsePortNumber(std::string_view text);

}  // namespace wistrel
