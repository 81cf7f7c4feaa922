#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace wistrel {

// The lookup of the texts the views show. The key is the English text; a text
// that carries a value has "%1" where the value goes. Without a translation
// the English text is shown.
namespace Localization {

using Lookup = std::function<std::string(std::string_view key)>;

// Replaces the lookup (the identity until one is installed). Main thread,
// before any view is made.
void install(Lookup lookup);

std::string text(std::string_view key);
// The translated key with its "%1" replaced by `value`.
std::string format(std::string_view key, std::string_view value);

}  // namespace Localization

}  // namespace wistrel
